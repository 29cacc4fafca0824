// What the tool derives from a request's results: the significance of each
// correlation, its confidence interval and the covariance matrix. Nothing
// here reads data; everything follows from r, N and the standard deviations
// the module returned.
//
// (1) The p-value of r is two-sided under H0: rho = 0, from Student's t
//     with N - 2 degrees of freedom, t = r sqrt((N - 2) / (1 - r^2)).
//     N is the module's nobs: the observations used, counted with their
//     frequencies, whatever the weights.
// (2) |r| >= 1 (the module does not clamp, so r may pass 1 by an ulp) has
//     p = 0; N <= 2 has no p-value, and neither has an uncorrected request.
// (3) The interval is Fisher's: tanh(atanh(r) -+ z / sqrt(N - 3)), z the
//     upper alpha/2 point of the standard normal; N <= 3 has none. For
//     |r| >= 1 both ends are r itself.
// (4) A value that is not finite in gives NaN out (printed as null).
// (5) Covariance (i, j) = (r_ij s_j) s_i, i > j, with the module's standard
//     deviations, so under the request's divisor; the diagonal is s_i^2
//     exactly as one rounding of s_i * s_i.
#ifndef ZOLCORR_STATS_H
#define ZOLCORR_STATS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zolcorr {

constexpr double kDefaultAlpha = 0.05;

// (1), (2), (4): the two-sided p-value; absent when n <= 2 or n is not
// finite.
std::optional<double> correlation_p_value(double r, double n);

// z with P(Z > z) = alpha / 2 for a standard normal Z; alpha in (0, 1).
// Throws std::domain_error otherwise.
double normal_critical_value(double alpha);

struct Interval {
  double low = 0;
  double high = 0;
};

// (3), (4): the interval for critical value `z`; absent when n <= 3 or n is
// not finite.
std::optional<Interval> fisher_interval(double r, double n, double z);

// The matrices of a request's pairs, packed like the module's correlations
// (the lower triangle row after row, (i, j) with i >= j at i(i+1)/2 + j);
// each is absent with the reason in its *_reason, one sentence for a
// reader.
struct PairInference {
  std::optional<std::vector<double>> p_values;
  std::string p_reason;
  std::optional<std::vector<double>> ci_low;
  std::optional<std::vector<double>> ci_high;
  std::string ci_reason;
  double alpha = kDefaultAlpha;
};

// The p-values and intervals of every cell of the packed `corr` (the
// diagonal too) for a request with `nobs` observations. `uncorrected`: the
// correlations are not about deviations from the mean, so neither p-values
// nor intervals apply.
PairInference infer_pairs(const std::vector<double>& corr, double nobs,
                          bool uncorrected, double alpha);

// (5): the packed covariance matrix of the packed correlations `corr` of
// stddevs.size() variables.
std::vector<double> covariance_matrix(const std::vector<double>& corr,
                                      const std::vector<double>& stddevs);

}  // namespace zolcorr

#endif  // ZOLCORR_STATS_H
