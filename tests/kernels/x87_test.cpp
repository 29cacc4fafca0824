// Tests of the x87 helpers: each assembly loop against its plain twin, bit
// for bit, and the square root and floor against the C library.
#include "kernels/x87.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "../common/fpu.h"
#include "kernel_test_support.h"

namespace moxdrel_test {
namespace {

using moxdrel_test_common::x87_top;

// Every helper in one shape: `block` holds its rows `stride` apart, and the
// helper's sums go into totals[0 .. sums).
using Helper = void (*)(double* block, int32_t stride, const double* weights,
                        int32_t count, double* const* totals);

// With kSum the group starts at row 0 itself, as for a diagonal; otherwise
// row 0 meets rows 1 .. kRows.
template <int kRows, bool kSum>
void dot_x87(double* block, int32_t stride, const double*, int32_t count,
             double* const* totals) {
  // The weights argument is ignored here and in the other dot wrappers: these helpers read only
  // rows of the block.
  moxdrel::dot_rows_x87<kRows, kSum>(block, block + (kSum ? 0 : stride),
                                     stride, count, totals);
}

// The plain twin gets the same arguments as the x87 one, so any difference the test finds comes
// from how they compute, not from what they are given.
template <int kRows, bool kSum>
void dot_plain(double* block, int32_t stride, const double*, int32_t count,
               double* const* totals) {
  moxdrel::dot_rows_plain<kRows, kSum>(block, block + (kSum ? 0 : stride),
                                       stride, count, totals);
}

// This wrapper passes the block's start and stride unchanged, so which rows it reads is decided
// entirely by dot_last_two_x87 itself.
void last_two_x87(double* block, int32_t stride, const double*,
                  int32_t count, double* const* totals) {
  moxdrel::dot_last_two_x87(block, stride, count, totals);
}

void last_two_plain(double* block, int32_t stride, const double*,
                    int32_t count, double* const* totals) {
  moxdrel::dot_last_two_plain(block, stride, count, totals);
}

// Rows 0 and 1 meet rows 2 .. kRows + 1.
template <int kRows>
void two_rows_x87(double* block, int32_t stride, const double*, int32_t count,
                  double* const* totals) {
  // The second pointer starts two strides down, past rows 0 and 1, which are both multiplied
  // against every row from there.
  moxdrel::dot_two_rows_x87<kRows>(block, block + 2 * stride, stride, count,
                                   totals);
}

template <int kRows>
void two_rows_plain(double* block, int32_t stride, const double*,
                    int32_t count, double* const* totals) {
  moxdrel::dot_two_rows_plain<kRows>(block, block + 2 * stride, stride, count,
                                     totals);
}

// The stride is unused because only one row is weighed; the test still compares the whole block
// afterwards, so whatever the helper writes back into that row must match too.
void weigh_x87(double* block, int32_t, const double* weights, int32_t count,
               double* const* totals) {
  moxdrel::weigh_row_x87(block, weights, count, totals);
}

void weigh_plain(double* block, int32_t, const double* weights, int32_t count,
                 double* const* totals) {
  moxdrel::weigh_row_plain(block, weights, count, totals);
}

// Unlike weigh_x87, this wrapper passes the stride on, so a second row one stride below the first
// is within the helper's reach.
void pair_x87(double* block, int32_t stride, const double* weights,
              int32_t count, double* const* totals) {
  moxdrel::weigh_row_pair_x87(block, stride, weights, count, totals);
}

void pair_plain(double* block, int32_t stride, const double* weights,
                int32_t count, double* const* totals) {
  moxdrel::weigh_row_pair_plain(block, stride, weights, count, totals);
}

// sums is how many totals the helper writes; it sizes both the totals array and its address list.
// helper_cases fills in count for each case. For example, dot2_sum has 3 totals, one more than
// dot2, for row 0 with itself.
struct HelperCase {
  const char* name;
  int sums;
  Helper fast;
  Helper plain;
  int32_t count;
};

void PrintTo(const HelperCase& c, std::ostream* os) {
  *os << c.name << ", count " << c.count;
}

// Each of the 17 helpers is crossed with the seven counts below, giving 119 cases. The counts
// include 0, where no column is read, and 257, which is not a multiple of any small unrolling.
std::vector<HelperCase> helper_cases() {
  const HelperCase helpers[] = {
      {"dot1", 1, dot_x87<1, false>, dot_plain<1, false>, 0},
      {"dot2", 2, dot_x87<2, false>, dot_plain<2, false>, 0},
      {"dot3", 3, dot_x87<3, false>, dot_plain<3, false>, 0},
      {"dot4", 4, dot_x87<4, false>, dot_plain<4, false>, 0},
      {"dot5", 5, dot_x87<5, false>, dot_plain<5, false>, 0},
      {"dot6", 6, dot_x87<6, false>, dot_plain<6, false>, 0},
      {"dot1_sum", 2, dot_x87<1, true>, dot_plain<1, true>, 0},
      {"dot2_sum", 3, dot_x87<2, true>, dot_plain<2, true>, 0},
      {"dot3_sum", 4, dot_x87<3, true>, dot_plain<3, true>, 0},
      {"dot4_sum", 5, dot_x87<4, true>, dot_plain<4, true>, 0},
      {"dot5_sum", 6, dot_x87<5, true>, dot_plain<5, true>, 0},
      {"last_two", 5, last_two_x87, last_two_plain, 0},
      {"two_rows1", 2, two_rows_x87<1>, two_rows_plain<1>, 0},
      {"two_rows2", 4, two_rows_x87<2>, two_rows_plain<2>, 0},
      {"two_rows3", 6, two_rows_x87<3>, two_rows_plain<3>, 0},
      {"weigh_row", 2, weigh_x87, weigh_plain, 0},
      {"weigh_row_pair", 5, pair_x87, pair_plain, 0},
  };
  std::vector<HelperCase> cases;
  for (const HelperCase& helper : helpers) {
    for (int32_t count : {0, 1, 2, 3, 5, 64, 257}) {
      HelperCase c = helper;
      c.count = count;
      cases.push_back(c);
    }
  }
  return cases;
}

class HelperTwins : public X87Test,
                    public ::testing::WithParamInterface<HelperCase> {};

TEST_P(HelperTwins, GiveTheSameBits) {
  const HelperCase c = GetParam();
  // The seed mixes count and sums, so each case draws its own data but repeats it on every run.
  // For example, dot3 at count 5 seeds 77 + 5 + 3000 = 3082.
  std::mt19937 random(77u + c.count + 1000u * c.sums);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  // Seven rows (as many as any helper reads) with a spare column each.
  const int32_t stride = c.count + 1;
  // There are 7 rows of stride doubles each, so at count 257 the block holds 7 × 258 = 1806
  // values.
  std::vector<double> block(7 * static_cast<size_t>(stride));
  for (double& v : block) v = std::ldexp(unit(random), exponent(random));
  std::vector<double> weights(c.count + 1);
  // Weights lie in [0, 2^8): unit + 1 is in [0, 2), and exponent / 4 truncates to the range -7 ..
  // 7.
  for (double& w : weights) w = std::ldexp(unit(random) + 1.0, exponent(random) / 4);
  std::vector<double> totals(c.sums);
  // Totals start at random values, so what each helper does to a total that already holds
  // something is compared as well.
  for (double& t : totals) t = std::ldexp(unit(random), exponent(random));

  std::vector<double> want_block = block;
  std::vector<double> want_totals = totals;
  // The helpers reach their totals through an array of pointers, so each copy of the totals needs
  // its own address list.
  std::vector<double*> total_addresses;
  std::vector<double*> want_addresses;
  for (int j = 0; j < c.sums; ++j) {
    total_addresses.push_back(&totals[j]);
    want_addresses.push_back(&want_totals[j]);
  }

  // The x87 stack top is recorded before the fast call and checked after it, so a push without a
  // matching pop fails the test. The plain twin gets no such check.
  const int top = x87_top();
  c.fast(block.data(), stride, weights.data(), c.count,
         total_addresses.data());
  EXPECT_EQ(x87_top(), top) << "register stack left unbalanced";
  c.plain(want_block.data(), stride, weights.data(), c.count,
          want_addresses.data());
  // The comparison is bit for bit, so even a last-place difference from another order of summing
  // fails.
  EXPECT_TRUE(same_bits(totals, want_totals)) << "totals";
  EXPECT_TRUE(same_bits(block, want_block)) << "block";
}

INSTANTIATE_TEST_SUITE_P(
    All, HelperTwins, ::testing::ValuesIn(helper_cases()),
    [](const ::testing::TestParamInfo<HelperCase>& info) {
      // Test names join the helper and the count, for example dot3_count64.
      return std::string(info.param.name) + "_count" +
             std::to_string(info.param.count);
    });

// fsqrt rounds once to extended, as sqrtl does.
TEST_F(X87Test, SqrtExtendedMatchesTheLibrary) {
  const long double values[] = {4.0L, 2.0L, 3.0L, 0.5L, 1e-300L, 1e300L,
                                0x1.fffffffffffffp-1L, 0x1.0000000000001p+0L,
                                123456789.0L};
  for (long double x : values) {
    const long double got = moxdrel::sqrt_extended(x);
    // std::sqrt on a long double picks the long double overload, so the library's root is in
    // extended precision too.
    EXPECT_EQ(got, std::sqrt(x)) << "x = " << static_cast<double>(x);
  }
}

struct FloorCase {
  long double x;
  long double want;
};

// Rounds toward minus infinity, and leaves the module's control word set.
TEST_F(X87Test, FloorExtendedRoundsDown) {
  // 0x1p62 + 0.5 is exact in the 64-bit extended significand but has no double, so this case
  // floors the extended value itself. -1e-300 floors to -1, not to -0.
  const FloorCase cases[] = {
      {2.5L, 2.0L},   {-2.5L, -3.0L}, {3.0L, 3.0L},      {0.999L, 0.0L},
      {-1e-300L, -1.0L}, {1e30L, 1e30L}, {0x1p62L + 0.5L, 0x1p62L},
  };
  for (const FloorCase& c : cases) {
    EXPECT_EQ(moxdrel::floor_extended(c.x), c.want)
        << "x = " << static_cast<double>(c.x);
    // This is checked after every call: floor_extended must leave the control word at
    // kControlNearest.
    EXPECT_EQ(moxdrel::x87_control(), moxdrel::kControlNearest);
  }
  // The floor of -0 keeps its sign, so the result is -0, not +0.
  EXPECT_TRUE(std::signbit(moxdrel::floor_extended(-0.0L)));
}

}  // namespace
}  // namespace moxdrel_test
