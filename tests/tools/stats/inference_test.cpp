// The inference beyond Pearson's r: tiny alpha, Spearman's exact p-values,
// Kendall's tau-b, partial correlations, adjusted p-values, and the pairs
// left without inference. Reference rows were printed by
// tests/tools/ref/stats_ref.py from each statistic's definition (every
// permutation enumerated, every pair of rows compared, exact rational
// inverses, mpmath at 60 digits), not by the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "stats/p_adjust.h"
#include "stats/partial.h"
#include "stats/rank_tests.h"
#include "stats/ranks.h"
#include "stats/stats.h"
#include "../test_util.h"
#include "near_relative.h"

namespace zolcorr {
namespace {

using ::testing::HasSubstr;
using zolcorr_test::bits;
using zolcorr_test::near_relative;
using zolcorr_test::show;

// Tests for the correlation tool's inference layer, checked against reference values: normal
// critical values down to the smallest alpha, exact Spearman p-values, Kendall's tau-b and its
// p-value, partial correlations, adjusted p-values, spread classification, and infer_pairs, which
// applies these to each pair. Correlation matrices are packed as lower triangles row by row, so
// three variables take cells (0,0),(1,0),(1,1),(2,0),(2,1),(2,2) at indices 0 to 5. The matrix,
// Kendall and inference tests use this layout. The infer_pairs tests also read its p-values,
// intervals and adjusted values in this layout.
const double kNaN = std::numeric_limits<double>::quiet_NaN();


// Joins every note with a trailing newline, so that HasSubstr can search all the notes in one
// string; with no notes the result is empty.
std::string all_notes(const PairInference& inference) {
  std::string out;
  for (const std::string& note : inference.notes) out += note + "\n";
  return out;
}

TEST(NormalCriticalValue, EveryAlphaDownToTheSmallestDouble) {
  const struct {
    double alpha, z;  // stats_ref.py
  } cases[] = {
      // Log domain: alpha / 2 underflows or is subnormal.
      {5e-324, 38.48540833556734},
      {1e-320, 38.28722116682778},
      {1e-310, 37.681446803061256},
      {9.332636185032189e-302, 37.12967138915043},  // 2^-1000, the switch
      // Boost's quantile.
      {1.8665272370064378e-301, 37.11101193716479},
      {1e-300, 37.06578788077213},
      {1e-200, 30.22850808071547},
      {1e-100, 21.30594006935153},
  };
  for (const auto& c : cases) {
    // A relative tolerance of 1e-15 holds on both sides of the 2^-1000 switch, so the log-domain
    // path and the quantile path must agree where they meet.
    EXPECT_TRUE(near_relative(normal_critical_value(c.alpha), c.z, 1e-15))
        << "alpha=" << c.alpha;
  }
  // The largest double below 1 leaves almost no tail, yet the critical value must still come out
  // strictly positive.
  const double below_one = std::nextafter(1.0, 0.0);
  EXPECT_GT(normal_critical_value(below_one), 0.0);
  // The log-domain entry point takes a long double and rejects this input with std::domain_error.
  EXPECT_THROW(normal_upper_quantile_from_log(-10.0L), std::domain_error);
}

TEST(SpearmanExact, MatchesEveryPermutationEnumerated) {
  const struct {
    int n;
    double rho, p;  // stats_ref.py
  } cases[] = {
      // Perfect order: 2 / N!.
      {5, 1.0, 0.016666666666666666},
      {5, -1.0, 0.016666666666666666},
      {10, 1.0, 5.511463844797178e-07},
      {5, 0.9, 0.08333333333333333},
      {4, 0.8, 0.3333333333333333},
      {9, 0.55, 0.13277667548500882},
      {10, 0.6363636363636364, 0.05443066578483245},
      {10, -0.2, 0.5836579585537919},
      // Capped at 1: the middle of the distribution, and tiny N.
      {3, 0.5, 1.0},
      {7, 0.0, 1.0},
      {2, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    // The exact p comes back as an optional, which is empty when no exact value is given; each
    // case here must return one.
    std::optional<double> p = spearman_exact_p_value(c.rho, c.n);
    ASSERT_TRUE(p) << "N=" << c.n;
    EXPECT_TRUE(near_relative(*p, c.p, 2e-16)) << "N=" << c.n
                                                << " rho=" << c.rho;
  }
  // rho a rounding away from its value gives the same p.
  EXPECT_EQ(bits(*spearman_exact_p_value(std::nextafter(0.9, 0.0), 5)),
            bits(*spearman_exact_p_value(0.9, 5)));
  // Empty results are required for N just above the exact limit, for N = 1, and for a NaN rho.
  EXPECT_FALSE(spearman_exact_p_value(0.5, kSpearmanExactMax + 1));
  EXPECT_FALSE(spearman_exact_p_value(0.5, 1));
  EXPECT_FALSE(spearman_exact_p_value(kNaN, 5));
}

// One observation: x and y, with f counting how many times the row occurs.
struct KendallRow {
  double x, y, f;
};
struct KendallCase {
  const char* name;
  std::vector<KendallRow> rows;
  // Reference values: tau-b, S (the weighted count of concordant minus discordant pairs), and the
  // two-sided p-value.
  double tau_b;  // stats_ref.py
  double s;
  double p;
};

std::vector<KendallCase> kendall_cases() {
  std::vector<KendallRow> untied_20, untied_60;
  // 7 and 20 share no factor, so (7i) mod 20 is a permutation of 0..19 and the 20 rows have no
  // ties.
  for (int i = 0; i < 20; ++i) untied_20.push_back({1.0 * i, (i * 7) % 20 * 1.0, 1});
  // 61 is prime, so (13i) mod 61 gives 60 distinct values; with N = 60 this untied case still
  // takes the normal path.
  for (int i = 0; i < 60; ++i) untied_60.push_back({1.0 * i, (i * 13) % 61 * 1.0, 1});
  return {
      // Exact: no ties, N < 50.
      {"untied_8",
       {{1, 3, 1}, {2, 1, 1}, {3, 4, 1}, {4, 2, 1}, {5, 6, 1}, {6, 5, 1},
        {7, 8, 1}, {8, 7, 1}},
       0.6428571428571429, 18, 0.03115079365079365},
      {"untied_20", untied_20, 0.3368421052631579, 64, 0.03976213670068822},
      // Normal with tie-corrected variance: ties, frequencies as ties,
      // N >= 50.
      {"ties",
       {{1, 2, 1}, {1, 3, 1}, {2, 3, 1}, {3, 1, 1}, {3, 5, 1}, {4, 5, 1},
        {5, 4, 1}, {5, 6, 1}, {6, 6, 1}},
       0.6060606060606061, 20, 0.03127723673016233},
      {"freq",
       {{1, 2, 2}, {2, 1, 1}, {3, 4, 3}, {4, 3, 1}, {5, 5, 2}},
       0.6774193548387096, 21, 0.01991019600146864},
      {"untied_60", untied_60, 0.030508474576271188, 54, 0.730539387444586},
  };
}

TEST(Kendall, TauBAndPValueMatchThePairByPairDefinition) {
  for (const KendallCase& c : kendall_cases()) {
    std::vector<double> x, y, f;
    double total = 0;
    for (const KendallRow& row : c.rows) {
      x.push_back(row.x);
      y.push_back(row.y);
      f.push_back(row.f);
      total += row.f;
    }
    // Untied_8 traced: its 8 rows form 28 pairs and S = 18, so tau-b = 18 / 28 = 0.642857.
    const KendallPair pair = kendall_tau_b(x, y, f);
    EXPECT_TRUE(near_relative(pair.tau_b, c.tau_b, 2e-16)) << c.name;
    // S is compared as a double; the cast lets the check accept whatever numeric type the pair
    // stores.
    EXPECT_EQ(static_cast<double>(pair.s), c.s) << c.name;
    // Swapping the variables changes nothing.
    EXPECT_EQ(bits(kendall_tau_b(y, x, f).tau_b), bits(pair.tau_b)) << c.name;
    std::optional<double> p =
        kendall_p_value(pair.s, total, tie_sums(x, f), tie_sums(y, f));
    ASSERT_TRUE(p) << c.name;
    EXPECT_TRUE(near_relative(*p, c.p, 1e-14)) << c.name;
    // Reversing y negates S and keeps p.
    std::vector<double> minus_y;
    for (double v : y) minus_y.push_back(-v);
    const KendallPair reversed = kendall_tau_b(x, minus_y, f);
    // Negating y must give exactly the negated tau-b, bit for bit, with no rounding difference.
    EXPECT_EQ(bits(reversed.tau_b), bits(-pair.tau_b)) << c.name;
  }
}

TEST(Kendall, MatrixScreensLikeTheModuleAndFlagsConstants) {
  const double nan = kNaN;
  // x, y, constant, frequency; a missing value and a frequency below 1
  // are skipped, as the module skips them.
  std::vector<double> rows = {
      1, 2, 5, 2,    //
      2, 1, 5, 1,    //
      3, nan, 5, 1,  //
      3, 4, 5, 3,    //
      9, 9, 5, 0.5,  //
      4, 3, 5, 1,    //
      5, 5, 5, 2,
  };
  // Columns 0 to 2 are analysis variables and column 3 holds the frequency.
  RankLayout layout;
  layout.width = 4;
  layout.analysis = {0, 1, 2};
  layout.freq = 3;
  // m.tau is packed: index 1 is (y,x), index 3 is (constant,x) and index 5 is the constant's own
  // diagonal.
  const KendallMatrix m = kendall_matrix(rows, layout);
  EXPECT_EQ(m.total, 9.0);
  // The "freq" case of the table above.
  EXPECT_TRUE(near_relative(m.tau[1], 0.6774193548387096, 2e-16));
  EXPECT_EQ(m.tau[0], 1.0);
  EXPECT_EQ(m.tau[3], 0.0);  // constant with x
  EXPECT_EQ(m.tau[5], 0.0);  // its diagonal, as the module's
  EXPECT_EQ(m.no_variance, (std::vector<bool>{false, false, true}));
  // Naming column 3 as the weight as well as the frequency makes kendall_matrix throw
  // std::invalid_argument.
  layout.weight = 3;
  EXPECT_THROW(kendall_matrix(rows, layout), std::invalid_argument);
}

TEST(PartialCorrelation, MatchesTheInverseOfEachPairsMatrix) {
  const double full[4][4] = {
      {1.0, 0.62, 0.45, 0.3},
      {0.62, 1.0, 0.51, -0.2},
      {0.45, 0.51, 1.0, 0.1},
      {0.3, -0.2, 0.1, 1.0},
  };
  const struct {
    std::size_t a, b;
    std::vector<std::size_t> controls;
    double r;  // stats_ref.py
  } cases[] = {
      {0, 1, {2}, 0.50835743378118},
      {0, 1, {2, 3}, 0.6469887093231257},
      {1, 2, {0}, 0.3296835883098934},
      {2, 3, {0, 1}, 0.1594115855688888},
      {0, 3, {1}, 0.551544977931442},
  };
  for (const auto& c : cases) {
    // Puts a and b first and their controls after, then packs that sub-matrix.
    // partial_correlations(packed, 2, k) thus sees two analysis variables followed by k controls.
    std::vector<std::size_t> order = {c.a, c.b};
    order.insert(order.end(), c.controls.begin(), c.controls.end());
    std::vector<double> packed;
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        packed.push_back(full[order[i]][order[j]]);
      }
    }
    const PartialResult result =
        partial_correlations(packed, 2, c.controls.size());
    ASSERT_TRUE(result.packed) << result.reason;
    // The first case traced: (0.62 - 0.45 * 0.51) / sqrt((1 - 0.45^2)(1 - 0.51^2)) = 0.3905 /
    // 0.76816 = 0.508357.
    EXPECT_TRUE(near_relative(result.packed->at(1), c.r, 4e-16))
        << c.a << "," << c.b;
    // The result is the packed 2 by 2 matrix, so index 0 is a diagonal cell and index 1 is the
    // partial correlation.
    EXPECT_EQ(result.packed->at(0), 1.0);
    EXPECT_TRUE(result.explained.empty());
  }
}

TEST(PartialCorrelation, SingularControlsAndExplainedVariablesAreSaid) {
  // Controls 2 and 3 are the same variable.
  const std::vector<double> twin_controls = {1, 0.5, 1, 0.3, 0.2, 1,
                                             0.3, 0.2, 1, 1};
  // Controls 2 and 3 correlate 1 with each other and have identical correlations with 0 and 1.
  // Their matrix cannot be inverted, so no packed result comes back, only a reason.
  const PartialResult singular = partial_correlations(twin_controls, 2, 2);
  EXPECT_FALSE(singular.packed);
  EXPECT_THAT(singular.reason, HasSubstr("singular"));
  // Analysis variable 0 is the control.
  const std::vector<double> explained = {1, 0.4, 1, 1, 0.4, 1};
  // The control correlates 1 with variable 0, which leaves variable 0 no residual variance. It is
  // listed as explained, and both its partial correlation and its diagonal become 0.
  const PartialResult result = partial_correlations(explained, 2, 1);
  ASSERT_TRUE(result.packed);
  EXPECT_EQ(result.explained, std::vector<std::size_t>{0});
  EXPECT_EQ(result.packed->at(1), 0.0);
  EXPECT_EQ(result.packed->at(0), 0.0);
}

TEST(PAdjust, MatchesEachMethodsDefinition) {
  const std::vector<double> p = {0.01, 0.04, 0.03, 0.005, 0.04,
                                 0.2,  0.5,  0.001, 0.9,  0.03};
  const struct {
    PAdjust method;
    std::vector<double> want;  // stats_ref.py
  } cases[] = {
      {PAdjust::bonferroni, {0.1, 0.4, 0.3, 0.05, 0.4, 1.0, 1.0, 0.01, 1.0, 0.3}},
      {PAdjust::holm, {0.08, 0.21, 0.21, 0.045, 0.21, 0.6000000000000001, 1.0, 0.01, 1.0, 0.21}},
      {PAdjust::hochberg, {0.08, 0.16, 0.16, 0.045, 0.16, 0.6000000000000001, 0.9, 0.01, 0.9, 0.16}},
      {PAdjust::bh, {0.03333333333333333, 0.05714285714285714, 0.05714285714285714, 0.025, 0.05714285714285714, 0.25, 0.5555555555555556, 0.01, 0.9, 0.05714285714285714}},
      {PAdjust::by, {0.09763227513227514, 0.16736961451247165, 0.16736961451247165, 0.07322420634920634, 0.16736961451247165, 0.7322420634920636, 1.0, 0.02928968253968254, 1.0, 0.16736961451247165}},
  };
  for (const auto& c : cases) {
    const std::vector<double> got = p_adjust(p, c.method);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(near_relative(got[i], c.want[i], 4e-16))
          << p_adjust_name(c.method) << " [" << i << "]";
    }
    // A NaN is not a test: it stays NaN and the others keep their values.
    std::vector<double> with_nan = p;
    // The NaN goes in at index 3, so every later p moves up one place. Comparing got_nan[4] with
    // got[3] shows that m stays 10 and the NaN is not counted as a test.
    with_nan.insert(with_nan.begin() + 3, kNaN);
    const std::vector<double> got_nan = p_adjust(with_nan, c.method);
    EXPECT_TRUE(std::isnan(got_nan[3]));
    EXPECT_EQ(bits(got_nan[4]), bits(got[3])) << p_adjust_name(c.method);
    EXPECT_EQ(p_adjust_from_name(p_adjust_name(c.method)), c.method);
  }
  EXPECT_EQ(p_adjust(p, PAdjust::none), p);
  // "fdr" is not among the accepted method names, so the lookup gives an empty result.
  EXPECT_FALSE(p_adjust_from_name("fdr"));
}

