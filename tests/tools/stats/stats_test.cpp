// p-values, confidence intervals, covariances and ranks against values
// computed independently: the reference rows below were printed by
// tests/tools/ref/stats_ref.py (closed-form Student's t series and Fisher-z
// intervals in 400-digit decimal arithmetic, from the exact binary value of
// each input), not by Boost or the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "stats/ranks.h"
#include "stats/stats.h"
#include "../test_util.h"
#include "near_relative.h"

namespace zolcorr {
namespace {

using ::testing::ElementsAre;
using zolcorr_test::bits;
using zolcorr_test::near_relative;
using zolcorr_test::show;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();


struct PCase {
  double r;
  double n;
  double p;  // stats_ref.py
};

TEST(CorrelationPValue, MatchesTheClosedFormTDistribution) {
  const PCase cases[] = {
      // Small N, where the t distribution is far from normal.
      {0.5, 10.0, 0.14111328125},
      {-0.3, 20.0, 0.1987577173445537},
      {0.9, 5.0, 0.037386073468498635},
      {0.99, 4.0, 0.010000000000000009},
      {0.3, 3.0, 0.8060266319586434},
      {-0.75, 3.0, 0.46010691232523176},
      // The bundled example's strongest and a weak correlation, N = 32.
      {0.6754511004067258, 32.0, 2.220157665859995e-05},
      {-0.3607330346847108, 32.0, 0.0425301180361664},
      // Large N, small r.
      {0.1, 1000.0, 0.0015441161074010931},
      {0.01, 100001.0, 0.0015651047513880597},
      {0.002, 1000000.0, 0.045500317887291176},
      {0.001, 999999.0, 0.31731123377647896},
      // Near 0 and near 1: p close to 1 and far below any double epsilon.
      {1e-08, 30.0, 0.9999999581551254},
      {0.999999, 50.0, 1.92208574376661e-138},
      {0.999, 200.0, 3.4194471609029465e-269},
  };
  for (const PCase& c : cases) {
    std::optional<double> p = correlation_p_value(c.r, c.n);
    ASSERT_TRUE(p) << "r=" << c.r << " N=" << c.n;
    EXPECT_TRUE(near_relative(*p, c.p, 1e-13)) << "r=" << c.r << " N=" << c.n;
    // The sign of r does not matter.
    EXPECT_EQ(bits(*correlation_p_value(-c.r, c.n)), bits(*p));
  }
}

TEST(CorrelationPValue, EdgesGiveZeroNaNOrNothing) {
  const double above_one = std::nextafter(1.0, 2.0);
  EXPECT_EQ(bits(*correlation_p_value(1.0, 10)), bits(0.0));
  EXPECT_EQ(bits(*correlation_p_value(above_one, 10)), bits(0.0));
  EXPECT_EQ(bits(*correlation_p_value(-above_one, 10)), bits(0.0));
  EXPECT_EQ(*correlation_p_value(0.0, 10), 1.0);
  EXPECT_TRUE(std::isnan(*correlation_p_value(kNaN, 10)));
  EXPECT_TRUE(std::isnan(*correlation_p_value(kInf, 10)));
  // N - 2 must leave a degree of freedom; a fractional N (frequencies are
  // whole, but the module's N is a double) above 2 still has one.
  EXPECT_FALSE(correlation_p_value(0.5, 2));
  EXPECT_FALSE(correlation_p_value(0.5, 1));
  EXPECT_FALSE(correlation_p_value(0.5, 0));
  EXPECT_FALSE(correlation_p_value(0.5, kNaN));
  EXPECT_FALSE(correlation_p_value(0.5, kInf));
  EXPECT_TRUE(correlation_p_value(0.5, 3));
}

TEST(NormalCriticalValue, MatchesTheErfSolution) {
  const struct {
    double alpha, z;
  } cases[] = {
      {0.05, 1.9599639845400543}, {0.01, 2.575829303548901},
      {0.1, 1.6448536269514726},  {0.5, 0.6744897501960817},
      {1e-06, 4.89163847569859},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(near_relative(normal_critical_value(c.alpha), c.z, 1e-15))
        << "alpha=" << c.alpha;
  }
  for (double bad : {0.0, 1.0, -0.1, 1.5, kNaN}) {
    EXPECT_THROW(normal_critical_value(bad), std::domain_error) << bad;
  }
}

TEST(FisherInterval, MatchesTheExactTransform) {
  const struct {
    double r, n, alpha, low, high;  // stats_ref.py
  } cases[] = {
      {0.5, 10.0, 0.05, -0.18918387068441594, 0.8591534852092955},
      {-0.3607330346847108, 32.0, 0.05, -0.630161826002582,
       -0.01377129260380966},
      {0.1, 1000.0, 0.01, 0.018755815414583824, 0.1799322590881064},
      {0.99, 4.0, 0.05, 0.5958503751082065, 0.9998005975312159},
      {0.0, 100.0, 0.1, -0.165473957817148, 0.165473957817148},
      {0.999, 1000000.0, 0.05, 0.9989960743446843, 0.999003910312456},
      {-0.2, 5.0, 0.5, -0.5913040582164366, 0.26753205409753295},
      {0.3, 50.0, 1e-06, -0.38336562348224784, 0.7711012047060707},
  };
  for (const auto& c : cases) {
    std::optional<Interval> ci =
        fisher_interval(c.r, c.n, normal_critical_value(c.alpha));
    ASSERT_TRUE(ci) << c.r;
    // An end near 0 is tanh of a sum that cancels: its error is relative
    // to the terms (|atanh r| and z / sqrt(N - 3)), not to the end.
    EXPECT_NEAR(ci->low, c.low, 4e-15 * std::max(std::fabs(c.low), 0.1))
        << "r=" << c.r;
    EXPECT_NEAR(ci->high, c.high, 4e-15 * std::max(std::fabs(c.high), 0.1))
        << "r=" << c.r;
  }
}

TEST(FisherInterval, EdgesGiveTheClampedEstimateNaNOrNothing) {
  const double z = normal_critical_value(0.05);
  const double above_one = std::nextafter(1.0, 2.0);
  // r past 1 by an ulp is taken as 1 for inference: the interval stays
  // inside [-1, 1].
  const struct {
    double r, end;
  } cases[] = {{1.0, 1.0}, {-1.0, -1.0}, {above_one, 1.0},
               {-above_one, -1.0}};
  for (const auto& c : cases) {
    std::optional<Interval> ci = fisher_interval(c.r, 10, z);
    ASSERT_TRUE(ci);
    EXPECT_EQ(bits(ci->low), bits(c.end)) << show(c.r);
    EXPECT_EQ(bits(ci->high), bits(c.end)) << show(c.r);
  }
  std::optional<Interval> nan = fisher_interval(kNaN, 10, z);
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->low) && std::isnan(nan->high));
  EXPECT_FALSE(fisher_interval(0.5, 3, z));
  EXPECT_FALSE(fisher_interval(0.5, kInf, z));
  EXPECT_TRUE(fisher_interval(0.5, 4, z));
}

