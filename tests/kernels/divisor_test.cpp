// Tests of variance_divisor: the divisor for each code, the near-one test of
// 'D' made in extended precision, the empty code, and the rejection of an
// unknown code through a stand-in host that records what it is asked to do.
#include "kernels/divisor.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "module/host_calls.h"

namespace moxdrel_test {
namespace {

struct DivisorCase {
  const char* name;
  std::string code;  // may hold bytes after its terminator
  double nobs;
  double adjust;
  double sumwt;
  long double want;
};

// Failure messages name the case.
void PrintTo(const DivisorCase& c, std::ostream* os) { *os << c.name; }

const double kOnePlus1e13 = 1.0 + 1e-13;

std::vector<DivisorCase> divisor_cases() {
  return {
      // nobs 10, sumwt 7.5, corrected (adjust 1) and uncorrected.
      {"f_corrected", "xF", 10, 1, 7.5, 9},
      {"one_character_corrected", "x", 10, 1, 7.5, 10},
      {"blank_corrected", "x ", 10, 1, 7.5, 10},
      {"e_corrected", "xE", 10, 1, 7.5, 7.5},
      {"g_corrected", "xG", 10, 1, 7.5, 7.5},
      {"d_corrected", "xD", 10, 1, 7.5, 6.5},
      {"f_uncorrected", "xF", 10, 0, 7.5, 10},
      {"one_character_uncorrected", "x", 10, 0, 7.5, 10},
      {"blank_uncorrected", "x ", 10, 0, 7.5, 10},
      {"e_uncorrected", "xE", 10, 0, 7.5, 7.5},
      {"g_uncorrected", "xG", 10, 0, 7.5, 7.5},
      {"d_uncorrected", "xD", 10, 0, 7.5, 7.5},
      // Only the second character counts.
      {"first_character_f", "FF", 10, 1, 7.5, 9},
      {"first_character_blank", " F", 10, 1, 7.5, 9},
      {"first_character_d", "DE", 10, 1, 7.5, 7.5},
      {"longer_code", "xFyz", 10, 1, 7.5, 9},
      // An empty code reads as a one-character code; the byte after its
      // terminator is never looked at.
      {"empty", "", 10, 1, 7.5, 10},
      {"empty_then_f", std::string("\0F", 2), 10, 1, 7.5, 10},
      // Below zero becomes zero.
      {"f_no_observations", "xF", 0, 1, 7.5, 0},
      {"d_weights_below_one", "xD", 10, 1, 0.5, 0},
      {"d_uncorrected_zero", "xD", 10, 0, 0, 0},
      {"d_uncorrected_negative", "xD", 10, 0, -1, 0},
      {"d_uncorrected_tiny", "xD", 10, 0, 1e-300, 1e-300},
      // 'D' near one, adjust 1: 1 + d * 0.0001 is formed and compared in
      // extended precision, so only a few units in the last place count as
      // one; in double arithmetic 1 + 1e-13 would also give 0.
      {"d_exactly_one", "xD", 10, 1, 1, 0},
      {"d_two_ulps_above_one", "xD", 10, 1, 1 + 2 * 0x1p-52, 0},
      {"d_three_ulps_above_one", "xD", 10, 1, 1 + 3 * 0x1p-52, 3 * 0x1p-52L},
      {"d_1e13_above_one", "xD", 10, 1, kOnePlus1e13, kOnePlus1e13 - 1.0},
      // The result is extended: 2^53 + 1 has no double.
      {"f_result_extended", "xF", 0x1p53 + 2, 1, 0, 0x1p53L + 1},
  };
}

class Divisors : public X87Test,
                 public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(Divisors, FollowTheCode) {
  const DivisorCase& c = GetParam();
  const long double got =
      moxdrel::variance_divisor(c.code.c_str(), c.nobs, c.adjust, c.sumwt);
  EXPECT_EQ(got, c.want);
  EXPECT_FALSE(std::signbit(got)) << "never negative, not even -0";
}

INSTANTIATE_TEST_SUITE_P(All, Divisors, ::testing::ValuesIn(divisor_cases()),
                         [](const ::testing::TestParamInfo<DivisorCase>& info) {
                           return std::string(info.param.name);
                         });

// The stand-in host: vector 197 slot 6 prints, vector 30 slot 4 ends the
// step. Printing records the line; ending the step records its arguments and
// either jumps back to the test, as a host that ends the step would, or
// returns.
struct HostLog {
  int prints = 0;
  std::string format;
  const char* text = nullptr;
  int aborts = 0;
  int32_t abort_code = 0;
  int32_t abort_sub = 0;
  std::jmp_buf* end_step = nullptr;  // null: the abort service returns
};

HostLog* g_log = nullptr;

int32_t MOXDREL_CDECL fake_print(const char* format, const char* text) {
  ++g_log->prints;
  g_log->format = format;
  g_log->text = text;
  return 0;
}

int32_t MOXDREL_CDECL fake_abort(int32_t code, int32_t sub) {
  ++g_log->aborts;
  g_log->abort_code = code;
  g_log->abort_sub = sub;
  if (g_log->end_step != nullptr) std::longjmp(*g_log->end_step, 1);
  return 0;
}

struct FakeVector {
  void* slots[moxdrel::kSlotCount] = {};
};

class RejectedCode : public X87Test,
                     public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    print_vector_.slots[moxdrel::kSlotPrint] =
        reinterpret_cast<void*>(&fake_print);
    message_vector_.slots[moxdrel::kSlotAbort] =
        reinterpret_cast<void*>(&fake_abort);
    vectors_[moxdrel::kVectorPrint] =
        reinterpret_cast<moxdrel::ServiceVector*>(&print_vector_);
    vectors_[moxdrel::kVectorMessages] =
        reinterpret_cast<moxdrel::ServiceVector*>(&message_vector_);
    services_.vectors = vectors_;
    services_.used = used_;
    services_.tag = &tag_;
    saved_services_ = moxdrel::g_host_services;
    moxdrel::g_host_services = &services_;
    g_log = &log_;
  }

