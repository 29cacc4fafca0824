// Finiteness of an observation's values, tested on their bit patterns.
#ifndef MOXDREL_KERNELS_FINITE_H
#define MOXDREL_KERNELS_FINITE_H

#include <cstdint>

namespace moxdrel {

// has_nonfinite(values, n)
// Return 1 if any of values[0 .. n) is an infinity or a NaN, else 0; with
// n <= 0 nothing is read.
// Method: the upper 32-bit word of each double (little-endian, the word at
// byte 4) masked with 0x7FF00000; all eleven exponent bits set is a hit.
// Exception: none. There is no floating-point compare, so every NaN pattern,
// signalling ones included, is caught and nothing is raised.
inline int32_t has_nonfinite(const double* values, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t upper;
    __builtin_memcpy(&upper, reinterpret_cast<const char*>(values + i) + 4,
                     sizeof upper);
    if ((upper & 0x7FF00000u) == 0x7FF00000u) return 1;
  }
  return 0;
}

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_FINITE_H
