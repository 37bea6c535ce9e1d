/* Both C interfaces as a host sees them, written down as text, so that two builds for two systems
 * (Linux and Windows under Wine) can be compared line by line: every bad-argument case of the three
 * exports and of the tracker (status, error text, what the record shows afterwards), the region
 * tables, the three exports' records on each frame (upright and as the file is), the tracker's
 * faces over a sequence, and whether calls from two threads at once give what they give alone. The libraries' own lines on standard output are left alone; this program
 * writes only into TRANSCRIPT.
 *
 *   interface_transcript LANDMARKS_LIBRARY TRACKER_LIBRARY TRANSCRIPT [--photos FRAME...] [--sequence FRAME...]
 *
 * A FRAME file holds the width and the height (int32, little-endian) and then the BGRA pixels, rows
 * top-down, as tests/cross/write_raw_frames.py writes them. Exit status 0 when everything could be
 * loaded and read (the cases' results are the transcript's business, not the status). */
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

#include "facelandmarks.h"
#include "facetracker.h"

#if defined(_WIN32)
static void* openLibrary(const char* path) { return (void*)LoadLibraryA(path); }
static void* findSymbol(void* library, const char* name) { return (void*)GetProcAddress((HMODULE)library, name); }
#else
/* RTLD_NOW makes a library with unresolved functions fail here and not in the middle of a case;
   RTLD_LOCAL keeps the symbols of the two libraries out of each other's lookups. */
static void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
#endif

/* The transcript. main opens it before the first case and closes it last; the thread bodies do not
   write to it, they leave their results in their Work for the main thread to print. */
static FILE* out;

/* Entry points of the landmarks library, filled in by loadExports, which has to succeed before any
   case runs. FL_CALL is part of each pointer type so that the calls use the convention the header
   declares. */
static struct {
  void(FL_CALL* init)(const char*);
  int32_t(FL_CALL* allPoints)(const uint8_t*, int32_t, int32_t, float*);
  float(FL_CALL* normalized)(const uint8_t*, int32_t, int32_t, float*);
} fl;

static struct {
  FtStatus(FT_CALL* optionsDefault)(FtOptions*);
  FtStatus(FT_CALL* optionsInit)(FtOptions*, uint32_t);
  FtStatus(FT_CALL* create)(const FtOptions*, FtTracker**);
  FtStatus(FT_CALL* process)(FtTracker*, const FtFrame*, FtFace*, int32_t, int32_t*);
  FtStatus(FT_CALL* reset)(FtTracker*);
  void(FT_CALL* destroy)(FtTracker*);
  const char*(FT_CALL* lastError)(const FtTracker*);
  const char*(FT_CALL* statusMessage)(FtStatus);
  FtStatus(FT_CALL* regionIndices)(FtRegion, const int32_t**, int32_t*);
} ft;

/* Returns 1 only when both libraries and all their exports were found. The library handles are not
   kept and never closed, so the function pointers stay valid until the process ends. */
static int loadExports(const char* landmarksPath, const char* trackerPath) {
  void* landmarks = openLibrary(landmarksPath);
  void* tracker = openLibrary(trackerPath);
  if (landmarks == NULL || tracker == NULL) {
    fprintf(stderr, "cannot load %s\n", landmarks == NULL ? landmarksPath : trackerPath);
    return 0;
  }
  /* Through memcpy: ISO C has no cast from an object pointer to a function pointer. */
#define FIND(library, slot, name)                          \
  do {                                                     \
    void* found = findSymbol(library, name);               \
    if (found == NULL) {                                   \
      fprintf(stderr, "no export %s\n", name);             \
      return 0;                                            \
    }                                                      \
    memcpy(&(slot), &found, sizeof found);                 \
  } while (0)
  /* FIND returns from loadExports itself at the first name that is not found, which leaves the
     later slots NULL. */
  FIND(landmarks, fl.init, "Init");
  FIND(landmarks, fl.allPoints, "getAllPoints3d");
  FIND(landmarks, fl.normalized, "getNomalizedPoints3d");
  FIND(tracker, ft.optionsDefault, "ft_options_default");
  FIND(tracker, ft.optionsInit, "ft_options_init");
  FIND(tracker, ft.create, "ft_tracker_create");
  FIND(tracker, ft.process, "ft_tracker_process");
  FIND(tracker, ft.reset, "ft_tracker_reset");
  FIND(tracker, ft.destroy, "ft_tracker_destroy");
  FIND(tracker, ft.lastError, "ft_tracker_last_error");
  FIND(tracker, ft.statusMessage, "ft_status_message");
  FIND(tracker, ft.regionIndices, "ft_region_indices");
#undef FIND
  return 1;
}

/* A frame in memory: width * height * 4 bytes of BGRA without padding between rows. The pixels
   come from malloc and belong to whoever called readFrame. */
typedef struct Frame {
  int32_t width;
  int32_t height;
  uint8_t* pixels;
} Frame;

