/*
 * Computes the partial correlations of the first `analysis` variables given the last `controls`
 * ones of a packed correlation matrix. It takes a Cholesky factor L of the controls' block, gets
 * w_a = L^-1 R_Za by forward substitution, and normalizes the residual R_ab - w_a . w_b by the
 * residual variances, all in long double. A singular control block returns only a reason. An
 * analysis variable the controls explain is listed in `explained` and gets 0 throughout its row.
 * With no controls the result is R_ab / sqrt(R_aa R_bb).
 */
#include "stats/partial.h"

#include <cmath>
#include <stdexcept>

#include "stats/x87_math.h"

namespace zolcorr {

PartialResult partial_correlations(const std::vector<double>& corr,
                                   std::size_t analysis,
                                   std::size_t controls) {
  const std::size_t m = analysis + controls;
  if (corr.size() != m * (m + 1) / 2) {
    throw std::invalid_argument("partial_correlations: shapes differ");
  }
  auto at = [&](std::size_t i, std::size_t j) -> long double {
    // Only the lower triangle is stored, so (0, 2) is read at 2*3/2 + 0 = 3.
    return i >= j ? corr[i * (i + 1) / 2 + j] : corr[j * (j + 1) / 2 + i];
  };
  X87Extended x87;
  PartialResult out;
  const std::size_t k = controls;
  // L, row-major k by k, lower triangle: R_ZZ = L L^T.
  std::vector<long double> l(k * k, 0.0L);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      long double sum = at(analysis + i, analysis + j);
      for (std::size_t t = 0; t < j; ++t) sum -= l[i * k + t] * l[j * k + t];
      if (i == j) {
        // A pivot at or below kSingular means R_ZZ is not positive definite; out.packed stays
        // empty.
        if (!(sum > kSingular)) {  // (1); NaN too
          out.reason =
              "no partial correlations: the control variables are linearly "
              "dependent (their correlation matrix is singular)";
          return out;
        }
        l[i * k + i] = std::sqrt(sum);
      } else {
        l[i * k + j] = sum / l[j * k + j];
      }
    }
  }
  // w[a]: L^-1 R_Za, by forward substitution.
  std::vector<long double> w(analysis * k);
  for (std::size_t a = 0; a < analysis; ++a) {
    for (std::size_t i = 0; i < k; ++i) {
      long double sum = at(analysis + i, a);
      for (std::size_t t = 0; t < i; ++t) sum -= l[i * k + t] * w[a * k + t];
      w[a * k + i] = sum / l[i * k + i];
    }
  }
  auto residual = [&](std::size_t a, std::size_t b) {
    long double c = at(a, b);
    // w_a . w_b equals R_aZ R_ZZ^-1 R_Zb, so c is the covariance left after removing the controls.
    for (std::size_t t = 0; t < k; ++t) c -= w[a * k + t] * w[b * k + t];
    return c;
  };
  std::vector<long double> diagonal(analysis);
  std::vector<bool> explained(analysis);
  for (std::size_t a = 0; a < analysis; ++a) {
    diagonal[a] = residual(a, a);
    explained[a] = !(diagonal[a] > kSingular);  // (2)
    if (explained[a]) out.explained.push_back(a);
  }
  std::vector<double> packed(analysis * (analysis + 1) / 2);
  std::size_t cell = 0;
  for (std::size_t a = 0; a < analysis; ++a) {
    for (std::size_t b = 0; b < a; ++b, ++cell) {
      if (explained[a] || explained[b]) {
        packed[cell] = 0;
        continue;
      }
      packed[cell] = static_cast<double>(
          residual(a, b) / std::sqrt(diagonal[a] * diagonal[b]));
    }
    // The cell index also advances past each row's diagonal, which keeps the i(i+1)/2 + j packing.
    packed[cell++] = explained[a] ? 0.0 : 1.0;
  }
  out.packed = std::move(packed);
  return out;
}

}  // namespace zolcorr
