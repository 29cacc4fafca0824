/*
 * Parses zolcorr's command line with CLI11 into Options, in two stages. CLI11 stores typed values
 * straight into Options. Values that need the tool's own checks are kept as text in RawValues,
 * along with the option pointers whose counts say whether an option was given. check_extras and
 * check_options then reject leftovers, repeats and conflicts, and turn the raw text into enums,
 * codes, name lists and numbers. parse_options turns every ParseError into one usage line with
 * kExitUsage; help and version return kExitOk with their text in `out`. `run` is set only when
 * nothing threw.
 */
#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "CLI/CLI.hpp"
#include "app/output.h"
#include "option_values.h"
#include "common/errors.h"
#include "common/text.h"
#include "report/vardef.h"

#ifndef ZOLCORR_VERSION
// The version string falls back to "0" when the build defines none.
#define ZOLCORR_VERSION "0"
#endif

namespace zolcorr {
namespace {

// Appended to --help after the option list.
const char kFooter[] =
    R"(Input: a header row of names, then one record per observation. Names and
cells are trimmed of spaces and tabs at either end. An empty cell, "." or
"NA" is a missing value; inf, infinity, nan and nan(chars), in any case and
with an optional sign, are non-finite values, which the request leaves out
like missing ones; a number beyond the range of a double (1e400) is bad
data. Columns the request does not use may hold anything. Without --var the
numeric columns are decided from the first --infer-rows rows; a later text
cell in one of them is bad data (or missing with --bad-as-missing).

Output: JSON and CSV print every double in shortest round-trip form (whole
numbers up to 2^53 as plain digits, negative zero as -0.0); a value that is
not finite is printed as null (JSON) or left empty (CSV). On result 108 or
when the host ended the step the statistics are null.

Exit status:
  0   the request returned 0
  1   the request returned 108 (no result could be formed)
  2   results, but a variable's values are too small for their sums of
      squares (its pairs have no p-value or interval)
  64  bad options
  65  bad data (malformed CSV, unknown or duplicate variable, text in a
      numeric variable)
  66  the input cannot be opened or read
  69  the module cannot be loaded
  70  the host ended the step (a rejected vardef, a floating-point exception)
  71  out of memory
  73  an output cannot be written (the results then go to standard output)
  75  more variables than fit in 32-bit addresses, or a document too large)";

// The variance-definition code for each spelling of --divisor.
const std::map<std::string, std::string> kDivisors = {
    {"n-1", "DF"}, {"n", "N"}, {"w-1", "WDF"}, {"w", "WEIGHT"}};

// The delimiter must be one character that no number, missing value or
// quoted field can hold: not a letter, digit, '.', '+', '-', quote or line
// end, nor a byte of a multi-byte UTF-8 character.
char delimiter_from(const std::string& text) {
  // Three spellings mean tab: the word, a literal backslash-t, and a real tab character.
  if (text == "tab" || text == "\\t" || text == "\t") return '\t';
  // Any text longer than one character maps to 0 here, so it is refused below.
  const unsigned char c =
      text.size() == 1 ? static_cast<unsigned char>(text[0]) : 0;
  // c < 0x80 rules out every byte of a multi-byte UTF-8 character. The cast to unsigned char keeps
  // std::isalnum's argument in range.
  const bool usable = c != 0 && c < 0x80 && !std::isalnum(c) && c != '.' &&
                      c != '+' && c != '-' && c != '"' && c != '\n' &&
                      c != '\r';
  if (!usable) {
    throw CLI::ValidationError(
        "--delimiter", "\"" + text +
                           "\" cannot separate fields: give one character "
                           "that no number holds (not a letter, digit, '.', "
                           "'+', '-', a quote or a line end), or \"tab\"");
  }
  return static_cast<char>(c);
}

// Joins kVardefCodes with ", " for the unknown-code message.
std::string accepted_codes() {
  std::string s;
  for (const char* code : kVardefCodes)
    s += (s.empty() ? "" : ", ") + std::string(code);
  return s;
}

// Refuses an empty value, which CLI11 would otherwise take as it stands.
const CLI::Validator kNotEmpty(
    [](std::string& text) {
      // An empty string means the value passed.
      return text.empty() ? std::string("the value is empty") : std::string();
    },
    "", "not empty");

// The error_code overload returns false for a missing or unreadable path instead of throwing.
// u8path reads the name as UTF-8, the encoding main passes arguments on in.
bool file_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::u8path(path),
                                          error);
}