static int readFrame(const char* path, Frame* frame) {
  FILE* file = fopen(path, "rb");
  uint8_t header[8];
  /* Set before anything can fail, so that a caller may pass pixels to free whatever the result.
     When the file ends early the buffer stays allocated and is still the caller's to free. */
  frame->pixels = NULL;
  if (file == NULL || fread(header, 1, 8, file) != 8) {
    if (file != NULL) fclose(file);
    return 0;
  }
  /* Put together byte by byte, so the result does not depend on the byte order of the machine: 80
     02 00 00 gives 0x280, or 640. The casts to uint32_t keep a top byte of 0x80 or more from being
     shifted into the sign bit of an int. */
  frame->width = (int32_t)((uint32_t)header[0] | (uint32_t)header[1] << 8 | (uint32_t)header[2] << 16 |
                           (uint32_t)header[3] << 24);
  frame->height = (int32_t)((uint32_t)header[4] | (uint32_t)header[5] << 8 | (uint32_t)header[6] << 16 |
                            (uint32_t)header[7] << 24);
  /* Besides refusing empty and negative sizes, the bound keeps the byte count small: 16384 * 16384
     * 4 is 2^30, which fits in size_t even in a 32-bit process. */
  if (frame->width <= 0 || frame->height <= 0 || frame->width > 16384 || frame->height > 16384) {
    fclose(file);
    return 0;
  }
  const size_t bytes = (size_t)frame->width * (size_t)frame->height * 4;
  frame->pixels = malloc(bytes);
  const int complete = frame->pixels != NULL && fread(frame->pixels, 1, bytes, file) == bytes;
  fclose(file);
  return complete;
}

/* The frame turned by 180 degrees: what the three exports are handed to see it upright. */
static uint8_t* turned(const Frame* frame) {
  const size_t count = (size_t)frame->width * (size_t)frame->height;
  uint8_t* result = malloc(count * 4);
  if (result == NULL) return NULL;
  /* Reversing the order of all pixels turns the picture by 180 degrees: in a 2x2 frame pixel 0
     receives pixel 3 and pixel 1 receives pixel 2. Four bytes move together, so the channels keep
     their order. */
  for (size_t i = 0; i < count; ++i) memcpy(result + 4 * i, frame->pixels + 4 * (count - 1 - i), 4);
  return result;
}

/* Numbers as text that reads back exactly; NaN and infinities spelled alike on every C library. */
static void writeFloat(float value) {
  /* NaN is tested first because it fails every comparison. Its sign and payload bits are not
     written down, so two different NaNs look the same in the transcript. */
  if (isnan(value))
    fputs(" nan", out);
  else if (isinf(value))
    fputs(value > 0 ? " inf" : " -inf", out);
  else
    fprintf(out, " %.9g", (double)value);
}

/* Writes count words from record[first] on as one line. It serves any float array, so writeFace
   also uses it, with first 0, for points, matrices and angles. */
static void writeWords(const char* label, const float* record, int first, int count) {
  fprintf(out, "%s", label);
  for (int i = 0; i < count; ++i) writeFloat(record[first + i]);
  fputc('\n', out);
}

/* A filler that a float holds exactly. A call that happened to write this very value into a word
   would be counted as leaving it alone. */
static const float kUntouched = 1234.5f;

/* One buffer for all export calls made on the main thread. Each call overwrites what the previous
   one left, so it has to be printed before the next call; the threads use buffers of their own. */
static float record[FL_RECORD_WORDS];

static void fillRecord(void) {
  for (int i = 0; i < FL_RECORD_WORDS; ++i) record[i] = kUntouched;
}

/* Which words a call changed: their count and the first and last of them. */
static void writeChanges(void) {
  int changed = 0, first = -1, last = -1;
  for (int i = 0; i < FL_RECORD_WORDS; ++i) {
    /* Compares bits, so integers stored in the record and NaNs are counted properly too. If
       nothing changed, the line reads "changed 0 first -1 last -1". */
    if (memcmp(&record[i], &kUntouched, sizeof kUntouched) != 0) {
      ++changed;
      if (first < 0) first = i;
      last = i;
    }
  }
  fprintf(out, " changed %d first %d last %d\n", changed, first, last);
}

