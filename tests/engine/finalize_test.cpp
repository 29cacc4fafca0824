// Requests that end in a refusal (messages 5 to 8, result 108) and the
// degenerate variables that finalisation handles: constant, near-constant,
// negligible means.
#include <cmath>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace moxdrel_test {
namespace {

// messages lists, in order, each expected message number with its expected counts; result is the
// expected return value.
struct RefusalCase {
  std::string name;
  std::vector<Column> columns;
  std::string freq, weight, vardef;
  bool uncorrected;
  std::vector<std::pair<int32_t, std::vector<int32_t>>> messages;
  int32_t result;
};

// Among these cases, one observation fails with message 7 when corrected, but succeeds when the
// divisor is not corrected or when its frequency is 2.
std::vector<RefusalCase> refusal_cases() {
  return {
      {"EmptyDataSet", {{"x", {}}}, "", "", "DF", false, {{5, {}}}, 108},
      {"EveryValueMissing", {{"x", {kNaN, kNaN, kInf}}}, "", "", "DF", false,
       {{3, {3, 3}}, {6, {}}}, 108},
      {"EveryWeightUnusable", {{"x", {1, 2}}, {"w", {0, -1}}}, "", "w", "DF",
       false, {{4, {2, 2}}, {6, {}}}, 108},
      {"OneObservationCorrected", {{"x", {4}}}, "", "", "DF", false,
       {{7, {2}}}, 108},
      {"OneObservationUncorrected", {{"x", {4}}}, "", "", "DF", true, {}, 0},
      {"OneObservationOfFrequencyTwo", {{"x", {4}}, {"f", {2}}}, "f", "", "DF",
       false, {}, 0},
      {"WeightedDivisorZero", {{"x", {1, 3}}, {"w", {0.5, 0.5}}}, "", "w",
       "WDF", false, {{8, {}}}, 108},
      {"MissingAndBadWeightThenTooFew",
       {{"x", {kNaN, 2, 5}}, {"w", {1, 0, 3}}}, "", "w", "DF", false,
       {{3, {1, 3}}, {4, {1, 3}}, {7, {2}}}, 108},
  };
}

class RefusalTest : public EngineTest,
                    public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, MessagesAndResult) {
  const RefusalCase& c = GetParam();
  // Each case runs at block_rows 4096 and 0 and must give the same messages and result at both.
  for (int32_t block_rows : {4096, 0}) {
    SCOPED_TRACE(block_rows);
    host.set_block_rows(block_rows);
    // Only x is requested; any other column serves as the frequency or the weight.
    std::vector<std::string> vars = {"x"};
    zol::CsscpRequest request = request_for(vars, c.freq, c.weight);
    request.vardef = c.vardef;
    request.uncorrected = c.uncorrected;
    const zol::CsscpOutcome out = run(add(c.columns), request);
    // No result means the step ended early, and its error text is shown.
    ASSERT_TRUE(out.result.has_value()) << out.step.error;
    EXPECT_EQ(*out.result, c.result);
    ASSERT_EQ(out.messages.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); i++) {
      EXPECT_EQ(out.messages[i].number, c.messages[i].first);
      EXPECT_EQ(out.messages[i].counts, c.messages[i].second);
      EXPECT_EQ(out.messages[i].data_set, "WORK.SAMPLE");
    }
    // The divisor is written only when it was the cause, or on success.
    const bool divisor_reached =
        c.result == 0 || (!c.messages.empty() && c.messages.back().first == 8);
    EXPECT_EQ(out.divisor_written, divisor_reached);
    // The summary is filled after either pass, refusals included.
    ASSERT_TRUE(out.stats.has_value());
    // The first summary entry equals the number of rows in the data set, counting rows with
    // missing values or unusable weights: 3 for EveryValueMissing.
    EXPECT_EQ((*out.stats)[0], static_cast<double>(c.columns[0].values.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Finalisation, RefusalTest,
                         ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

using FinalizeTest = EngineTest;

// With no observations every summary entry must be +0.0 bit for bit, not -0.0.
TEST_F(FinalizeTest, EmptyDataSetLeavesZeroSummaryAndOutputs) {
  const zol::CsscpOutcome out = run(add({{"x", {}}, {"y", {}}}),
                                    request_for({"x", "y"}));
  ASSERT_EQ(out.result, 108);
  ASSERT_TRUE(out.stats.has_value());
  for (double v : *out.stats) EXPECT_EQ(bits(v), bits(0.0));
  EXPECT_EQ(out.nobs, 0.0);
  EXPECT_EQ(out.sumwt, 0.0);
  for (double v : out.means) EXPECT_EQ(v, 0.0);
  for (double v : out.csscp) EXPECT_EQ(v, 0.0);
}

// The weights total 1, and the divisor must be 0, matching the total weight less one that the
// accuracy test uses for WDF.
TEST_F(FinalizeTest, DivisorZeroIsStoredWithMessageEight) {
  zol::CsscpRequest request = request_for({"x"}, "", "w");
  request.vardef = "WDF";
  const zol::CsscpOutcome out =
      run(add({{"x", {1, 3, 4}}, {"w", {0.25, 0.5, 0.25}}}), request);
  ASSERT_EQ(out.result, 108);
  EXPECT_TRUE(out.divisor_written);
  EXPECT_EQ(bits(out.divisor), bits(0.0));
}

// No step error also shows that the module did not write through the absent summary.
TEST_F(FinalizeTest, StatsNullIsNeverWritten) {
  zol::CsscpRequest request = request_for({"x"});
  request.want_stats = false;
  const zol::CsscpOutcome out = run(add({{"x", {1, 2, 4}}}), request);
  ASSERT_EQ(out.result, 0);
  EXPECT_FALSE(out.stats.has_value());
  EXPECT_TRUE(out.step.error.empty()) << out.step.error;
}

// A constant variable: zero spread, zero correlations, its diagonal too,
// and its mean returned.
TEST_F(FinalizeTest, ConstantVariable) {
  const zol::CsscpOutcome out =
      run(add({{"x", {1, 2, 4, 7}}, {"c", {5.5, 5.5, 5.5, 5.5}}}),
          request_for({"x", "c"}));
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.means[1], 5.5);
  EXPECT_EQ(bits(out.stddevs[1]), bits(0.0));
  EXPECT_EQ(bits(out.obs_values[1]), bits(0.0));
  EXPECT_EQ(out.csscp[0], 1.0);                  // (0,0)
  EXPECT_EQ(bits(out.csscp[1]), bits(0.0));      // (1,0)
  EXPECT_EQ(bits(out.csscp[2]), bits(0.0));      // (1,1)
}

// A spread below K times the mean is treated as none: standard deviation,
// root and correlations become 0 and the mean is returned.
TEST_F(FinalizeTest, NearConstantVariableLosesItsSpread) {
  // The values lie one step of the double grid either side of 1e8, so the spread is about 1e-8
  // against a mean of 1e8.
  const double m = 1e8;
  const zol::CsscpOutcome out =
      run(add({{"x", {1, 2, 4, 7}},
               {"n", {m, std::nextafter(m, 2 * m), m, std::nextafter(m, 0.0)}}}),
          request_for({"x", "n"}));
  ASSERT_EQ(out.result, 0);
  EXPECT_TRUE(near_relative(out.means[1], m, 1e-15));
  EXPECT_EQ(bits(out.stddevs[1]), bits(0.0));
  EXPECT_EQ(bits(out.obs_values[1]), bits(0.0));
  EXPECT_EQ(bits(out.csscp[1]), bits(0.0));
  EXPECT_EQ(bits(out.csscp[2]), bits(0.0));
  // x keeps its spread, so the degenerate handling acts per variable.
  EXPECT_GT(out.stddevs[0], 0.0);
}

// A mean below K times the standard deviation is returned as 0.
TEST_F(FinalizeTest, NegligibleMeanBecomesZero) {
  // The mean is 6e-15 against a standard deviation near 1.6.
  const zol::CsscpOutcome out =
      run(add({{"x", {-1, 1, -2, 2, 3e-14}}}), request_for({"x"}));
  // Worked: the sum is 3e-14, giving a mean of 6e-15; the squares total about 10, and 10 / 4 = 2.5
  // gives a standard deviation of about 1.58.
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(bits(out.means[0]), bits(0.0));
  EXPECT_GT(out.stddevs[0], 1.0);
}

// The deviations of x are -2, -1, 0, 3, giving a corrected sum of squares of 14. The divisor is 3,
// one less than the count, and the root is sqrt(14). Because y = 2x, its standard deviation
// doubles and its correlation with x is 1, up to rounding.
TEST_F(FinalizeTest, WorkedExample) {
  // x = 1, 2, 3, 6 with y = 2x: mean 3, variance (4+1+0+9)/3 = 14/3.
  const zol::CsscpOutcome out =
      run(add({{"x", {1, 2, 3, 6}}, {"y", {2, 4, 6, 12}}}),
          request_for({"x", "y"}));
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.nobs, 4.0);
  EXPECT_EQ(out.sumwt, 4.0);
  EXPECT_EQ(out.divisor, 3.0);
  EXPECT_EQ(out.means[0], 3.0);
  EXPECT_EQ(out.means[1], 6.0);
  EXPECT_DOUBLE_EQ(out.stddevs[0], std::sqrt(14.0 / 3.0));
  EXPECT_DOUBLE_EQ(out.stddevs[1], 2 * std::sqrt(14.0 / 3.0));
  EXPECT_DOUBLE_EQ(out.obs_values[0], std::sqrt(14.0));
  EXPECT_EQ(out.csscp[0], 1.0);
  EXPECT_DOUBLE_EQ(out.csscp[1], 1.0);
  EXPECT_EQ(out.csscp[2], 1.0);
}

}  // namespace
}  // namespace moxdrel_test