// The largest budget that 32-bit addresses can reach; both builds keep it.
constexpr uint64_t kLargestBudget = uint64_t{1} << 32;

}  // namespace

// Example: ` "a,b" , c` gives `a,b` and `c`. "a,,b", a trailing comma and an empty text all throw,
// because each produces an empty name.
std::vector<std::string> split_names(const std::string& text,
                                     const std::string& what) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> names;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && blank(text[i])) ++i;
    std::string name;
    if (i < text.size() && text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          throw std::invalid_argument("a quoted name has no closing quote");
        }
        if (text[i] == '"') {
          // A doubled quote inside quotes stands for one quote character.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            name.push_back('"');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        name.push_back(text[i]);
      }
      while (i < text.size() && blank(text[i])) ++i;
      // After the closing quote only blanks may come before the comma or the end.
      if (i < text.size() && text[i] != ',') {
        throw std::invalid_argument("text follows the closing quote of \"" +
                                    name + "\"");
      }
    } else {
      // find returns npos when no comma follows; min clamps that to the end.
      const std::size_t end = std::min(text.find(',', i), text.size());
      name = text.substr(i, end - i);
      while (!name.empty() && blank(name.back())) name.pop_back();
      if (name.find('"') != std::string::npos) {
        throw std::invalid_argument("a quote inside the name \"" + name +
                                    "\": quote the whole name");
      }
      i = end;
    }
    if (name.empty()) throw std::invalid_argument("a " + what + " is empty");
    names.push_back(std::move(name));
    // The loop returns only after a name with no comma after it. A trailing comma therefore starts
    // one more name, which is empty and throws.
    if (i >= text.size()) return names;
    ++i;  // the comma
  }
}

