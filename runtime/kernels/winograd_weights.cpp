// The weight transform of the Winograd kernel, done once at load in double precision:
// U = G g G^T per pair of channels, G = [1 0 0; 1/2 1/2 1/2; 1/2 -1/2 1/2; 0 0 1].
#include "winograd_conv.h"

#include <cstddef>

namespace fl {

std::vector<float> winogradWeights(const float* weights, const float* bias, int32_t channels, int32_t outChannels) {
  static const double G[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
  std::vector<float> u(std::size_t(16 * channels * outChannels + outChannels), 0.0f);
  for (int32_t o = 0; o < outChannels; ++o)
    for (int32_t c = 0; c < channels; ++c) {
      // g[a][b]: tap (a, b) of output o from input c; weights are [o][3][3][c].
      double g[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) g[a][b] = weights[((o * 3 + a) * 3 + b) * channels + c];
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) {
          double sum = 0;
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) sum += G[k][a] * g[a][b] * G[l][b];
          u[std::size_t(((4 * k + l) * channels + c) * outChannels + o)] = float(sum);
        }
    }
  if (bias)
    for (int32_t o = 0; o < outChannels; ++o) u[std::size_t(16 * channels * outChannels + o)] = bias[o];
  return u;
}

}  // namespace fl
