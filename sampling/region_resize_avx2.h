// The 256-bit vector passes of RegionResize, for frames of 4-byte pixels. Built only for x86 (the
// file that defines them is compiled for AVX2); the caller checks the processor first. Each pass
// computes exactly the bytes of the portable code in region_resize.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fl {
namespace avx2 {

// Output pixels per step of the horizontal pass; tables and row buffers are padded to a multiple.
constexpr int32_t kGroup = 8;

// Horizontal pass over one frame row: output pixel i blends the two 4-byte pixels at
// row + offsets[i] (8 bytes, the lower address first) with the 11-bit weights of group i / 8, held
// lane by lane as laneWeights (see arrangeWeights), into four 16-bit values (the pixel's bytes in
// memory order, shifted down 4 bits). `groups` groups of 8 outputs; every load lies in the frame.
void resizeRow(const uint8_t* row, const int32_t* offsets, const int32_t* laneWeights, int32_t groups,
               int16_t* out);

// laneWeights for `count` outputs (padded to whole groups with zeros) from packed pairs
// (first weight | second weight << 16).
void arrangeWeights(const int32_t* packedPairs, int32_t count, int32_t* laneWeights);

// Vertical pass: `pixels` output pixels of 3 bytes (the bytes at red, green, blue of the 4) from
// two rows of the horizontal pass and their weights.
void blendRows(const int16_t* upper, const int16_t* lower, int16_t upperWeight, int16_t lowerWeight, int32_t pixels,
               int32_t red, int32_t green, int32_t blue, uint8_t* out);

// Exact halving: `pixels` output pixels of 3 bytes from picture pixels 2i, 2i + 1 of two rows,
// each the rounded mean of the 2 x 2 block. first0 / first1 point at the first picture pixel of
// each row; pixelStep is 4 or -4.
void halveRow(const uint8_t* first0, const uint8_t* first1, int32_t pixelStep, int32_t pixels, int32_t red,
              int32_t green, int32_t blue, uint8_t* out);

}  // namespace avx2
}  // namespace fl
