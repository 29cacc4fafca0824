// run_csscp: how the host lays out a request, guards the outputs and reports
// the step, shown with the stand-in module of fake_module.cpp; then one whole
// request through the real module when it is built.
#include <cmath>

#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

using ::testing::ElementsAre;

// Fixture that loads the module at ZOLHOST_FAKE_MODULE_PATH and registers WORK.REQ with six
// variables whose single row holds each variable's own number, so values in an outcome can be
// traced back to the variable they came from.
class RequestTest : public HostTest {
 protected:
  RequestTest() : module(host, ZOLHOST_FAKE_MODULE_PATH) {
    // Variable numbers: w 1, a 2, b 3, c 4, f 5, g 6.
    ds = host.add_dataset("WORK", "REQ", {"w", "a", "b", "c", "f", "g"},
                          {1, 2, 3, 4, 5, 6});
  }

  // Runs one request against the fixture's data set with the given vardef. When the caller leaves
  // the variable list empty, c then a are used, so a default request is enough for tests that only
  // care about the vardef.
  zol::CsscpOutcome run(const std::string& vardef,
                        zol::CsscpRequest request = {}) {
    // The fallback applies only to an empty list. Any list the caller sets, even one of a single
    // name, is kept as given.
    if (request.variables.empty()) request.variables = {"c", "a"};
    request.vardef = vardef;
    return host.run_csscp(module, ds, request);
  }

  zol::Module module;
  DataSet* ds = nullptr;
};

TEST_F(RequestTest, ListsReachTheModuleInTheirOwnEntries) {
  zol::CsscpRequest r;
  r.variables = {"c", "a", "b"};
  r.freq = "f";
  r.extra_freq = {"g", "b"};
  r.weight = "W";  // names are found without regard to case
  const zol::CsscpOutcome out = run("", r);
  ASSERT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
  EXPECT_EQ(out.result, kResultOk);
  // The means 4, 2, 3 are the numbers of c, a and b in request order. This shows the variable list
  // reaches the module in the order it was given.
  EXPECT_THAT(out.means, ElementsAre(4, 2, 3));
  EXPECT_EQ(out.nobs, 5 + 100 * 3);
  EXPECT_EQ(out.sumwt, 1 + 100 * 1);
  EXPECT_THAT(out.stddevs, ElementsAre(0, 1, 2));
  EXPECT_THAT(out.obs_values, ElementsAre(0, -1, -2));
  EXPECT_THAT(out.csscp, ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_TRUE(out.step.overruns.empty());

  // With only the default variables and no frequency, weight or vardef, the counts stay zero and
  // the pass is single. No stats are returned and no divisor is written.
  const zol::CsscpOutcome bare = run("");
  EXPECT_EQ(bare.nobs, 0);
  EXPECT_EQ(bare.sumwt, 0);
  EXPECT_EQ(bare.pass, zol::Pass::single);
  EXPECT_EQ(bare.block_rows, 0);
  EXPECT_FALSE(bare.stats.has_value());
  EXPECT_FALSE(bare.divisor_written);
}

// Each malformed request must throw std::invalid_argument whose message contains the offending
// part. An extra frequency list with no frequency variable counts as malformed too.
TEST_F(RequestTest, UnknownNamesAreRefusedBeforeTheModuleRuns) {
  struct Case {
    zol::CsscpRequest request;
    const char* part;
  };
  zol::CsscpRequest unknown_var;
  unknown_var.variables = {"a", "zz"};
  zol::CsscpRequest unknown_freq;
  unknown_freq.variables = {"a"};
  unknown_freq.freq = "nope";
  zol::CsscpRequest unknown_weight;
  unknown_weight.variables = {"a"};
  unknown_weight.weight = "heavy";
  zol::CsscpRequest extra_without_freq;
  extra_without_freq.variables = {"a"};
  extra_without_freq.extra_freq = {"g"};
  for (const Case& c : {Case{unknown_var, "'zz'"}, Case{unknown_freq, "'nope'"},
                        Case{unknown_weight, "'heavy'"},
                        Case{extra_without_freq, "without a frequency"}}) {
    try {
      host.run_csscp(module, ds, c.request);
      // Reached only when run_csscp returns normally instead of throwing.
      ADD_FAILURE() << "accepted a request with " << c.part;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos)
          << e.what();
    }
  }
  // No call was recorded for any of the four requests, so the names are checked before the module
  // is entered.
  EXPECT_TRUE(host.calls().empty());
}