TEST(SpreadOf, TellsConstantFromTooSmall) {
  // Squaring 2^-512 gives 2^-1024, which is subnormal, while 2^-511 squares to 2^-1022, the
  // smallest normal double.
  const double tiny_root = 0x1p-512;  // a subnormal sum of squares
  const double smallest_normal_root = 0x1p-511;
  const struct {
    double root;
    bool varies;
    Spread want;
  } cases[] = {
      {1.5, true, Spread::varies},
      {smallest_normal_root, true, Spread::varies},
      {tiny_root, true, Spread::too_small},
      {tiny_root, false, Spread::too_small},
      {0.0, false, Spread::constant},
      {0.0, true, Spread::too_small},  // the squares underflowed to 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spread_of({c.root}, {c.varies})[0], c.want) << show(c.root);
  }
}

TEST(InferPairs, NoInferenceForPairsOfAVariableWithoutVariance) {
  // a, b, c; b constant (its r are 0, its diagonal 0), c too small.
  const std::vector<double> corr = {1, 0, 0, 0.5, 0, 1};
  const struct {
    Spread b, c;
    std::vector<bool> has;  // per packed cell: a p-value and interval
    const char* note;
  } cases[] = {
      {Spread::varies, Spread::varies, {1, 1, 1, 1, 1, 1}, ""},
      {Spread::constant, Spread::varies, {1, 0, 0, 1, 0, 1},
       "pairs of b: it has no variance"},
      {Spread::varies, Spread::too_small, {1, 1, 1, 0, 0, 0},
       "pairs of c, and their correlations are unreliable: values too "
       "small for the sums of squares; rescale the data"},
  };
  for (const auto& c : cases) {
    InferenceSpec inputs;
    inputs.nobs = 10;
    inputs.names = {"a", "b", "c"};
    inputs.spread = {Spread::varies, c.b, c.c};
    inputs.adjust = PAdjust::bonferroni;
    const PairInference got = infer_pairs(corr, inputs);
    ASSERT_TRUE(got.p_values && got.ci_low && got.p_adjusted);
    for (std::size_t k = 0; k < corr.size(); ++k) {
      EXPECT_EQ(!std::isnan(got.p_values->at(k)), c.has[k]) << k;
      EXPECT_EQ(!std::isnan(got.ci_low->at(k)), c.has[k]) << k;
      EXPECT_EQ(!std::isnan(got.p_adjusted->at(k)), c.has[k]) << k;
    }
    EXPECT_THAT(all_notes(got), HasSubstr(c.note));
  }
}

