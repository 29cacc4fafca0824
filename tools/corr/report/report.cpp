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
  }
  return "unknown";
}

void derive_statistics(Report& report, double alpha) {
  report.inference.reset();
  report.packed_cov.reset();
  if (!report.succeeded() || !report.packed_corr) return;
  if (report.inference_asked) {
    report.inference = infer_pairs(*report.packed_corr, report.nobs,
                                   report.request.uncorrected, alpha);
  }
  if (report.cov_asked && report.stddevs) {
    report.packed_cov = covariance_matrix(*report.packed_corr, *report.stddevs);
  }
}

}  // namespace zolcorr
