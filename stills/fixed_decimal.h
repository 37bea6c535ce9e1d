// A float as printf's "%f" writes it, without printf: the diagnostic lines are 1434 numbers a frame.
#pragma once

namespace fl {

// Longest text appendFixed writes: sign, the 39 integer digits of the largest float, point, 6 digits.
constexpr int kFixedDecimalMaxLength = 47;

// Writes what printf("%f", (double)value) writes in the C locale with the default rounding mode
// (exact decimal value rounded half to even at the sixth decimal; "-0.000000" for negative values
// that round to zero; "nan", "-nan", "inf", "-inf") and returns the end. No terminating zero.
char* appendFixed(float value, char* out);

}  // namespace fl
