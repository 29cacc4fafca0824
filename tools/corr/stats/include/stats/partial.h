// Partial correlations: the correlations of the analysis variables with
// the control variables held constant, from one correlation matrix over
// all of them.
//
// With the matrix partitioned into the analysis block A and the control
// block Z, the correlations of A given Z are those of the Schur complement
//   C = R_AA - R_AZ R_ZZ^-1 R_ZA,   partial r_ab = C_ab / sqrt(C_aa C_bb),
// which for one pair equals -P_ab / sqrt(P_aa P_bb) with P the inverse of
// the correlation matrix of a, b and Z. R_ZZ is factored by Cholesky
// (R_ZZ = L L^T) and each column of R_ZA solved against L, all in long
// double; each partial r is rounded to double once.
//
// (1) R_ZZ is singular when a pivot's square falls to kSingular or below
//     (a control explained by the controls before it to all but that
//     fraction of its variance): no partial correlations, the reason said.
// (2) An analysis variable with C_aa <= kSingular is explained by the
//     controls: its partial correlations are 0 (as the module's r for a
//     variable without variance) and it is named in `explained`.
// (3) The inference takes N - 2 - k degrees of freedom for k controls
//     (stats.h).
#ifndef ZOLCORR_PARTIAL_H
#define ZOLCORR_PARTIAL_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zolcorr {

constexpr long double kSingular = 1e-12L;

struct PartialResult {
  // The partial correlations of the analysis variables, packed like the
  // module's (the lower triangle row after row); absent when R_ZZ is
  // singular.
  std::optional<std::vector<double>> packed;
  std::string reason;  // why `packed` is absent
  // The analysis variables (their positions) the controls explain. (2)
  std::vector<std::size_t> explained;
};

// `corr`: the packed correlations of `analysis + controls` variables, the
// analysis variables first.
PartialResult partial_correlations(const std::vector<double>& corr,
                                   std::size_t analysis,
                                   std::size_t controls);

}  // namespace zolcorr

#endif  // ZOLCORR_PARTIAL_H