/* Arguments the three exports must refuse or take; `pixels` NULL stands for a missing buffer. */
static void exportCases(const char* stage) {
  /* Only 24 bytes, all zero: exactly the black 2x3 picture of the last case. The rows with huge
     sizes point at this same buffer, so they rely on the exports refusing the size before they
     read any pixels. */
  static uint8_t small[2 * 3 * 4];
  /* The pixels and record columns are flags: 0 passes NULL. 32768 * 16384 * 4 is 2^31, one more
     than an int32 can hold, and INT32_MAX * INT32_MAX * 4 is close to 2^64, beyond an int64. */
  static const struct {
    const char* name;
    int pixels;
    int32_t width;
    int32_t height;
    int record;
  } cases[] = {
      {"null_pixels", 0, 2, 3, 1},        {"null_record", 1, 2, 3, 0},
      {"zero_width", 1, 0, 3, 1},         {"zero_height", 1, 2, 0, 1},
      {"negative_width", 1, -2, 3, 1},    {"negative_height", 1, 2, -3, 1},
      {"minimum_width", 1, INT32_MIN, 3, 1}, {"bytes_past_int32", 1, 32768, 16384, 1},
      {"bytes_past_int64", 1, INT32_MAX, INT32_MAX, 1}, {"black_2x3", 1, 2, 3, 1},
  };
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const uint8_t* pixels = cases[c].pixels ? small : NULL;
    float* target = cases[c].record ? record : NULL;
    /* Refilled before each of the two calls, so that the changes written after a call are that
       call's own. Where the record is passed as NULL, this buffer is not handed over at all and
       should show no change. */
    fillRecord();
    /* Pushes the lines so far into the file, so the results of earlier cases survive if the next
       call brings the process down. */
    fflush(out);
    const int32_t result = fl.allPoints(pixels, cases[c].width, cases[c].height, target);
    fprintf(out, "%s.%s.getAllPoints3d result %d", stage, cases[c].name, (int)result);
    writeChanges();
    fillRecord();
    const float score = fl.normalized(pixels, cases[c].width, cases[c].height, target);
    fprintf(out, "%s.%s.getNomalizedPoints3d result", stage, cases[c].name);
    writeFloat(score);
    writeChanges();
  }
}

/* Prints the whole shared record after a call. The face rectangle is stored as integers inside the
   float array, so it is read through flRecordInt; from FL_RECORD_POINTS to the end everything is
   printed as floats. */
static void writeRecord(const char* label) {
  char name[256];
  snprintf(name, sizeof name, "%s.score", label);
  writeWords(name, record, FL_RECORD_SCORE, 1);
  fprintf(out, "%s.faceRect %d %d %d %d\n", label, (int)flRecordInt(record, FL_RECORD_FACE_RECT),
          (int)flRecordInt(record, FL_RECORD_FACE_RECT + 1), (int)flRecordInt(record, FL_RECORD_FACE_RECT + 2),
          (int)flRecordInt(record, FL_RECORD_FACE_RECT + 3));
  snprintf(name, sizeof name, "%s.points", label);
  writeWords(name, record, FL_RECORD_POINTS, FL_RECORD_WORDS - FL_RECORD_POINTS);
}

static void photoRecords(const char* path, const Frame* frame) {
  uint8_t* upright = turned(frame);
  const struct {
    const char* name;
    const uint8_t* pixels;
  } views[] = {{"upright", upright}, {"as_is", frame->pixels}};
  char label[512];
  for (int v = 0; v < 2; ++v) {
    /* The upright copy is NULL when its allocation failed; that view is then left out and the
       other one is still written. */
    if (views[v].pixels == NULL) continue;
    /* Cleared here rather than filled with kUntouched, because the whole record is printed: words
       the call does not write appear as 0 in the transcript of every build. */
    memset(record, 0, sizeof record);
    const int32_t result = fl.allPoints(views[v].pixels, frame->width, frame->height, record);
    snprintf(label, sizeof label, "photo %s %s getAllPoints3d", path, views[v].name);
    fprintf(out, "%s.result %d\n", label, (int)result);
    writeRecord(label);
    memset(record, 0, sizeof record);
    const float score = fl.normalized(views[v].pixels, frame->width, frame->height, record);
    snprintf(label, sizeof label, "photo %s %s getNomalizedPoints3d", path, views[v].name);
    fprintf(out, "%s.result", label);
    writeFloat(score);
    fputc('\n', out);
    writeRecord(label);
  }
  /* Only the turned copy is released here; the pixels of the frame itself are freed by main. */
  free(upright);
}

/* The library call stands in the argument list at most call sites, so it has finished before
   lastError is read here. A NULL tracker asks for the error text that belongs to the calling
   thread instead of to a tracker. */
static void writeStatus(const char* label, FtStatus status, const FtTracker* tracker) {
  fprintf(out, "%s status %d error \"%s\"\n", label, (int)status, ft.lastError(tracker));
}

