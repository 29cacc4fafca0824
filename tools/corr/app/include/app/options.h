// The command line of zolcorr.
#ifndef ZOLCORR_OPTIONS_H
#define ZOLCORR_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "stats/p_adjust.h"
#include "stats/stats.h"

namespace zolcorr {

enum class Format { text, json, csv, long_form };
enum class ReadModeOption { direct, notify, next };
enum class ProgressMode { automatic, always, never };

struct Options {
  std::string input;                   // a path, or "-" for standard input
  std::vector<std::string> variables;  // empty: every numeric column
  std::string freq;
  std::string weight;
  std::string vardef = "DF";
  bool uncorrected = false;
  int32_t block_rows = zol::kDefaultBlockRows;  // --block-rows
  std::optional<uint64_t> memory_limit;
  ReadModeOption read_mode = ReadModeOption::direct;
  bool direct_mover = true;
  Format format = Format::text;
  std::string output;  // empty: standard output
  std::string plot;    // empty: no heatmap
  std::string module;  // empty: the module beside the tool
  char delimiter = ',';
  bool bad_as_missing = false;
  ProgressMode progress = ProgressMode::automatic;
  bool timings = false;  // report the time of each stage
  int threads = 0;       // converting threads; 0: one per core
  int64_t infer_rows = 1000;  // first rows that decide the numeric columns
  bool in_memory = false;     // read the whole file before the request
  // Derived statistics (stats.h).
  bool pvalues = false;        // p-values and confidence intervals
  double alpha = 0.05;         // intervals at 1 - alpha
  bool cov = false;            // the covariance matrix
  bool long_diagonal = false;  // --format long: the rows (i, i) too
  // --method: Pearson's r, Spearman's rho (the module's request on the
  // ranks, ranks.h) or Kendall's tau-b (rank_tests.h).
  Method method = Method::pearson;
  PAdjust p_adjust = PAdjust::none;  // --p-adjust (implies p-values)
  // --partial: variables held constant (partial.h); they join the request
  // after the analysis variables and are not reported.
  std::vector<std::string> partial;
  bool quiet = false;          // no notes on standard error
  bool no_header = false;      // the first record is data; columns c1..cn
  std::vector<std::string> missing = {".", "NA"};  // --na
  std::vector<std::string> by;  // --by: one request per group
  bool by_unsorted = false;     // groups' rows need not be contiguous
};

// What parse_options decided: run with `options`, or stop with `status`
// after printing `out` (help, version) to standard output and `err` (a
// usage error) to standard error.
struct ParsedCommandLine {
  bool run = false;
  Options options;
  // Options given that change nothing in this run, one note each; said
  // on standard error unless --quiet.
  std::vector<std::string> notes;
  int status = 0;
  std::string out;
  std::string err;
};

ParsedCommandLine parse_options(int argc, const char* const* argv);

// The names in one --var value: separated by commas, each trimmed of blanks
// and tabs at either end like a cell; a name holding a comma or a quote is
// quoted as in CSV ("a,b" or "say ""hi"""). Throws std::invalid_argument
// with what is wrong, calling an item `what` ("variable name", "token").
std::vector<std::string> split_names(const std::string& text,
                                     const std::string& what = "variable name");

}  // namespace zolcorr

#endif  // ZOLCORR_OPTIONS_H
