// Signal sources of the command "signal" that tests look at directly.
#pragma once

#include <cstdint>

namespace zebhost {

// Noise as a pure function of the sample index, in [-1, 1), so that a run is
// the same however it is cut into vectors.
float noise_at(int64_t index);
// amp * noise_at(first + i) for i from 0 to n - 1, as floats.
void noise_fill(float* out, int32_t n, int64_t first, double amp);

} // namespace zebhost
