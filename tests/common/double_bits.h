// A double's bit pattern and back, for tests that compare results bit for
// bit. Both go through memcpy: a double returned by value travels through
// the x87 stack on i686, which quietens a signalling NaN, so a test that
// needs one builds it in place from its bits.
#ifndef MOXDREL_TESTS_COMMON_DOUBLE_BITS_H
#define MOXDREL_TESTS_COMMON_DOUBLE_BITS_H

#include <cstdint>
#include <cstring>

namespace moxdrel_test_common {

inline uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Not for signalling NaNs (see above).
inline double from_bits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

}  // namespace moxdrel_test_common

#endif  // MOXDREL_TESTS_COMMON_DOUBLE_BITS_H
