// The step runner: host_abort and arithmetic exceptions end a step, the step's
// memory and views are released, the host's control word comes back and the
// host stays usable.
#include <cfloat>

#include <csignal>

#include "tests/host/host_test_util.h"

namespace zol_test {
namespace {

// Each raiser loads the module's control word and makes the processor raise
// one exception; the trailing wait instruction makes it be taken at once.
void raise_overflow() {
  const uint16_t cw = kModuleControl;
  const long double big = 1e4000L;
  double out;
  __asm__ __volatile__("fldcw %1\n\tfldt %2\n\tfstpl %0\n\tfwait"
                       : "=m"(out)
                       : "m"(cw), "m"(big));
}

void raise_zero_divide() {
  const uint16_t cw = kModuleControl;
  const double zero = 0.0;
  double out;
  __asm__ __volatile__("fldcw %1\n\tfld1\n\tfdivl %2\n\tfstpl %0\n\tfwait"
                       : "=m"(out)
                       : "m"(cw), "m"(zero));
}

void raise_invalid() {
  const uint16_t cw = kModuleControl;
  const double zero = 0.0;
  double out;
  __asm__ __volatile__("fldcw %1\n\tfldz\n\tfdivl %2\n\tfstpl %0\n\tfwait"
                       : "=m"(out)
                       : "m"(cw), "m"(zero));
}

void raise_integer_divide() {
  volatile int32_t zero = 0;
  int32_t divisor = zero;
  int32_t quotient;
  __asm__ __volatile__("movl $1, %%eax\n\tcltd\n\tidivl %1"
                       : "=&a"(quotient)
                       : "r"(divisor)
                       : "edx");
  (void)quotient;
}

// The host's own vector service overflowing under the module's control word.
void raise_in_vsum() {
  static const double x[2] = {DBL_MAX, DBL_MAX};
  const uint16_t cw = kModuleControl;
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
  volatile double sum = host_vsum(x, 2);
  (void)sum;
}

void call_abort() { host_abort(9999, -1); }

#if !defined(_WIN32)
// Crashes of code the step runs (here the host's own, as when it serves the
// module with a wild pointer): each ends the step, named.
void crash_segv() {
  // Address 16, in the unmapped first page: not a null pointer, which the
  // sanitizer build would report before the fault.
  volatile int* volatile nowhere =
      reinterpret_cast<volatile int*>(uintptr_t(16));
  *nowhere = 1;
}
void crash_bus() { raise(SIGBUS); }
void crash_ill() { __builtin_trap(); }
// Runs off the end of the stack: the handler runs on a stack of its own.
// (The depth is never reached.)
int recurse(int depth) {
  volatile char frame[64 * 1024];
  frame[0] = char(depth);
  if (depth > (1 << 30)) return frame[0];
  return recurse(depth + 1) + frame[0];
}
void crash_stack() { recurse(0); }
#endif

struct EndCase {
  const char* label;
  void (*raise)();
  zol::StepEnd end;
  const char* error_part;
  bool x87 = false;  // raised by the x87 unit: needs a machine that traps
  bool overflow = false;  // StepResult::overflow
};

class StepEndTest : public HostTest,
                    public ::testing::WithParamInterface<EndCase> {
 protected:
  void SetUp() override {
    ds_ = host.add_dataset("WORK", "A", {"x"}, {1.0, 2.0});
  }
  DataSet* ds_ = nullptr;
};

TEST_P(StepEndTest, EndsTheStepReleasesItsHoldingsAndLeavesTheHostUsable) {
  const EndCase& c = GetParam();
  if (c.x87 && !zol::x87_exceptions_trap()) {
    GTEST_SKIP() << "this machine does not deliver x87 exceptions when they "
                    "are raised (an emulated processor?); see "
                    "PendingExceptionEndsTheStepWhenItIsOver";
  }
  const uint16_t host_cw = control_word();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DataSet* ds = ds_;
    const zol::StepResult r = host.run_step([ds, &c] {
      void* block = host_alloc(64);
      ASSERT_NE(block, nullptr);
      ObservationView* view = nullptr;
      host_view_open(ds, 1, &view);
      c.raise();
      ADD_FAILURE() << "the step went on after " << c.label;
    });
    EXPECT_EQ(r.end, c.end) << zol::to_string(r.end) << ": " << r.error;
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    EXPECT_EQ(r.overflow, c.overflow);
    // What the step held is released, and not counted as a leak.
    EXPECT_TRUE(r.leaks.empty());
    EXPECT_EQ(r.released.size(), 2u);
    EXPECT_EQ(host.live_blocks(), 0);
    EXPECT_EQ(host.open_views(), 0);
    EXPECT_EQ(host.allocator_stats().bytes_held, 0u);
    // The host's control word is back and no exception flag is left.
    EXPECT_EQ(control_word(), host_cw);
    EXPECT_EQ(status_word() & 0xBF, 0) << std::hex << status_word();
    EXPECT_FALSE(host.in_step());

    // An ordinary step runs afterwards.
    int32_t rows = 0;
    const zol::StepResult after =
        host.run_step([&rows] { rows = host_block_rows(); });
    EXPECT_EQ(after.end, zol::StepEnd::returned) << after.error;
    EXPECT_EQ(rows, zol::kDefaultBlockRows);
    // Floating point works as before.
    volatile double a = 1.0, b = 3.0;
    EXPECT_EQ(bits(a / b), 0x3FD5555555555555ull);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, StepEndTest,
    ::testing::Values(
        EndCase{"abort", &call_abort, zol::StepEnd::aborted,
                "host_abort(9999, -1)"},
        EndCase{"overflow", &raise_overflow, zol::StepEnd::fp_exception,
                "overflow", /*x87=*/true, /*overflow=*/true},
        EndCase{"zero_divide", &raise_zero_divide, zol::StepEnd::fp_exception,
                "division by zero", true},
        EndCase{"invalid", &raise_invalid, zol::StepEnd::fp_exception,
                "invalid operation", true},
        EndCase{"integer_divide", &raise_integer_divide,
                zol::StepEnd::fp_exception, "integer division by zero"},
        EndCase{"vsum_overflow", &raise_in_vsum, zol::StepEnd::fp_exception,
                "overflow", /*x87=*/true, /*overflow=*/true}
#if !defined(_WIN32)
        ,
        EndCase{"segv", &crash_segv, zol::StepEnd::crashed,
                "the module crashed (signal 11) in the step: SIGSEGV, an "
                "invalid memory access at 0x00000010, in the host's code"},
        EndCase{"bus", &crash_bus, zol::StepEnd::crashed,
                "the module crashed (signal 7) in the step: SIGBUS"},
        EndCase{"ill", &crash_ill, zol::StepEnd::crashed,
                "the module crashed (signal 4) in the step: SIGILL, an "
                "illegal instruction"},
        EndCase{"stack_overflow", &crash_stack, zol::StepEnd::crashed,
                "the module crashed (signal 11) in the step: SIGSEGV"}
#endif
        ),
    [](const ::testing::TestParamInfo<EndCase>& info) {
      return std::string(info.param.label);
    });

using StepTest = HostTest;

// A step that leaves an unmasked exception pending (what a machine that
// never delivers x87 exceptions leaves behind) is ended on it once it is
// over, and the host's floating-point state comes back clean.
TEST_F(StepTest, PendingExceptionEndsTheStepWhenItIsOver) {
  // The step below leaves the flags with the error summary bit through
  // fldenv under a masking control word. A processor recomputes that bit
  // from the flags and the mask when it loads the environment, so only a
  // machine that never delivers the exceptions keeps it; elsewhere the
  // pending state cannot be made and the deferred path cannot be reached.
  if (zol::x87_exceptions_trap()) {
    GTEST_SKIP() << "this processor delivers x87 exceptions and recomputes "
                    "the error summary bit on fldenv";
  }
  struct Case {
    uint16_t status;  // exception flags with the error summary bit
    const char* error;
    bool overflow;
  };
  const Case cases[] = {
      {0x80 | 0x08 | 0x20, "overflow", true},
      {0x80 | 0x04, "division by zero", false},
      {0x80 | 0x01, "invalid operation", false},
      {0x80 | 0x01 | 0x08, "overflow", true},  // an infinity's later invalid use
  };
  const uint16_t host_cw = control_word();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const uint16_t status = c.status;
    const zol::StepResult r = host.run_step([status] {
      // A 28-byte protected-mode environment: control word (all masked, so
      // nothing is taken when it loads), status word, then an empty
      // register stack; the rest stays zero.
      uint32_t env[7] = {0x037F, status, 0xFFFF, 0, 0, 0, 0};
      __asm__ __volatile__("fldenv %0" : : "m"(env));
    });
    EXPECT_EQ(r.end, zol::StepEnd::fp_exception) << r.error;
    EXPECT_TRUE(r.fp_deferred);
    EXPECT_EQ(r.error, std::string("floating-point exception in the step: ") +
                           c.error);
    EXPECT_EQ(r.overflow, c.overflow);
    EXPECT_EQ(control_word(), host_cw);
    EXPECT_EQ(status_word() & 0xBF, 0) << std::hex << status_word();
  }
  const zol::StepResult clean = host.run_step([] {});
  EXPECT_EQ(clean.end, zol::StepEnd::returned);
  EXPECT_FALSE(clean.fp_deferred);
}

// A store that overflows under the module's control word is stopped before
// its pop: the value stays on the register stack while the exception waits
// for the next x87 instruction. When the host ends the step first (here
// host_abort, as a read error does), the step is still reported as that
// exception and the host gets an empty register stack back.
TEST_F(StepTest, AStepEndedWithAnExceptionPendingLeavesNoRegisterBehind) {
  const zol::StepResult r = host.run_step([] {
    const uint16_t cw = kModuleControl;
    const long double big = 1e4000L;
    double out;
    __asm__ __volatile__("fldcw %1\n\tfldt %2\n\tfstpl %0"
                         : "=m"(out)
                         : "m"(cw), "m"(big));
    host_abort(9999, -1);
  });
  EXPECT_NE(r.end, zol::StepEnd::returned);
  if (zol::x87_exceptions_trap()) {
    EXPECT_EQ(r.end, zol::StepEnd::fp_exception) << r.error;
  }
  EXPECT_EQ(moxdrel_test_common::fpu_state().tags, 0xFFFF);
  EXPECT_EQ(status_word() & 0xBF, 0) << std::hex << status_word();
  const zol::StepResult clean = host.run_step([] {});
  EXPECT_EQ(clean.end, zol::StepEnd::returned);
}

TEST_F(StepTest, AReturningStepReportsWhatItLeftBehindAsLeaks) {
  DataSet* ds = host.add_dataset("WORK", "A", {"x"}, {1.0});
  const zol::StepResult r = host.run_step([ds] {
    void* kept = host_alloc(40);
    void* freed = host_alloc(8);
    host_free(freed);
    (void)kept;
    ObservationView* open = nullptr;
    ObservationView* closed = nullptr;
    host_view_open(ds, 1, &open);
    host_view_open(ds, 1, &closed);
    host_view_close(closed);
  });
  EXPECT_EQ(r.end, zol::StepEnd::returned);
  EXPECT_TRUE(r.error.empty());
  ASSERT_EQ(r.leaks.size(), 2u);
  EXPECT_NE(r.leaks[0].find("40 bytes"), std::string::npos) << r.leaks[0];
  EXPECT_NE(r.leaks[1].find("view"), std::string::npos) << r.leaks[1];
  EXPECT_NE(r.leaks[1].find("WORK.A"), std::string::npos) << r.leaks[1];
  EXPECT_TRUE(r.released.empty());
  EXPECT_EQ(host.live_blocks(), 0);
  EXPECT_EQ(host.open_views(), 0);
}

TEST_F(StepTest, MemoryHeldBeforeTheStepIsNotTheStepsToRelease) {
  void* before = host_alloc(16);
  ASSERT_NE(before, nullptr);
  const zol::StepResult r = host.run_step([] { host_abort(9999, -1); });
  EXPECT_EQ(r.end, zol::StepEnd::aborted);
  EXPECT_TRUE(r.released.empty());
  EXPECT_EQ(host.live_blocks(), 1);
  EXPECT_EQ(host_free(before), 0);
}

TEST_F(StepTest, AbortOutsideAStepIsReportedAndReturns) {
  EXPECT_NE(host_abort(9999, -1), 0);
  EXPECT_TRUE(has_error("host_abort(9999, -1)")) << all_errors();
}

TEST_F(StepTest, AnExceptionFromTheBodyPassesThroughAndEndsTheStep) {
  const uint16_t host_cw = control_word();
  EXPECT_THROW(host.run_step([] {
    set_control_word(kModuleControl);
    throw std::runtime_error("body");
  }),
               std::runtime_error);
  EXPECT_FALSE(host.in_step());
  EXPECT_EQ(control_word(), host_cw);
  EXPECT_EQ(host.run_step([] {}).end, zol::StepEnd::returned);
}

TEST_F(StepTest, StepsDoNotNest) {
  bool threw = false;
  const zol::StepResult r = host.run_step([&] {
    try {
      host.run_step([] {});
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  EXPECT_TRUE(threw);
  EXPECT_EQ(r.end, zol::StepEnd::returned);
}

}  // namespace
}  // namespace zol_test
