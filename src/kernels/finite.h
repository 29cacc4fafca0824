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
// Adding 0x00100000 to the masked word carries into bit 31 exactly then, so
// the words' sums are or-ed together and bit 31 tested once at the end: no
// branch per value, and four values a step.
// Exception: none. There is no floating-point compare, so every NaN pattern,
// signalling ones included, is caught and nothing is raised.
inline uint32_t nonfinite_bit(const double* value) {
  uint32_t upper;
  __builtin_memcpy(&upper, reinterpret_cast<const char*>(value) + 4,
                   sizeof upper);
  return (upper & 0x7FF00000u) + 0x00100000u;
}

inline int32_t has_nonfinite(const double* values, int32_t n) {
  uint32_t hits = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    hits |= (nonfinite_bit(values + i) | nonfinite_bit(values + i + 1)) |
            (nonfinite_bit(values + i + 2) | nonfinite_bit(values + i + 3));
  }
  for (; i < n; ++i) hits |= nonfinite_bit(values + i);
  return static_cast<int32_t>(hits >> 31);
}

}  // namespace moxdrel

#endif  // MOXDREL_KERNELS_FINITE_H