namespace {

// The values CLI11 stores before they are checked: spellings that become
// enums or codes, lists still to be split, and --vardef-raw's option, whose
// count says whether it was given.
struct RawValues {
  // Numbers read in the tool's words (option_values.h), not CLI11's.
  std::string block_rows;
  std::string alpha;
  std::string threads;
  std::string infer_rows;
  // Pointers to options whose defaults live in Options. Their counts tell later code whether the
  // option was given at all, so an absent option leaves the default untouched.
  CLI::Option* alpha_option = nullptr;
  CLI::Option* block_rows_option = nullptr;
  CLI::Option* threads_option = nullptr;
  CLI::Option* infer_rows_option = nullptr;
  CLI::Option* diagonal_option = nullptr;
  CLI::Option* by_unsorted_option = nullptr;
  std::string divisor;
  // These defaults are what capture_default_str shows in --help, and what the conversions in
  // check_options read when the option is absent.
  std::string read_mode = "direct";
  std::string format = "text";
  std::string method = "pearson";
  std::string p_adjust = "none";
  std::string partial;
  std::string delimiter = ",";
  std::string progress = "auto";
  bool no_mover = false;
  std::vector<std::string> var_values;
  std::string vardef_raw;
  // Its count, not its string, says whether --vardef-raw was given, so an explicit empty code can
  // be refused.
  CLI::Option* vardef_raw_option = nullptr;
  std::vector<std::string> by;  // --by and --na may be repeated
  std::vector<std::string> na;
};

// Registers every option, storing into `o` or, for what is checked after
// parsing, into `raw`. It is one flat list in the order --help shows the
// options; each registration stands alone, so its length is that of the
// list, and splitting it would only scatter the order of the help.
void register_options(CLI::App& app, Options& o, RawValues& raw) {
  app.add_option("DATA", o.input, "the CSV file; - reads standard input")
      ->type_name("FILE")
      ->required();
  // expected(1) with TakeAll stores each occurrence as one string. names_of splits them later, so
  // "-v A,B -v C" gives A, B, C.
  app.add_option("-v,--var", raw.var_values,
                 "analysis variables A,B,... in this order (default: every "
                 "numeric column not used as frequency or weight); may be "
                 "repeated; a name holding a comma is quoted: '\"a,b\",c'")
      ->type_name("A,B,...")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("-f,--freq", o.freq, "the frequency variable")->type_name("NAME");
  app.add_option("-w,--weight", o.weight, "the weight variable")
      ->type_name("NAME");
  CLI::Option* vardef =
      app.add_option("--vardef", o.vardef,
                     "variance-definition code: DF, N, WDF, WEIGHT or WGT")
          ->type_name("CODE")
          ->capture_default_str();
  // CLI11 refuses --vardef-raw together with --vardef; --divisor below excludes both.
  raw.vardef_raw_option =
      app.add_option("--vardef-raw", raw.vardef_raw,
                     "a variance-definition code passed to the module as it "
                     "stands, known or not (to see how the module handles "
                     "it)")
          ->type_name("CODE")
          ->excludes(vardef);
  app.add_option("--divisor", raw.divisor,
                 "the divisor spelled n-1, n, w-1 or w (vardef DF, N, WDF, "
                 "WEIGHT)")
      ->check(CLI::IsMember({"n-1", "n", "w-1", "w"}))
      ->excludes(vardef)
      ->excludes(raw.vardef_raw_option);
  app.add_flag("--uncorrected", o.uncorrected,
               "sums of squares and crossproducts not corrected for the mean");
  // Kept as text so that whole_number_from_to reads it in the tool's words.
  raw.block_rows_option = app.add_option("--block-rows", raw.block_rows,
                 "the host's block-length hint, a whole number (negative "
                 "allowed; 0 or 1 read one observation at a time; default " +
                     std::to_string(o.block_rows) +
                     ", not a power of two, which would slow the block's "
                     "fill)")
      ->type_name("N");
  // The validator runs before AsSizeValue converts the text. It refuses any '-', and with false
  // AsSizeValue reads k, m and g as powers of 1024.
  app.add_option("--memory-limit", o.memory_limit,
                 "the allocator's budget in bytes (suffixes k, m, g)")
      ->check(CLI::Validator(
          [](std::string& text) {
            if (text.empty()) return std::string("the value is empty");
            return text.find('-') == std::string::npos
                       ? std::string()
                       : std::string("the budget cannot be negative");
          },
          "", "not negative"))
      ->transform(CLI::AsSizeValue(false))
      ->type_name("BYTES");
  app.add_option("--read-mode", raw.read_mode,
                 "how the host serves reads: direct, notify or next")
      ->check(CLI::IsMember({"direct", "notify", "next"}))
      ->capture_default_str();
  app.add_flag("--no-mover", raw.no_mover,
               "fetch every observation through the host's fetch service");
  app.add_option("-F,--format", raw.format,
                 "text, json, csv, or long (CSV, one row per pair)")
      ->check(CLI::IsMember({"text", "json", "csv", "long"}))
      ->capture_default_str();
  // Repeats of --by add to the list; check_options splits them and refuses a column named twice.
  app.add_option("--by", raw.by,
                 "one request per group of rows with equal values of these "
                 "columns, in order of first appearance; a group's rows must "
                 "be contiguous, and then stream into its request; may be "
                 "repeated")
      ->type_name("COL,...")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // The pointer lets note_idle_options see that --by-unsorted was given without --by.
  raw.by_unsorted_option = app.add_flag("--by-unsorted", o.by_unsorted,
               "with --by, groups whose rows are scattered through the file "
               "(every row is held in memory first)");
  app.add_flag("--no-header", o.no_header,
               "the first record is data; the columns are named c1, c2, ...");
  app.add_option("--na", raw.na,
                 "the cells read as missing, in place of . and NA (an empty "
                 "cell is always missing); e.g. --na -99,NULL; may be "
                 "repeated")
      ->type_name("TOKEN,...")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("-q,--quiet", o.quiet,
               "no notes on standard error; warnings and errors stay");
  app.add_flag("--pvalues", o.pvalues,
               "p-values of the correlations (two-sided t test of rho = 0) "
               "and Fisher-z confidence intervals");
  raw.alpha_option =
      app.add_option("--alpha", raw.alpha,
                     "confidence intervals at 1 - ALPHA, 0 < ALPHA < 1 "
                     "(default 0.05)")
          ->type_name("ALPHA");
  app.add_flag("--cov", o.cov,
               "the covariance matrix, under the request's divisor");
  app.add_option("--method", raw.method,
                 "pearson; spearman: the correlations of the ranks; kendall: "
                 "Kendall's tau-b (both hold the kept observations in "
                 "memory, and take no --weight)")
      ->check(CLI::IsMember({"pearson", "spearman", "kendall"}))
      ->capture_default_str();
  app.add_option("--p-adjust", raw.p_adjust,
                 "adjust the p-values of the distinct pairs of each request "
                 "for multiple testing: holm, hochberg, bh, by, bonferroni "
                 "or none (implies --pvalues)")
      ->check(CLI::IsMember(
          {"holm", "hochberg", "bh", "by", "bonferroni", "none"}))
      ->capture_default_str();
  // kNotEmpty refuses "--partial=" so an empty value cannot stand for no partial correlations.
  app.add_option("--partial", raw.partial,
                 "partial correlations: the analysis variables' correlations "
                 "with these variables held constant")
      ->type_name("Z1,Z2,...")
      ->check(kNotEmpty);
  raw.diagonal_option = app.add_flag("--diagonal", o.long_diagonal,
               "with --format long, rows pairing each variable with itself");
  app.add_option("-o,--output", o.output,
                 "write the results to FILE instead of standard output (-: "
                 "standard output)")
      ->check(kNotEmpty)
      ->type_name("FILE");
  app.add_option("--plot", o.plot,
                 "write a correlation heatmap to FILE.svg (with --by, one "
                 "panel per group in that one file)")
      ->check(kNotEmpty)
      ->type_name("FILE.svg");
  app.add_option("--module", o.module,
                 "the module library to load (default: the one beside "
                 "zolcorr)")
      ->type_name("PATH");
  app.add_option("--delimiter", raw.delimiter,
                 "the field delimiter: one character, or tab")
      ->type_name("CHAR")
      ->capture_default_str();
  app.add_flag("--bad-as-missing", o.bad_as_missing,
               "read text in an analysis, frequency or weight column as a "
               "missing value instead of stopping");
  app.add_option("--progress", raw.progress,
                 "progress bar on standard error: auto (only on a terminal), "
                 "always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  app.add_flag("--timings", o.timings,
               "note on standard error how long reading the file, the "
               "request and writing took");
  // Checked later to lie from 1 to 256.
  raw.threads_option = app.add_option("-t,--threads", raw.threads,
                 "threads converting the file while the request runs, 1 to "
                 "256 (default: one per core; 1: none besides the "
                 "request's, which converts as it goes)")
      ->type_name("N");
  // The help text shows the default taken from `o` at registration time.
  raw.infer_rows_option = app.add_option("--infer-rows", raw.infer_rows,
                 "without --var, the first N rows decide which columns are "
                 "numeric (default " +
                     std::to_string(o.infer_rows) + ")")
      ->type_name("N");
  app.add_flag("--in-memory", o.in_memory,
               "read the whole file before the request instead of "
               "streaming it (the results are the same)");
}

// The variance-definition code: --divisor's, --vardef-raw's as it stands,
// or --vardef's, which must be one the tool knows.
void check_vardef(Options& o, const RawValues& raw) {
  // IsMember already limited --divisor to kDivisors' spellings, so at() always finds one.
  if (!raw.divisor.empty()) o.vardef = kDivisors.at(raw.divisor);
  // Given explicitly, --vardef-raw's code passes as it stands, unless it is empty.
  if (*raw.vardef_raw_option) {
    if (raw.vardef_raw.empty()) {
      throw CLI::ValidationError("--vardef-raw", "the code is empty");
    }
    o.vardef = raw.vardef_raw;
  } else if (std::find_if(std::begin(kVardefCodes), std::end(kVardefCodes),
                          [&](const char* code) { return o.vardef == code; }) ==
             std::end(kVardefCodes)) {
    // Otherwise the code, from --vardef's value or default or from --divisor, must appear in
    // kVardefCodes.
    throw CLI::ValidationError(
        "--vardef", "unknown code \"" + o.vardef + "\": the codes are " +
                        accepted_codes() +
                        " (--vardef-raw passes any code as it stands)");
  }
}

// The names of one list option's value (split_names, calling each `what`),
// or a usage error naming the option.
std::vector<std::string> names_of(const char* option, const std::string& value,
                                  const std::string& what = "variable name") {
  // Turns split_names' std::invalid_argument into a ValidationError that names the option, so it
  // reaches the user as a usage error.
  try {
    return split_names(value, what);
  } catch (const std::invalid_argument& e) {
    throw CLI::ValidationError(option, "\"" + value + "\": " + e.what());
  }
}

// A number option's value (option_values.h), or a usage error naming it.
template <typename Read>
auto number_of(const char* option, Read read) -> decltype(read()) {
  // Returns whatever `read` returns, converting std::invalid_argument the same way names_of does.
  try {
    return read();
  } catch (const std::invalid_argument& e) {
    throw CLI::ValidationError(option, e.what());
  }
}

// Options that may be given more than once add to their list; any other
// option that takes a value may be given once. Flags may repeat: saying
// one twice changes nothing.
const char* const kRepeatable[] = {"--var", "--na", "--by"};

// get_expected_min() == 0 picks out flags, which take no value.
bool repeatable(const CLI::Option* option) {
  return option->get_expected_min() == 0 ||
         std::find(std::begin(kRepeatable), std::end(kRepeatable),
                   option->get_name()) != std::end(kRepeatable);
}

// What CLI11 leaves unparsed: an unknown option, named with the nearest
// known one, or a second data file.
void check_extras(const CLI::App& app, const Options& o) {
  // allow_extras leaves unknown options and extra positional arguments in remaining(). The first
  // item that looks like an option is reported, with any "=value" cut off before the match.
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') {
      const std::string name = extra.substr(0, extra.find('='));
      std::vector<std::string> names;
      // Candidates are long names only, each with "--" in front, so short spellings are never
      // suggested.
      for (const CLI::Option* option : app.get_options()) {
        for (const std::string& l : option->get_lnames()) {
          names.push_back("--" + l);
        }
      }
      const std::string nearest = nearest_name(name, names);
      throw CLI::ValidationError(
          "unknown option " + name +
          (nearest.empty() ? "" : ": did you mean " + nearest + "?"));
    }
  }
  // Anything still left is not an option: a second data file after DATA. A lone "-" lands here as
  // well.
  if (!app.remaining().empty()) {
    throw CLI::ValidationError(
        "DATA", "one data file only: \"" + app.remaining().front() +
                    "\" follows \"" + o.input + "\"");
  }
  for (const CLI::Option* option : app.get_options()) {
    // parse_options set single-value options to TakeLast so that CLI11 accepts repeats. Here any
    // repeat is refused with every value listed, e.g. given 2 times ("0.1", "0.2").
    if (option->count() > 1 && !repeatable(option)) {
      std::string values;
      for (const std::string& v : option->results()) {
        values += (values.empty() ? "\"" : ", \"") + v + "\"";
      }
      throw CLI::ValidationError(
          option->get_name(), "given " + std::to_string(option->count()) +
                                  " times (" + values +
                                  "): it takes one value; give it once");
    }
  }
}