static void trackerOptionCases(void) {
  writeStatus("ft_options_default(NULL)", ft.optionsDefault(NULL), NULL);
  writeStatus("ft_options_init(NULL)", ft.optionsInit(NULL, (uint32_t)sizeof(FtOptions)), NULL);
  /* The function a program built against the first header calls writes that header's struct only. */
  {
    FtOptions first;
    /* A known pattern shows how far the call writes. Bytes from FT_OPTIONS_SIZE_V1 on that no
       longer hold 0xA5 are counted as touched; the expected count is 0, since an older host's
       struct ends there. */
    memset(&first, 0xA5, sizeof first);
    writeStatus("ft_options_default(first version)", ft.optionsDefault(&first), NULL);
    const unsigned char* tail = (const unsigned char*)&first + FT_OPTIONS_SIZE_V1;
    size_t touched = 0;
    for (size_t i = 0; i < sizeof first - FT_OPTIONS_SIZE_V1; ++i) touched += tail[i] != 0xA5;
    fprintf(out, "first version struct_size %u, bytes written past it %u\n", (unsigned)first.struct_size,
            (unsigned)touched);
    writeStatus("ft_options_init(size 12)", ft.optionsInit(&first, 12u), NULL);
  }
  /* The full current struct. It is printed field by field and then serves as the valid starting
     point for each bad option below. */
  FtOptions defaults;
  ft.optionsInit(&defaults, (uint32_t)sizeof defaults);
  fprintf(out, "defaults %u %d %d", (unsigned)defaults.struct_size, (int)defaults.max_faces,
          (int)defaults.detection_interval);
  writeFloat(defaults.presence_threshold);
  writeFloat(defaults.same_face_iou);
  fprintf(out, " %d %d %d", (int)defaults.still_images, (int)defaults.rotated_detection, (int)defaults.smoothing);
  writeFloat(defaults.smoothing_min_cutoff);
  writeFloat(defaults.smoothing_beta);
  writeFloat(defaults.smoothing_derivative_cutoff);
  fprintf(out, " %d %d", (int)defaults.pose, (int)defaults.metric_points);
  writeFloat(defaults.vertical_fov_degrees);
  writeFloat(defaults.cut_threshold);
  fputc('\n', out);

  /* Any pointer that is not NULL will do, since it is never followed. If create left the variable
     alone on failure, the transcript would say "set" instead of "NULL". */
  FtTracker* tracker = (FtTracker*)&defaults; /* must come back NULL */
  writeStatus("create(NULL options)", ft.create(NULL, &tracker), NULL);
  fprintf(out, "create(NULL options) tracker %s\n", tracker == NULL ? "NULL" : "set");
  writeStatus("create(NULL tracker)", ft.create(&defaults, NULL), NULL);
  /* Each row overwrites one field, found by its offset, in a fresh copy of the defaults. A double
     holds both the integer and the float values exactly enough to be converted back to the field's
     own type. */
  static const struct {
    const char* name;
    size_t offset;
    int isFloat;
    double value;
  } bad[] = {
      {"struct_size 0", offsetof(FtOptions, struct_size), 0, 0},
      {"struct_size +4", offsetof(FtOptions, struct_size), 0, sizeof(FtOptions) + 4},
      {"max_faces 0", offsetof(FtOptions, max_faces), 0, 0},
      {"max_faces 17", offsetof(FtOptions, max_faces), 0, FT_MAX_FACES + 1},
      {"detection_interval 0", offsetof(FtOptions, detection_interval), 0, 0},
      {"presence_threshold -0.1", offsetof(FtOptions, presence_threshold), 1, -0.1},
      {"presence_threshold nan", offsetof(FtOptions, presence_threshold), 1, NAN},
      {"same_face_iou 1.5", offsetof(FtOptions, same_face_iou), 1, 1.5},
      {"still_images 2", offsetof(FtOptions, still_images), 0, 2},
      {"rotated_detection -1", offsetof(FtOptions, rotated_detection), 0, -1},
      {"smoothing 3", offsetof(FtOptions, smoothing), 0, 3},
      {"smoothing_min_cutoff 0", offsetof(FtOptions, smoothing_min_cutoff), 1, 0},
      {"smoothing_min_cutoff inf", offsetof(FtOptions, smoothing_min_cutoff), 1, INFINITY},
      {"smoothing_beta -1", offsetof(FtOptions, smoothing_beta), 1, -1},
      {"smoothing_derivative_cutoff 0", offsetof(FtOptions, smoothing_derivative_cutoff), 1, 0},
      {"pose 2", offsetof(FtOptions, pose), 0, 2},
      {"metric_points 1 pose 0", offsetof(FtOptions, pose), 0, 0},
      {"vertical_fov_degrees 0", offsetof(FtOptions, vertical_fov_degrees), 1, 0},
      {"vertical_fov_degrees 180", offsetof(FtOptions, vertical_fov_degrees), 1, 180},
  };
  for (size_t b = 0; b < sizeof bad / sizeof bad[0]; ++b) {
    FtOptions options = defaults;
    /* This row is about a combination: pose is set to 0 through the table, and metric_points has
       to be 1 at the same time for the case to be the one its name says. */
    if (strcmp(bad[b].name, "metric_points 1 pose 0") == 0) options.metric_points = 1;
    if (bad[b].isFloat) {
      const float value = (float)bad[b].value;
      memcpy((char*)&options + bad[b].offset, &value, sizeof value);
    } else {
      /* All integer fields in the table are four bytes wide, so one copy serves them all.
         struct_size is unsigned, but its small values have the same bytes in an int32_t. */
      const int32_t value = (int32_t)bad[b].value;
      memcpy((char*)&options + bad[b].offset, &value, sizeof value);
    }
    /* Set again for each row, because the previous create may have turned it into NULL and would
       hide a call that does not touch it. */
    tracker = (FtTracker*)&defaults;
    char label[128];
    snprintf(label, sizeof label, "create(%s)", bad[b].name);
    writeStatus(label, ft.create(&options, &tracker), NULL);
    fprintf(out, "%s tracker %s\n", label, tracker == NULL ? "NULL" : "set");
  }
}

