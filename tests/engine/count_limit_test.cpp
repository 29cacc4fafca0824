// A data set with more observations than the module's signed 32-bit counts
// hold: 2^31 + 3 generated observations of one variable. The request stops
// reading at the limit and is refused with 108 and a printed line; it is
// never described as empty. Long: run with ctest --preset linux-i686-long.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"

namespace {

constexpr uint64_t kObservations = (uint64_t(1) << 31) + 3;

struct LimitCase {
  const char* label;
  int32_t block_rows;
  zol::Pass pass;
};

class CountLimitTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  zol::Host host;
  zol::Module module{host, MOXDREL_MODULE_PATH};
};

TEST_P(CountLimitTest, RefusesTheRequestAtTheLimit) {
  const LimitCase& c = GetParam();
  moxdrel::DataSet* ds = host.add_generated(
      "WORK", "HUGE", {"x"}, kObservations,
      [](uint64_t index, double* row) { row[0] = double(index & 7); });
  host.set_block_rows(c.block_rows);
  zol::CsscpRequest request;
  request.variables = {"x"};
  const zol::CsscpOutcome out = host.run_csscp(module, ds, request);

  EXPECT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
  EXPECT_TRUE(out.step.leaks.empty());
  EXPECT_EQ(out.pass, c.pass);
  EXPECT_EQ(out.result, 108);
  EXPECT_TRUE(out.messages.empty()) << "message " << out.messages.at(0).number;
  ASSERT_EQ(out.printed.size(), 1u);
  EXPECT_EQ(out.printed[0],
            "ERROR: the data set has more than 2147483647 observations, more "
            "than a count holds; no result is formed.");
  // The read stopped at the limit: one more observation was read than
  // counted, the one that found the count full.
  EXPECT_EQ(host.read_count(ds), uint64_t(INT32_MAX) + 1);
  EXPECT_FALSE(out.stats.has_value());
  EXPECT_EQ(host.open_views(), 0);
  EXPECT_EQ(host.live_blocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    All, CountLimitTest,
    ::testing::Values(LimitCase{"blocked", 4096, zol::Pass::blocked},
                      LimitCase{"single", 1, zol::Pass::single}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