TEST(InferPairs, MethodDecidesPValueIntervalAndNote) {
  const std::vector<double> corr = {1, 0.9, 1};
  const double z = normal_critical_value(0.05);
  InferenceSpec inputs;
  inputs.names = {"x", "y"};
  inputs.alpha = 0.05;

  // Spearman, N = 5 untied: exact; tied or N = 11: t with a note.
  inputs.method = Method::spearman;
  inputs.nobs = 5;
  inputs.tied = {false, false};
  PairInference exact = infer_pairs(corr, inputs);
  // Untied with N = 5, the pair's p equals the exact permutation p for 0.9 exactly, not just
  // within a tolerance.
  EXPECT_EQ(exact.p_values->at(1), *spearman_exact_p_value(0.9, 5));
  EXPECT_THAT(all_notes(exact), HasSubstr("exact permutation"));
  inputs.tied = {false, true};
  PairInference tied = infer_pairs(corr, inputs);
  // One tied variable is enough to switch the pair to the t-based correlation_p_value with the
  // same N.
  EXPECT_EQ(tied.p_values->at(1), *correlation_p_value(0.9, 5));
  EXPECT_THAT(all_notes(tied), HasSubstr("t approximation"));
  inputs.tied = {false, false};
  inputs.nobs = 11;
  // At N = 11 the untied pair also gets the t approximation.
  EXPECT_EQ(infer_pairs(corr, inputs).p_values->at(1),
            *correlation_p_value(0.9, 11));
  // Bonett-Wright: variance (1 + rho^2 / 2) / (N - 3).
  const Interval bw = *z_interval(0.9, {1.0L + 0.81L / 2, 8}, z);
  EXPECT_EQ(infer_pairs(corr, inputs).ci_low->at(1), bw.low);
  EXPECT_LT(bw.low, fisher_interval(0.9, 11, z)->low);

  // Partial: N - 2 - k degrees of freedom, N - 3 - k in the interval.
  inputs.method = Method::pearson;
  inputs.controls = 2;
  inputs.nobs = 12;
  PairInference partial = infer_pairs(corr, inputs);
  // With 2 controls and N = 12 the p-value is computed as if N were 10. The Fisher interval gets
  // 10 as well, as the comment above describes.
  EXPECT_EQ(partial.p_values->at(1), *correlation_p_value(0.9, 10));
  EXPECT_EQ(partial.ci_low->at(1), fisher_interval(0.9, 10, z)->low);
  inputs.nobs = 4;
  // With N = 4 and 2 controls nothing is left for the test, so there are no p-values at all.
  EXPECT_FALSE(infer_pairs(corr, inputs).p_values);
  inputs.controls = 0;

  // Kendall: the p-value from S and the ties; interval 0.437 / (N - 4).
  inputs.method = Method::kendall;
  inputs.nobs = 8;
  // The packed S values: each diagonal holds 28 = 8 * 7 / 2 pairs, and the pair's own S is 18.
  inputs.kendall_s = {28, 18, 28};
  inputs.kendall_ties = {TieSums{}, TieSums{}};
  PairInference kendall = infer_pairs(corr, inputs);
  // S = 18 among 8 untied: the "untied_8" row above.
  EXPECT_TRUE(near_relative(kendall.p_values->at(1), 0.03115079365079365,
                            1e-14));
  // The interval variance is 0.437 / (8 - 4).
  EXPECT_EQ(kendall.ci_low->at(1), z_interval(0.9, {0.437L, 4}, z)->low);
  EXPECT_THAT(all_notes(kendall), HasSubstr("exact distribution"));
  inputs.nobs = 4;
  // At N = 4 the divisor N - 4 is zero, so no interval column is produced.
  EXPECT_FALSE(infer_pairs(corr, inputs).ci_low);
}

}  // namespace
}  // namespace zolcorr
