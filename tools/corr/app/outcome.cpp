/*
 * Derives a data-set name from an input path, copies a tool request into the host's request type,
 * fills a report from a host outcome and words the message for a step the host ended. fill_report
 * copies status and counts, resets the result blocks, and refills them only when the report
 * succeeded. It moves the packed matrix out of the outcome, so it needs report.request set
 * beforehand.
 */
#include "app/outcome.h"

#include <stdexcept>

namespace zolcorr {

// Example: "data/my-file.csv" gives base "my-file", then "MY_FILE"; "3x.txt" gives "3X", then
// "_3X".
std::string data_set_name(const std::string& input) {
  if (input == "-") return "STDIN";
  std::size_t slash = input.find_last_of("/\\");
  std::string base =
      slash == std::string::npos ? input : input.substr(slash + 1);
  std::size_t dot = base.find_last_of('.');
  // dot > 0 keeps a name that only starts with a dot whole: ".rc" becomes "_RC".
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  std::string name;
  for (char c : base) {
    if (c >= 'a' && c <= 'z') {
      name.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      name.push_back(c);
    } else {
      name.push_back('_');
    }
  }
  // A path ending in a separator leaves an empty base, so the fallback name applies.
  if (name.empty()) name = "DATA";
  if (name[0] >= '0' && name[0] <= '9') name.insert(name.begin(), '_');
  // Truncation comes after the leading '_' is added, so that underscore counts toward the 32.
  if (name.size() > 32) name.resize(32);
  return name;
}

zol::CsscpRequest host_request(const RequestSpec& wanted) {
  zol::CsscpRequest request;
  request.variables = wanted.variables;
  request.freq = wanted.freq;
  request.weight = wanted.weight;
  request.vardef = wanted.vardef;
  request.uncorrected = wanted.uncorrected;
  return request;
}

void fill_report(Report& report, zol::CsscpOutcome& outcome) {
  report.result = outcome.result;
  report.ended = outcome.step.end;
  report.end_reason = outcome.step.error;
  report.end_overflow = outcome.step.overflow;
  report.printed = outcome.printed;
  report.pass = outcome.pass;
  report.block_rows = outcome.block_rows;
  report.messages.clear();
  for (const zol::MessageRecord& m : outcome.messages) {
    report.messages.push_back({m.number, m.counts, m.values, m.text});
  }
  report.nobs = outcome.nobs;
  report.sumwt = outcome.sumwt;
  report.divisor.reset();
  if (outcome.divisor_written) report.divisor = outcome.divisor;
  report.stats = outcome.stats;
  report.means.reset();
  report.stddevs.reset();
  report.roots.reset();
  report.packed_corr.reset();
  // On failure the result blocks stay empty rather than holding an earlier run's values.
  if (!report.succeeded()) return;

  report.means = outcome.means;
  report.stddevs = outcome.stddevs;
  report.roots = outcome.obs_values;
  // The packed matrix moves rather than being copied: at thousands of
  // variables it is the largest block the tool holds.
  const std::size_t p = report.request.variables.size();
  // The packed triangle holds p(p+1)/2 values: three variables need six elements.
  if (outcome.csscp.size() != p * (p + 1) / 2) {
    throw std::logic_error("fill_report: the packed matrix has " +
                           std::to_string(outcome.csscp.size()) +
                           " elements for " + std::to_string(p) + " variables");
  }
  report.packed_corr = std::move(outcome.csscp);
  outcome.csscp.clear();
}

std::string step_end_message(const Report& report) {
  std::string message = "error: the host ended the step (" +
                        std::string(ending_name(report.ended)) +
                        "): " + report.end_reason;
  // The rescaling hint is added only when an fp_exception came from overflow.
  if (report.ended == zol::StepEnd::fp_exception && report.end_overflow) {
    message += " (values too large for the sums of squares; rescale the data)";
  }
  return message;
}

}  // namespace zolcorr