// Each vardef keyword steers the module down one path, and the paired check looks for that path's
// trace in the outcome.
TEST_F(RequestTest, WhatTheModuleDidShowsInTheOutcome) {
  struct Case {
    const char* vardef;
    void (*check)(const zol::CsscpOutcome& out);
  } cases[] = {
      {"BLOCK",
       [](const zol::CsscpOutcome& out) {
         EXPECT_EQ(out.pass, zol::Pass::blocked);
         EXPECT_EQ(out.block_rows, 64);
         EXPECT_TRUE(out.step.leaks.empty());
       }},
      {"OVERRUN",
       [](const zol::CsscpOutcome& out) {
         ASSERT_EQ(out.step.overruns.size(), 1u);
         EXPECT_NE(out.step.overruns[0].find("means"), std::string::npos);
       }},
      {"STATS",
       [](const zol::CsscpOutcome& out) {
         ASSERT_TRUE(out.stats.has_value());
         EXPECT_THAT(*out.stats, ElementsAre(1, 2, 3, 4, 5, 6));
       }},
      {"DIVISOR",
       [](const zol::CsscpOutcome& out) {
         EXPECT_TRUE(out.divisor_written);
         EXPECT_EQ(out.divisor, 2.0);
       }},
      {"REJECT",
       [](const zol::CsscpOutcome& out) { EXPECT_EQ(out.result, kResultNoResult); }},
      {"LEAK",
       [](const zol::CsscpOutcome& out) {
         ASSERT_EQ(out.step.leaks.size(), 1u);
         EXPECT_NE(out.step.leaks[0].find("16 bytes"), std::string::npos);
       }},
      {"MESSAGE",
       [](const zol::CsscpOutcome& out) {
         ASSERT_EQ(out.messages.size(), 1u);
         EXPECT_EQ(out.messages[0].number, kMsgNoObservations);
         EXPECT_EQ(out.messages[0].data_set, "WORK.REQ");
       }},
      {"ABORT",
       [](const zol::CsscpOutcome& out) {
         EXPECT_EQ(out.step.end, zol::StepEnd::aborted);
         EXPECT_FALSE(out.result.has_value());
         EXPECT_THAT(out.printed,
                     ElementsAre("ERROR: impossible vardef, was    ABORT."));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vardef);
    const zol::CsscpOutcome out = run(c.vardef);
    // ABORT is the one case meant to end the step by abort, so the returned-step check is skipped
    // for it.
    if (std::string(c.vardef) != "ABORT") {
      EXPECT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
    }
    c.check(out);
    // Checked after every case, LEAK and ABORT included: the host must end each step with no live
    // blocks.
    EXPECT_EQ(host.live_blocks(), 0);
  }
}

// Under DIVISOR the uncorrected flag moves the reported divisor from 2.0 to 3.0. Turning off
// want_stats leaves stats empty even when the module takes the STATS path.
TEST_F(RequestTest, UncorrectedAndANullSummaryAreHandedOn) {
  zol::CsscpRequest r;
  r.uncorrected = true;
  EXPECT_EQ(run("DIVISOR", r).divisor, 3.0);
  r.want_stats = false;
  EXPECT_FALSE(run("STATS", r).stats.has_value());
}

#if defined(ZOLHOST_REAL_MODULE_PATH)

// One request through the real module, in both passes: the host's side of
// the records works with the module's reading steps.
TEST(RealModuleRequest, ComputesMeansThroughTheHostsRecords) {
  zol::Host host;
  zol::Module module(host, ZOLHOST_REAL_MODULE_PATH);
  module.init();
  // Every read mode is run with two block sizes. 4096 rows with the direct mover must give a
  // blocked pass; 1 row must give a single pass.
  for (zol::ReadMode mode :
       {zol::ReadMode::direct, zol::ReadMode::notify, zol::ReadMode::next}) {
    for (int32_t rows : {4096, 1}) {
      SCOPED_TRACE(std::to_string(int(mode)) + " rows " + std::to_string(rows));
      zol::DataSetOptions o;
      o.read_mode = mode;
      o.direct_mover = rows == 4096;
      // Four rows of x, y. The mean of y is (10+20+30+60)/4 = 30 and the mean of x is (1+2+3+6)/4
      // = 3. They are listed y first, following the request.
      DataSet* ds = host.add_dataset("WORK", "R", {"x", "y"},
                                     {1, 10, 2, 20, 3, 30, 6, 60}, o);
      host.set_block_rows(rows);
      zol::CsscpRequest request;
      request.variables = {"y", "x"};
      const zol::CsscpOutcome out = host.run_csscp(module, ds, request);
      ASSERT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
      EXPECT_EQ(out.result, kResultOk);
      EXPECT_EQ(out.pass, rows == 1 ? zol::Pass::single : zol::Pass::blocked);
      EXPECT_EQ(out.nobs, 4.0);
      EXPECT_THAT(out.means, ElementsAre(30.0, 3.0));
      // Two variables give 2*3/2 = 3 entries in the cross-product result.
      ASSERT_EQ(out.csscp.size(), 3u);
      EXPECT_DOUBLE_EQ(out.csscp[1], 1.0);  // x and y are perfectly correlated
      EXPECT_TRUE(out.step.leaks.empty());
      EXPECT_TRUE(out.step.overruns.empty());
      EXPECT_EQ(host.open_views(), 0);
      // Each of the four rows is read exactly once, whatever the mode or block size.
      EXPECT_EQ(host.read_count(ds), 4u);
      // Removed so that the next iteration can add WORK.R afresh with its own options.
      host.remove_dataset(ds);
    }
  }
  // Host errors accumulate over all six runs and are checked once at the end.
  EXPECT_TRUE(host.errors().empty()) << host.errors().front();
}

#endif

}  // namespace
}  // namespace zol_test
