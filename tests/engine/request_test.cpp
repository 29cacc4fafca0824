// Whole requests: the host calls a request makes, the memory budget and its
// halvings, the variable lists, the views, block boundaries, and results that
// do not depend on how the host serves reads and fetches.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "moxdrel/messages.h"

namespace moxdrel_test {
namespace {

using RequestTest = EngineTest;

// The names of the calls the module made through the table, and its
// allocator calls, in order; reads and moves through the records left out.
std::vector<std::string> service_calls(const zol::Host& host) {
  // Keeps the entries made through the service table (vector 0 or above) plus the allocator's,
  // which are logged with vector -1 and so are named explicitly; other negative-vector entries
  // such as read_op are dropped.
  std::vector<std::string> out;
  for (const auto& call : host.calls()) {
    if (call.vector >= 0 || call.name == "host_alloc" || call.name == "host_free") {
      out.push_back(call.name);
    }
  }
  return out;
}

TEST_F(RequestTest, CallSequenceOfASmallBlockedRequest) {
  moxdrel::DataSet* ds = add({{"x", {1, 2, 4}}, {"y", {3, 1, 2}}, {"f", {1, 2, 1}}});
  // Clearing after add() leaves only the calls run() makes, so the sequence starts at the
  // request's first host_dataset_info.
  host.clear_logs();
  const zol::CsscpOutcome out = run(ds, request_for({"x", "y"}, "f"));
  ASSERT_EQ(out.result, 0);
  // Five host_view_add calls: each analysis variable twice and the frequency once, the count the
  // frequency test below also checks. One host_vsum marks the single block end, and host_free
  // comes before host_view_close.
  const std::vector<std::string> want = {
      "host_dataset_info", "host_dataset_info", "host_block_rows",
      "host_alloc",        "host_find_variable", "host_view_open",
      "host_view_add",     "host_view_add",      "host_view_add",
      "host_view_add",     "host_view_add",      "host_view_ready",
      "host_vsum",         "host_free",          "host_view_close"};
  EXPECT_EQ(service_calls(host), want);
}

TEST_F(RequestTest, CallSequenceOfASmallSinglePassRequest) {
  // A hint of 1 row selects the single pass, which the last check confirms; its sequence has no
  // host_alloc, host_free or host_vsum.
  host.set_block_rows(1);
  moxdrel::DataSet* ds = add({{"x", {1, 2}}, {"w", {2, 1}}});
  host.clear_logs();
  const zol::CsscpOutcome out = run(ds, request_for({"x"}, "", "w"));
  ASSERT_EQ(out.result, 0);
  const std::vector<std::string> per_obs = {"host_vaxpy", "host_packed_rank1",
                                            "host_vaxpy"};
  std::vector<std::string> want = {
      "host_dataset_info", "host_dataset_info", "host_block_rows",
      "host_find_variable", "host_view_open", "host_view_add",
      "host_view_add",     "host_view_ready"};
  // Each of the two observations adds the same three calls, so the list is the opening calls, then
  // per_obs twice, then the close.
  for (int i = 0; i < 2; i++) want.insert(want.end(), per_obs.begin(), per_obs.end());
  want.push_back("host_view_close");
  EXPECT_EQ(service_calls(host), want);
  EXPECT_EQ(out.pass, zol::Pass::single);
}

TEST_F(RequestTest, TypeAndNameTogetherDrawMessageOne) {
  struct Case {
    std::vector<std::string> extra;
    bool message;
  };
  // Only the first case, with both _TYPE_ and _NAME_ present, expects message one; either name
  // alone or neither expects none. The extra columns hold zeros and play no part in the request.
  for (const Case& c : {Case{{"_TYPE_", "_NAME_"}, true}, Case{{"_TYPE_"}, false},
                        Case{{"_NAME_"}, false}, Case{{}, false}}) {
    std::vector<Column> cols = {{"x", {1, 2, 3}}};
    for (const auto& name : c.extra) cols.push_back({name, {0, 0, 0}});
    const zol::CsscpOutcome out = run(add(cols), request_for({"x"}));
    ASSERT_EQ(out.result, 0);
    // Streaming the count of extra names tells which case failed.
    ASSERT_EQ(out.messages.size(), c.message ? 1u : 0u) << c.extra.size();
    if (c.message) {
      EXPECT_EQ(out.messages[0].number, moxdrel::kMsgTypeAndName);
      EXPECT_EQ(out.messages[0].data_set, "WORK.SAMPLE");
    }
  }
}

TEST_F(RequestTest, OnlyTheFirstFrequencyEntersTheView) {
  moxdrel::DataSet* ds = add({{"x", {1, 2, 4}}, {"f", {1, 2, 1}},
                              {"g", {kNaN, kNaN, kNaN}}, {"h", {0, 0, 0}}});
  zol::CsscpRequest request = request_for({"x"}, "f");
  request.extra_freq = {"g", "h"};
  host.clear_logs();
  const zol::CsscpOutcome out = run(ds, request);
  ASSERT_EQ(out.result, 0);
  // 4 is the sum of f (1 + 2 + 1). Had g (all NaN) or h (all zero) also screened observations,
  // every row would have been skipped, as frequencies below one are.
  EXPECT_EQ(out.nobs, 4.0);
  int adds = 0;
  for (const auto& call : host.calls()) adds += call.name == "host_view_add";
  EXPECT_EQ(adds, 2 + 1);  // x twice, f once
}

// Blocks of four: a block end per full block, and one for the trailing
// observations even when none of them was kept.
TEST_F(RequestTest, BlockBoundaries) {
  struct Case {
    const char* name;
    std::vector<double> f;
    int block_ends;
  };
  // Traced: four rows give one full block; five give a full block and a one-row tail; six give a
  // full block and a tail whose frequencies 0 and NaN are both skipped, yet it still ends a block.
  const std::vector<Case> cases = {
      {"ExactlyOneBlock", {1, 1, 2, 1}, 1},
      {"OneMore", {1, 1, 2, 1, 3}, 2},
      {"TrailingBlockAllSkipped", {1, 1, 2, 1, 0, kNaN}, 2},
  };
  host.set_block_rows(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x;
    for (size_t i = 0; i < c.f.size(); i++) x.push_back(static_cast<double>(i * i));
    moxdrel::DataSet* ds = add({{"x", x}, {"f", c.f}});
    host.clear_logs();
    const zol::CsscpOutcome out = run(ds, request_for({"x"}, "f"));
    ASSERT_EQ(out.result, 0);
    int ends = 0;
    std::vector<std::string> counts;
    for (const auto& call : host.calls()) {
      if (call.name == "host_vsum") {
        ends++;
        // The second argument of each host_vsum is recorded; for the all-skipped tail the last one
        // is "0".
        counts.push_back(call.args.at(1));
      }
    }
    EXPECT_EQ(ends, c.block_ends);
    if (std::string(c.name) == "TrailingBlockAllSkipped") {
      EXPECT_EQ(counts.back(), "0");
    }
    // Slot 1 of the summary is the kept count: 4 in the first and third cases, 4 + 1 = 5 in the
    // five-row case.
    EXPECT_EQ(out.stats.value()[1], 4.0 + (c.f.size() == 5));
  }
}

// Reading mode and fetch path are the host's business: the results are the
// same to the bit whichever the host uses.
TEST_F(RequestTest, ResultsDoNotDependOnReadingModeOrFetchPath) {
  std::mt19937 gen(7);
  std::normal_distribution<double> normal(50.0, 10.0);
  std::uniform_int_distribution<int> freq(0, 3);
  std::vector<Column> cols = {{"a", {}}, {"b", {}}, {"c", {}}, {"f", {}}, {"w", {}}};
  for (int i = 0; i < 300; i++) {
    for (int k = 0; k < 3; k++) cols[k].values.push_back(normal(gen));
    // Frequencies run from 0.5 to 3.5, so rows drawn at 0.5 are screened out and the others floor
    // to 1 to 3.
    cols[3].values.push_back(freq(gen) + 0.5);
    cols[4].values.push_back(normal(gen) / 50.0);
  }
  // One missing value in b gives a skipped observation, and so a message count to compare.
  cols[1].values[17] = kNaN;
  const zol::CsscpRequest request = request_for({"a", "b", "c"}, "f", "w");

  for (int32_t block_rows : {4096, 7, 1}) {
    host.set_block_rows(block_rows);
    // The baseline for each hint uses default data-set options; every read mode, with and without
    // the direct mover, must then match it to the bit.
    const zol::CsscpOutcome base = run(add(cols), request);
    ASSERT_EQ(base.result, 0);
    for (zol::ReadMode mode : {zol::ReadMode::direct, zol::ReadMode::notify,
                               zol::ReadMode::next}) {
      for (bool mover : {true, false}) {
        zol::DataSetOptions options;
        options.read_mode = mode;
        options.direct_mover = mover;
        const zol::CsscpOutcome out = run(add(cols, options), request);
        expect_same_statistics(
            out, base,
            "block_rows " + std::to_string(block_rows) + " mode " +
                std::to_string(static_cast<int>(mode)) + " mover " +
                std::to_string(mover));
        EXPECT_EQ(out.messages.size(), base.messages.size());
        EXPECT_EQ(out.stats, base.stats);
      }
    }
  }
}

}  // namespace
}  // namespace moxdrel_test
