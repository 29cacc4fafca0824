// Covariances and Spearman correlations through the real module: the
// request runs through the stand-in host as zolcorr runs it, and the tool's
// covariances and ranks turn its results into values compared with those
// of tests/tools/ref/stats_ref.py (exact rational arithmetic on the same
// screened data: numpy's cov(fweights, aweights) formula with the request's
// divisor, and Pearson's r of mean ranks of the rows repeated by their
// frequencies).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/host.h"
#include "stats/ranks.h"
#include "stats/stats.h"
#include "../test_util.h"
#include "moxdrel/messages.h"

namespace zolcorr {
namespace {

using zolcorr_test::show;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns x, y, z, f, w. Row 3 has a missing value, row 5 a frequency whose
// floor is 0, row 7 a weight of 0; 2.7 counts as 2.
const std::vector<double> kCovRows = {
    1.5,  200.25,  -3.0,  1,   0.5,   //
    2.25, 180.5,   -2.5,  2.7, 1.25,  //
    0.75, kNaN,    -4.0,  1,   2.0,   //
    3.0,  240.0,   -1.75, 3,   0.75,  //
    2.0,  199.0,   -3.25, 0.5, 1.0,   //
    1.0,  210.125, -2.0,  1,   3.5,   //
    2.5,  190.0,   -2.75, 2,   0.0,   //
    4.0,  260.5,   -1.0,  1,   1.5,   //
    1.25, 205.0,   -3.5,  4,   0.25,
};

// Columns a, b, f: ties in both analysis columns, a missing value, and a
// frequency of 0.9 that the module skips.
const std::vector<double> kSpearmanRows = {
    3, 10, 1,  1, 20, 1,  3,    10,  2,    2, 30, 1, 5, 20, 1,
    3, 40, 3,  1, 10, 1,  4,    50,  1, kNaN, 60, 1, 2, 0.5, 0.9,
};

struct RequestRun {
  zol::CsscpOutcome outcome;
  std::vector<double> corr;  // packed, as the module left it
};

RequestRun run_request(const std::vector<std::string>& columns,
                const std::vector<double>& rows, const zol::CsscpRequest& r) {
  zol::Host host;
  host.set_call_log_limit(0);
  zol::Module module(host, MOXDREL_MODULE_PATH);
  module.init();
  moxdrel::DataSet* ds = host.add_dataset("CSV", "STATS", columns, rows);
  RequestRun run;
  run.outcome = host.run_csscp(module, ds, r);
  module.term();
  run.corr = run.outcome.csscp;
  return run;
}

void expect_matrix_near(const std::vector<double>& got,
                        const std::vector<double>& want, double tolerance,
                        const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_LE(std::fabs(got[k] - want[k]), tolerance * std::fabs(want[k]))
        << what << ", cell " << k << ": " << show(got[k]) << " vs "
        << show(want[k]);
  }
}

struct CovCase {
  const char* vardef;
  bool weighted;  // frequency and weight columns in the request
  std::vector<double> want;  // the lower triangle of stats_ref.py's matrix
};

TEST(CovarianceThroughTheModule, MatchesWeightedCovariancesOfScreenedData) {
  const CovCase cases[] = {
      {"DF", true,
       {1.1296085858585858, 18.088320707070707, 707.083538510101,
        0.4336489898989899, 13.474084595959596, 0.44457070707070706}},
      {"N", true,
       {1.035474537037037, 16.58096064814815, 648.159910300926,
        0.39751157407407406, 12.351244212962962, 0.40752314814814816}},
      {"WDF", true,
       {1.2122628726287263, 19.411856368563686, 758.821358401084,
        0.4653794037940379, 14.45999322493225, 0.47710027100271}},
      {"WEIGHT", true,
       {1.1045061728395063, 17.68635802469136, 691.3705709876543,
        0.42401234567901236, 13.17466049382716, 0.43469135802469133}},
      {"DF", false,
       {0.9776785714285714, 17.302455357142858, 708.2809709821429,
        0.5825892857142857, 17.32421875, 0.7042410714285714}},
  };
  for (const CovCase& c : cases) {
    zol::CsscpRequest request;
    request.variables = {"x", "y", "z"};
    if (c.weighted) {
      request.freq = "f";
      request.weight = "w";
    }
    request.vardef = c.vardef;
    RequestRun run = run_request({"x", "y", "z", "f", "w"}, kCovRows, request);
    ASSERT_EQ(run.outcome.result, 0) << c.vardef;
    expect_matrix_near(covariance_matrix(run.corr, run.outcome.stddevs),
                       c.want, 1e-13,
                       std::string(c.vardef) + (c.weighted ? " weighted" : ""));
  }
}

TEST(SpearmanThroughTheModule, MatchesPearsonOfMeanRanks) {
  const struct {
    bool freq;
    double rho;  // stats_ref.py
  } cases[] = {
      {true, 0.3269549247213992},
      {false, 0.3711825783675741},
  };
  for (const auto& c : cases) {
    std::vector<double> rows = kSpearmanRows;
    RankLayout layout;
    layout.width = 3;
    layout.analysis = {0, 1};
    if (c.freq) layout.freq = 2;
    EXPECT_EQ(rank_in_place(rows, layout), c.freq ? 8u : 9u);
    zol::CsscpRequest request;
    request.variables = {"a", "b"};
    if (c.freq) request.freq = "f";
    RequestRun run = run_request({"a", "b", "f"}, rows, request);
    ASSERT_EQ(run.outcome.result, 0);
    // The module skips the row with the missing value on the ranks too.
    ASSERT_FALSE(run.outcome.messages.empty());
    EXPECT_EQ(run.outcome.messages[0].number, moxdrel::kMsgMissingValues);
    EXPECT_EQ(run.outcome.messages[0].counts.at(0), 1);
    expect_matrix_near(run.corr, {1, c.rho, 1}, 1e-13,
                       c.freq ? "with frequencies" : "unweighted");
  }
}

}  // namespace
}  // namespace zolcorr
