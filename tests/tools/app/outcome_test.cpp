/*
 * Checks the helpers that turn an input and a finished request into what the tool reports.
 * data_set_name derives a data-set name from the input path, and fill_report copies a
 * zol::CsscpOutcome into a Report, deciding which statistics survive. failure_status maps a caught
 * exception to an exit status and a message, and step_end_message words the host's ending of a
 * step. Each test feeds hand-built values and compares the results field by field.
 */
#include "app/outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>

#include "common/errors.h"
#include "moxdrel/messages.h"

namespace zolcorr {
namespace {

using ::testing::ElementsAre;

// The name is the path's last component without its final extension, upper-cased, with '_' for
// each character that is not a letter or digit. A leading '_' is added before a digit, and the
// name is cut to 32 characters: "A_VERY_LONG_FILE_NAME_THAT_GOES_" is exactly 32. Both '/' and '\'
// separate directories. "-" gives STDIN and a path with no file part gives DATA.
TEST(DataSetName, FromTheInputsFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"tests/data/example.csv", "EXAMPLE"},
      {"example", "EXAMPLE"},
      {"-", "STDIN"},
      {"C:\\data\\my-file.v2.csv", "MY_FILE_V2"},
      {"2020 survey.csv", "_2020_SURVEY"},
      {".hidden", "_HIDDEN"},
      {"dir/", "DATA"},
      {"a_very_long_file_name_that_goes_on_and_on.csv",
       "A_VERY_LONG_FILE_NAME_THAT_GOES_"},
      // Names arrive in UTF-8 on both systems (the Windows build converts
      // its UTF-16 command line): every byte past ASCII becomes '_'.
      {"daten/gr\xC3\xB6\xC3\x9F"
       "e_\xE6\x95\xB0.csv",
       "GR____E____"},
  };
  for (const auto& [input, name] : cases) {
    EXPECT_EQ(data_set_name(input), name) << input;
  }
}

// Builds a Report whose only set field is the request's variable list; the tests pass three names
// to match the three-variable outcome.
Report request_of(std::vector<std::string> variables) {
  Report r;
  r.request.variables = std::move(variables);
  return r;
}

// An outcome whose every value tells where it came from.
zol::CsscpOutcome successful_outcome() {
  zol::CsscpOutcome o;
  o.result = 0;
  o.pass = zol::Pass::blocked;
  o.block_rows = 512;
  o.nobs = 10;
  o.sumwt = 12.5;
  o.divisor = 9;
  o.divisor_written = true;
  o.means = {1, 2, 3};
  o.stddevs = {4, 5, 6};
  o.obs_values = {7, 8, 9};
  // Packed lower triangle: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2).
  o.csscp = {1.0, 0.10, 1.1, 0.20, 0.21, 1.2};
  o.stats = std::array<double, 6>{10, 10, 10, 10, 12.5, 12.5};
  o.printed = {"a line"};
  zol::MessageRecord m;
  m.number = moxdrel::kMsgMissingValues;
  m.counts = {1, 11};
  m.data_set = "CSV.X";
  m.text = "NOTE: one missing";
  o.messages = {m};
  return o;
}

TEST(FillReport, SuccessfulRequestGivesTheFullMatrix) {
  Report r = request_of({"a", "b", "c"});
  zol::CsscpOutcome outcome = successful_outcome();
  fill_report(r, outcome);
  ASSERT_TRUE(r.succeeded());
  EXPECT_EQ(r.ended, zol::StepEnd::returned);
  EXPECT_EQ(r.pass, zol::Pass::blocked);
  EXPECT_EQ(r.block_rows, 512);
  EXPECT_EQ(r.nobs, 10);
  EXPECT_EQ(r.sumwt, 12.5);
  EXPECT_EQ(r.divisor, 9.0);
  EXPECT_THAT(*r.means, ElementsAre(1, 2, 3));
  EXPECT_THAT(*r.stddevs, ElementsAre(4, 5, 6));
  // The module's obs_values reach the report as roots.
  EXPECT_THAT(*r.roots, ElementsAre(7, 8, 9));
  // Each packed element lands on both sides of the diagonal. The packed index of (i, j) with i ≥ j
  // is i(i+1)/2 + j, so (2, 0) and (0, 2) both read element 2·3/2 + 0 = 3, which is 0.20.
  const double full[3][3] = {{1.0, 0.10, 0.20},  //
                             {0.10, 1.1, 0.21},  //
                             {0.20, 0.21, 1.2}};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(r.correlation(i, j), full[i][j]) << i << ", " << j;
    }
  }
  ASSERT_TRUE(r.stats.has_value());
  EXPECT_EQ((*r.stats)[5], 12.5);
  EXPECT_THAT(r.printed, ElementsAre("a line"));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].number, moxdrel::kMsgMissingValues);
  EXPECT_THAT(r.messages[0].counts, ElementsAre(1, 11));
  EXPECT_EQ(r.messages[0].text, "NOTE: one missing");
}