// DATA missing because the last option took the data file as its value
// (--var data.csv): said so, rather than that DATA is required.
void check_data_taken_as_value(const CLI::App& app, int argc,
                               const char* const* argv) {
  // Needs at least the program, an option and a value; only the last two arguments are examined.
  if (argc < 3) return;
  const std::string option = argv[argc - 2];
  const std::string value = argv[argc - 1];
  // The option part, without any "=value", must be a known option, and the value must be an
  // existing regular file.
  if (option.size() > 1 && option[0] == '-' &&
      app.get_option_no_throw(option.substr(0, option.find('='))) != nullptr &&
      file_exists(value)) {
    throw CLI::ValidationError(
        "DATA", "no data file: \"" + value + "\" was taken as the value of " +
                    option + "; give the data file after the value (" +
                    option + " VALUE " + value + ")");
  }
}

// --output and --plot may name neither the input (the file standard input
// reads, with DATA "-") nor each other, nor both standard output. "-" is
// standard output, as it is standard input for DATA.
void check_output_paths(Options& o) {
  // "-" for --output means standard output, kept internally as an empty path.
  if (o.output == "-") o.output.clear();
  // The report goes to standard output here, so a heatmap there would mix the two.
  if (o.output.empty() && !o.plot.empty() &&
      (o.plot == "-" || is_standard_output(o.plot))) {
    throw CLI::ValidationError(
        "--plot", "\"" + o.plot + "\" is standard output, where the report "
                      "goes too: give the report a file with --output, or "
                      "the heatmap another file");
  }
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string&>{"--output", o.output},
        {"--plot", o.plot}}) {
    // With DATA "-", the path is compared with whatever standard input reads; otherwise with the
    // input file.
    if (!path.empty() && (o.input == "-" ? is_standard_input(path)
                                         : same_file(path, o.input))) {
      throw CLI::ValidationError(
          option, "\"" + path +
                      (o.input == "-" ? "\" is what standard input reads"
                                      : "\" is the input file") +
                      ": writing the results there would replace the data");
    }
  }
  if (!o.output.empty() && !o.plot.empty() && same_file(o.output, o.plot)) {
    throw CLI::ValidationError(
        "--plot", "\"" + o.plot + "\" and --output \"" + o.output +
                      "\" name the same file: one would overwrite the other");
  }
}

