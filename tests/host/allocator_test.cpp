// The allocator hook: policies, statistics, bad frees and overruns.
#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

using ::testing::ElementsAreArray;

// One policy case: sizes are requested in order with nothing freed, so a budget counts every
// earlier grant.
struct PolicyCase {
  const char* label;
  zol::AllocatorPolicy policy;
  std::vector<uint32_t> sizes;    // requested in order, nothing freed
  std::vector<bool> granted;      // expected for each request
};

// Each helper sets one field of a default-constructed policy; the other fields keep their
// defaults.
zol::AllocatorPolicy budget(uint64_t bytes) {
  zol::AllocatorPolicy p;
  p.budget_bytes = bytes;
  return p;
}

zol::AllocatorPolicy refuse_first(int32_t n) {
  zol::AllocatorPolicy p;
  p.refuse_first = n;
  return p;
}

zol::AllocatorPolicy refuse_all() {
  zol::AllocatorPolicy p;
  p.refuse_all = true;
  return p;
}

zol::AllocatorPolicy odd_only() {
  zol::AllocatorPolicy p;
  p.odd_sizes_only = true;
  return p;
}

class PolicyTest : public HostTest,
                   public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTest, GrantsExactlyWhatThePolicyAllows) {
  const PolicyCase& c = GetParam();
  host.set_allocator_policy(c.policy);
  std::vector<bool> granted;
  // Sum of the granted sizes, which bytes_held must equal since no block is freed.
  uint64_t held = 0;
  for (uint32_t size : c.sizes) {
    void* p = host_alloc(size);
    granted.push_back(p != nullptr);
    if (p != nullptr) {
      held += size;
      std::memset(p, 0x5A, size);  // the whole block is usable
    }
  }
  EXPECT_EQ(granted, c.granted);
  const zol::AllocatorStats& s = host.allocator_stats();
  const int64_t grants = std::count(c.granted.begin(), c.granted.end(), true);
  EXPECT_EQ(s.requests, int64_t(c.sizes.size()));
  EXPECT_EQ(s.grants, grants);
  // Every request is either a grant or a refusal, so refusals are requests minus grants.
  EXPECT_EQ(s.refusals, int64_t(c.sizes.size()) - grants);
  EXPECT_THAT(s.requested_sizes, ElementsAreArray(c.sizes));
  EXPECT_EQ(s.bytes_held, held);
  EXPECT_EQ(host.live_blocks(), grants);
  // Every request and its flags are in the call log.
  ASSERT_EQ(host.calls().size(), c.sizes.size());
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    EXPECT_EQ(host.calls()[i].name, "host_alloc");
    EXPECT_EQ(host.calls()[i].vector, -1);
    // Each allocator entry logs the requested size and the same second argument, 8196, in every
    // case here.
    EXPECT_EQ(host.calls()[i].args,
              (std::vector<std::string>{std::to_string(c.sizes[i]), "8196"}));
  }
}

// Budget trace: 60 is granted (held 60), 50 refused (110 > 100), 40 granted (100, exactly the
// budget), 1 refused (101). A zero budget refuses even 1 byte; refuse_all refuses even 0 bytes;
// the odd-size policy grants 9 and 3 but not 8 or 24.
INSTANTIATE_TEST_SUITE_P(
    All, PolicyTest,
    ::testing::Values(
        PolicyCase{"unlimited", {}, {8, 4000, 1}, {true, true, true}},
        // Held + request must stay within the budget.
        PolicyCase{"budget", budget(100), {60, 50, 40, 1},
                   {true, false, true, false}},
        PolicyCase{"budget_exact", budget(64), {64}, {true}},
        PolicyCase{"budget_zero", budget(0), {1}, {false}},
        PolicyCase{"refuse_first_two", refuse_first(2), {8, 8, 8, 8},
                   {false, false, true, true}},
        PolicyCase{"refuse_all", refuse_all(), {8, 1, 0}, {false, false, false}},
        PolicyCase{"odd_sizes", odd_only(), {8, 9, 24, 3},
                   {false, true, false, true}}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) {
      return std::string(info.param.label);
    });

using AllocatorTest = HostTest;

TEST_F(AllocatorTest, FreeingGivesBytesBackToTheBudget) {
  host.set_allocator_policy(budget(100));
  // 80 fits a budget of 100, a second 80 does not (160); after the free the same 80 fits again, so
  // the peak never passes 80.
  void* a = host_alloc(80);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(host_alloc(80), nullptr);
  EXPECT_EQ(host_free(a), 0);
  void* b = host_alloc(80);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(host_free(b), 0);
  const zol::AllocatorStats& s = host.allocator_stats();
  EXPECT_EQ(s.frees, 2);
  EXPECT_EQ(s.bytes_held, 0u);
  EXPECT_EQ(s.peak_bytes, 80u);
  EXPECT_EQ(host.calls().back().name, "host_free");
  EXPECT_EQ(host.calls().back().args[1], "0");
  EXPECT_EQ(host.calls().back().args[2], "4");
}

TEST_F(AllocatorTest, SettingAPolicyRestartsTheRefusalCount) {
  host.set_allocator_policy(refuse_first(1));
  EXPECT_EQ(host_alloc(8), nullptr);
  // Installing the same policy again restarts its count, so the next request is refused once more
  // and only the one after it is granted.
  host.set_allocator_policy(refuse_first(1));
  EXPECT_EQ(host_alloc(8), nullptr);
  void* p = host_alloc(8);
  EXPECT_NE(p, nullptr);
  host_free(p);
}

TEST_F(AllocatorTest, FreeingWhatWasNotHandedOutIsAnErrorNotACrash) {
  double on_stack = 0;
  void* p = host_alloc(16);
  ASSERT_NE(p, nullptr);
  // A stack address, a null pointer and a second free of the same block each return non-zero and
  // log an error, giving three errors; only the one valid free is counted.
  EXPECT_NE(host_free(&on_stack), 0);
  EXPECT_NE(host_free(nullptr), 0);
  EXPECT_EQ(host_free(p), 0);
  EXPECT_NE(host_free(p), 0);  // twice
  EXPECT_EQ(host.errors().size(), 3u) << all_errors();
  EXPECT_TRUE(has_error("not a block the allocator handed out"));
  EXPECT_EQ(host.allocator_stats().frees, 1);
}

TEST_F(AllocatorTest, WritingPastABlockIsReported) {
  const zol::StepResult r = host.run_step([] {
    auto* p = static_cast<uint8_t*>(host_alloc(24));
    p[24] = 0;  // one byte past the end, inside the host's guard
    host_free(p);
  });
  // The step still returns normally; the overrun appears in the step result with the block's size,
  // and there is no leak since the block was freed.
  EXPECT_EQ(r.end, zol::StepEnd::returned);
  ASSERT_EQ(r.overruns.size(), 1u);
  EXPECT_NE(r.overruns[0].find("24 bytes"), std::string::npos) << r.overruns[0];
  EXPECT_TRUE(r.leaks.empty());
}

TEST_F(AllocatorTest, AnOverrunBlockLeftAtTheEndOfAStepIsReportedToo) {
  const zol::StepResult r = host.run_step([] {
    auto* p = static_cast<uint8_t*>(host_alloc(8));
    p[9] = 1;
  });
  // The unfreed block counts as one leak and its overrun is still reported; once the step has
  // ended no block is live.
  EXPECT_EQ(r.overruns.size(), 1u);
  EXPECT_EQ(r.leaks.size(), 1u);
  EXPECT_EQ(host.live_blocks(), 0);
}

}  // namespace
}  // namespace zol_test
