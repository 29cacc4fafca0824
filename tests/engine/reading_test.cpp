// How a request reads: the three reading modes, the 64-bit read count, a
// failed read, and the two fetch paths, seen through the host's records and
// its call log.
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace moxdrel_test {
namespace {

class ReadingTest : public EngineTest {
 protected:
  const std::vector<Column> columns = {{"x", {1, 2, 4, 8, 16}}, {"y", {3, 1, 4, 1, 5}}};
  const zol::CsscpRequest request = request_for({"x", "y"});
};

struct ModeCase {
  const char* name;
  zol::ReadMode mode;
  // Calls per request of five observations; the read that finds the end of
  // the data clears flag 0x40, so it is neither counted nor notified.
  int64_t read_ops, notifies, read_nexts;
};

// Every observation is counted once, the end of the data not at all, and the
// count carries from its low word into its high word.
TEST_F(ReadingTest, EachModeCountsEveryObservationOnce) {
  const std::vector<ModeCase> cases = {
      {"direct", zol::ReadMode::direct, 6, 0, 0},
      {"notify", zol::ReadMode::notify, 6, 5, 0},
      {"next", zol::ReadMode::next, 0, 0, 6},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    zol::DataSetOptions options;
    options.read_mode = c.mode;
    options.read_count_start = 0xFFFFFFFEu;
    moxdrel::DataSet* ds = add(columns, options);
    host.clear_logs();
    const zol::CsscpOutcome out = run(ds, request);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.nobs, 5.0);
    EXPECT_EQ(host.read_count(ds), uint64_t{0xFFFFFFFEu} + 5u);
    EXPECT_EQ(ds->read_count_high, 1u);
    EXPECT_EQ(host.call_count("read_op"), c.read_ops);
    EXPECT_EQ(host.call_count("host_read_notify"), c.notifies);
    EXPECT_EQ(host.call_count("host_read_next"), c.read_nexts);
  }
}

// A read that fails at the third observation: the host either ends the data
// there, and the request goes on with what it has, or ends the step.
TEST_F(ReadingTest, FailedReadEndsTheDataOrTheStep) {
  for (zol::ReadMode mode : {zol::ReadMode::direct, zol::ReadMode::notify}) {
    SCOPED_TRACE(static_cast<int>(mode));
    zol::DataSetOptions options;
    options.read_mode = mode;
    options.fail_at = 2;
    options.fail_status = 17;

    options.on_failure = zol::ReadFailure::end_data;
    moxdrel::DataSet* ds = add(columns, options);
    host.clear_logs();
    const zol::CsscpOutcome ended_data = run(ds, request);
    ASSERT_EQ(ended_data.result, 0);
    EXPECT_EQ(ended_data.nobs, 2.0);
    EXPECT_EQ(ds->last_status, 17);
    ASSERT_EQ(host.errors().size(), 1u);
    EXPECT_NE(host.errors()[0].find("status 17"), std::string::npos);

    options.on_failure = zol::ReadFailure::end_step;
    const zol::CsscpOutcome ended_step = run(add(columns, options), request);
    EXPECT_FALSE(ended_step.result.has_value());
    EXPECT_EQ(ended_step.step.end, zol::StepEnd::read_error);
    EXPECT_NE(ended_step.step.error.find("status 17"), std::string::npos);
  }
}

// With the direct mover the module runs the view's mover itself; without it
// every fetch goes through host_view_fetch with the column's address.
TEST_F(ReadingTest, FetchPaths) {
  for (bool mover : {true, false}) {
    for (int32_t block_rows : {4096, 1}) {
      SCOPED_TRACE(std::to_string(mover) + " " + std::to_string(block_rows));
      host.set_block_rows(block_rows);
      zol::DataSetOptions options;
      options.direct_mover = mover;
      moxdrel::DataSet* ds = add(columns, options);
      host.clear_logs();
      ASSERT_EQ(run(ds, request).result, 0);
      EXPECT_EQ(host.call_count("view_mover"), mover ? 5 : 0);
      EXPECT_EQ(host.call_count("host_view_fetch"), mover ? 0 : 5);
      if (!mover) {
        // The base advances by one double per kept observation in the
        // blocked pass and is null in the other.
        std::vector<std::string> bases;
        for (const auto& call : host.calls()) {
          if (call.name == "host_view_fetch") bases.push_back(call.args.at(1));
        }
        if (block_rows == 1) {
          for (const auto& b : bases) EXPECT_EQ(b, "0x00000000");
        } else {
          const unsigned long first = std::stoul(bases.at(0), nullptr, 16);
          for (size_t i = 0; i < bases.size(); i++) {
            EXPECT_EQ(std::stoul(bases[i], nullptr, 16), first + 8 * i);
          }
        }
      }
    }
  }
}

TEST_F(ReadingTest, EmptyDataSetEndsAtTheFirstStep) {
  for (zol::ReadMode mode : {zol::ReadMode::direct, zol::ReadMode::notify,
                             zol::ReadMode::next}) {
    zol::DataSetOptions options;
    options.read_mode = mode;
    moxdrel::DataSet* ds = add({{"x", {}}}, options);
    host.clear_logs();
    const zol::CsscpOutcome out = run(ds, request_for({"x"}));
    EXPECT_EQ(out.result, 108);
    EXPECT_EQ(host.call_count("view_mover") + host.call_count("host_view_fetch"), 0);
    EXPECT_EQ(host.read_count(ds), 0u);
  }
}

}  // namespace
}  // namespace moxdrel_test
