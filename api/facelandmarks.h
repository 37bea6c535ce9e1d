/*
 * facelandmarks: per video frame, the face score, 478 three-dimensional landmark points and nine
 * region groups of the most prominent face, written into a record that the caller owns.
 *
 * Calling order
 *   1. Init(any string) once. It creates both engines and loads both networks; later calls do
 *      nothing. Init never fails visibly: when a network cannot be loaded, every frame call
 *      reports failure (-1 / -1.0).
 *   2. getAllPoints3d or getNomalizedPoints3d once per frame, in any mix.
 *   Any thread may call, and several may call at once: the process has one set of engines, so
 *   calls take turns (each holds one lock for its whole run, Init included) and every call gives
 *   exactly what it gives alone, its lines on standard output whole. Calls from several threads
 *   therefore run one after another, never in parallel. The library starts no threads: all work
 *   runs on the calling thread. The engines live until the library is unloaded or the process
 *   ends; there is no call that releases them.
 *
 * Windows
 *   facelandmarks.dll exports exactly these three functions, __cdecl (FL_CALL), under their plain
 *   names (GetProcAddress(module, "getAllPoints3d")); facelandmarks.lib is its import library. The
 *   DLL needs nothing beyond Windows' own DLLs (kernel32.dll, msvcrt.dll). The kernels are chosen
 *   for the processor at run time, as on Linux.
 *
 * Frames
 *   pixels: width x height pixels of 4 bytes each, rows packed one after another (stride width*4),
 *   only read. The library turns every frame by 180 degrees and hands the networks bytes 2, 1, 0 of
 *   each pixel as red, green, blue (so BGRA pixels reach them as RGB); byte 3 is ignored. All
 *   coordinates it reports are pixels of that turned frame: hand it a frame turned by 180 degrees to
 *   get coordinates of the frame as you see it. A frame stored with its rows bottom-up (a GL
 *   texture read back as it is) reaches the networks upright but mirrored left to right.
 *
 * Diagnostics
 *   getAllPoints3d prints to standard output (C stdio's stdout) "faceRect is (x, y, w, h)" when it
 *   found a face and then one "x\ty\tz" line per point (478 lines, zeros without a face), each
 *   number as printf's "%f" writes it, and flushes stdout before it returns. getNomalizedPoints3d
 *   prints nothing. To keep the lines out of your own output, redirect file descriptor 1 around the
 *   call: fflush(stdout) first (your own pending output would otherwise land where the lines go),
 *   dup the descriptor, dup2 another one (e.g. /dev/null) onto 1, call, dup2 the saved one back.
 *   Nothing of the call is left in stdio's buffer afterwards.
 *   On Windows (facelandmarks.dll) the lines go through the standard output of the DLL's C runtime,
 *   msvcrt.dll, which is in text mode: there every line ends in "\r\n" (CR LF), as the lines of any
 *   Windows console program's printf do, and the numbers are the same text. (A host that has set
 *   msvcrt.dll's descriptor 1 to binary mode with _setmode gets "\n".) A host built on the same
 *   runtime (mingw-w64's default) redirects exactly as above (_dup, _dup2, _open("NUL")); a host on
 *   another C runtime (MSVC's) has descriptors of its own, so it calls msvcrt.dll's _dup and _dup2
 *   (GetProcAddress on GetModuleHandleA("msvcrt.dll")) for descriptor 1. In a process without
 *   standard output (a GUI program without a console) the lines go nowhere; results are the same.
 *
 * Results and what each call writes ("unchanged": exactly as the caller left it)
 *   getAllPoints3d, face found:   0; word 0 = face score, words 12..2072 = points in frame pixels and
 *                                 their groups; words 1..11 unchanged.
 *   getAllPoints3d, no face:      0; words 12..2072 = 0.0f; words 0..11 unchanged.
 *   getNomalizedPoints3d, face:   word 0 (the face score); word 0, words 8..11 (face square) and
 *                                 12..2072 (points in face-square pixels divided by the face-size
 *                                 distance, and their groups) written; words 1..7 unchanged.
 *   getNomalizedPoints3d, none:   word 0 as the caller left it; nothing written.
 *   A face whose landmark network ran but gave incomplete outputs is still a face: the score is 0
 *   and every point starts at 0 in the face square (so the pixel path reports them all at the
 *   square's corner, and the normalised path, dividing by a distance of 0, reports NaN).
 *   Failure, nothing written, nothing printed (except that a failure inside the landmark pass may
 *   come after the face square line):
 *     - called before Init;
 *     - pixels or record is NULL;
 *     - width <= 0 or height <= 0;
 *     - width * height * 4 does not fit in a signed 32-bit integer;
 *     - a network that failed to load in Init, or an internal failure during the frame (out of
 *       memory, an image the image library rejects).
 *   getAllPoints3d then returns -1 and getNomalizedPoints3d returns -1.0f.
 *   Words 1..7 are never written; getAllPoints3d never writes words 8..11.
 */