  void TearDown() override {
    moxdrel::g_host_services = saved_services_;
    g_log = nullptr;
  }

  HostLog log_;

 private:
  FakeVector print_vector_;
  FakeVector message_vector_;
  moxdrel::ServiceVector* vectors_[moxdrel::kVectorCount] = {};
  uint8_t used_[moxdrel::kVectorCount] = {};
  moxdrel::HostCallTag tag_ = {};
  moxdrel::HostServices services_ = {};
  moxdrel::HostServices* saved_services_ = nullptr;
};

// The code is printed once with the message's format, and the step is ended
// with 9999 and -1; the divisor is never formed.
TEST_P(RejectedCode, PrintsAndEndsTheStep) {
  const char* code = GetParam();
  std::jmp_buf end_step;
  log_.end_step = &end_step;
  volatile bool returned = false;
  if (setjmp(end_step) == 0) {
    moxdrel::variance_divisor(code, 10, 1, 7.5);
    returned = true;
  }
  EXPECT_FALSE(returned);
  EXPECT_EQ(log_.prints, 1);
  EXPECT_EQ(log_.format, "ERROR: impossible vardef, was %8s.");
  EXPECT_EQ(log_.text, code) << "the code itself is the text";
  EXPECT_EQ(log_.aborts, 1);
  EXPECT_EQ(log_.abort_code, 9999);
  EXPECT_EQ(log_.abort_sub, -1);
}

// Should the host come back from ending the step, the result is 0.
TEST_P(RejectedCode, GivesZeroIfTheHostReturns) {
  EXPECT_EQ(moxdrel::variance_divisor(GetParam(), 10, 1, 7.5), 0.0L);
  EXPECT_EQ(log_.prints, 1);
  EXPECT_EQ(log_.aborts, 1);
}

// Lower case is not upper case, and digits and other letters are unknown.
INSTANTIATE_TEST_SUITE_P(All, RejectedCode,
                         ::testing::Values("xQ", "xf", "xd", "x1", "FX"));

}  // namespace
}  // namespace moxdrel_test
