/*
 * Drives parse_options with argument vectors built from strings and checks the ParsedCommandLine
 * it returns. For an accepted line that is the Options it fills; for a refused one, the usage
 * status and the single error line; it also covers the notes for options that change nothing, and
 * the help and version texts that stop the parse with success. Each test keeps its cases in a
 * table and loops over them, tracing the arguments joined by spaces so that a failure names its
 * command line. Only the parse result is inspected; no data is read and nothing is run.
 */
#include "app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"

namespace zolcorr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Puts the program name in front as argv[0], as a process receives it, then points argv at the
// strings in `args`. Those pointers stay valid for the whole parse_options call because `args` is
// a by-value copy that is not changed after the loop.
ParsedCommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zolcorr");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// Pins every default in one place, so that a changed default shows up here. The accepted-line
// cases below check only the fields their own line sets. A single positional argument is taken as
// DATA.
TEST(Options, Defaults) {
  ParsedCommandLine p = parse({"data.csv"});
  ASSERT_TRUE(p.run) << p.err;
  const Options& o = p.options;
  EXPECT_EQ(o.input, "data.csv");
  EXPECT_TRUE(o.variables.empty());
  EXPECT_EQ(o.freq, "");
  EXPECT_EQ(o.weight, "");
  EXPECT_EQ(o.vardef, "DF");
  EXPECT_FALSE(o.uncorrected);
  EXPECT_EQ(o.block_rows, zol::kDefaultBlockRows);
  EXPECT_FALSE(o.memory_limit.has_value());
  EXPECT_EQ(o.read_mode, ReadModeOption::direct);
  EXPECT_TRUE(o.direct_mover);
  EXPECT_EQ(o.format, Format::text);
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(o.plot, "");
  EXPECT_EQ(o.module, "");
  EXPECT_EQ(o.delimiter, ',');
  EXPECT_FALSE(o.bad_as_missing);
  EXPECT_EQ(o.progress, ProgressMode::automatic);
}

// One accepted command line with a check that looks only at the fields that line sets; every other
// field is covered by Defaults.
struct Accepted {
  std::vector<std::string> args;
  std::function<void(const Options&)> check;
};

