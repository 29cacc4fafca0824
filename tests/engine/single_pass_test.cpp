// The observation-at-a-time pass: the stop at message 30, the centre, the
// summary it shares with the blocked pass, and agreement with the blocked
// pass on the same data.
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "moxdrel/messages.h"

namespace moxdrel_test {
namespace {

class SinglePassTest : public EngineTest {
 protected:
  void SetUp() override { host.set_block_rows(1); }
};

// Message 30 guards weight x frequency, and only for weights above 1.
TEST_F(SinglePassTest, WeightTimesFrequencyOverflowStopsTheRequest) {
  struct Case {
    double freq, weight;
    bool stops;
  };
  for (const Case& c : {Case{DBL_MAX, 1.0, false}, Case{DBL_MAX, 0.5, false},
                        Case{1.7976931348623157e308, 10.0, true},
                        Case{1e307, 10.0, false}, Case{1e307, 100.0, true}}) {
    SCOPED_TRACE(std::to_string(c.freq) + " x " + std::to_string(c.weight));
    // A skipped observation first, so messages 3 and 4 would be due.
    moxdrel::DataSet* ds = add({{"x", {kNaN, 1, 2, 3}},
                                {"f", {1, c.freq, 1, 1}},
                                {"w", {0, c.weight, 1, 1}}});
    const zol::CsscpOutcome out = run(ds, request_for({"x"}, "f", "w"));
    ASSERT_TRUE(out.result.has_value()) << out.step.error;
    if (!c.stops) {
      for (const auto& m : out.messages) EXPECT_NE(m.number, moxdrel::kMsgWeightOverflow);
      continue;
    }
    EXPECT_EQ(*out.result, 108);
    ASSERT_EQ(out.messages.size(), 1u);  // nothing of finalisation after it
    EXPECT_EQ(out.messages[0].number, moxdrel::kMsgWeightOverflow);
    ASSERT_EQ(out.messages[0].values.size(), 2u);
    EXPECT_EQ(out.messages[0].values[0], std::floor(c.freq));
    EXPECT_EQ(out.messages[0].values[1], c.weight);
    EXPECT_FALSE(out.stats.has_value());
    EXPECT_FALSE(out.divisor_written);
  }
}

TEST_F(SinglePassTest, AllocatorRefusingEverythingFallsBackWithoutMemory) {
  host.set_block_rows(1000);
  zol::AllocatorPolicy policy;
  policy.refuse_all = true;
  host.set_allocator_policy(policy);
  const zol::CsscpOutcome out =
      run(add({{"x", {1, 2, 4, 8}}, {"y", {1, 3, 2, 5}}}), request_for({"x", "y"}));
  ASSERT_EQ(out.result, 0);
  EXPECT_EQ(out.pass, zol::Pass::single);
  EXPECT_EQ(host.allocator_stats().grants, 0);
  EXPECT_EQ(host.allocator_stats().requests, 9);
}

// The first kept observation is the centre and adds nothing but its
// frequency and weight; results match the blocked pass on the kept rows.
TEST_F(SinglePassTest, SkippedObservationsBeforeTheFirstKeptOne) {
  const std::vector<Column> cols = {{"x", {kNaN, 5, 2, 9, 4}},
                                    {"f", {1, 0.5, 2.7, 1, 3}}};
  const zol::CsscpOutcome single = run(add(cols), request_for({"x"}, "f"));
  ASSERT_EQ(single.result, 0);
  // Kept: x = 2 (f 2), 9 (f 1), 4 (f 3): mean = (4 + 9 + 12) / 6.
  EXPECT_EQ(single.nobs, 6.0);
  EXPECT_DOUBLE_EQ(single.means[0], 25.0 / 6.0);
  host.set_block_rows(4096);
  const zol::CsscpOutcome blocked = run(add(cols), request_for({"x"}, "f"));
  EXPECT_TRUE(near_relative(single.means[0], blocked.means[0], 1e-15));
  EXPECT_TRUE(near_relative(single.stddevs[0], blocked.stddevs[0], 1e-15));
}

struct RandomCase {
  const char* name;
  double offset, spread;
  bool freq, weight, uncorrected;
};

class PassAgreementTest : public EngineTest,
                          public ::testing::WithParamInterface<RandomCase> {};

// Both passes on the same random data: the summary is the same (integer
// frequencies and weights make the kept totals exact), and every statistic
// agrees within 1e-13 relative; they differ only in rounding.
TEST_P(PassAgreementTest, BothPassesAgree) {
  const RandomCase& c = GetParam();
  std::mt19937 gen(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 4);
  const int nvar = 5, nobs = 400;
  std::vector<Column> cols;
  std::vector<std::string> vars;
  for (int k = 0; k < nvar; k++) {
    cols.push_back({"v" + std::to_string(k), {}});
    vars.push_back(cols.back().name);
  }
  cols.push_back({"f", {}});
  cols.push_back({"w", {}});
  for (int i = 0; i < nobs; i++) {
    const double common = normal(gen);
    for (int k = 0; k < nvar; k++) {
      double v = c.offset + c.spread * (normal(gen) + (k + 1) * 0.3 * common);
      if (small(gen) == 0 && normal(gen) > 2.0) v = kNaN;
      cols[k].values.push_back(v);
    }
    cols[nvar].values.push_back(small(gen) + 0.25);
    cols[nvar + 1].values.push_back(small(gen));
  }
  zol::CsscpRequest request =
      request_for(vars, c.freq ? "f" : "", c.weight ? "w" : "");
  request.uncorrected = c.uncorrected;

  host.set_block_rows(64);
  const zol::CsscpOutcome blocked = run(add(cols), request);
  host.set_block_rows(1);
  const zol::CsscpOutcome single = run(add(cols), request);
  ASSERT_EQ(blocked.result, 0);
  ASSERT_EQ(single.result, 0);
  EXPECT_EQ(blocked.pass, zol::Pass::blocked);
  EXPECT_EQ(single.pass, zol::Pass::single);
  ASSERT_TRUE(blocked.stats && single.stats);
  for (int s = 0; s < 6; s++) {
    EXPECT_EQ(bits((*blocked.stats)[s]), bits((*single.stats)[s])) << "slot " << s;
  }
  EXPECT_EQ(blocked.messages.size(), single.messages.size());
  const double tol = 1e-13;
  for (int k = 0; k < nvar; k++) {
    EXPECT_TRUE(near_relative(blocked.means[k], single.means[k], tol)) << k;
    EXPECT_TRUE(near_relative(blocked.stddevs[k], single.stddevs[k], tol)) << k;
  }
  for (size_t k = 0; k < blocked.csscp.size(); k++) {
    EXPECT_TRUE(near_relative(blocked.csscp[k], single.csscp[k], tol, 1e-15)) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomData, PassAgreementTest,
    ::testing::Values(RandomCase{"Plain", 0, 1, false, false, false},
                      RandomCase{"Offset1e4", 1e4, 1e-3, false, false, false},
                      RandomCase{"Offset1e8Spread1e3", 1e8, 1e3, false, false, false},
                      RandomCase{"Frequency", 3, 2, true, false, false},
                      RandomCase{"Weight", -7, 0.5, false, true, false},
                      RandomCase{"FrequencyAndWeight", 1e4, 10, true, true, false},
                      RandomCase{"Uncorrected", 2, 1, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moxdrel_test