TEST(InferPairs, FillsEveryCellOrSaysWhyNot) {
  const std::vector<double> corr = {1, 0.5, 1};  // packed
  PairInference all = infer_pairs(corr, 10, false, 0.05);
  ASSERT_TRUE(all.p_values && all.ci_low && all.ci_high);
  EXPECT_THAT(*all.p_values,
              ElementsAre(0.0, *correlation_p_value(0.5, 10), 0.0));
  const Interval ci = *fisher_interval(0.5, 10, normal_critical_value(0.05));
  EXPECT_THAT(*all.ci_low, ElementsAre(1.0, ci.low, 1.0));
  EXPECT_THAT(*all.ci_high, ElementsAre(1.0, ci.high, 1.0));
  EXPECT_EQ(infer_pairs(corr, 10, false, 0.01).ci_low->at(1),
            fisher_interval(0.5, 10, normal_critical_value(0.01))->low);

  PairInference three = infer_pairs(corr, 3, false, 0.05);
  EXPECT_TRUE(three.p_values);
  EXPECT_FALSE(three.ci_low || three.ci_high);
  EXPECT_EQ(three.ci_reason, "no confidence intervals: they need N > 3");

  PairInference two = infer_pairs(corr, 2, false, 0.05);
  EXPECT_FALSE(two.p_values);
  EXPECT_EQ(two.p_reason, "no p-values: they need N > 2");

  PairInference raw = infer_pairs(corr, 100, true, 0.05);
  EXPECT_FALSE(raw.p_values || raw.ci_low);
  EXPECT_THAT(raw.p_reason, ::testing::HasSubstr("not corrected"));
  EXPECT_THAT(raw.ci_reason, ::testing::HasSubstr("not corrected"));
}