// --method, --p-adjust and --partial, and what they cannot go with.
void check_method(Options& o, const RawValues& raw) {
  // IsMember limited the spelling, so anything but spearman or kendall is pearson.
  o.method = raw.method == "spearman"  ? Method::spearman
             : raw.method == "kendall" ? Method::kendall
                                       : Method::pearson;
  o.p_adjust = *p_adjust_from_name(raw.p_adjust);
  // Any adjustment method other than none turns p-values on, which also affects the --alpha note
  // later.
  if (o.p_adjust != PAdjust::none) o.pvalues = true;
  if (o.method != Method::pearson && !o.weight.empty()) {
    throw CLI::ValidationError(
        "--weight", "--method " + raw.method +
                        " takes no analytic weights: ranks have no weighted "
                        "definition here (give whole-number frequencies "
                        "with --freq, or use --method pearson)");
  }
  // No --partial: none of the checks below apply.
  if (raw.partial.empty()) return;
  o.partial = names_of("--partial", raw.partial);
  if (o.method == Method::kendall) {
    throw CLI::ValidationError("--partial",
                               "partial correlations are of Pearson's r or "
                               "Spearman's rho, not of Kendall's tau-b");
  }
  if (o.cov) {
    throw CLI::ValidationError(
        "--cov", "with --partial the covariances would not be partial ones; "
                 "ask for them without --partial");
  }
  for (const std::string& z : o.partial) {
    if (z == o.freq || z == o.weight) {
      throw CLI::ValidationError(
          "--partial", "\"" + z + "\" is the frequency or weight variable");
    }
    // o.variables is already filled from --var, because check_options splits --var before it calls
    // check_method. A control listed twice is refused as well.
    if (std::count(o.partial.begin(), o.partial.end(), z) > 1 ||
        std::find(o.variables.begin(), o.variables.end(), z) !=
            o.variables.end()) {
      throw CLI::ValidationError("--partial",
                                 "\"" + z + "\" is named twice: a variable "
                                 "held constant is not also analysed");
    }
  }
}