// Shows both the "--opt value" and the "--opt=value" spellings. --divisor is another way of
// writing --vardef: n-1 gives DF, n gives N, w-1 gives WDF and w gives WEIGHT. Negative and zero
// block counts are kept as given.
TEST(Options, AcceptedCommandLines) {
  // The --memory-limit suffixes count in 1024s: 64k is 64 × 1024 = 65536, and 2m is 2 × 1024 ×
  // 1024 = 2097152. Both "tab" and the two characters backslash-t give a tab delimiter.
  const std::vector<Accepted> cases = {
      {{"/data/survey.csv"},
       [](const Options& o) { EXPECT_EQ(o.input, "/data/survey.csv"); }},
      {{"--output", "/tmp/o.json", "/d/x.csv"},
       [](const Options& o) {
         EXPECT_EQ(o.input, "/d/x.csv");
         EXPECT_EQ(o.output, "/tmp/o.json");
       }},
      {{"--var", "b,a,c", "-"},
       [](const Options& o) {
         // The variables keep the order they were given in, b before a, and a lone "-" is taken as
         // DATA rather than as an option.
         EXPECT_THAT(o.variables, ElementsAre("b", "a", "c"));
         EXPECT_EQ(o.input, "-");
       }},
      {{"--var", "a", "--var", "b", "x.csv"},
       [](const Options& o) {
         // A repeated --var adds to the list rather than replacing it, unlike the single-value
         // options that the refused cases reject when given twice.
         EXPECT_THAT(o.variables, ElementsAre("a", "b"));
       }},
      {{"--freq", "n", "--weight", "w", "x.csv"},
       [](const Options& o) {
         EXPECT_EQ(o.freq, "n");
         EXPECT_EQ(o.weight, "w");
       }},
      {{"--vardef", "WGT", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.vardef, "WGT"); }},
      {{"--divisor", "n-1", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.vardef, "DF"); }},
      {{"--divisor", "n", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.vardef, "N"); }},
      {{"--divisor", "w-1", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.vardef, "WDF"); }},
      {{"--divisor=w", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.vardef, "WEIGHT"); }},
      {{"--uncorrected", "x.csv"},
       [](const Options& o) { EXPECT_TRUE(o.uncorrected); }},
      {{"--block-rows", "-500", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.block_rows, -500); }},
      {{"--block-rows=0", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.block_rows, 0); }},
      {{"--memory-limit", "1000", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.memory_limit, 1000u); }},
      {{"--memory-limit", "64k", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.memory_limit, 65536u); }},
      {{"--memory-limit", "2m", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.memory_limit, 2097152u); }},
      {{"--read-mode", "notify", "x.csv"},
       [](const Options& o) {
         EXPECT_EQ(o.read_mode, ReadModeOption::notify);
       }},
      {{"--read-mode", "next", "--no-mover", "x.csv"},
       [](const Options& o) {
         // --no-mover turns direct_mover off independently of the read mode chosen.
         EXPECT_EQ(o.read_mode, ReadModeOption::next);
         EXPECT_FALSE(o.direct_mover);
       }},
      {{"--format", "json", "--output", "o.json", "--plot", "p.svg", "x.csv"},
       [](const Options& o) {
         EXPECT_EQ(o.format, Format::json);
         EXPECT_EQ(o.output, "o.json");
         EXPECT_EQ(o.plot, "p.svg");
       }},
      {{"--format", "csv", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.format, Format::csv); }},
      {{"--module", "/m/moxdrel.so", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.module, "/m/moxdrel.so"); }},
      {{"--delimiter", ";", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.delimiter, ';'); }},
      {{"--delimiter", "tab", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.delimiter, '\t'); }},
      {{"--delimiter", "\\t", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.delimiter, '\t'); }},
      {{"--bad-as-missing", "--progress", "never", "x.csv"},
       [](const Options& o) {
         EXPECT_TRUE(o.bad_as_missing);
         EXPECT_EQ(o.progress, ProgressMode::never);
       }},
      {{"--progress", "always", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.progress, ProgressMode::always); }},
      // --na and --by add to their lists when repeated, as --var does.
      {{"--na", "-99", "--na", "NULL,.", "x.csv"},
       [](const Options& o) {
         EXPECT_THAT(o.missing, ElementsAre("-99", "NULL", "."));
       }},
      {{"--by", "a", "--by", "b,c", "x.csv"},
       [](const Options& o) { EXPECT_THAT(o.by, ElementsAre("a", "b", "c")); }},
      // "-" is standard output, as it is standard input for DATA.
      {{"-o", "-", "x.csv"}, [](const Options& o) { EXPECT_EQ(o.output, ""); }},
      {{"--alpha", "1e-3", "--threads", "4", "--block-rows", "-500", "x.csv"},
       [](const Options& o) {
         // "1e-3" must read as exactly the double 0.001, so EXPECT_EQ can compare without a
         // tolerance.
         EXPECT_EQ(o.alpha, 0.001);
         EXPECT_EQ(o.threads, 4);
         EXPECT_EQ(o.block_rows, -500);
       }},
      // The statistics: an adjustment asks for p-values; every alpha in
      // (0, 1).
      {{"--method", "kendall", "--p-adjust", "holm", "x.csv"},
       [](const Options& o) {
         // pvalues is true although --pvalues was not given: --p-adjust holm set it.
         EXPECT_EQ(o.method, Method::kendall);
         EXPECT_EQ(o.p_adjust, PAdjust::holm);
         EXPECT_TRUE(o.pvalues);
       }},
      {{"--method", "spearman", "--freq", "n", "--partial", "z, w", "--var",
        "a,b", "x.csv"},
       [](const Options& o) {
         // The space after the comma in "z, w" is dropped. A frequency variable is accepted with
         // spearman, whereas a weight is refused in BadCommandLines.
         EXPECT_EQ(o.method, Method::spearman);
         EXPECT_THAT(o.partial, ElementsAre("z", "w"));
         EXPECT_THAT(o.variables, ElementsAre("a", "b"));
       }},
      {{"--alpha", "5e-324", "--pvalues", "x.csv"},
       [](const Options& o) { EXPECT_EQ(o.alpha, 5e-324); }},
  };
  // ASSERT_TRUE leaves the test at the first refused line, since that line's options would mean
  // nothing to check.
  for (const Accepted& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedCommandLine p = parse(c.args);
    ASSERT_TRUE(p.run) << p.err;
    c.check(p.options);
  }
}

