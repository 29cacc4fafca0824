// Tests of has_nonfinite: every infinity and NaN pattern is a hit, finite
// extremes are not, only the first n values are looked at, and nothing
// raises a floating-point exception.
#include "kernels/finite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "../common/fpu.h"
#include "kernel_test_support.h"

namespace moxdrel_test {
namespace {

using moxdrel_test_common::mxcsr;
using moxdrel_test_common::set_mxcsr;
using moxdrel_test_common::status_word;

struct Pattern {
  const char* name;
  uint64_t bits;
  int32_t nonfinite;
};

// Failure messages name the case.
void PrintTo(const Pattern& c, std::ostream* os) { *os << c.name; }

const Pattern kPatterns[] = {
    {"plus_infinity", 0x7FF0000000000000, 1},
    {"minus_infinity", 0xFFF0000000000000, 1},
    {"quiet_nan", 0x7FF8000000000000, 1},
    {"quiet_nan_negative", 0xFFF8000000000000, 1},
    {"quiet_nan_payload", 0x7FFFFFFFFFFFFFFF, 1},
    {"signalling_nan", 0x7FF0000000000001, 1},
    {"signalling_nan_high_payload", 0x7FF7FFFFFFFFFFFF, 1},
    {"signalling_nan_negative", 0xFFF4000000000000, 1},
    {"nan_payload_in_low_word_only", 0x7FF00000DEADBEEF, 1},
    {"largest_finite", 0x7FEFFFFFFFFFFFFF, 0},
    {"largest_finite_negative", 0xFFEFFFFFFFFFFFFF, 0},
    {"minus_zero", 0x8000000000000000, 0},
    {"zero", 0x0000000000000000, 0},
    {"smallest_denormal", 0x0000000000000001, 0},
    {"largest_denormal", 0x000FFFFFFFFFFFFF, 0},
    {"one", 0x3FF0000000000000, 0},
};

class Patterns : public X87Test, public ::testing::WithParamInterface<Pattern> {};

// The pattern at each position of a short array of ordinary values; the
// result, and no exception flag in the x87 or SSE status afterwards, with
// invalid operation unmasked in both units.
TEST_P(Patterns, AreClassifiedWithoutExceptions) {
  const Pattern p = GetParam();
  const uint32_t saved_mxcsr = mxcsr();
  set_mxcsr(saved_mxcsr & ~0x3Fu & ~0x80u);  // flags clear, invalid unmasked
  moxdrel::x87_clear_exceptions();
  for (int32_t position = 0; position < 3; ++position) {
    // Copied in as bits: passing a signalling NaN through an x87 register
    // would quieten it and raise the very exception looked for here.
    double values[3] = {1.0, -2.0, 3.0};
    std::memcpy(&values[position], &p.bits, sizeof p.bits);
    EXPECT_EQ(moxdrel::has_nonfinite(values, 3), p.nonfinite)
        << "at position " << position;
  }
  const uint16_t x87_flags = status_word() & 0x3F;
  const uint32_t sse_flags = mxcsr() & 0x3F;
  set_mxcsr(saved_mxcsr);
  EXPECT_EQ(x87_flags, 0) << "x87 exception flags";
  EXPECT_EQ(sse_flags, 0u) << "SSE exception flags";
}

INSTANTIATE_TEST_SUITE_P(All, Patterns, ::testing::ValuesIn(kPatterns),
                         [](const ::testing::TestParamInfo<Pattern>& info) {
                           return std::string(info.param.name);
                         });

// Only values[0 .. n) are examined; with n <= 0 nothing is read at all.
TEST_F(X87Test, HasNonfiniteLooksOnlyAtTheFirstN) {
  double values[] = {1.0, 2.0, 0.0, 4.0};
  const uint64_t nan = 0x7FF8000000000000;
  std::memcpy(&values[2], &nan, sizeof nan);
  EXPECT_EQ(moxdrel::has_nonfinite(values, 2), 0);
  EXPECT_EQ(moxdrel::has_nonfinite(values, 3), 1);
  EXPECT_EQ(moxdrel::has_nonfinite(values, 4), 1);
  EXPECT_EQ(moxdrel::has_nonfinite(values + 2, 1), 1);
  EXPECT_EQ(moxdrel::has_nonfinite(nullptr, 0), 0);
  EXPECT_EQ(moxdrel::has_nonfinite(nullptr, -1), 0);
}

}  // namespace
}  // namespace moxdrel_test
