#include "app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"

namespace zolcorr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

ParsedCommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zolcorr");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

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

struct Accepted {
  std::vector<std::string> args;
  std::function<void(const Options&)> check;
};

TEST(Options, AcceptedCommandLines) {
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
         EXPECT_THAT(o.variables, ElementsAre("b", "a", "c"));
         EXPECT_EQ(o.input, "-");
       }},
      {{"--var", "a", "--var", "b", "x.csv"},
       [](const Options& o) {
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
  };
  for (const Accepted& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedCommandLine p = parse(c.args);
    ASSERT_TRUE(p.run) << p.err;
    c.check(p.options);
  }
}

TEST(Options, BadCommandLinesAreUsageErrorsOnOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {},                  // no input
      {"a.csv", "b.csv"},  // two inputs
      {"--bogus", "x.csv"},
      {"--divisor", "n+1", "x.csv"},
      {"--divisor", "n", "--vardef", "N", "x.csv"},  // two spellings
      {"--vardef", "", "x.csv"},
      {"--var", "", "x.csv"},
      {"--block-rows", "many", "x.csv"},
      {"--block-rows", "99999999999", "x.csv"},  // beyond 32 bits
      {"--memory-limit", "-1", "x.csv"},
      {"--memory-limit", "lots", "x.csv"},
      {"--read-mode", "random", "x.csv"},
      {"--format", "xml", "x.csv"},
      {"--delimiter", "ab", "x.csv"},
      {"--delimiter", "\"", "x.csv"},
      {"--progress", "sometimes", "x.csv"},
      {"--freq", "x.csv"},  // value eaten, no input
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    ParsedCommandLine p = parse(args);
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.status, kExitUsage);
    EXPECT_THAT(p.err, StartsWith("zolcorr: "));
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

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
                           "4104",
                           "null",
                           "108",
                           "64",
                           "65",
                           "66",
                           "69",
                           "70",
                           "73"}) {
    EXPECT_THAT(p.out, HasSubstr(text));
  }
}

TEST(Options, VersionPrintsAndStops) {
  ParsedCommandLine p = parse({"--version"});
  EXPECT_FALSE(p.run);
  EXPECT_EQ(p.status, kExitOk);
  EXPECT_THAT(p.out, StartsWith("zolcorr "));
}

}  // namespace
}  // namespace zolcorr