// Every usage error found while the command line is read: status 64 and one
// line on standard error naming what is wrong. (The end-to-end test shows
// that line and status reaching the process once.)
TEST(Options, BadCommandLinesAreUsageErrorsOnOneLine) {
  struct Case {
    std::vector<std::string> args;
    // HasSubstr with an empty string matches any text, so these cases only require that the line
    // is refused with the usage status and shape.
    std::string message;  // part of the line; empty: any
  };
  // "99999999999" is larger than the int32 maximum of 2147483647. In "--freq x.csv" the file name
  // is taken as the frequency value, which leaves no DATA. "1e-400" reads as 0 and is refused as
  // out of range. -f and --freq count as one option, as do -o and --output. "df" is refused while
  // "DF" is accepted.
  const std::vector<Case> cases = {
      {{}, "DATA is required"},
      {{"a.csv", "b.csv"}, "one data file only: \"b.csv\" follows \"a.csv\""},
      {{"--bogus", "x.csv"}, "unknown option --bogus"},
      {{"--divisor", "n+1", "x.csv"}, ""},
      {{"--divisor", "n", "--vardef", "N", "x.csv"}, ""},  // two spellings
      {{"--vardef", "", "x.csv"}, ""},
      {{"--var", "", "x.csv"}, "a variable name is empty"},
      {{"--block-rows", "many", "x.csv"}, "--block-rows: \"many\" is not a number"},
      {{"--block-rows", "99999999999", "x.csv"},  // beyond 32 bits
       "--block-rows: \"99999999999\" is out of range"},
      {{"--block-rows", "1.5", "x.csv"}, "\"1.5\" is not a whole number"},
      {{"--memory-limit", "-1", "x.csv"}, ""},
      {{"--memory-limit", "lots", "x.csv"}, ""},
      {{"--read-mode", "random", "x.csv"}, ""},
      {{"--format", "xml", "x.csv"}, ""},
      {{"--delimiter", "ab", "x.csv"}, ""},
      {{"--delimiter", "\"", "x.csv"}, ""},
      {{"--progress", "sometimes", "x.csv"}, ""},
      {{"--freq", "x.csv"}, ""},  // value eaten, no input
      // A misspelt option is named, with the nearest one.
      {{"--formats", "json", "x.csv"},
       "unknown option --formats: did you mean --format?"},
      {{"--pvalue", "x.csv"}, "unknown option --pvalue: did you mean --pvalues?"},
      {{"--weigth=w", "x.csv"}, "unknown option --weigth: did you mean --weight?"},
      // An option of one value given twice is named; --var, --na and --by
      // may repeat (AcceptedCommandLines).
      {{"--format", "json", "--format", "csv", "x.csv"},
       "--format: given 2 times (\"json\", \"csv\"): it takes one value"},
      {{"-f", "a", "--freq", "b", "x.csv"}, "--freq: given 2 times"},
      {{"--output", "a.json", "-o", "b.json", "x.csv"}, "--output: given 2 times"},
      // Numbers in the tool's words, one message per kind of fault.
      {{"--alpha", "0.05x", "x.csv"}, "--alpha: \"0.05x\" is not a number"},
      {{"--alpha", "0x1p-4", "x.csv"}, "--alpha: \"0x1p-4\" is not a number"},
      {{"--alpha", "nan", "x.csv"}, "--alpha: \"nan\" is not a finite number"},
      {{"--alpha", "1", "x.csv"},
       "--alpha: 1 is out of range: it must lie between 0 and 1, both "
       "excluded"},
      {{"--alpha", "0", "x.csv"}, "--alpha: 0 is out of range"},
      {{"--threads", "0", "x.csv"}, "--threads: \"0\" is out of range: from 1 to 256"},
      {{"--threads", "x", "x.csv"}, "--threads: \"x\" is not a number"},
      {{"--infer-rows", "2.5", "x.csv"}, "\"2.5\" is not a whole number"},
      // Lists: what is empty is named as what it is.
      {{"--na", ",,", "x.csv"}, "--na: \",,\": a token is empty"},
      {{"--by", "g,", "x.csv"}, "--by: \"g,\": a BY column name is empty"},
      {{"--by", "g,G", "x.csv"}, "the column \"G\" is named twice"},
      {{"--by", "g", "--by", "g", "x.csv"}, "the column \"g\" is named twice"},
      // A report and a heatmap both on standard output would mix.
      {{"--plot", "-", "x.csv"}, "\"-\" is standard output"},
      {{"--plot", "/dev/stdout", "-o", "-", "x.csv"},
       "\"/dev/stdout\" is standard output"},
      // The statistics' options and what they cannot go with.
      {{"--alpha", "1e-400", "x.csv"}, "--alpha"},  // reads as 0
      {{"--method", "tau", "x.csv"}, "--method"},
      {{"--method", "spearman", "--weight", "w", "x.csv"},
       "--method spearman takes no analytic weights"},
      {{"--method", "kendall", "--weight", "w", "x.csv"},
       "--method kendall takes no analytic weights"},
      {{"--p-adjust", "fdr", "x.csv"}, "--p-adjust"},
      {{"--partial", "a", "--var", "a,b", "x.csv"}, "\"a\" is named twice"},
      {{"--partial", "z,z", "x.csv"}, "\"z\" is named twice"},
      {{"--partial", "w", "--weight", "w", "x.csv"},
       "\"w\" is the frequency or weight variable"},
      {{"--partial", "z", "--method", "kendall", "x.csv"},
       "not of Kendall's tau-b"},
      {{"--partial", "z", "--cov", "x.csv"}, "would not be partial"},
      {{"--partial", "", "x.csv"}, "--partial"},
      // Moved from the end-to-end test: values that cannot mean anything.
      {{"--block-rows", "", "x.csv"}, "--block-rows"},
      {{"--output", "", "x.csv"}, "--output"},
      {{"--plot", "", "x.csv"}, "--plot"},
      {{"--vardef", "df", "x.csv"}, "the codes are DF, N, WDF, WEIGHT, WGT"},
      {{"--vardef", "X", "x.csv"}, "--vardef-raw"},
      {{"--memory-limit", "5g", "x.csv"}, "at most 4g"},
      {{"--var", ",", "x.csv"}, "a variable name is empty"},
      {{"--var", "a,,b", "x.csv"}, "a variable name is empty"},
      {{"--var", "\"a", "x.csv"}, "no closing quote"},
      {{"--delimiter", ".", "x.csv"}, "cannot separate fields"},
      {{"--delimiter", "7", "x.csv"}, "cannot separate fields"},
      {{"--delimiter", "-", "x.csv"}, "cannot separate fields"},
      {{"--delimiter", "\r", "x.csv"}, "cannot separate fields"},
      {{"--plot", "out.txt", "--output", "out.txt", "x.csv"}, "same file"},
  };
  // Every refusal must meet all of these: run false, status kExitUsage, a "zolcorr: " prefix, the
  // case's text, and nothing on the output text.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedCommandLine p = parse(c.args);
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.status, kExitUsage);
    EXPECT_THAT(p.err, StartsWith("zolcorr: "));
    EXPECT_THAT(p.err, HasSubstr(c.message));
    // These two spellings must not appear; the accepted wordings are "at most" and "is out of
    // range", as in the table.
    EXPECT_EQ(p.err.find("At Most"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("not in range"), std::string::npos) << p.err;
    // The first newline must be the last character, so the error is a single line that ends in a
    // newline.
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

// Options that change nothing in the run are taken, with a note each.
TEST(Options, OptionsThatChangeNothingGetANote) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> notes;
  };
  // A note is expected only when the option that would give the setting effect is absent: -F long
  // for --diagonal, --by for --by-unsorted, and --pvalues or -F long for --alpha. -F json does not
  // count for --alpha.
  const std::vector<Case> cases = {
      {{"--diagonal", "x.csv"},
       {"--diagonal changes nothing without --format long"}},
      {{"--diagonal", "-F", "long", "x.csv"}, {}},
      {{"--by-unsorted", "x.csv"},
       {"--by-unsorted changes nothing without --by"}},
      {{"--by-unsorted", "--by", "g", "x.csv"}, {}},
      {{"--alpha", "0.1", "x.csv"},
       {"--alpha changes nothing without --pvalues or --format long, which "
        "give the confidence intervals"}},
      {{"--alpha", "0.1", "-F", "json", "x.csv"},
       {"--alpha changes nothing without --pvalues or --format long, which "
        "give the confidence intervals"}},
      {{"--alpha", "0.1", "--pvalues", "x.csv"}, {}},
      {{"--alpha", "0.1", "-F", "long", "x.csv"}, {}},
  };
  // A note does not stop the run, so each line must still be accepted. The notes are compared as a
  // whole list, so an unexpected note fails a case that expects none.
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedCommandLine p = parse(c.args);
    ASSERT_TRUE(p.run) << p.err;
    EXPECT_EQ(p.notes, c.notes);
  }
}

