/*
 * Turns the command line into an Options value with CLI11, keeping the string options (divisor,
 * delimiter, read mode, format, progress) as spellings and mapping them to codes once parsing
 * succeeds. Help, version and parse errors do not run the tool: their text and exit status go back
 * in ParsedCommandLine for the caller to print. The checks that CLI11 does not make here (an empty
 * vardef, an empty --var name, a bad delimiter) throw CLI::ValidationError inside the same try
 * block. That way they take the same one-line message and kExitUsage path as CLI11's own errors.
 */
#include "options.h"

#include <map>
#include <sstream>

#include "CLI/CLI.hpp"
#include "errors.h"

#ifndef ZOLCORR_VERSION
// Only the --version text uses this; a build can supply the real value with a definition on the
// compiler command line.
#define ZOLCORR_VERSION "0"
#endif

namespace zolcorr {
namespace {

// Printed by --help below the option list; it sets out the input and output conventions and the
// exit statuses.
const char kFooter[] =
    R"(Input: a header row of names, then one record per observation. An empty
cell, "." or "NA" is a missing value. Columns the request does not use may
hold anything.

Output: JSON and CSV print every double in shortest round-trip form; a value
that is not finite is printed as null (JSON) or left empty (CSV). On result
108 or when the host ended the step the statistics are null.

Exit status:
  0   the request returned 0
  1   the request returned 108 (no result could be formed)
  64  bad options
  65  bad data (malformed CSV, unknown or duplicate variable, text in a
      numeric variable)
  66  the input cannot be opened or read
  69  the module cannot be loaded
  70  the host ended the step (a rejected vardef, a floating-point exception)
  73  an output cannot be written)";

// The variance-definition code for each spelling of --divisor.
const std::map<std::string, std::string> kDivisors = {
    {"n-1", "DF"}, {"n", "N"}, {"w-1", "WDF"}, {"w", "WEIGHT"}};

// Accepts "tab", the two characters backslash and t, or a literal tab for the tab character;
// otherwise exactly one character, refusing a double quote, LF or CR, which would clash with CSV
// quoting and record ends. For example "," gives ',' and ";;" throws.
char delimiter_from(const std::string& text) {
  if (text == "tab" || text == "\\t" || text == "\t") return '\t';
  if (text.size() != 1 || text == "\"" || text == "\n" || text == "\r") {
    throw CLI::ValidationError("--delimiter",
                               "one character other than a quote or a line "
                               "end, or \"tab\"");
  }
  return text[0];
}

}  // namespace

