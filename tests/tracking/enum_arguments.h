/* Calls of the tracker's functions that take an enum, with any number as that enum, made from C. */
#ifndef FT_TEST_ENUM_ARGUMENTS_H
#define FT_TEST_ENUM_ARGUMENTS_H

#include <stdint.h>

#include "facetracker.h"

#ifdef __cplusplus
extern "C" {
#endif

FtStatus regionIndicesOfNumber(int32_t region, const int32_t** indices, int32_t* count);
const char* statusMessageOfNumber(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
