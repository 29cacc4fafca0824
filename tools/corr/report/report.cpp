/*
 * Names how a step ended and fills a report's derived statistics from the module's results.
 * derive_statistics clears its outputs first, so it can run again on the same report; it passes
 * the request's choices to infer_pairs and builds covariances from correlations and standard
 * deviations.
 */
#include "report/report.h"

namespace zolcorr {

const char* ending_name(zol::StepEnd end) {
  switch (end) {
    case zol::StepEnd::returned:
      return "";
    case zol::StepEnd::aborted:
      return "abort";
    case zol::StepEnd::fp_exception:
      return "fp-exception";
    case zol::StepEnd::read_error:
      return "read-error";
    case zol::StepEnd::host_error:
      return "host-error";
    case zol::StepEnd::crashed:
      return "crash";
  }
  // Reached only for a value none of the cases above lists.
  return "unknown";
}

void derive_statistics(Report& report, double alpha) {
  report.inference.reset();
  report.packed_cov.reset();
  // Notes restart from the partial notes, so a failed request still carries them and a repeated
  // call does not add the inference notes twice.
  report.notes = report.partial_notes;
  if (!report.succeeded() || !report.packed_corr) return;
  if (report.inference_asked) {
    InferenceSpec inputs;
    inputs.nobs = report.nobs;
    inputs.uncorrected = report.request.uncorrected;
    inputs.alpha = alpha;
    inputs.method = report.method;
    inputs.controls = report.partial_on.size();
    inputs.adjust = report.adjust;
    inputs.names = report.request.variables;
    inputs.spread = report.spread;
    inputs.tied = report.tied;
    inputs.kendall_s = report.kendall_s;
    inputs.kendall_ties = report.kendall_ties;
    report.inference = infer_pairs(*report.packed_corr, inputs);
    report.notes.insert(report.notes.end(), report.inference->notes.begin(),
                        report.inference->notes.end());
  }
  // Covariances need the standard deviations; without them packed_cov stays absent even when
  // asked.
  if (report.cov_asked && report.stddevs) {
    report.packed_cov = covariance_matrix(*report.packed_corr, *report.stddevs);
  }
}

}  // namespace zolcorr