/* Needs a live tracker and leaves it alive, but with a history: frames have been processed and its
   clock has moved. main therefore creates a new one for the sequence. */
static void trackerFrameCases(FtTracker* tracker) {
  static uint8_t pixels[4 * 4 * 4];
  const FtFrame good = {pixels, 4, 4, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000};
  FtFace faces[2];
  /* A count no call would report, so a -7 in the transcript means the call left the variable
     alone. Here it is carried through all five refusals and printed once after them. */
  int32_t count = -7;
  writeStatus("process(NULL tracker)", ft.process(NULL, &good, faces, 2, &count), NULL);
  writeStatus("process(NULL frame)", ft.process(tracker, NULL, faces, 2, &count), tracker);
  writeStatus("process(NULL face_count)", ft.process(tracker, &good, faces, 2, NULL), tracker);
  writeStatus("process(capacity -1)", ft.process(tracker, &good, faces, -1, &count), tracker);
  writeStatus("process(faces NULL capacity 1)", ft.process(tracker, &good, NULL, 1, &count), tracker);
  fprintf(out, "face_count after refusals %d\n", (int)count);
  /* The order of the rows matters. "good frame" brings the tracker to time 1000, against which 999
     and the second 1000 are then judged, and the last row moves on to 2000. A packed BGRA row of 4
     pixels takes 16 bytes, so 15 is one too few; the RGB row needs exactly 12. */
  static const struct {
    const char* name;
    int nullPixels;
    int32_t width, height;
    int64_t stride;
    int32_t format, order;
    int64_t timestamp;
  } bad[] = {
      {"pixels NULL", 1, 4, 4, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"width 0", 0, 0, 4, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"height -1", 0, 4, -1, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"stride 15", 0, 4, 4, 15, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"stride -16", 0, 4, 4, -16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"stride past pointers", 0, 4, 4, INT64_MAX / 2, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"pixel_format 4", 0, 4, 4, 16, 4, FT_ROWS_TOP_DOWN, 1000},
      {"pixel_format -1", 0, 4, 4, 16, -1, FT_ROWS_TOP_DOWN, 1000},
      {"row_order 2", 0, 4, 4, 16, FT_PIXEL_BGRA, 2, 1000},
      {"good frame", 0, 4, 4, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"timestamp earlier", 0, 4, 4, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 999},
      {"timestamp same", 0, 4, 4, 16, FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, 1000},
      {"rgb stride 12", 0, 4, 4, 12, FT_PIXEL_RGB, FT_ROWS_BOTTOM_UP, 2000},
  };
  for (size_t b = 0; b < sizeof bad / sizeof bad[0]; ++b) {
    const FtFrame frame = {bad[b].nullPixels ? NULL : pixels, bad[b].width, bad[b].height, bad[b].stride,
                           bad[b].format, bad[b].order, bad[b].timestamp};
    count = -7;
    char label[128];
    snprintf(label, sizeof label, "process(%s)", bad[b].name);
    writeStatus(label, ft.process(tracker, &frame, faces, 2, &count), tracker);
    fprintf(out, "%s face_count %d\n", label, (int)count);
  }
  writeStatus("reset(NULL)", ft.reset(NULL), NULL);
  writeStatus("reset", ft.reset(tracker), tracker);
  /* The timestamp of this frame is 1000, earlier than the 2000 of the last row above, so the
     status shows whether reset also forgets the time. It also covers a capacity of 0 with no face
     array. */
  writeStatus("process after reset", ft.process(tracker, &good, NULL, 0, &count), tracker);
  ft.destroy(NULL);
  /* destroy gives no status; reaching this line is the result. */
  fprintf(out, "destroy(NULL) returned\n");
}

