// A double's bit pattern and back, for tests that compare results bit for
// bit. Both go through memcpy: a double returned by value travels through
// the x87 stack on i686, which quietens a signalling NaN, so a test that
// needs one builds it in place from its bits.
#ifndef MOXDREL_TESTS_COMMON_DOUBLE_BITS_H
#define MOXDREL_TESTS_COMMON_DOUBLE_BITS_H

#include <cstdint>
#include <cstring>
#include <vector>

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

// Doubles made in place from bit patterns, signalling NaNs included.
inline std::vector<double> doubles_from_bits(const std::vector<uint64_t>& b) {
  std::vector<double> out(b.size());
  if (!b.empty()) std::memcpy(out.data(), b.data(), b.size() * sizeof(double));
  return out;
}

}  // namespace moxdrel_test_common

#endif  // MOXDREL_TESTS_COMMON_DOUBLE_BITS_H
