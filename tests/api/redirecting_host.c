/* A host that keeps the library's lines out of its own output the way the header tells it to:
 * flush its own output, point file descriptor 1 elsewhere around the call, put it back. Its own
 * output (its standard output, a file or a pipe: fully buffered) must then hold only its own lines.
 * On Windows the same calls of the C runtime the DLL shares with this host (msvcrt.dll).
 * Usage: redirecting_host LIBRARY */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define NULL_DEVICE "NUL"
static void* openLibrary(const char* path) { return (void*)LoadLibraryA(path); }
static void* findExport(void* library, const char* name) { return (void*)GetProcAddress((HMODULE)library, name); }
#else
#include <dlfcn.h>
#include <unistd.h>
#define NULL_DEVICE "/dev/null"
static void* openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* findExport(void* library, const char* name) { return dlsym(library, name); }
#endif

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = openLibrary(argv[1]);
  if (library == NULL) return 3;
  void (*init)(const char*) = (void (*)(const char*))findExport(library, "Init");
  int32_t (*allPoints)(const uint8_t*, int32_t, int32_t, float*) =
      (int32_t(*)(const uint8_t*, int32_t, int32_t, float*))findExport(library, "getAllPoints3d");
  if (init == NULL || allPoints == NULL) return 4;
  init("");
  static uint8_t pixels[64 * 48 * 4];
  memset(pixels, 90, sizeof pixels);
  static float record[2073];

  printf("host line before\n");
  for (int call = 0; call < 2; ++call) {
    fflush(stdout);
    const int saved = dup(1);
    const int sink = open(NULL_DEVICE, O_WRONLY);
    if (saved < 0 || sink < 0) return 5;
    dup2(sink, 1);
    close(sink);
    const int32_t result = allPoints(pixels, 64, 48, record);
    dup2(saved, 1);
    close(saved);
    printf("host line after call %d: %d\n", call + 1, (int)result);
  }
  return 0;
}
