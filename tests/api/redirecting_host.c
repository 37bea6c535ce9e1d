/* A host that keeps the library's lines out of its own output the way the header tells it to:
 * flush its own output, point file descriptor 1 elsewhere around the call, put it back. Its own
 * output (its standard output, a file or a pipe: fully buffered) must then hold only its own lines.
 * Usage: redirecting_host LIBRARY */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 3;
  void (*init)(const char*) = (void (*)(const char*))dlsym(library, "Init");
  int32_t (*allPoints)(const uint8_t*, int32_t, int32_t, float*) =
      (int32_t(*)(const uint8_t*, int32_t, int32_t, float*))dlsym(library, "getAllPoints3d");
  if (init == NULL || allPoints == NULL) return 4;
  init("");
  static uint8_t pixels[64 * 48 * 4];
  memset(pixels, 90, sizeof pixels);
  static float record[2073];

  printf("host line before\n");
  for (int call = 0; call < 2; ++call) {
    fflush(stdout);
    const int saved = dup(1);
    const int sink = open("/dev/null", O_WRONLY);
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
