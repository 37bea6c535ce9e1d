/* Reads a binary PPM (P6, 8 bits) into memory, for the example hosts; they need no image library. */
#ifndef FL_EXAMPLES_PPM_IMAGE_H
#define FL_EXAMPLES_PPM_IMAGE_H

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Skips white space and '#' comments between the header fields of a PPM file. */
static void skipPpmSpace(FILE* file) {
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '#') {
      while ((c = fgetc(file)) != EOF && c != '\n') {
      }
    } else if (!isspace(c)) {
      ungetc(c, file);
      return;
    }
  }
}

static int readPpmNumber(FILE* file, int* value) {
  skipPpmSpace(file);
  return fscanf(file, "%d", value) == 1;
}

/* The pixels as rows of red, green, blue from the top, or NULL when the file is no complete P6
 * file of at most 16384 x 16384 pixels. The caller frees them. */
static uint8_t* readPpmRgb(const char* path, int* width, int* height) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  int maximum = 0;
  char magic[3] = {0};
  if (fread(magic, 1, 2, file) != 2 || strcmp(magic, "P6") != 0 || !readPpmNumber(file, width) ||
      !readPpmNumber(file, height) || !readPpmNumber(file, &maximum) || maximum != 255 || *width <= 0 ||
      *height <= 0 || *width > 16384 || *height > 16384 || fgetc(file) == EOF) {
    fclose(file);
    return NULL;
  }
  const size_t count = (size_t)*width * (size_t)*height;
  uint8_t* rgb = malloc(count * 3);
  if (rgb == NULL || fread(rgb, 3, count, file) != count) {
    free(rgb);
    fclose(file);
    return NULL;
  }
  fclose(file);
  return rgb;
}

/* width x height RGB pixels as BGRA turned by 180 degrees (what the three exports take for an
 * upright photo), or NULL when out of memory. */
static uint8_t* turnedBgra(const uint8_t* rgb, int width, int height) {
  const size_t count = (size_t)width * (size_t)height;
  uint8_t* bgra = malloc(count * 4);
  if (bgra == NULL) return NULL;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* source = rgb + 3 * (count - 1 - i);
    bgra[4 * i + 0] = source[2];
    bgra[4 * i + 1] = source[1];
    bgra[4 * i + 2] = source[0];
    bgra[4 * i + 3] = 255;
  }
  return bgra;
}

#endif
