// Tests of variance_divisor: the divisor for each code, the near-one test of
// 'D' made in extended precision, the empty code, and the report of an
// unknown code.
#include "kernels/divisor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_test_support.h"

namespace moxdrel_test {
namespace {

struct DivisorCase {
  const char* name;
  std::string code;  // may hold bytes after its terminator
  double nobs;
  double adjust;
  double sumwt;
  long double want;
};

// Failure messages name the case.
void PrintTo(const DivisorCase& c, std::ostream* os) { *os << c.name; }

const double kOnePlus1e13 = 1.0 + 1e-13;

std::vector<DivisorCase> divisor_cases() {
  return {
      // nobs 10, sumwt 7.5, corrected (adjust 1) and uncorrected.
      {"f_corrected", "xF", 10, 1, 7.5, 9},
      {"one_character_corrected", "x", 10, 1, 7.5, 10},
      {"blank_corrected", "x ", 10, 1, 7.5, 10},
      {"e_corrected", "xE", 10, 1, 7.5, 7.5},
      {"g_corrected", "xG", 10, 1, 7.5, 7.5},
      {"d_corrected", "xD", 10, 1, 7.5, 6.5},
      {"f_uncorrected", "xF", 10, 0, 7.5, 10},
      {"one_character_uncorrected", "x", 10, 0, 7.5, 10},
      {"blank_uncorrected", "x ", 10, 0, 7.5, 10},
      {"e_uncorrected", "xE", 10, 0, 7.5, 7.5},
      {"g_uncorrected", "xG", 10, 0, 7.5, 7.5},
      {"d_uncorrected", "xD", 10, 0, 7.5, 7.5},
      // Only the second character counts.
      {"first_character_f", "FF", 10, 1, 7.5, 9},
      {"first_character_blank", " F", 10, 1, 7.5, 9},
      {"first_character_d", "DE", 10, 1, 7.5, 7.5},
      {"longer_code", "xFyz", 10, 1, 7.5, 9},
      // An empty code reads as a one-character code; the byte after its
      // terminator is never looked at.
      {"empty", "", 10, 1, 7.5, 10},
      {"empty_then_f", std::string("\0F", 2), 10, 1, 7.5, 10},
      // Below zero becomes zero.
      {"f_no_observations", "xF", 0, 1, 7.5, 0},
      {"d_weights_below_one", "xD", 10, 1, 0.5, 0},
      {"d_uncorrected_zero", "xD", 10, 0, 0, 0},
      {"d_uncorrected_negative", "xD", 10, 0, -1, 0},
      {"d_uncorrected_tiny", "xD", 10, 0, 1e-300, 1e-300},
      // 'D' near one, adjust 1: 1 + d * 0.0001 is formed and compared in
      // extended precision, so only a few units in the last place count as
      // one; in double arithmetic 1 + 1e-13 would also give 0.
      {"d_exactly_one", "xD", 10, 1, 1, 0},
      {"d_two_ulps_above_one", "xD", 10, 1, 1 + 2 * 0x1p-52, 0},
      {"d_three_ulps_above_one", "xD", 10, 1, 1 + 3 * 0x1p-52, 3 * 0x1p-52L},
      {"d_1e13_above_one", "xD", 10, 1, kOnePlus1e13, kOnePlus1e13 - 1.0},
      // The result is extended: 2^53 + 1 has no double.
      {"f_result_extended", "xF", 0x1p53 + 2, 1, 0, 0x1p53L + 1},
  };
}

class Divisors : public X87Test,
                 public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(Divisors, FollowTheCode) {
  const DivisorCase& c = GetParam();
  long double got = -1.0L;
  ASSERT_TRUE(moxdrel::variance_divisor(c.code.c_str(), c.nobs, c.adjust,
                                        c.sumwt, &got));
  EXPECT_EQ(got, c.want);
  EXPECT_FALSE(std::signbit(got)) << "never negative, not even -0";
}

INSTANTIATE_TEST_SUITE_P(All, Divisors, ::testing::ValuesIn(divisor_cases()),
                         [](const ::testing::TestParamInfo<DivisorCase>& info) {
                           return std::string(info.param.name);
                         });

// An unknown second character is reported to the caller, and the divisor
// is left as it was: the engine prints the code and ends the step.
class RejectedCode : public X87Test,
                     public ::testing::WithParamInterface<const char*> {};

TEST_P(RejectedCode, IsReportedAndLeavesTheDivisorAlone) {
  long double divisor = -7.0L;
  EXPECT_FALSE(moxdrel::variance_divisor(GetParam(), 10, 1, 7.5, &divisor));
  EXPECT_EQ(divisor, -7.0L);
}

// Lower case is not upper case, and digits and other letters are unknown.
INSTANTIATE_TEST_SUITE_P(All, RejectedCode,
                         ::testing::Values("xQ", "xf", "xd", "x1", "FX"));

}  // namespace
}  // namespace moxdrel_test
