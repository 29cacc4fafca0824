// What one correlation request asked and what came back, in the form the
// writers print. Optional fields are absent when the request produced no
// value for them; the writers print them as null or leave them out.
#ifndef ZOLCORR_REPORT_H
#define ZOLCORR_REPORT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/step_end.h"
#include "report/sink.h"
#include "stats/stats.h"

namespace zolcorr {

// One host message as the module issued it.
struct ReportMessage {
  int32_t number = 0;
  std::vector<int32_t> counts;  // the count arguments, in order
  std::vector<double> values;   // the double arguments (message 30)
  std::string text;             // the host's text
};

// What one request asks: decided once the columns are known, and carried
// unchanged to the host's request and to the report.
struct RequestSpec {
  std::vector<std::string> variables;
  std::string freq;    // empty: none
  std::string weight;  // empty: none
  std::string vardef;
  bool uncorrected = false;
};

struct Report {
  // The request.
  std::string source;   // the input as named on the command line
  std::string dataset;  // the host data set, "LIB.NAME"
  uint64_t rows = 0;    // records read from the input
  RequestSpec request;

  // How the step went.
  std::optional<int32_t> result;  // absent when the host ended the step
  zol::StepEnd ended = zol::StepEnd::returned;
  std::string end_reason;     // the host's account of the ending
  bool end_overflow = false;  // the step ended on an overflow
  std::vector<std::string> printed;  // lines the module printed
  std::vector<ReportMessage> messages;
  std::optional<zol::Pass> pass;  // absent when no request ran
  int32_t block_rows = 0;         // 0 for the single pass
  // How often the module called each host routine during the request, in
  // the host's order; routines it did not call are left out.
  std::vector<std::pair<std::string, int64_t>> host_calls;

  // What the module left in its outputs.
  double nobs = 0;
  double sumwt = 0;
  std::optional<double> divisor;
  std::optional<std::vector<double>> means;
  std::optional<std::vector<double>> stddevs;
  std::optional<std::vector<double>> roots;
  // The correlations as the module left them: the lower triangle row after
  // row, (i, j) with i >= j at i(i+1)/2 + j. correlation() reads either half.
  std::optional<std::vector<double>> packed_corr;
  std::optional<std::array<double, 6>> stats;

  // Derived from the results (stats.h), packed like packed_corr: asked for
  // with --pvalues (p-values and intervals), --cov and --format long;
  // absent when the request formed no result.
  bool inference_asked = false;
  bool cov_asked = false;
  bool long_diagonal = false;  // --format long: rows (i, i) too
  // The correlations: Pearson's (of the values, or with spearman of their
  // ranks), or Kendall's tau-b computed by the tool (rank_tests.h).
  Method method = Method::pearson;
  // --partial: the variables held constant; the request ran over
  // request.variables and these, and the report keeps the analysis
  // variables alone in request.variables. The correlations and their
  // inference are partial (partial.h).
  std::vector<std::string> partial_on;
  // --p-adjust: the method, which also decides the long format's columns.
  PAdjust adjust = PAdjust::none;
  // What derive_statistics needs beside the module's results: how each
  // variable spreads, whether its ranks tie (Spearman), Kendall's S and
  // ties (packed like packed_corr).
  std::vector<Spread> spread;
  std::vector<bool> tied;
  std::vector<long double> kendall_s;
  std::vector<TieSums> kendall_ties;
  // What the partial correlations could not give (--partial), one sentence
  // each.
  std::vector<std::string> partial_notes;
  // Filled by derive_statistics: partial_notes, then the inference's notes
  // (pairs without inference, how Spearman's and Kendall's p-values were
  // computed). The writers print these.
  std::vector<std::string> notes;
  // --by: the BY variables and this group's values of them; csv_header
  // false leaves out the header of the CSV formats (a later group).
  std::vector<std::string> by;
  std::vector<std::string> group;
  bool csv_header = true;
  std::optional<PairInference> inference;
  std::optional<std::vector<double>> packed_cov;

  bool succeeded() const { return result && *result == 0; }
  double correlation(std::size_t i, std::size_t j) const {
    return at(*packed_corr, i, j);
  }
  // Element (i, j) of any packed matrix.
  static double at(const std::vector<double>& packed, std::size_t i,
                   std::size_t j) {
    return i >= j ? packed[i * (i + 1) / 2 + j] : packed[j * (j + 1) / 2 + i];
  }
};

// How a report names the way a step ended: "" when it returned, else
// "abort", "fp-exception", "read-error" or "host-error".
const char* ending_name(zol::StepEnd end);

// Fills report.inference, report.packed_cov (stats.h) and report.notes as
// far as they were asked for and the request formed correlations.
void derive_statistics(Report& report, double alpha);

// Writers. Each passes its document to `out` in order, so that a large one
// never has to be held whole; the format_ forms return the whole document.
void write_text(const Report& report, Sink& out);
// Every double in shortest round-trip form (integers up to 2^53 as plain
// digits, negative zero as -0.0); a value that is not finite is null.
void write_json(const Report& report, Sink& out);
// One row per variable: name, N, sum of weights, mean, standard deviation,
// then its correlations. Empty cells where there is no value.
void write_csv(const Report& report, Sink& out);
// One row per pair i < j (and (i, i) with long_diagonal): var1, var2, r, n,
// p, p_adjusted (with --p-adjust), ci_low, ci_high, and cov when asked.
void write_long(const Report& report, Sink& out);
// A correlation heatmap; throws std::logic_error without correlations.
void write_svg(const Report& report, Sink& out);
// --by: one heatmap panel per group in one SVG, on one colour scale;
// throws std::logic_error when no group has correlations.
void write_svg_groups(const std::vector<Report>& reports, Sink& out);

// Past these a heatmap cannot show its cells legibly: more variables than
// a screen shows cells across, or a side longer than common viewers draw.
constexpr std::size_t kHeatmapLegibleVariables = 200;
constexpr double kHeatmapLegibleSide = 32767.0;

// When the heatmap of `reports` (one, or one per group) would pass those
// bounds, a note saying how large it will be; else "". The heatmap is
// written all the same.
std::string heatmap_note(const std::vector<Report>& reports);

std::string format_text(const Report& report);
std::string format_json(const Report& report);
std::string format_csv(const Report& report);

std::string format_svg(const Report& report);

}  // namespace zolcorr

#endif  // ZOLCORR_REPORT_H
