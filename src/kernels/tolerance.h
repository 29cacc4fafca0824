// The negligibility factor shared by the kernels and the engine.
#ifndef MOXDREL_KERNELS_TOLERANCE_H
#define MOXDREL_KERNELS_TOLERANCE_H

#include <cstdint>

namespace moxdrel {

// 1.110223024625157e-13, given by its bits so that no decimal conversion can
// move it: a correlation whose magnitude is at most this is stored as 0, and
// the engine scales it to find negligible standard deviations.
constexpr double kRelativeTolerance =
    __builtin_bit_cast(double, uint64_t{0x3D3F400000000004});

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_TOLERANCE_H
