#include "report/report.h"

namespace zolcorr {

void derive_statistics(Report& report, double alpha) {
  report.inference.reset();
  report.packed_cov.reset();
  if (!report.succeeded() || !report.packed_corr) return;
  if (report.inference_asked) {
    report.inference = infer_pairs(*report.packed_corr, report.nobs,
                                   report.uncorrected, alpha);
  }
  if (report.cov_asked && report.stddevs) {
    report.packed_cov = covariance_matrix(*report.packed_corr, *report.stddevs);
  }
}

}  // namespace zolcorr