TEST(CovarianceMatrix, ScalesEachPairOnceAndSquaresTheDiagonal) {
  // Standard deviations whose products round, and a correlation past 1;
  // packed: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2).
  const std::vector<double> s = {0.1, 3.0, 1e-3};
  const double over = std::nextafter(1.0, 2.0);
  const std::vector<double> corr = {1, 0.3, 1, over, -0.7, 1};
  std::vector<double> cov = covariance_matrix(corr, s);
  ASSERT_EQ(cov.size(), 6u);
  std::size_t k = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j <= i; ++j, ++k) {
      const double want =
          i == j ? s[i] * s[i] : corr[k] * s[j] * s[i];
      EXPECT_EQ(bits(cov[k]), bits(want)) << i << "," << j;
    }
  }
  EXPECT_THROW(covariance_matrix({1, 0, 0, 1}, s), std::invalid_argument);
}

// Ranks: each row is (x, y, frequency, weight).
struct RankCase {
  const char* name;
  std::vector<double> rows;
  bool freq;
  bool weight;
  std::vector<double> want;  // the rows after ranking
  uint64_t kept;
  std::vector<bool> tied;  // per analysis column: two kept ranks equal
};

TEST(RankInPlace, MidRanksCountFrequenciesAmongKeptRows) {
  const RankCase cases[] = {
      {"distinct values, no frequency",
       {30, 1, 1, 1,  //
        10, 2, 1, 1,  //
        20, 3, 1, 1},
       false, false,
       {3, 1, 1, 1,  //
        1, 2, 1, 1,  //
        2, 3, 1, 1},
       3,
       {false, false}},
      {"ties share the mean rank",
       {5, 7, 1, 1,  //
        5, 7, 1, 1,  //
        1, 7, 1, 1,  //
        5, 8, 1, 1},
       false, false,
       {3, 2, 1, 1,  //
        3, 2, 1, 1,  //
        1, 2, 1, 1,  //
        3, 4, 1, 1},
       4,
       {true, true}},
      // Frequencies count as copies: x = 2 takes ranks 1-3 (mean 2), x = 4
      // rank 4 and x = 9, whose 2.7 floors to 2, ranks 5-6 (mean 5.5).
      {"frequencies are floored and counted",
       {2, 0, 3, 1,    //
        9, 0, 2.7, 1,  //
        4, 0, 1, 1},
       true, false,
       {2, 3.5, 3, 1,      //
        5.5, 3.5, 2.7, 1,  //
        4, 3.5, 1, 1},
       3,
       {true, true}},
      // Skipped rows stay as they were and take no rank: a missing value,
      // a frequency below 1, a NaN frequency, a weight of 0, a negative
      // weight; -0 and +0 tie.
      {"skipped rows are left alone",
       {0.0, 1, 1, 1,     //
        1, kNaN, 1, 1,    //
        2, 2, 0.9, 1,     //
        3, 3, kNaN, 1,    //
        4, 4, 1, 0,       //
        5, 5, 1, -1,      //
        -0.0, 6, 1, 0.5},
       true, true,
       {1.5, 1, 1, 1,     //
        1, kNaN, 1, 1,    //
        2, 2, 0.9, 1,     //
        3, 3, kNaN, 1,    //
        4, 4, 1, 0,       //
        5, 5, 1, -1,      //
        1.5, 2, 1, 0.5},
       2,
       {true, false}},
      {"without a weight column a zero weight is just a value",
       {1, 0, 1, 0,  //
        2, 0, 1, -5},
       true, false,
       {1, 1.5, 1, 0,  //
        2, 1.5, 1, -5},
       2,
       {false, true}},
  };
  for (const RankCase& c : cases) {
    RankLayout layout;
    layout.width = 4;
    layout.analysis = {0, 1};
    if (c.freq) layout.freq = 2;
    if (c.weight) layout.weight = 3;
    std::vector<double> rows = c.rows;
    std::vector<bool> tied;
    EXPECT_EQ(rank_in_place(rows, layout, &tied), c.kept) << c.name;
    EXPECT_EQ(tied, c.tied) << c.name;
    ASSERT_EQ(rows.size(), c.want.size()) << c.name;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(bits(rows[k]), bits(c.want[k]))
          << c.name << ", cell " << k << ": " << show(rows[k]) << " vs "
          << show(c.want[k]);
    }
  }
}

TEST(RankInPlace, EmptyAndRaggedTables) {
  RankLayout layout;
  layout.width = 2;
  layout.analysis = {0, 1};
  std::vector<double> none;
  EXPECT_EQ(rank_in_place(none, layout), 0u);
  std::vector<double> ragged = {1, 2, 3};
  EXPECT_THROW(rank_in_place(ragged, layout), std::invalid_argument);
}

}  // namespace
}  // namespace zolcorr