// A non-zero result keeps nobs and the stats as the module left them, but drops means, deviations,
// roots and correlations. The divisor is dropped too when divisor_written is false.
TEST(FillReport, RefusedRequestKeepsCountsAndDropsStatistics) {
  zol::CsscpOutcome o = successful_outcome();
  o.result = 108;
  o.divisor_written = false;
  Report r = request_of({"a", "b", "c"});
  fill_report(r, o);
  EXPECT_EQ(r.result, 108);
  EXPECT_FALSE(r.divisor.has_value());
  EXPECT_FALSE(r.means || r.stddevs || r.roots || r.packed_corr);
  EXPECT_EQ(r.nobs, 10);
  EXPECT_TRUE(r.stats.has_value());  // as the module left them

  // Message 8: the divisor it wrote is kept.
  o.divisor = 0;
  o.divisor_written = true;
  o.stats.reset();
  // divisor_written decides whether the divisor is kept, not its value, so a written 0 survives.
  // The stats follow the outcome, so resetting them there clears the report's copy.
  fill_report(r, o);
  EXPECT_EQ(r.divisor, 0.0);
  EXPECT_FALSE(r.stats.has_value());
}

// A step the host ended has no result, and no statistics are kept. Its reason and its overflow
// flag are copied into the report.
TEST(FillReport, EndedStepHasNoResult) {
  zol::CsscpOutcome o = successful_outcome();
  o.result.reset();
  o.step.end = zol::StepEnd::aborted;
  o.step.error = "host_abort(9999, -1)";
  o.divisor_written = false;
  Report r = request_of({"a", "b", "c"});
  fill_report(r, o);
  EXPECT_FALSE(r.result.has_value());
  EXPECT_EQ(r.ended, zol::StepEnd::aborted);
  EXPECT_EQ(r.end_reason, "host_abort(9999, -1)");
  EXPECT_FALSE(r.end_overflow);
  EXPECT_FALSE(r.means || r.packed_corr || r.divisor);

  o.step.end = zol::StepEnd::fp_exception;
  o.step.overflow = true;
  // Filling the same Report again overwrites ended and end_overflow with the new outcome's values.
  fill_report(r, o);
  EXPECT_EQ(r.ended, zol::StepEnd::fp_exception);
  EXPECT_TRUE(r.end_overflow);
}

// ToolError keeps its own status and text. bad_alloc gives kExitNoMemory, with the address-space
// note added only on a 32-bit build. length_error gives kExitTooLarge with its what() in
// parentheses. Any other logic_error gives kExitSoftware and its text alone. Since length_error
// derives from logic_error, its case passes only when failure_status tells the two apart.
TEST(FailureStatus, EachKindOfFailureHasItsStatusAndMessage) {
  struct Case {
    std::exception_ptr error;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {std::make_exception_ptr(ToolError(kExitData, "in.csv:3: bad")),
       kExitData, "in.csv:3: bad"},
      {std::make_exception_ptr(std::bad_alloc()), kExitNoMemory,
       std::string("out of memory while reading the data") +
           (sizeof(void*) == 4
                ? " (a 32-bit process has at most 4 GiB of addresses)"
                : "")},
      {std::make_exception_ptr(std::length_error("basic_string::_M_replace")),
       kExitTooLarge,
       "too large while reading the data (basic_string::_M_replace)"},
      {std::make_exception_ptr(std::logic_error("a fault")), kExitSoftware,
       "a fault"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(failure_status(c.error, "reading the data", message), c.status);
    EXPECT_EQ(message, c.message);
  }
}

// The hint follows the host's overflow flag, never the wording of the
// reason.
TEST(StepEndMessage, AnOverflowGetsAHint) {
  struct Case {
    zol::StepEnd ended;
    const char* spelled;  // as the message names the ending
    const char* reason;
    bool overflow;
    bool hint;
  };
  const Case cases[] = {
      {zol::StepEnd::fp_exception, "fp-exception",
       "floating-point exception in the step: overflow", true, true},
      {zol::StepEnd::fp_exception, "fp-exception",
       "floating-point exception in the step: invalid operation", false,
       false},
      {zol::StepEnd::fp_exception, "fp-exception",
       "floating-point exception in the step: integer overflow", false, false},
      {zol::StepEnd::aborted, "abort", "host_abort(9999, -1)", false, false},
      {zol::StepEnd::read_error, "read-error", "reading observation 3", false,
       false},
      {zol::StepEnd::host_error, "host-error", "view_mover on a closed view",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Report r;
    r.ended = c.ended;
    r.end_reason = c.reason;
    r.end_overflow = c.overflow;
    const std::string message = step_end_message(r);
    EXPECT_THAT(message, ::testing::StartsWith(
                             std::string("error: the host ended the step (") +
                             c.spelled + "): " + c.reason));
    // The rescale hint must appear exactly when end_overflow is set, so an "integer overflow"
    // reason without the flag gets none.
    EXPECT_EQ(message.find("rescale the data") != std::string::npos, c.hint)
        << message;
  }
}

}  // namespace
}  // namespace zolcorr