static void trackerTables(void) {
  for (int s = -1; s <= 10; ++s) fprintf(out, "status_message %d \"%s\"\n", s, ft.statusMessage((FtStatus)s));
  /* Goes one step outside the valid regions at both ends, so the refusal of -1 and of
     FT_REGION_COUNT is written down along with the tables. */
  for (int r = -1; r <= FT_REGION_COUNT; ++r) {
    const int32_t* indices = NULL;
    int32_t count = -7;
    const FtStatus status = ft.regionIndices((FtRegion)r, &indices, &count);
    fprintf(out, "region %d status %d count %d:", r, (int)status, (int)count);
    /* The status is part of the loop condition because after a refusal indices may still be NULL
       and count still -7. */
    for (int32_t i = 0; status == FT_OK && i < count; ++i) fprintf(out, " %d", (int)indices[i]);
    fputc('\n', out);
  }
  int32_t count = 0;
  const int32_t* indices = NULL;
  fprintf(out, "region NULL indices status %d\n", (int)ft.regionIndices(FT_REGION_LIPS, NULL, &count));
  fprintf(out, "region NULL count status %d\n", (int)ft.regionIndices(FT_REGION_LIPS, &indices, NULL));
}

/* Writes every field whatever the flags say: the pose follows even when valid is 0, and the metric
   points even when has_metric_points is 0. What the library leaves in unused fields is therefore
   compared between builds as well. */
static void writeFace(int frameIndex, int f, const FtFace* face) {
  char label[96];
  fprintf(out, "sequence %d face %d id %llu\n", frameIndex, f, (unsigned long long)face->id);
  snprintf(label, sizeof label, "sequence %d face %d score", frameIndex, f);
  writeWords(label, &face->score, 0, 1);
  /* Copied into an array so that the order of the four numbers is set here and does not depend on
     the layout of the struct. */
  const float crop[4] = {face->crop.center_x, face->crop.center_y, face->crop.size, face->crop.rotation_degrees};
  snprintf(label, sizeof label, "sequence %d face %d crop", frameIndex, f);
  writeWords(label, crop, 0, 4);
  snprintf(label, sizeof label, "sequence %d face %d points", frameIndex, f);
  /* The points are an array of triples without gaps, so they can be written as one run of 3 *
     FT_POINT_COUNT floats: x, y, z of point 0, then of point 1, and so on. */
  writeWords(label, &face->points[0][0], 0, 3 * FT_POINT_COUNT);
  fprintf(out, "sequence %d face %d pose valid %d\n", frameIndex, f, (int)face->pose.valid);
  snprintf(label, sizeof label, "sequence %d face %d pose matrix", frameIndex, f);
  writeWords(label, face->pose.matrix, 0, 16);
  const float angles[3] = {face->pose.yaw_degrees, face->pose.pitch_degrees, face->pose.roll_degrees};
  snprintf(label, sizeof label, "sequence %d face %d pose angles", frameIndex, f);
  writeWords(label, angles, 0, 3);
  fprintf(out, "sequence %d face %d has_metric_points %d\n", frameIndex, f, (int)face->has_metric_points);
  snprintf(label, sizeof label, "sequence %d face %d metric_points", frameIndex, f);
  writeWords(label, &face->metric_points[0][0], 0, 3 * FT_METRIC_POINT_COUNT);
}

/* Two threads at once, through the system's own threads (CreateThread, pthread_create). */
typedef struct Work {
  /* The function the new thread runs, with this Work as its argument. The body reads the inputs
     and writes only its own Work, so the two threads share no results. */
  void (*body)(struct Work*);
  const Frame* frames;
  int frameCount;
  int same;  /* 1 when every result matched the one made alone */
  /* The reference results, made on the main thread before the two threads start: the record for
     normalizedCalls, the faces and their count for trackerCalls. */
  float expected[FL_RECORD_WORDS];
  FtFace expectedFaces[4];
  int32_t expectedCount;
  int createFailed, errorBefore, errorAfter;
} Work;

#if defined(_WIN32)
static DWORD WINAPI threadEntry(LPVOID argument) {
  Work* work = argument;
  work->body(work);
  return 0;
}
/* Starts both bodies and waits for both, so their Work may be read once this has returned 1. */
static int runTogether(Work* a, Work* b) {
  HANDLE first = CreateThread(NULL, 0, threadEntry, a, 0, NULL);
  HANDLE second = CreateThread(NULL, 0, threadEntry, b, 0, NULL);
  if (first == NULL || second == NULL) return 0;
  WaitForSingleObject(first, INFINITE);
  WaitForSingleObject(second, INFINITE);
  CloseHandle(first);
  CloseHandle(second);
  return 1;
}
#else
static void* threadEntry(void* argument) {
  Work* work = argument;
  work->body(work);
  return NULL;
}
static int runTogether(Work* a, Work* b) {
  pthread_t first, second;
  if (pthread_create(&first, NULL, threadEntry, a) != 0) return 0;
  if (pthread_create(&second, NULL, threadEntry, b) != 0) {
    /* The first thread is still using the caller's Work, so it has to end before the failure is
       reported. */
    pthread_join(first, NULL);
    return 0;
  }
  pthread_join(first, NULL);
  pthread_join(second, NULL);
  return 1;
}
#endif

/* getNomalizedPoints3d (it prints nothing, so the two threads' lines cannot mix) on one frame, over
 * and over, each record held to the one made alone. */
