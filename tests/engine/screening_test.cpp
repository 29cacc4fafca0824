// Screening of observations, in both passes: which observations are kept,
// which counter a skipped one lands in, the read totals of the summary, and
// messages 3 and 4. A skipped observation must leave no trace in the
// statistics, so each case is compared bit for bit with a request on the
// kept observations alone (frequencies floored).
#include <cmath>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace moxdrel_test {
namespace {

// Stands for a signalling NaN in the tables; the bits are put in place with
// memcpy, since a double returned by value through the x87 stack is quieted.
constexpr double kSignallingMarker = -7777.25;

void put_signalling_nan(std::vector<double>& values) {
  const uint64_t snan = 0x7FF4000000000001ull;
  for (double& v : values) {
    if (v == kSignallingMarker) std::memcpy(&v, &snan, 8);
  }
}

struct ScreeningCase {
  std::string name;
  std::vector<double> x, y;
  std::vector<double> freq;    // empty: no frequency variable
  std::vector<double> weight;  // empty: no weight variable
  std::vector<int> kept;       // rows kept, in order
  int32_t nbad_weight;
  int32_t nmiss;
  std::vector<double> freq_read;    // frequencies the read total adds, in order
  std::vector<double> weight_read;  // weight x floored frequency, in order
};

std::vector<ScreeningCase> screening_cases() {
  return {
      // Frequencies.
      {"FrequencyIsFloored", {1, 3, 4}, {2, 1, 5}, {2.7, 1, 1}, {}, {0, 1, 2},
       0, 0, {2.7, 1, 1}, {}},
      {"FrequencyBelowOneIsSkipped", {1, 3, 4, 6}, {2, 1, 5, 0}, {0.5, 1, 2, 1},
       {}, {1, 2, 3}, 1, 0, {0.5, 1, 2, 1}, {}},
      {"NonFiniteAndNegativeFrequencies", {1, 3, 4, 6, 2, 9}, {2, 1, 5, 0, 4, 4},
       {kNaN, 1, kInf, -2, 3, -kInf}, {}, {1, 4}, 4, 0, {1, 3}, {}},
      {"FrequenciesWithAndWithoutFractionBits", {1, 3, 4, 6, 2, 9},
       {2, 1, 5, 0, 4, 4}, {-0.0, 1e-310, 4503599627370497.0, 2.5,
                            3.999999999999999, 1e17},
       {1, 1, 1, 1, 1, 1}, {2, 3, 4, 5}, 2, 0,
       {1e-310, 4503599627370497.0, 2.5, 3.999999999999999, 1e17},
       {4503599627370497.0, 2, 3, 1e17}},
      // Weights.
      {"ZeroNegativeAndNonFiniteWeights", {1, 3, 4, 6, 2, 9, 7},
       {2, 1, 5, 0, 4, 4, 1}, {}, {0, 1, -2, kNaN, kInf, 2, 1.5}, {1, 5, 6}, 4,
       0, {}, {1, 2, 1.5}},
      {"FrequencyAndWeight", {1, 3, 4, 6}, {2, 1, 5, 3}, {2.7, 0.5, 3, 1},
       {1.5, 2, 0.25, 4}, {0, 2, 3}, 1, 0, {2.7, 0.5, 3, 1}, {3, 0.75, 4}},
      // Missing analysis values.
      {"MissingValueAfterValidFrequencyAndWeight", {1, kNaN, 3, 4},
       {1, 2, 2, 7}, {1, 2, 1, 1}, {1, 2, 3, 1}, {0, 2, 3}, 0, 1, {1, 2, 1, 1},
       {1, 4, 3, 1}},
      {"MissingFirstObservationCentresOnTheSecond", {kNaN, 2, 5, 7},
       {1, 3, 2, 8}, {}, {}, {1, 2, 3}, 0, 1, {}, {}},
      {"SignallingNaNIsMissing", {1, 2, 5, 7},
       {1, 3, kSignallingMarker, 8}, {}, {},
       {0, 1, 3}, 0, 1, {}, {}},
      {"InvalidWeightCountsBeforeMissingValue", {kNaN, 2, 3, 4}, {1, 1, 2, 2},
       {}, {0, 1, 1, 2}, {1, 2, 3}, 1, 0, {}, {1, 1, 2}},
  };
}

// The pass is chosen through the host's block-length hint.
struct PassParam {
  const char* name;
  int32_t block_rows;
};

class ScreeningTest
    : public EngineTest,
      public ::testing::WithParamInterface<std::tuple<ScreeningCase, PassParam>> {
};

double extended_total(const std::vector<double>& values) {
  double total = 0;
  for (double v : values) total = static_cast<double>(static_cast<long double>(total) + v);
  return total;
}

TEST_P(ScreeningTest, SkippedObservationsLeaveOnlyTheirCounts) {
  const ScreeningCase& c = std::get<0>(GetParam());
  host.set_block_rows(std::get<1>(GetParam()).block_rows);

  std::vector<Column> all = {{"x", c.x}, {"y", c.y}};
  put_signalling_nan(all[1].values);
  std::vector<Column> clean = {{"x", {}}, {"y", {}}};
  if (!c.freq.empty()) {
    all.push_back({"f", c.freq});
    clean.push_back({"f", {}});
  }
  if (!c.weight.empty()) {
    all.push_back({"w", c.weight});
    clean.push_back({"w", {}});
  }
  for (int r : c.kept) {
    for (size_t k = 0; k < all.size(); k++) {
      double v = all[k].values[r];
      if (all[k].name == "f") v = std::floor(v);
      clean[k].values.push_back(v);
    }
  }
  const zol::CsscpRequest request =
      request_for({"x", "y"}, c.freq.empty() ? "" : "f",
                  c.weight.empty() ? "" : "w");

  const zol::CsscpOutcome got = run(add(all), request);
  const zol::CsscpOutcome want = run(add(clean, {}, "CLEAN"), request);
  ASSERT_EQ(got.result, 0) << got.step.error;
  expect_same_statistics(got, want, "against the kept observations alone");
  EXPECT_EQ(got.pass, std::get<1>(GetParam()).block_rows > 1 ? zol::Pass::blocked
                                                            : zol::Pass::single);

  // Messages 3 and 4, in that order, with the counts and the data set.
  const int32_t nread = static_cast<int32_t>(c.x.size());
  std::vector<std::pair<int32_t, std::vector<int32_t>>> expected;
  if (c.nmiss > 0) expected.push_back({3, {c.nmiss, nread}});
  if (c.nbad_weight > 0) expected.push_back({4, {c.nbad_weight, nread}});
  ASSERT_EQ(got.messages.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    EXPECT_EQ(got.messages[i].number, expected[i].first);
    EXPECT_EQ(got.messages[i].counts, expected[i].second);
    EXPECT_EQ(got.messages[i].data_set, "WORK.SAMPLE");
  }

  // The summary: read totals over everything read, kept totals as returned.
  ASSERT_TRUE(got.stats.has_value());
  const auto& s = *got.stats;
  EXPECT_EQ(s[0], nread);
  EXPECT_EQ(s[1], static_cast<double>(c.kept.size()));
  EXPECT_EQ(bits(s[2]), bits(c.freq.empty() ? s[0] : extended_total(c.freq_read)));
  EXPECT_EQ(bits(s[3]), bits(got.nobs));
  EXPECT_EQ(bits(s[4]),
            bits(c.weight.empty() ? s[2] : extended_total(c.weight_read)));
  EXPECT_EQ(bits(s[5]), bits(got.sumwt));
}

INSTANTIATE_TEST_SUITE_P(
    BothPasses, ScreeningTest,
    ::testing::Combine(::testing::ValuesIn(screening_cases()),
                       ::testing::Values(PassParam{"Blocked", 4096},
                                         PassParam{"Single", 1})),
    [](const auto& info) {
      return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace moxdrel_test