#ifndef FACELANDMARKS_H
#define FACELANDMARKS_H

#include <stdint.h>
#include <string.h>

/* FL_CALL: the calling convention, C's own (__cdecl) on Windows. */
#if defined(_WIN32)
#define FL_CALL __cdecl
#if defined(FL_BUILDING_LIBRARY)
#define FL_EXPORT __declspec(dllexport)
#else
#define FL_EXPORT
#endif
#else
#define FL_CALL
#if defined(FL_BUILDING_LIBRARY)
#define FL_EXPORT __attribute__((visibility("default")))
#else
#define FL_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Record layout: word offsets (a word is 4 bytes, host byte order) and element counts. A point is
 * three float words x, y, z; element j of a group starting at word s is at words s+3j .. s+3j+2. */
enum {
  FL_RECORD_SCORE = 0,            /* float: face score of the landmark pass, 0..1 */
  FL_RECORD_RESERVED = 1,         /* words 1..7, never written */
  FL_RECORD_RESERVED_WORDS = 7,
  FL_RECORD_FACE_RECT = 8,        /* int32 x, y, width, height of the face square (normalised path) */
  FL_RECORD_POINTS = 12,
  FL_RECORD_CONTOUR = 1446,
  FL_RECORD_LEFT_BROW = 1521,
  FL_RECORD_RIGHT_BROW = 1548,
  FL_RECORD_LEFT_EYE = 1575,
  FL_RECORD_RIGHT_EYE = 1638,
  FL_RECORD_LEFT_EYE_AREA = 1701,
  FL_RECORD_RIGHT_EYE_AREA = 1791,
  FL_RECORD_NOSE = 1881,
  FL_RECORD_LIPS = 1953,
  FL_RECORD_WORDS = 2073          /* 8292 bytes */
};

enum {
  FL_POINT_COUNT = 478,           /* 0..467 mesh, 468..472 left iris, 473..477 right iris */
  FL_CONTOUR_COUNT = 25,
  FL_LEFT_BROW_COUNT = 9,
  FL_RIGHT_BROW_COUNT = 9,
  FL_LEFT_EYE_COUNT = 21,
  FL_RIGHT_EYE_COUNT = 21,
  FL_LEFT_EYE_AREA_COUNT = 30,
  FL_RIGHT_EYE_AREA_COUNT = 30,
  FL_NOSE_COUNT = 24,
  FL_LIPS_COUNT = 40
};

/* The face square's words are int32; read them without breaking aliasing rules. */
static inline int32_t flRecordInt(const float* record, int word) {
  int32_t value;
  memcpy(&value, record + word, sizeof value);
  return value;
}

/* Creates the engines on the first call; the argument is not used (NULL is accepted). */
FL_EXPORT void FL_CALL Init(const char* argument);

/* Points in pixels of the turned frame. Returns 0, or -1 on failure (see above). record: 2073
 * writable words (FL_RECORD_WORDS), aligned for float. */
FL_EXPORT int32_t FL_CALL getAllPoints3d(const uint8_t* pixels, int32_t width, int32_t height, float* record);

/* Points relative to the face square, divided by the face-size distance. Returns record word 0
 * after the call, or -1.0f on failure (see above). Spelled "Nomalized". */
FL_EXPORT float FL_CALL getNomalizedPoints3d(const uint8_t* pixels, int32_t width, int32_t height, float* record);

#ifdef __cplusplus
}
#endif

#endif /* FACELANDMARKS_H */