// The numbers given as text, each checked in the tool's words.
void read_numbers(Options& o, const RawValues& raw) {
  // Only options actually given overwrite the defaults in Options.
  if (*raw.block_rows_option) {
    // The range check keeps the value within int32_t before the cast.
    o.block_rows = static_cast<int32_t>(number_of("--block-rows", [&] {
      return whole_number_from_to(raw.block_rows, INT32_MIN, INT32_MAX);
    }));
  }
  if (*raw.threads_option) {
    o.threads = static_cast<int>(number_of(
        "--threads", [&] { return whole_number_from_to(raw.threads, 1, 256); }));
  }
  if (*raw.infer_rows_option) {
    o.infer_rows = number_of("--infer-rows", [&] {
      // The upper bound is 2^40 rows.
      return whole_number_from_to(raw.infer_rows, 1, int64_t(1) << 40);
    });
  }
  if (*raw.alpha_option) {
    o.alpha = number_of("--alpha",
                        [&] { return number_between(raw.alpha, 0, 1); });
  }
}

// Notes for options that change nothing in this run.
void note_idle_options(const Options& o, const RawValues& raw,
                       std::vector<std::string>& notes) {
  // o.format and o.pvalues are final here, including pvalues turned on by --p-adjust.
  if (*raw.diagonal_option && o.format != Format::long_form) {
    notes.push_back("--diagonal changes nothing without --format long");
  }
  if (*raw.by_unsorted_option && o.by.empty()) {
    notes.push_back("--by-unsorted changes nothing without --by");
  }
  if (*raw.alpha_option && !o.pvalues && o.format != Format::long_form) {
    notes.push_back(
        "--alpha changes nothing without --pvalues or --format long, which "
        "give the confidence intervals");
  }
}