// With run false the caller prints out and err and exits with status; with run true the options
// are complete and valid.
ParsedCommandLine parse_options(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  CLI::App app{
      "Correlations, means and standard deviations of the numeric "
      "columns of a CSV file, computed by the moxdrel module through "
      "the stand-in host.",
      "zolcorr"};
  app.footer(kFooter);
  // Options begin with '-' on every system, so that an absolute path such as
  // /data/x.csv stays a path on Windows too.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("zolcorr ") + ZOLCORR_VERSION);

  // Raw spellings, mapped to enums after a successful parse; with capture_default_str these
  // initial values are shown as the defaults in --help.
  std::string divisor;
  std::string read_mode = "direct";
  std::string format = "text";
  std::string delimiter = ",";
  std::string progress = "auto";
  // Inverted into direct_mover after parsing, so the mover is on unless the flag is given.
  bool no_mover = false;

  app.add_option("DATA", o.input, "the CSV file; - reads standard input")
      ->type_name("FILE")
      ->required();
  // The ',' delimiter splits one argument into several names, so "A,,B" yields an empty name,
  // which the loop after parsing rejects.
  app.add_option("--var", o.variables,
                 "analysis variables A,B,... in this order (default: every "
                 "numeric column not used as frequency or weight)")
      ->type_name("A,B,...")
      ->delimiter(',');
  app.add_option("--freq", o.freq, "the frequency variable")->type_name("NAME");
  app.add_option("--weight", o.weight, "the weight variable")
      ->type_name("NAME");
  // Kept as a pointer so that --divisor can declare it excluded; giving both is a parse error.
  CLI::Option* vardef =
      app.add_option("--vardef", o.vardef,
                     "variance-definition code passed to the module as it "
                     "stands (DF, N, WDF, WEIGHT or WGT)")
          ->type_name("CODE")
          ->capture_default_str();
  // IsMember limits the spelling to the four keys of kDivisors, so the lookup after parsing always
  // finds it.
  app.add_option("--divisor", divisor,
                 "the divisor spelled n-1, n, w-1 or w (vardef DF, N, WDF, "
                 "WEIGHT)")
      ->check(CLI::IsMember({"n-1", "n", "w-1", "w"}))
      ->excludes(vardef);
  app.add_flag("--uncorrected", o.uncorrected,
               "sums of squares and crossproducts not corrected for the mean");
  app.add_option("--block-rows", o.block_rows,
                 "the host's block-length hint (negative allowed; 0 or 1 "
                 "read one observation at a time)")
      ->type_name("N")
      ->capture_default_str();
  // Text containing '-' anywhere is refused with "the budget cannot be negative";
  // AsSizeValue(false) reads the suffixes k, m, g as powers of 1024.
  app.add_option("--memory-limit", o.memory_limit,
                 "the allocator's budget in bytes (suffixes k, m, g)")
      ->check(CLI::Validator(
          [](std::string& text) {
            // A CLI11 validator accepts by returning an empty string and rejects by returning the
            // message.
            return text.find('-') == std::string::npos
                       ? std::string()
                       : std::string("the budget cannot be negative");
          },
          "", "not negative"))
      ->transform(CLI::AsSizeValue(false))
      ->type_name("BYTES");
  app.add_option("--read-mode", read_mode,
                 "how the host serves reads: direct, notify or next")
      ->check(CLI::IsMember({"direct", "notify", "next"}))
      ->capture_default_str();
  app.add_flag("--no-mover", no_mover,
               "fetch every observation through the host's fetch service");
  app.add_option("--format", format, "text, json or csv")
      ->check(CLI::IsMember({"text", "json", "csv"}))
      ->capture_default_str();
  app.add_option("--output", o.output,
                 "write the results to FILE instead of standard output")
      ->type_name("FILE");
  app.add_option("--plot", o.plot, "write a correlation heatmap to FILE.svg")
      ->type_name("FILE.svg");
  app.add_option("--module", o.module,
                 "the module library to load (default: the one beside "
                 "zolcorr)")
      ->type_name("PATH");
  app.add_option("--delimiter", delimiter,
                 "the field delimiter: one character, or tab")
      ->type_name("CHAR")
      ->capture_default_str();
  app.add_flag("--bad-as-missing", o.bad_as_missing,
               "read text in an analysis, frequency or weight column as a "
               "missing value instead of stopping");
  app.add_option("--progress", progress,
                 "progress bar on standard error: auto (only on a terminal), "
                 "always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  app.add_flag("--timings", o.timings,
               "note on standard error how long reading the file, the "
               "request and writing took");

  // app.exit writes help, version or error text into these streams rather than the terminal, so
  // nothing is printed here.
  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(argc, argv);
    // Cannot throw: the IsMember check has already restricted divisor to a key of kDivisors. The
    // divisor replaces whatever vardef held.
    if (!divisor.empty()) o.vardef = kDivisors.at(divisor);
    // Only an explicit empty --vardef can make the code empty here.
    if (o.vardef.empty()) {
      throw CLI::ValidationError("--vardef", "the code must not be empty");
    }
    // delimiter_from throws CLI::ValidationError, a CLI::ParseError, so a bad delimiter reaches
    // the one-line handler below.
    o.delimiter = delimiter_from(delimiter);
    // IsMember has already removed other spellings, so the last branch means "direct".
    o.read_mode = read_mode == "notify" ? ReadModeOption::notify
                  : read_mode == "next" ? ReadModeOption::next
                                        : ReadModeOption::direct;
    o.direct_mover = !no_mover;
    o.format = format == "json"  ? Format::json
               : format == "csv" ? Format::csv
                                 : Format::text;
    o.progress = progress == "always"  ? ProgressMode::always
                 : progress == "never" ? ProgressMode::never
                                       : ProgressMode::automatic;
    for (const std::string& v : o.variables) {
      if (v.empty()) {
        throw CLI::ValidationError("--var", "a variable name is empty");
      }
    }
  } catch (const CLI::CallForHelp& e) {
    // These handlers must precede ParseError, because CLI11 derives help and version requests from
    // it; otherwise --help would end as a usage error.
    app.exit(e, out, err);
    parsed.status = kExitOk;
    parsed.out = out.str();
    return parsed;
  } catch (const CLI::CallForVersion& e) {
    app.exit(e, out, err);
    parsed.status = kExitOk;
    parsed.out = out.str();
    return parsed;
  } catch (const CLI::ParseError& e) {
    // One line, like every other error of the tool.
    std::string what = e.what();
    // A multi-line CLI11 message, such as one naming several problems, becomes one line.
    for (char& c : what) {
      if (c == '\n') c = ' ';
    }
    parsed.status = kExitUsage;
    parsed.err = "zolcorr: " + what + " (see --help)\n";
    return parsed;
  }
  // Reached only when parsing and every mapping above succeeded.
  parsed.run = true;
  return parsed;
}

}  // namespace zolcorr
