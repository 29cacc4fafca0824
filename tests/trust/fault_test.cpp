// Faults injected through the stand-in host: an allocator that refuses, a
// read that fails, host_abort from an unlisted variance code, and arithmetic
// that overflows in the middle of a pass. Each request must end cleanly (the
// right result and messages, or an ended step with a clear error), leave no
// block, view or floating-point state behind, and leave the host giving the
// same answer as before to its next request.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/host.h"
#include "moxdrel/messages.h"
#include "trust_support.h"

namespace moxdrel_trust {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using moxdrel::kResultNoResult;
using moxdrel::kResultOk;

const std::vector<std::string> kColumns = {"x", "y", "z", "f", "w"};

// Observation i of the sample: three variables of small binary fractions,
// so that every sum is exact, a frequency of 1 to 3 and a weight of 0.5 to
// 1.25.
void sample_row(uint64_t i, double* row) {
  row[0] = static_cast<double>(i % 17) * 0.5 + static_cast<double>(i % 5) * 0.125;
  row[1] = static_cast<double>((i * 7) % 23) - 11.0;
  row[2] = row[0] * 2.0 - row[1] * 0.25 + static_cast<double>(i % 3);
  row[3] = 1.0 + static_cast<double>(i % 3);
  row[4] = 0.5 + static_cast<double>(i % 4) * 0.25;
}

zol::CsscpRequest sample_request() {
  zol::CsscpRequest r;
  r.variables = {"x", "y", "z"};
  r.freq = "f";
  r.weight = "w";
  return r;
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference_ = run(sample(300), sample_request());
    ASSERT_EQ(reference_.result, kResultOk);
    reference_text_ = outcome_text(reference_, host.errors());
  }

  // The sample's first `count` observations; `poison` may change a row.
  moxdrel::DataSet* sample(uint64_t count, const zol::DataSetOptions& options = {},
                           std::function<void(uint64_t, double*)> poison = {}) {
    return host.add_generated(
        "WORK", "SAMPLE", kColumns, count,
        [poison](uint64_t i, double* row) {
          sample_row(i, row);
          if (poison) poison(i, row);
        },
        options);
  }

  // One request, with every way the host can be left unfit checked; its
  // allocator requests are left in sizes_.
  zol::CsscpOutcome run(moxdrel::DataSet* ds, const zol::CsscpRequest& request) {
    host.clear_logs();
    const std::size_t before_sizes = host.allocator_stats().requested_sizes.size();
    const FpuState before = fpu_state();
    zol::CsscpOutcome out = host.run_csscp(module, ds, request);
    EXPECT_THAT(host_problems(host, out, before), IsEmpty());
    const std::vector<uint32_t>& all = host.allocator_stats().requested_sizes;
    sizes_.assign(all.begin() + static_cast<std::ptrdiff_t>(before_sizes), all.end());
    return out;
  }

  // The host, back at its defaults, answers the sample request as it did
  // before any fault, bit for bit.
  void expect_ready() {
    host.set_allocator_policy(zol::AllocatorPolicy{});
    host.set_block_rows(zol::kDefaultBlockRows);
    const zol::CsscpOutcome again = run(sample(300), sample_request());
    EXPECT_EQ(outcome_text(again, host.errors()), reference_text_);
  }

  zol::Host host;
  zol::Module module{host, MOXDREL_MODULE_PATH};
  zol::CsscpOutcome reference_;
  std::string reference_text_;
  std::vector<uint32_t> sizes_;
};

// Every statistic within `tol` of the reference, relative to its scale; the
// counts and sums of weights, being exact, equal it.
void expect_close(const zol::CsscpOutcome& out, const zol::CsscpOutcome& ref,
                  double tol) {
  ASSERT_EQ(out.result, kResultOk);
  EXPECT_EQ(out.nobs, ref.nobs);
  EXPECT_EQ(out.sumwt, ref.sumwt);
  EXPECT_EQ(out.divisor, ref.divisor);
  auto close = [tol](const std::vector<double>& a, const std::vector<double>& b,
                     const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i], b[i], tol * (std::fabs(b[i]) + 1)) << what << "[" << i << "]";
    }
  };
  close(out.means, ref.means, "means");
  close(out.stddevs, ref.stddevs, "stddevs");
  close(out.csscp, ref.csscp, "corr");
}