// After parsing: what CLI11 cannot check, and the raw values turned into
// the Options they stand for. Throws CLI::ValidationError, in this order.
void check_options(Options& o, const RawValues& raw,
                   std::vector<std::string>& notes) {
  // The order below is the order of the errors: the first failing check is the one reported.
  check_vardef(o, raw);
  // 4g is exactly 2^32 with k read as 1024, so it is accepted and anything larger is refused.
  if (o.memory_limit && *o.memory_limit > kLargestBudget) {
    throw CLI::ValidationError("--memory-limit",
                               std::to_string(*o.memory_limit) +
                                   " bytes is more than 32-bit addresses "
                                   "can reach (at most 4g)");
  }
  // Splits every --var occurrence in order, before check_method needs the list.
  for (const std::string& value : raw.var_values) {
    for (std::string& name : names_of("--var", value)) {
      o.variables.push_back(std::move(name));
    }
  }
  check_output_paths(o);
  o.delimiter = delimiter_from(raw.delimiter);
  o.read_mode = raw.read_mode == "notify" ? ReadModeOption::notify
                : raw.read_mode == "next" ? ReadModeOption::next
                                          : ReadModeOption::direct;
  o.direct_mover = !raw.no_mover;
  o.format = raw.format == "json"   ? Format::json
             : raw.format == "csv"  ? Format::csv
             : raw.format == "long" ? Format::long_form
                                    : Format::text;
  check_method(o, raw);
  for (const std::string& value : raw.by) {
    for (std::string& name : names_of("--by", value, "BY column name")) {
      // Compared as the host compares names, ignoring ASCII case.
      auto same = [&name](const std::string& other) {
        // The four-iterator std::equal also compares lengths. "Region" and "REGION" count as the
        // same column, but "Reg" and "Region" do not.
        return std::equal(name.begin(), name.end(), other.begin(), other.end(),
                          [](char a, char b) {
                            return std::toupper(static_cast<unsigned char>(a)) ==
                                   std::toupper(static_cast<unsigned char>(b));
                          });
      };
      if (std::any_of(o.by.begin(), o.by.end(), same)) {
        throw CLI::ValidationError("--by", "\"" + value + "\": the column \"" +
                                               name + "\" is named twice");
      }
      o.by.push_back(std::move(name));
    }
  }
  // Any --na replaces the default missing tokens instead of adding to them.
  if (!raw.na.empty()) o.missing.clear();
  for (const std::string& value : raw.na) {
    for (std::string& token : names_of("--na", value, "token")) {
      o.missing.push_back(std::move(token));
    }
  }
  read_numbers(o, raw);
  o.progress = raw.progress == "always"  ? ProgressMode::always
               : raw.progress == "never" ? ProgressMode::never
                                         : ProgressMode::automatic;
  // Runs last, once every value it reads has been converted.
  note_idle_options(o, raw, notes);
}

}  // namespace

