// Tests of csscp_to_correlation: worked conversions, degenerate variables,
// the tolerance bounds compared in extended precision, a quotient that
// rounding carries past 1 and stays there, and random matrices against the
// reference form.
#include "kernels/correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_test_support.h"

namespace moxdrel_test {
namespace {

const double kTol = moxdrel::kRelativeTolerance;
const double kAboveTol = std::nextafter(kTol, 1.0);
const double kBelowMinusTol = std::nextafter(-kTol, -1.0);
const double kThird = 0x1.5555555555555p-2;  // 2 / (2 * 3), rounded
// sqrt(3) rounds down: sqrt(3)^2 < 3, so 3 / (s * s) lies above 1 and
// rounds to the double after 1.
const double kRootThree = 0x1.bb67ae8584caap+0;
const double kPastOne = 0x1.0000000000001p+0;

TEST(RelativeTolerance, HasItsBitsAndValue) {
  EXPECT_EQ(bits(moxdrel::kRelativeTolerance), 0x3D3F400000000004u);
  EXPECT_EQ(moxdrel::kRelativeTolerance, 1.110223024625157e-13);
}

struct CorrelationCase {
  const char* name;
  int32_t nvar;
  std::vector<double> matrix;
  std::vector<double> want_roots;
  std::vector<double> want_matrix;
};

// Failure messages name the case.
void PrintTo(const CorrelationCase& c, std::ostream* os) { *os << c.name; }

std::vector<CorrelationCase> correlation_cases() {
  return {
      {"two_variables", 2, {4, 2, 9}, {2, 3}, {1, kThird, 1}},
      // A variable whose diagonal is 0 or negative gets 0 throughout its
      // row and column, its own diagonal included.
      {"zero_diagonal", 3, {4, 1, 0, 2, 1, 9}, {2, 0, 3},
       {1, 0, 0, kThird, 0, 1}},
      {"negative_diagonal", 2, {-1, 0.5, 4}, {0, 2}, {0, 0, 1}},
      {"one_variable", 1, {6.25}, {2.5}, {1}},
      {"one_variable_zero", 1, {0}, {0}, {0}},
      {"one_variable_negative", 1, {-3}, {0}, {0}},
      // Quotients at the bounds become 0; one step beyond them stays.
      {"at_upper_bound", 2, {1, kTol, 1}, {1, 1}, {1, 0, 1}},
      {"at_lower_bound", 2, {1, -kTol, 1}, {1, 1}, {1, 0, 1}},
      {"beyond_upper_bound", 2, {1, kAboveTol, 1}, {1, 1}, {1, kAboveTol, 1}},
      {"beyond_lower_bound", 2, {1, kBelowMinusTol, 1}, {1, 1},
       {1, kBelowMinusTol, 1}},
      {"well_inside_bounds", 2, {1, 0x1p-60, 1}, {1, 1}, {1, 0, 1}},
      // Roots 1 - 2^-53 and 1 + 2^-52: the extended quotient lies just above
      // the bound and rounds to it. Compared in extended it is kept (and
      // stored as the bound itself); compared after rounding it would be 0.
      {"compared_in_extended", 2,
       {0x1.ffffffffffffep-1, kAboveTol, 0x1.0000000000002p+0},
       {0x1.fffffffffffffp-1, 0x1.0000000000001p+0}, {1, kTol, 1}},
      {"compared_in_extended_negative", 2,
       {0x1.ffffffffffffep-1, -kAboveTol, 0x1.0000000000002p+0},
       {0x1.fffffffffffffp-1, 0x1.0000000000001p+0}, {1, -kTol, 1}},
      // Two identical variables: no clamping to [-1, 1].
      {"past_one", 2, {3, 3, 3}, {kRootThree, kRootThree}, {1, kPastOne, 1}},
      {"past_minus_one", 2, {3, -3, 3}, {kRootThree, kRootThree},
       {1, -kPastOne, 1}},
  };
}

class Correlations : public X87Test,
                     public ::testing::WithParamInterface<CorrelationCase> {};

TEST_P(Correlations, GiveTheWorkedResults) {
  CorrelationCase c = GetParam();
  std::vector<double> roots(c.nvar, -7.0);
  moxdrel::csscp_to_correlation(c.nvar, c.matrix.data(), roots.data());
  EXPECT_TRUE(same_bits(roots, c.want_roots)) << "roots";
  EXPECT_TRUE(same_bits(c.matrix, c.want_matrix)) << "matrix";
}

INSTANTIATE_TEST_SUITE_P(
    All, Correlations, ::testing::ValuesIn(correlation_cases()),
    [](const ::testing::TestParamInfo<CorrelationCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(X87Test, CorrelationOfNoVariablesTouchesNothing) {
  std::vector<double> matrix = {5};
  std::vector<double> roots = {-7};
  moxdrel::csscp_to_correlation(0, matrix.data(), roots.data());
  EXPECT_TRUE(same_bits(matrix, {5}));
  EXPECT_TRUE(same_bits(roots, {-7}));
}

// Random packed matrices, some diagonals zero or negative and some
// off-diagonal quotients close to the bounds, against the reference form
// (whose square roots come from the C library).
class RandomMatrices : public X87Test,
                       public ::testing::WithParamInterface<int32_t> {};

TEST_P(RandomMatrices, MatchTheReference) {
  const int32_t nvar = GetParam();
  std::mt19937 random(4242u + nvar);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::vector<double> matrix(moxdrel::packed_index(nvar, 0));
  for (int32_t i = 0; i < nvar; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      double& e = matrix[moxdrel::packed_index(i, j)];
      const unsigned kind = random() % 8;
      if (i == j) {
        e = kind == 0 ? 0.0 : kind == 1 ? -1.0 : std::ldexp(unit(random) + 1.0, exponent(random));
      } else if (kind == 0) {
        e = 0;
      } else {
        e = std::ldexp(unit(random), exponent(random));
      }
    }
  }
  // Some off-diagonals placed at the bound, relative to their roots.
  for (int32_t i = 1; i < nvar; i += 3) {
    const double di = matrix[moxdrel::packed_index(i, i)];
    const double d0 = matrix[0];
    if (di > 0 && d0 > 0) {
      const double scale = std::sqrt(di) * std::sqrt(d0);
      matrix[moxdrel::packed_index(i, 0)] =
          kTol * scale * (1.0 + std::ldexp(unit(random), -50));
    }
  }
  std::vector<double> want_matrix = matrix;
  std::vector<double> roots(nvar);
  std::vector<double> want_roots(nvar);
  moxdrel::csscp_to_correlation(nvar, matrix.data(), roots.data());
  reference::csscp_to_correlation(nvar, want_matrix.data(), want_roots.data(),
                                  kTol);
  EXPECT_TRUE(same_bits(roots, want_roots)) << "roots";
  EXPECT_TRUE(same_bits(matrix, want_matrix)) << "matrix";
}

INSTANTIATE_TEST_SUITE_P(All, RandomMatrices, ::testing::Range(1, 41));

}  // namespace
}  // namespace moxdrel_test