std::vector<std::string> numbers(const std::vector<zol::MessageRecord>& messages) {
  std::vector<std::string> out;
  for (const zol::MessageRecord& m : messages) {
    std::string s = std::to_string(m.number);
    for (int32_t c : m.counts) s += " " + std::to_string(c);
    out.push_back(s);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The allocator refuses.

struct AllocatorCase {
  const char* name;
  zol::AllocatorPolicy policy;
  int32_t hint;
  std::vector<uint32_t> tried_rows;   // the block lengths asked for, in order
  uint32_t granted_rows;              // 0: the observation-at-a-time pass
};

// Rows of 5 columns (x, y, z, f, w) are 40 bytes each.
constexpr uint32_t kRowBytes = 40;

std::vector<uint32_t> halvings(uint32_t from, uint32_t to) {
  std::vector<uint32_t> out;
  for (uint32_t r = from; r >= to && r >= 2; r /= 2) out.push_back(r);
  return out;
}

zol::AllocatorPolicy policy(bool refuse_all, int32_t refuse_first,
                            bool odd_only, uint64_t budget = UINT64_MAX) {
  zol::AllocatorPolicy p;
  p.refuse_all = refuse_all;
  p.refuse_first = refuse_first;
  p.odd_sizes_only = odd_only;
  p.budget_bytes = budget;
  return p;
}

std::vector<AllocatorCase> allocator_cases() {
  return {
      // Refusing everything: all twelve halvings from 4096, then one at a time.
      {"refuses_everything", policy(true, 0, false), 4096, halvings(4096, 2), 0},
      // Refusing the first k requests.
      {"refuses_the_first", policy(false, 1, false), 4096, halvings(4096, 2048), 2048},
      {"refuses_the_first_5", policy(false, 5, false), 4096, halvings(4096, 128), 128},
      {"refuses_all_but_the_last", policy(false, 11, false), 4096, halvings(4096, 2), 2},
      {"refuses_the_first_12", policy(false, 12, false), 4096, halvings(4096, 2), 0},
      {"refuses_more_than_are_asked", policy(false, 1000, false), -500,
       halvings(500, 2), 0},
      // Every block size is a multiple of 8, so only-odd refuses them all.
      {"grants_only_odd_sizes", policy(false, 0, true), 4096, halvings(4096, 2), 0},
      // A budget: the first block that fits, or none.
      {"budget_for_300_rows", policy(false, 0, false, 300 * kRowBytes), 4096,
       halvings(4096, 256), 256},
      {"budget_below_two_rows", policy(false, 0, false, 2 * kRowBytes - 1), 4096,
       halvings(4096, 2), 0},
      {"budget_and_refusals", policy(false, 6, false, 300 * kRowBytes), 4096,
       halvings(4096, 64), 64},
      // Hints other than 4096: used by magnitude, halved rounding down, and
      // nothing asked below 2 rows.
      {"hint_1000_refused", policy(true, 0, false), 1000,
       {1000, 500, 250, 125, 62, 31, 15, 7, 3}, 0},
      {"hint_4_refused", policy(true, 0, false), 4, {4, 2}, 0},
      {"negative_hint_granted", policy(false, 0, false), -500, {500}, 500},
      {"hint_1_asks_nothing", policy(false, 0, false), 1, {}, 0},
      {"hint_0_asks_nothing", policy(false, 0, false), 0, {}, 0},
      // 2^31 rows of 40 bytes do not fit 32 bits: the first request is the
      // largest halving that does, 2^26 rows.
      {"most_negative_hint", policy(true, 0, false), INT32_MIN,
       halvings(uint32_t(1) << 26, 2), 0},
  };
}

void PrintTo(const AllocatorCase& c, std::ostream* os) { *os << c.name; }

class AllocatorFaultTest : public FaultTest,
                           public ::testing::WithParamInterface<AllocatorCase> {};

TEST_P(AllocatorFaultTest, HalvesToWhatItIsGrantedAndAgreesWithTheFullBlock) {
  const AllocatorCase& c = GetParam();
  host.set_block_rows(c.hint);
  host.set_allocator_policy(c.policy);
  const zol::CsscpOutcome out = run(sample(300), sample_request());

  std::vector<uint32_t> want;
  for (uint32_t rows : c.tried_rows) want.push_back(rows * kRowBytes);
  EXPECT_THAT(sizes_, ElementsAreArray(want));
  EXPECT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
  EXPECT_EQ(out.pass, c.granted_rows != 0 ? zol::Pass::blocked : zol::Pass::single);
  EXPECT_EQ(out.block_rows, static_cast<int32_t>(c.granted_rows));
  EXPECT_THAT(host.errors(), IsEmpty());
  EXPECT_EQ(numbers(out.messages), numbers(reference_.messages));
  expect_close(out, reference_, 1e-12);
  expect_ready();
}

INSTANTIATE_TEST_SUITE_P(All, AllocatorFaultTest, ::testing::ValuesIn(allocator_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A request for almost 4 GiB: the host cannot add its guard bytes to it or
// hold it in a 32-bit process, so it refuses, and the module halves on.
TEST_F(FaultTest, ABlockOfAlmostFourGigabytesIsRefusedSafely) {
  host.set_block_rows(0x1FFFFFFF);
  zol::CsscpRequest r;
  r.variables = {"x"};
  const zol::CsscpOutcome out = run(sample(300), r);
  ASSERT_FALSE(sizes_.empty());
  EXPECT_EQ(sizes_[0], 0xFFFFFFF8u);
  EXPECT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
  EXPECT_EQ(out.result, kResultOk);
  host.set_block_rows(4096);
  const zol::CsscpOutcome plain = run(sample(300), r);
  expect_close(out, plain, 1e-12);
  expect_ready();
}

// ---------------------------------------------------------------------------
// A read fails at observation k.

struct ReadFailureCase {
  zol::ReadMode mode;
  zol::ReadFailure on_failure;
  int32_t hint;       // 64: blocks of 64 observations; 1: one at a time
  int64_t fail_at;    // 0-based observation whose read fails
  // When the data end at the failed read: the result and the messages
  // (numbers and counts), as for a data set of fail_at observations.
  int32_t result;
  std::vector<std::string> messages;
};

std::string read_failure_name(const ::testing::TestParamInfo<ReadFailureCase>& info) {
  const ReadFailureCase& c = info.param;
  const char* mode = c.mode == zol::ReadMode::direct   ? "direct"
                     : c.mode == zol::ReadMode::notify ? "notify"
                                                       : "next";
  return std::string(mode) +
         (c.on_failure == zol::ReadFailure::end_data ? "_ends_data" : "_ends_step") +
         (c.hint == 1 ? "_single" : "_blocked") + "_at_" + std::to_string(c.fail_at);
}

std::vector<ReadFailureCase> read_failure_cases() {
  std::vector<ReadFailureCase> out;
  for (zol::ReadMode mode :
       {zol::ReadMode::direct, zol::ReadMode::notify, zol::ReadMode::next}) {
    for (zol::ReadFailure on_failure :
         {zol::ReadFailure::end_data, zol::ReadFailure::end_step}) {
      for (int32_t hint : {64, 1}) {
        out.push_back({mode, on_failure, hint, 0, 108, {"5"}});  // the first read
        out.push_back({mode, on_failure, hint, 1, 108, {"7 2"}});  // one is too few
        out.push_back({mode, on_failure, hint, 100, 0, {}});  // the middle of a block
        out.push_back({mode, on_failure, hint, 128, 0, {}});  // after two full blocks
        out.push_back({mode, on_failure, hint, 299, 0, {}});  // the last
      }
    }
  }
  return out;
}

void PrintTo(const ReadFailureCase& c, std::ostream* os) {
  *os << read_failure_name(::testing::TestParamInfo<ReadFailureCase>(c, 0));
}

constexpr int32_t kFailStatus = 23;

class ReadFailureTest : public FaultTest,
                        public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailureTest, EndsTheDataOrTheStepAndNothingElse) {
  const ReadFailureCase& c = GetParam();
  host.set_block_rows(c.hint);
  zol::DataSetOptions options;
  options.read_mode = c.mode;
  options.fail_at = c.fail_at;
  options.fail_status = kFailStatus;
  options.on_failure = c.on_failure;
  moxdrel::DataSet* ds = sample(300, options);
  const zol::CsscpOutcome out = run(ds, sample_request());

  const std::string failure = "read error: status " + std::to_string(kFailStatus) +
                              " reading observation " +
                              std::to_string(c.fail_at + 1) + " of WORK.SAMPLE";
  EXPECT_EQ(host.read_count(ds), static_cast<uint64_t>(c.fail_at));
  if (c.mode != zol::ReadMode::next) {
    EXPECT_EQ(ds->last_status, kFailStatus);
  }

  if (c.on_failure == zol::ReadFailure::end_step) {
    EXPECT_EQ(out.step.end, zol::StepEnd::read_error);
    EXPECT_EQ(out.step.error, failure);
    EXPECT_THAT(host.errors(), ElementsAre(failure));
    EXPECT_FALSE(out.result.has_value());
    // The host released the view, and the block of the blocked pass.
    EXPECT_THAT(out.step.released, SizeIs(c.hint == 1 ? 1 : 2));
  } else {
    EXPECT_EQ(out.step.end, zol::StepEnd::returned) << out.step.error;
    EXPECT_THAT(host.errors(), ElementsAre(failure + "; the data end there"));
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(numbers(out.messages), c.messages);
    // The same as a data set that ends where the read failed.
    const std::string with_failure = outcome_text(out, {});
    zol::DataSetOptions plain;
    plain.read_mode = c.mode;
    const zol::CsscpOutcome shorter =
        run(sample(static_cast<uint64_t>(c.fail_at), plain), sample_request());
    EXPECT_EQ(with_failure, outcome_text(shorter, {}));
  }
  expect_ready();
}

INSTANTIATE_TEST_SUITE_P(All, ReadFailureTest, ::testing::ValuesIn(read_failure_cases()),
                         read_failure_name);

// ---------------------------------------------------------------------------
// host_abort from a variance code the module does not list.

struct AbortCase {
  const char* name;
  std::string vardef;
  int32_t hint;
  uint64_t count;
  zol::StepEnd end;
  std::vector<std::string> printed;
  std::vector<std::string> messages;   // numbers and counts
};

std::vector<AbortCase> abort_cases() {
  return {
      // After 63 blocks of 16 observations (the last one partly filled).
      {"after_many_blocks", "XZ", 16, 1000, zol::StepEnd::aborted,
       {"ERROR: impossible vardef, was       XZ."}, {}},
      {"after_reading_one_at_a_time", "XZ", 1, 1000, zol::StepEnd::aborted,
       {"ERROR: impossible vardef, was       XZ."}, {}},
      // Three observations in a block of 4096.
      {"in_the_first_block", "XZ", 4096, 3, zol::StepEnd::aborted,
       {"ERROR: impossible vardef, was       XZ."}, {}},
      // Longer than the width: printed whole.
      {"long_code", "WRONG CODE", 16, 1000, zol::StepEnd::aborted,
       {"ERROR: impossible vardef, was WRONG CODE."}, {}},
      // Lower case is not listed.
      {"lower_case", "df", 16, 1000, zol::StepEnd::aborted,
       {"ERROR: impossible vardef, was       df."}, {}},
      // A request refused before the divisor never reads the code.
      {"no_observations", "XZ", 16, 0, zol::StepEnd::returned, {}, {"5"}},
  };
}

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class AbortTest : public FaultTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortTest, PrintsTheCodeEndsTheStepAndReleasesTheView) {
  const AbortCase& c = GetParam();
  host.set_block_rows(c.hint);
  zol::CsscpRequest r = sample_request();
  r.vardef = c.vardef;
  moxdrel::DataSet* ds = sample(c.count);
  const zol::CsscpOutcome out = run(ds, r);

  EXPECT_EQ(out.step.end, c.end) << out.step.error;
  EXPECT_EQ(out.printed, c.printed);
  EXPECT_EQ(numbers(out.messages), c.messages);
  EXPECT_EQ(host.read_count(ds), c.count);
  if (c.end == zol::StepEnd::aborted) {
    EXPECT_EQ(out.step.error, "host_abort(9999, -1) ended the step");
    EXPECT_EQ(host.call_count("host_abort"), 1);
    // The block went back before the divisor was chosen; the view was still
    // open and the host closed it.
    EXPECT_THAT(out.step.released, ElementsAre(HasSubstr("was not closed")));
    EXPECT_EQ(host.allocator_stats().frees, host.allocator_stats().grants);
  } else {
    EXPECT_EQ(out.result, kResultNoResult);
  }
  expect_ready();
}

INSTANTIATE_TEST_SUITE_P(All, AbortTest, ::testing::ValuesIn(abort_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Arithmetic that overflows under the module's control word.

struct FpCase {
  const char* name;
  int32_t hint;
  bool weighted;                 // frequency and weight in the request
  int poisoned_column;           // 0 x, 3 f and 4 w together
  zol::StepEnd end;
  std::vector<std::string> messages;
};

constexpr uint64_t kFpCount = 6000;
constexpr uint64_t kPoisoned = 5000;

std::vector<FpCase> fp_cases() {
  return {
      // Frequency 1e300 times weight 1e300 leaves the double range when the
      // pass totals the weights read: the step ends mid-pass.
      {"weight_product_in_a_block", 16, true, 3, zol::StepEnd::fp_exception, {}},
      // x = 1e300 against a centre near 0: its square overflows where the
      // block's crossproducts are stored, or in the host's rank-one update.
      {"crossproduct_in_a_block", 16, false, 0, zol::StepEnd::fp_exception, {}},
      {"crossproduct_one_at_a_time", 1, false, 0, zol::StepEnd::fp_exception, {}},
      // One at a time, the same weight product is caught before it is formed.
      {"weight_product_one_at_a_time", 1, true, 3, zol::StepEnd::returned, {"30"}},
  };
}

void PrintTo(const FpCase& c, std::ostream* os) { *os << c.name; }

class FpExceptionTest : public FaultTest, public ::testing::WithParamInterface<FpCase> {};

TEST_P(FpExceptionTest, EndsTheStepMidPassAndRestoresTheFloatingPointState) {
  const FpCase& c = GetParam();
  host.set_block_rows(c.hint);
  zol::CsscpRequest r = sample_request();
  if (!c.weighted) {
    r.freq.clear();
    r.weight.clear();
  }
  const int column = c.poisoned_column;
  moxdrel::DataSet* ds = sample(kFpCount, {}, [column](uint64_t i, double* row) {
    if (i != kPoisoned) return;
    row[column] = 1e300;
    if (column == 3) row[4] = 1e300;
  });
  const FpuState before = fpu_state();
  const zol::CsscpOutcome out = run(ds, r);

  EXPECT_EQ(out.step.end, c.end) << out.step.error;
  EXPECT_EQ(numbers(out.messages), c.messages);
  if (out.step.fp_deferred) {
    // A machine that does not deliver x87 exceptions: the pass ran to the
    // end of the data and the host found the overflow afterwards.
    EXPECT_FALSE(zol::x87_exceptions_trap());
    EXPECT_EQ(host.read_count(ds), kFpCount);
  } else {
    // Ended within the pass, not at the end of the data.
    EXPECT_LT(host.read_count(ds), kFpCount);
    EXPECT_GT(host.read_count(ds), kPoisoned);
  }
  if (c.end == zol::StepEnd::fp_exception) {
    EXPECT_EQ(out.step.error, "floating-point exception in the step: overflow");
    if (!out.step.fp_deferred) {
      EXPECT_THAT(out.step.released, SizeIs(c.hint == 1 ? 1 : 2));
    }
  } else {
    EXPECT_EQ(out.result, kResultNoResult);
    ASSERT_THAT(out.messages, SizeIs(1));
    EXPECT_THAT(out.messages[0].values, ElementsAre(1e300, 1e300));
  }
  EXPECT_EQ(fpu_state().control, before.control);
  EXPECT_EQ(fpu_state().mxcsr, before.mxcsr);
  expect_ready();
}

INSTANTIATE_TEST_SUITE_P(All, FpExceptionTest, ::testing::ValuesIn(fp_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moxdrel_trust
