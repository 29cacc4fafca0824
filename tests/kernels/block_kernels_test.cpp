// Tests of center_block, accumulate_block and accumulate_block_weighted:
// worked examples with their results written out, and the kernels against
// the reference forms on random blocks, bit for bit.
#include "kernels/block_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_test_support.h"

namespace moxdrel_test {
namespace {

constexpr double kSpare = 1e300;  // in columns and rows the kernels must skip

// One call of an accumulation kernel on a small block. With weights empty
// the unweighted kernel runs.
struct AccumulateCase {
  const char* name;
  int32_t nvar;
  int32_t count;
  int32_t stride;
  std::vector<double> block;
  std::vector<double> weights;
  std::vector<double> sums;    // totals before the call
  std::vector<double> matrix;
  std::vector<double> want_sums;
  std::vector<double> want_matrix;
  std::vector<double> want_block;
};

// Failure messages name the case.
void PrintTo(const AccumulateCase& c, std::ostream* os) { *os << c.name; }

std::vector<AccumulateCase> accumulate_cases() {
  return {
      // Two variables, observations (1, 3) and (2, 4).
      {"two_variables", 2, 2, 2, {1, 2, 3, 4}, {}, {0, 0}, {0, 0, 0},
       {3, 7}, {5, 11, 25}, {1, 2, 3, 4}},
      {"two_variables_weighted", 2, 2, 2, {1, 2, 3, 4}, {2, 1}, {0, 0},
       {0, 0, 0}, {4, 10}, {6, 14, 34}, {2, 2, 6, 4}},
      {"onto_running_totals", 2, 2, 2, {1, 2, 3, 4}, {}, {10, 20}, {1, 2, 3},
       {13, 27}, {6, 13, 28}, {1, 2, 3, 4}},
      // Only the used columns of each row are read, and only those written.
      {"spare_columns", 2, 2, 3, {1, 2, kSpare, 3, 4, kSpare}, {}, {0, 0},
       {0, 0, 0}, {3, 7}, {5, 11, 25}, {1, 2, kSpare, 3, 4, kSpare}},
      {"spare_columns_weighted", 2, 2, 3, {1, 2, kSpare, 3, 4, kSpare},
       {2, 1}, {0, 0}, {0, 0, 0}, {4, 10}, {6, 14, 34},
       {2, 2, kSpare, 6, 4, kSpare}},
      // A zero weight adds nothing and leaves a zero in the block.
      {"zero_weight", 2, 2, 2, {1, 2, 3, 4}, {0, 1}, {0, 0}, {0, 0, 0},
       {2, 4}, {4, 8, 16}, {0, 2, 0, 4}},
      // count 0: zero is added to every total, and the block is untouched.
      {"no_observations", 2, 0, 2, {1, 2, 3, 4}, {}, {10, 20}, {1, 2, 3},
       {10, 20}, {1, 2, 3}, {1, 2, 3, 4}},
      {"no_observations_weighted", 2, 0, 2, {1, 2, 3, 4}, {2, 1}, {10, 20},
       {1, 2, 3}, {10, 20}, {1, 2, 3}, {1, 2, 3, 4}},
      // The block's sum stays extended: 1 + 2^-60 - 1 is 2^-60, where a
      // double partial sum would lose it.
      {"partial_sum_extended", 1, 3, 3, {1, 0x1p-60, -1}, {}, {0}, {0},
       {0x1p-60}, {2}, {1, 0x1p-60, -1}},
      // The total takes the unrounded block sum 1 + 2^-60: 2^-53 + that lies
      // above the midpoint and rounds up, where 2^-53 + 1 would round to 1.
      {"total_rounded_once", 1, 2, 2, {1, 0x1p-60}, {}, {0x1p-53}, {0},
       {0x1.0000000000001p+0}, {1}, {1, 0x1p-60}},
      // u = 3 * (1 + 2^-52) is 3 + 3 * 2^-52, exact in extended; the square
      // x * u uses it unrounded (3 + 6 * 2^-52), while the block gets u
      // rounded to double (3 + 4 * 2^-52, the even neighbour).
      {"weighted_square_extended", 1, 1, 1, {0x1.0000000000001p+0}, {3}, {0},
       {0}, {0x1.8000000000002p+1}, {0x1.8000000000003p+1},
       {0x1.8000000000002p+1}},
  };
}

class AccumulateExamples
    : public X87Test,
      public ::testing::WithParamInterface<AccumulateCase> {};

TEST_P(AccumulateExamples, GiveTheWorkedResults) {
  AccumulateCase c = GetParam();
  if (c.weights.empty()) {
    moxdrel::accumulate_block(c.block.data(), c.nvar, c.count, c.stride,
                              c.sums.data(), c.matrix.data());
  } else {
    moxdrel::accumulate_block_weighted(c.block.data(), c.nvar, c.count,
                                       c.stride, c.weights.data(),
                                       c.sums.data(), c.matrix.data());
  }
  EXPECT_TRUE(same_bits(c.sums, c.want_sums)) << "sums";
  EXPECT_TRUE(same_bits(c.matrix, c.want_matrix)) << "matrix";
  EXPECT_TRUE(same_bits(c.block, c.want_block)) << "block";
}

INSTANTIATE_TEST_SUITE_P(
    All, AccumulateExamples, ::testing::ValuesIn(accumulate_cases()),
    [](const ::testing::TestParamInfo<AccumulateCase>& info) {
      return std::string(info.param.name);
    });

struct CenterCase {
  const char* name;
  int32_t nvar;
  int32_t count;
  int32_t stride;
  std::vector<double> block;
  std::vector<double> centre;
  std::vector<double> want_block;
};

// Failure messages name the case.
void PrintTo(const CenterCase& c, std::ostream* os) { *os << c.name; }

std::vector<CenterCase> center_cases() {
  return {
      // Centre minus value, not value minus centre.
      {"centre_minus_value", 1, 1, 1, {2}, {5}, {3}},
      {"rows_and_spare_columns", 2, 1, 2, {2, kSpare, 4, kSpare}, {5, 1},
       {3, kSpare, -3, kSpare}},
      // 1 - (2^-54 + 2^-106) rounds to 1 in extended and stays 1; a double
      // subtraction would give the double just below 1.
      {"rounded_through_extended", 1, 1, 1, {0x1.0000000000001p-54}, {1},
       {1}},
      {"no_observations", 2, 0, 1, {2, 4}, {5, 1}, {2, 4}},
  };
}

class CenterExamples : public X87Test,
                       public ::testing::WithParamInterface<CenterCase> {};

TEST_P(CenterExamples, GiveTheWorkedResults) {
  CenterCase c = GetParam();
  moxdrel::center_block(c.block.data(), c.nvar, c.count, c.stride,
                        c.centre.data());
  EXPECT_TRUE(same_bits(c.block, c.want_block));
}

INSTANTIATE_TEST_SUITE_P(
    All, CenterExamples, ::testing::ValuesIn(center_cases()),
    [](const ::testing::TestParamInfo<CenterCase>& info) {
      return std::string(info.param.name);
    });

// With no variables nothing is read or written: the block and the weights
// may be null, and the totals keep their values.
TEST_F(X87Test, KernelsOnNoVariablesTouchNothing) {
  std::vector<double> sums = {7};
  std::vector<double> matrix = {8};
  moxdrel::center_block(nullptr, 0, 5, 5, nullptr);
  moxdrel::accumulate_block(nullptr, 0, 5, 5, sums.data(), matrix.data());
  moxdrel::accumulate_block_weighted(nullptr, 0, 5, 5, nullptr, sums.data(),
                                     matrix.data());
  EXPECT_TRUE(same_bits(sums, {7}));
  EXPECT_TRUE(same_bits(matrix, {8}));
}

// The weights may be a row of the block beyond the analysis rows, as the
// blocked pass lays them out; that row is read and never written.
TEST_F(X87Test, WeightsFromASpareRowOfTheBlock) {
  std::vector<double> block = {1, 2, kSpare, 3, 4, kSpare, 2, 1, kSpare};
  std::vector<double> sums = {0, 0};
  std::vector<double> matrix = {0, 0, 0};
  moxdrel::accumulate_block_weighted(block.data(), 2, 2, 3, block.data() + 6,
                                     sums.data(), matrix.data());
  EXPECT_TRUE(same_bits(sums, {4, 10}));
  EXPECT_TRUE(same_bits(matrix, {6, 14, 34}));
  EXPECT_TRUE(
      same_bits(block, {2, 2, kSpare, 6, 4, kSpare, 2, 1, kSpare}));
}

// Random blocks: the kernels against the reference forms, bit for bit, for
// every nvar from 0 to 70 and counts of 0, 1, odd and many. The stride
// leaves spare columns and one spare row follows the analysis rows; both
// hold values that would show if they were read or written.
struct RandomShape {
  int32_t nvar;
  int32_t count;
  bool weighted;
};

void PrintTo(const RandomShape& s, std::ostream* os) {
  *os << "nvar " << s.nvar << ", count " << s.count
      << (s.weighted ? ", weighted" : ", unweighted");
}

class RandomBlocks : public X87Test,
                     public ::testing::WithParamInterface<RandomShape> {
 protected:
  // Values of both signs over forty binary orders of magnitude, so that the
  // products and sums round in every way.
  static double random_value(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    return std::ldexp(unit(random), exponent(random));
  }

  // Zero, whole frequencies and real weights.
  static double random_weight(std::mt19937& random) {
    switch (random() % 4) {
      case 0: return 0.0;
      case 1: return static_cast<double>(1 + random() % 5);
      default: return std::ldexp(
          std::uniform_real_distribution<double>(0.0, 1.0)(random),
          static_cast<int>(random() % 9) - 4);
    }
  }
};

TEST_P(RandomBlocks, MatchTheReference) {
  const RandomShape shape = GetParam();
  std::mt19937 random(1000u * shape.nvar + shape.count + shape.weighted);
  const int32_t stride = shape.count + 1 + static_cast<int32_t>(random() % 3);
  const size_t cells = static_cast<size_t>(shape.nvar + 1) * stride;
  std::vector<double> block(cells, kSpare);
  for (int32_t i = 0; i < shape.nvar; ++i) {
    for (int32_t j = 0; j < shape.count; ++j) {
      block[i * stride + j] = random_value(random);
    }
  }
  std::vector<double> weights(shape.count);
  for (double& w : weights) w = random_weight(random);
  std::vector<double> sums(shape.nvar);
  std::vector<double> matrix(moxdrel::packed_index(shape.nvar, 0));
  for (double& t : sums) t = random_value(random);
  for (double& t : matrix) t = random_value(random);
  std::vector<double> centre(shape.nvar);
  for (double& c : centre) c = random_value(random);

  std::vector<double> want_block = block;
  std::vector<double> want_sums = sums;
  std::vector<double> want_matrix = matrix;

  moxdrel::center_block(block.data(), shape.nvar, shape.count, stride,
                        centre.data());
  reference::center_block(want_block.data(), shape.nvar, shape.count, stride,
                          centre.data());
  ASSERT_TRUE(same_bits(block, want_block)) << "centred block";

  if (shape.weighted) {
    moxdrel::accumulate_block_weighted(block.data(), shape.nvar, shape.count,
                                       stride, weights.data(), sums.data(),
                                       matrix.data());
    reference::accumulate_block_weighted(want_block.data(), shape.nvar,
                                         shape.count, stride, weights.data(),
                                         want_sums.data(), want_matrix.data());
  } else {
    moxdrel::accumulate_block(block.data(), shape.nvar, shape.count, stride,
                              sums.data(), matrix.data());
    reference::accumulate_block(want_block.data(), shape.nvar, shape.count,
                                stride, want_sums.data(), want_matrix.data());
  }
  EXPECT_TRUE(same_bits(sums, want_sums)) << "sums";
  EXPECT_TRUE(same_bits(matrix, want_matrix)) << "matrix";
  EXPECT_TRUE(same_bits(block, want_block)) << "block";
}

std::vector<RandomShape> random_shapes() {
  std::vector<RandomShape> shapes;
  for (int32_t nvar = 0; nvar <= 70; ++nvar) {
    for (int32_t count : {0, 1, 2, 7, 33, 300}) {
      shapes.push_back({nvar, count, false});
      shapes.push_back({nvar, count, true});
    }
  }
  return shapes;
}

INSTANTIATE_TEST_SUITE_P(
    All, RandomBlocks, ::testing::ValuesIn(random_shapes()),
    [](const ::testing::TestParamInfo<RandomShape>& info) {
      return "nvar" + std::to_string(info.param.nvar) + "_count" +
             std::to_string(info.param.count) +
             (info.param.weighted ? "_weighted" : "_unweighted");
    });

}  // namespace
}  // namespace moxdrel_test
