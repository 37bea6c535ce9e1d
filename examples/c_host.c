/* A C host: loads the library at run time (dlopen, or LoadLibrary on Windows), hands it a photo and
 * reads the record by the header's offsets.
 *
 *   c_host LIBRARY PHOTO.ppm        (LIBRARY: libfacelandmarks.so, or facelandmarks.dll on Windows)
 *
 * PHOTO is a binary PPM (P6, 8 bits), upright. The host turns it by 180 degrees before the call so
 * that the library sees it upright and reports the photo's own coordinates. The library prints its
 * diagnostic lines on standard output; this host writes its own results to standard error. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "facelandmarks.h"
#include "ppm_image.h"

/* FL_CALL is the exports' calling convention (__cdecl on Windows). */
typedef void(FL_CALL* InitFunction)(const char*);
typedef int32_t(FL_CALL* PointsFunction)(const uint8_t*, int32_t, int32_t, float*);
typedef float(FL_CALL* NormalizedFunction)(const uint8_t*, int32_t, int32_t, float*);

#if defined(_WIN32)
typedef HMODULE Library;
static Library openLibrary(const char* path) { return LoadLibraryA(path); }
static void* findExport(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static void closeLibrary(Library library) { FreeLibrary(library); }
static void printLoadError(const char* path) { fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError()); }
#else
typedef void* Library;
static Library openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* findExport(Library library, const char* name) { return dlsym(library, name); }
static void closeLibrary(Library library) { dlclose(library); }
static void printLoadError(const char* path) { fprintf(stderr, "cannot load %s: %s\n", path, dlerror()); }
#endif

/* Reads a P6 file into BGRA pixels turned by 180 degrees. */
static uint8_t* readTurnedBgra(const char* path, int* width, int* height) {
  uint8_t* rgb = readPpmRgb(path, width, height);
  if (rgb == NULL) return NULL;
  uint8_t* bgra = turnedBgra(rgb, *width, *height);
  free(rgb);
  return bgra;
}

static void printPoint(const char* name, const float* record, int word) {
  fprintf(stderr, "%s %.9g %.9g %.9g\n", name, record[word], record[word + 1], record[word + 2]);
}

static void printRecord(const char* form, const float* record) {
  fprintf(stderr, "%s.score %.9g\n", form, record[FL_RECORD_SCORE]);
  fprintf(stderr, "%s.faceRect %d %d %d %d\n", form, flRecordInt(record, FL_RECORD_FACE_RECT),
          flRecordInt(record, FL_RECORD_FACE_RECT + 1), flRecordInt(record, FL_RECORD_FACE_RECT + 2),
          flRecordInt(record, FL_RECORD_FACE_RECT + 3));
  static const struct {
    const char* name;
    int word;
    int count;
  } blocks[] = {{"points", FL_RECORD_POINTS, FL_POINT_COUNT},
                {"contour", FL_RECORD_CONTOUR, FL_CONTOUR_COUNT},
                {"leftBrow", FL_RECORD_LEFT_BROW, FL_LEFT_BROW_COUNT},
                {"rightBrow", FL_RECORD_RIGHT_BROW, FL_RIGHT_BROW_COUNT},
                {"leftEye", FL_RECORD_LEFT_EYE, FL_LEFT_EYE_COUNT},
                {"rightEye", FL_RECORD_RIGHT_EYE, FL_RIGHT_EYE_COUNT},
                {"leftEyeArea", FL_RECORD_LEFT_EYE_AREA, FL_LEFT_EYE_AREA_COUNT},
                {"rightEyeArea", FL_RECORD_RIGHT_EYE_AREA, FL_RIGHT_EYE_AREA_COUNT},
                {"nose", FL_RECORD_NOSE, FL_NOSE_COUNT},
                {"lips", FL_RECORD_LIPS, FL_LIPS_COUNT}};
  char name[64];
  for (size_t b = 0; b < sizeof blocks / sizeof blocks[0]; ++b) {
    /* first and last element of each block */
    snprintf(name, sizeof name, "%s.%s[0]", form, blocks[b].name);
    printPoint(name, record, blocks[b].word);
    snprintf(name, sizeof name, "%s.%s[%d]", form, blocks[b].name, blocks[b].count - 1);
    printPoint(name, record, blocks[b].word + 3 * (blocks[b].count - 1));
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY PHOTO.ppm\n", argv[0]);
    return 2;
  }
  Library library = openLibrary(argv[1]);
  if (library == NULL) {
    printLoadError(argv[1]);
    return 1;
  }
  InitFunction init = (InitFunction)findExport(library, "Init");
  PointsFunction getAllPoints3d = (PointsFunction)findExport(library, "getAllPoints3d");
  NormalizedFunction getNomalizedPoints3d = (NormalizedFunction)findExport(library, "getNomalizedPoints3d");
  if (init == NULL || getAllPoints3d == NULL || getNomalizedPoints3d == NULL) {
    fprintf(stderr, "missing exports in %s\n", argv[1]);
    return 1;
  }
  int width = 0, height = 0;
  uint8_t* pixels = readTurnedBgra(argv[2], &width, &height);
  if (pixels == NULL) {
    fprintf(stderr, "cannot read %s as a binary PPM\n", argv[2]);
    return 1;
  }

  static float record[FL_RECORD_WORDS];
  init("c_host");
  const int32_t result = getAllPoints3d(pixels, width, height, record);
  fprintf(stderr, "pixels.result %d\n", result);
  printRecord("pixels", record);

  memset(record, 0, sizeof record);
  const float score = getNomalizedPoints3d(pixels, width, height, record);
  fprintf(stderr, "normalized.result %.9g\n", score);
  printRecord("normalized", record);

  free(pixels);
  closeLibrary(library);
  return result == 0 ? 0 : 1;
}