// --help stops the parse with kExitOk, puts its text on the output and leaves err empty. Besides
// the option names, the help must contain each listed number and phrase, including the spacing
// inside "2   results".
TEST(Options, HelpListsOptionsDefaultsAndExitStatuses) {
  ParsedCommandLine p = parse({"--help"});
  EXPECT_FALSE(p.run);
  EXPECT_EQ(p.status, kExitOk);
  EXPECT_EQ(p.err, "");
  for (const char* text : {"--var",
                           "--freq",
                           "--weight",
                           "--vardef",
                           "--divisor",
                           "--uncorrected",
                           "--block-rows",
                           "--memory-limit",
                           "--read-mode",
                           "--no-mover",
                           "--format",
                           "--output",
                           "--plot",
                           "--module",
                           "--delimiter",
                           "--bad-as-missing",
                           "--method",
                           "kendall",
                           "--p-adjust",
                           "--partial",
                           "4104",
                           "null",
                           "108",
                           "2   results",
                           "64",
                           "65",
                           "66",
                           "69",
                           "70",
                           "73"}) {
    EXPECT_THAT(p.out, HasSubstr(text));
  }
  // Ranges in words: (0, 1) is open at both ends.
  EXPECT_THAT(p.out, HasSubstr("0 < ALPHA < 1"));
  // The range must be written as an inequality, not as a bracket that would read as closed at both
  // ends.
  EXPECT_THAT(p.out, Not(HasSubstr("[0 - 1]")));
}

// --version also stops with success. Only the program-name prefix is fixed, so the version text
// itself is not pinned.
TEST(Options, VersionPrintsAndStops) {
  ParsedCommandLine p = parse({"--version"});
  EXPECT_FALSE(p.run);
  EXPECT_EQ(p.status, kExitOk);
  EXPECT_THAT(p.out, StartsWith("zolcorr "));
}

}  // namespace
}  // namespace zolcorr