static void normalizedCalls(Work* work) {
  /* One buffer per thread. A plain static would be shared by the two threads and spoil the
     comparison. */
  static _Thread_local float mine[FL_RECORD_WORDS];
  work->same = 1;
  for (int i = 0; i < 4; ++i) {
    /* The expected record was zeroed before its call too, so words the library does not write
       compare equal. */
    memset(mine, 0, sizeof mine);
    fl.normalized(work->frames[0].pixels, work->frames[0].width, work->frames[0].height, mine);
    if (memcmp(mine, work->expected, sizeof mine) != 0) work->same = 0;
  }
}

/* A tracker of this thread's own over the frames; the last frame's faces. */
static int trackAlone(const Frame* frames, int count, FtFace* faces, int32_t* found) {
  FtOptions options;
  ft.optionsInit(&options, (uint32_t)sizeof options);
  /* The same number as the capacity passed to process below and the length of the callers' face
     arrays. */
  options.max_faces = 4;
  FtTracker* tracker = NULL;
  if (ft.create(&options, &tracker) != FT_OK) return 0;
  for (int i = 0; i < count; ++i) {
    /* The rows are packed, so the stride is width * 4. Times rise by 33333 from 0, the step
       trackSequence uses. */
    const FtFrame input = {frames[i].pixels, frames[i].width, frames[i].height, (int64_t)frames[i].width * 4,
                           FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, (int64_t)i * 33333};
    /* Each frame overwrites faces and found, so after the loop they hold the results of the last
       frame. */
    if (ft.process(tracker, &input, faces, 4, found) != FT_OK) {
      ft.destroy(tracker);
      return 0;
    }
  }
  ft.destroy(tracker);
  return 1;
}

static void trackerCalls(Work* work) {
  FtFace faces[4];
  int32_t found = -1;
  /* The faces are compared byte by byte, padding included, so bytes the library does not write
     must start out the same as in the zeroed reference. */
  memset(faces, 0, sizeof faces);
  /* The order of the conditions matters: the number of bytes to compare comes from found, which is
     only used once tracking has succeeded and the count agrees. */
  work->same = trackAlone(work->frames, work->frameCount, faces, &found) && found == work->expectedCount &&
               memcmp(faces, work->expectedFaces, sizeof(FtFace) * (size_t)found) == 0;
}

/* The text of a failed create belongs to the thread that made it. */
static void failingCreate(Work* work) {
  FtOptions options;
  ft.optionsInit(&options, (uint32_t)sizeof options);
  options.max_faces = 0;
  FtTracker* tracker = NULL;
  /* Records that the failure was the expected one. The text is then read on this same thread,
     where it should be present. */
  work->createFailed = ft.create(&options, &tracker) == FT_ERROR_BAD_OPTIONS;
  work->errorAfter = ft.lastError(NULL)[0] != '\0';
}

static void quietThread(Work* work) {
  /* Read once before and once after a whole tracker run of its own, so the other thread's failure
     has time to fall between the two. Neither reading should find a text here. */
  work->errorBefore = ft.lastError(NULL)[0] != '\0';
  FtFace faces[4];
  int32_t found = 0;
  work->same = trackAlone(work->frames, 1, faces, &found);
  work->errorAfter = ft.lastError(NULL)[0] != '\0';
}

/* Works on the first two photos, read again from their files. With fewer than two, none of the
   three cases runs and the transcript has no "threads" lines. */
static void threadCases(char** paths, int count) {
  Frame frames[2];
  int read = 0;
  for (; read < 2 && read < count; ++read)
    if (!readFrame(paths[read], &frames[read])) break;
  if (read == 2) {
    /* Static because each holds a full record and four faces, a lot for a stack. They are cleared
       before each case so that no flag or reference from the one before remains. */
    static Work a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    a.body = b.body = normalizedCalls;
    a.frames = &frames[0];
    b.frames = &frames[1];
    fl.normalized(frames[0].pixels, frames[0].width, frames[0].height, a.expected);
    fl.normalized(frames[1].pixels, frames[1].width, frames[1].height, b.expected);
    const int ran = runTogether(&a, &b);
    fprintf(out, "threads getNomalizedPoints3d on two threads as alone: %d %d %d\n", ran, a.same, b.same);

    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    /* The first photo twice: a tracked frame after a detected one. */
    const Frame twice[2] = {frames[0], frames[0]};
    a.body = b.body = trackerCalls;
    a.frames = b.frames = twice;
    a.frameCount = b.frameCount = 2;
    trackAlone(twice, 2, a.expectedFaces, &a.expectedCount);
    /* Both threads track the same two frames, so one reference serves both. */
    memcpy(b.expectedFaces, a.expectedFaces, sizeof a.expectedFaces);
    b.expectedCount = a.expectedCount;
    const int tracked = runTogether(&a, &b);
    fprintf(out, "threads two trackers on two threads as alone: %d %d %d faces %d\n", tracked, a.same, b.same,
            (int)a.expectedCount);

    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    a.body = failingCreate;
    b.body = quietThread;
    b.frames = frames;
    /* When the error text stays with its thread, the line written next reads 1, failed 1, its
       error 1, other thread's error 0 0. */
    const int created = runTogether(&a, &b);
    fprintf(out, "threads create error per thread: %d failed %d its error %d other thread's error %d %d\n", created,
            a.createFailed, a.errorAfter, b.errorBefore, b.errorAfter);
  }
  for (int i = 0; i < read; ++i) free(frames[i].pixels);
}