ParsedCommandLine parse_options(int argc, const char* const* argv) {
  ParsedCommandLine parsed;
  CLI::App app{
      "Correlations, means and standard deviations of the numeric "
      "columns of a CSV file, computed by the moxdrel module through "
      "the stand-in host.",
      "zolcorr"};
  // The footer is printed with --help.
  app.footer(kFooter);
  // Options begin with '-' on every system, so that an absolute path such as
  // /data/x.csv stays a path on Windows too.
  app.allow_windows_style_options(false);
  // --version throws CallForVersion during parsing; the handler below puts the text in `out`.
  app.set_version_flag("--version", std::string("zolcorr ") + ZOLCORR_VERSION);
  RawValues raw;
  register_options(app, parsed.options, raw);
  // An option of one value given twice is found after parsing, to name it
  // (CLI11 would say only "At Most 1 required but received 2"); so are
  // unknown options, to name the nearest.
  for (CLI::Option* option : app.get_options()) {
    // Applied after registration, so it covers every option including DATA. check_extras later
    // refuses repeats with a message naming the option.
    if (!repeatable(option)) {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  // Unknown options stay in remaining() for check_extras instead of failing inside CLI11.
  app.allow_extras();

  std::ostringstream out;
  std::ostringstream err;
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::RequiredError&) {
      // DATA is the only required option. If it is empty, the file may have been taken as the last
      // option's value; otherwise CLI11's own error is rethrown.
      if (parsed.options.input.empty()) {
        check_data_taken_as_value(app, argc, argv);
      }
      throw;
    }
    // Leftover arguments are checked before values are converted, so an unknown option is reported
    // first.
    check_extras(app, parsed.options);
    check_options(parsed.options, raw, parsed.notes);
  } catch (const CLI::CallForHelp& e) {
    // Help text goes to `out` and the status is success.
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
    std::string what = printable(e.what());
    // ParseError covers CLI11's own errors and every ValidationError thrown by the checks.
    parsed.status = kExitUsage;
    parsed.err = "zolcorr: " + what + " (see --help)\n";
    return parsed;
  }
  // Only reached when parsing and every check passed.
  parsed.run = true;
  return parsed;
}

}  // namespace zolcorr
