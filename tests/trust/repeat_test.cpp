// Ten thousand requests in one host: each kind of request, repeated, gives
// the same outcome every time, leaves nothing held, and the process heap does
// not grow from one thousand requests to ten thousand. A host runs for days;
// a few bytes kept per request, by the module or by the host's bookkeeping of
// an ended step, would show here.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host.h"
#include "trust_support.h"

namespace moxdrel_trust {
namespace {

using ::testing::IsEmpty;

constexpr int kRequests = 10000;
// The heap is measured after this many requests, when every log and table
// of the host has reached its working size, and again after the last.
constexpr int kWarmUp = 1000;

struct RepeatCase {
  const char* name;
  int32_t hint;                 // 1: one observation at a time
  std::string vardef;
  double x2;                    // x of the third observation
  int64_t fail_at;              // -1: every read succeeds
  zol::StepEnd end;
};

std::vector<RepeatCase> repeat_cases() {
  const double kHuge = 1e300;
  return {
      {"returns_in_one_block", 4096, "DF", 4.0, -1, zol::StepEnd::returned},
      {"returns_one_at_a_time", 1, "DF", 4.0, -1, zol::StepEnd::returned},
      {"aborted_by_the_variance_code", 4096, "XZ", 4.0, -1, zol::StepEnd::aborted},
      {"ended_by_a_read_error", 4096, "DF", 4.0, 3, zol::StepEnd::read_error},
      {"ended_by_an_overflow", 4096, "DF", kHuge, -1, zol::StepEnd::fp_exception},
  };
}

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class RepeatTest : public ::testing::TestWithParam<RepeatCase> {
 protected:
  zol::Host host;
  zol::Module module{host, MOXDREL_MODULE_PATH};
};

TEST_P(RepeatTest, TenThousandRequestsHoldNoMemory) {
  const RepeatCase& c = GetParam();
  zol::DataSetOptions options;
  options.fail_at = c.fail_at;
  options.on_failure = zol::ReadFailure::end_step;
  moxdrel::DataSet* ds = host.add_dataset(
      "WORK", "TINY", {"x", "y", "f"},
      {1, 2, 1, 2, 3, 2, c.x2, 1, 1, 8, 5, 3, 16, 4, 1}, options);
  zol::CsscpRequest request;
  request.variables = {"x", "y"};
  request.freq = "f";
  request.vardef = c.vardef;
  host.set_block_rows(c.hint);

  std::string first_text;
  std::size_t first_calls = 0;
  uint64_t first_peak = 0;
  std::optional<std::size_t> heap_after_warm_up;
  for (int i = 0; i < kRequests; ++i) {
    const FpuState before = fpu_state();
    const zol::CsscpOutcome out = host.run_csscp(module, ds, request);
    const std::vector<std::string> problems = host_problems(host, out, before);
    const std::string text = outcome_text(out, host.errors());
    if (i == 0) {
      ASSERT_EQ(out.step.end, c.end) << out.step.error;
      first_text = text;
      first_calls = host.calls().size();
      first_peak = host.allocator_stats().peak_bytes;
    }
    // One report at the first request that differs, not ten thousand.
    if (!problems.empty() || text != first_text ||
        host.calls().size() != first_calls ||
        host.allocator_stats().peak_bytes != first_peak) {
      ADD_FAILURE() << "request " << i << " of " << c.name << ":\n"
                    << ::testing::PrintToString(problems) << "\n"
                    << text << "\nwhere the first was\n" << first_text
                    << "\ncalls " << host.calls().size() << " (first " << first_calls
                    << "), peak bytes " << host.allocator_stats().peak_bytes
                    << " (first " << first_peak << ")";
      break;
    }
    host.clear_logs();
    if (i + 1 == kWarmUp) heap_after_warm_up = heap_in_use();
  }
  const std::optional<std::size_t> heap_at_end = heap_in_use();
  if (heap_after_warm_up && heap_at_end) {
    EXPECT_LE(*heap_at_end, *heap_after_warm_up)
        << "the heap grew by " << (*heap_at_end - *heap_after_warm_up)
        << " bytes over " << (kRequests - kWarmUp) << " requests";
  }
  EXPECT_EQ(host.live_blocks(), 0);
  EXPECT_EQ(host.open_views(), 0);
}

INSTANTIATE_TEST_SUITE_P(All, RepeatTest, ::testing::ValuesIn(repeat_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moxdrel_trust