/* The frames as the host sees them, a thirtieth of a second apart. */
static int trackSequence(FtTracker* tracker, char** paths, int count) {
  /* Four entries, matching the capacity passed to process and the max_faces that main gives the
     tracker. */
  static FtFace faces[4];
  for (int i = 0; i < count; ++i) {
    Frame frame;
    if (!readFrame(paths[i], &frame)) {
      fprintf(stderr, "cannot read %s\n", paths[i]);
      /* readFrame may have allocated the buffer before the file ran out; otherwise this is NULL
         and free does nothing. */
      free(frame.pixels);
      return 0;
    }
    const FtFrame input = {frame.pixels,   frame.width,      frame.height, (int64_t)frame.width * 4,
                           FT_PIXEL_BGRA, FT_ROWS_TOP_DOWN, (int64_t)i * 33333};
    /* If process fails without setting it, it stays -1 and the loop below writes no faces. */
    int32_t found = -1;
    writeStatus("sequence process", ft.process(tracker, &input, faces, 4, &found), tracker);
    fprintf(out, "sequence %d faces %d\n", i, (int)found);
    for (int32_t f = 0; f < found; ++f) writeFace(i, f, &faces[f]);
    free(frame.pixels);
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s LANDMARKS_LIBRARY TRACKER_LIBRARY TRANSCRIPT [--photos FRAME...] [--sequence FRAME...]\n",
            argv[0]);
    return 2;
  }
  if (!loadExports(argv[1], argv[2])) return 1;
  out = fopen(argv[3], "w");
  if (out == NULL) {
    fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  /* The frame files after --photos and after --sequence, in their order. */
  char** photos = calloc((size_t)argc, sizeof *photos);
  /* No list can hold more names than there are arguments, so argc entries are enough and the
     filling loop needs no bounds check. */
  char** sequence = calloc((size_t)argc, sizeof *sequence);
  int photoCount = 0, sequenceCount = 0;
  /* The list that the next file name goes to, NULL until the first option. Either option may be
     repeated or come in any order; its names are added to the end of its list. */
  char*** list = NULL;
  int* listCount = NULL;
  if (photos == NULL || sequence == NULL) return 1;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--photos") == 0) {
      list = &photos;
      listCount = &photoCount;
    } else if (strcmp(argv[i], "--sequence") == 0) {
      list = &sequence;
      listCount = &sequenceCount;
    } else if (list == NULL) {
      fprintf(stderr, "%s: a frame file before --photos or --sequence\n", argv[i]);
      return 2;
    } else {
      (*list)[(*listCount)++] = argv[i];
    }
  }

  /* The only point at which the exports can be seen without Init. The same cases are run again
     after it, so the two stages can be compared. */
  exportCases("before_init");
  fl.init(NULL);
  exportCases("after_init");
  /* Turns 0 at the first unreadable frame. That ends the photo loop and skips the sequence, but
     the tracker and thread cases still run, and the exit status becomes 1. */
  int ok = 1;
  for (int i = 0; i < photoCount && ok; ++i) {
    Frame frame;
    ok = readFrame(photos[i], &frame);
    if (ok)
      photoRecords(photos[i], &frame);
    else
      fprintf(stderr, "cannot read %s\n", photos[i]);
    free(frame.pixels);
  }

  trackerOptionCases();
  trackerTables();
  FtOptions options;
  ft.optionsInit(&options, (uint32_t)sizeof options);
  options.max_faces = 4;
  options.metric_points = 1;
  FtTracker* tracker = NULL;
  writeStatus("create", ft.create(&options, &tracker), NULL);
  if (tracker == NULL) return 1;
  trackerFrameCases(tracker);
  ft.destroy(tracker);
  /* A new tracker, because the frame cases left the old one with a history, while the sequence
     starts again at time 0. */
  tracker = NULL;
  writeStatus("create for the sequence", ft.create(&options, &tracker), NULL);
  if (tracker == NULL) return 1;
  if (ok) ok = trackSequence(tracker, sequence, sequenceCount);
  ft.destroy(tracker);
  threadCases(photos, photoCount);
  free(photos);
  free(sequence);
  /* fclose comes first so that the file is closed even when ok is 0. Its result counts because
     buffered text may only fail to reach the disk at this point. */
  return fclose(out) == 0 && ok ? 0 : 1;
}
