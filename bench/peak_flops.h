// The yardstick for how near a network runs to the core's limit: the single-core peak of
// multiply-adds the processor sustains (measured, not taken from a data sheet), and the
// multiply-add work of a network.
#pragma once

#include "model_format.h"

namespace flbench {

// Floating-point operations per second (a multiply-add counts two) that one thread reaches on
// chains of independent multiply-adds in the widest vectors the processor runs, best of many
// short tries; measured once per process (about 0.05 s).
double peakFlops();

// The same in AVX2 vectors, the peak of an AVX2 host of this core's design (0 without AVX2).
double peakFlopsAvx2();

// The floating-point operations of one run of the model's convolutions (2 per multiply-add; the
// other operators are left out, being a small share that does not run at multiply-add speed).
double convolutionFlops(const fl::ModelDescription& model);

}  // namespace flbench
