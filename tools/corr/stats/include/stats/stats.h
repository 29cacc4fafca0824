// What the tool derives from a request's results: the significance of each
// correlation, its confidence interval and the covariance matrix. Nothing
// here reads data; everything follows from r, N and the standard deviations
// the module returned (and, for Kendall's tau-b, the counts of
// rank_tests.h).
//
// (1) The p-value of r is two-sided under H0: rho = 0, from Student's t
//     with N - 2 - k degrees of freedom (k the variables held constant in
//     a partial correlation, else 0), t = r sqrt((N - 2 - k) / (1 - r^2)).
//     N is the module's nobs: the observations used, counted with their
//     frequencies, whatever the weights.
// (2) For inference only, r is clamped to [-1, 1] (the module does not
//     clamp, so r may pass 1 by an ulp; the reported r keeps its bits).
//     |r| = 1 has p = 0; N - 2 - k < 1 has no p-value, and neither has an
//     uncorrected request.
// (3) The interval is tanh(atanh(r) -+ z sqrt(v)), z the upper alpha/2
//     point of the standard normal and v the variance of atanh(r):
//     Pearson's r (Fisher) 1 / (N - 3 - k); Spearman's rho (Bonett and
//     Wright) (1 + rho^2 / 2) / (N - 3 - k); Kendall's tau-b (Fieller,
//     Hartley and Pearson) 0.437 / (N - 4). It needs v > 0 and finite; for
//     |r| = 1 both ends are r.
// (4) A value that is not finite in gives NaN out (printed as null).
// (5) Covariance (i, j) = (r_ij s_j) s_i, i > j, with the module's standard
//     deviations, so under the request's divisor; the diagonal is s_i^2
//     exactly as one rounding of s_i * s_i.
// (6) The normal quantile for alpha / 2 below 2^-1001 is solved in the log
//     domain, so that every alpha in (0, 1) has one.
// (7) A pair with a variable without variance, or whose values are too
//     small for their squares (the module's sum of squares is 0 or
//     subnormal although the values vary), has no p-value and no interval
//     (NaN), and a note names the variable.
// (8) Spearman's p-value is exact (rank_tests.h) for N <= 10 without ties
//     in either variable and no controls, else from (1) with a note.
#ifndef ZOLCORR_STATS_H
#define ZOLCORR_STATS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "stats/p_adjust.h"
#include "stats/rank_tests.h"

namespace zolcorr {

constexpr double kDefaultAlpha = 0.05;

// (1), (2), (4): the two-sided p-value; absent when n <= 2 or n is not
// finite.
std::optional<double> correlation_p_value(double r, double n);
// The same with nu = N - 2 - k degrees of freedom; absent when nu < 1.
std::optional<double> t_p_value(double r, double nu);

// z with P(Z > z) = alpha / 2 for a standard normal Z; alpha in (0, 1).
// Throws std::domain_error otherwise.
double normal_critical_value(double alpha);

// (6) z > 0 with ln P(Z > z) = log_tail, for log_tail < -690; throws
// std::domain_error otherwise.
long double normal_upper_quantile_from_log(long double log_tail);

struct Interval {
  double low = 0;
  double high = 0;
};

// (3), (4): the interval for critical value `z`; absent when n <= 3 or n is
// not finite.
std::optional<Interval> fisher_interval(double r, double n, double z);

enum class Method { pearson, spearman, kendall };

// The variance of atanh(r) as numerator / denominator, (3).
struct Variance {
  long double numerator = 1;
  long double denominator = 1;
};

// (3): the interval for a variance `v` of atanh(r); absent unless both
// parts are finite and above 0.
std::optional<Interval> z_interval(double r, Variance v, double z);

// How a variable's values spread, as far as inference is concerned. (7)
enum class Spread { varies, constant, too_small };

// From the module's roots (square roots of the corrected sums of squares)
// and, where known, whether each variable's values vary among the
// observations used: a root of 0 is `constant` unless the values vary; a
// root below 2^-511 (a subnormal sum of squares) is `too_small`.
std::vector<Spread> spread_of(const std::vector<double>& roots,
                              const std::vector<bool>& varies);

// The matrices of a request's pairs, packed like the module's correlations
// (the lower triangle row after row, (i, j) with i >= j at i(i+1)/2 + j);
// each is absent with the reason in its *_reason, one sentence for a
// reader. A cell without a value is NaN, and `notes` say why.
struct PairInference {
  std::optional<std::vector<double>> p_values;
  std::string p_reason;
  // --p-adjust: the p-values of the distinct pairs (i > j) adjusted as one
  // family; the diagonal as in p_values. Absent for PAdjust::none.
  std::optional<std::vector<double>> p_adjusted;
  PAdjust adjust = PAdjust::none;
  std::optional<std::vector<double>> ci_low;
  std::optional<std::vector<double>> ci_high;
  std::string ci_reason;
  double alpha = kDefaultAlpha;
  std::vector<std::string> notes;
};

// What infer_pairs needs beside the correlations.
struct InferenceSpec {
  double nobs = 0;
  bool uncorrected = false;
  double alpha = kDefaultAlpha;
  Method method = Method::pearson;
  std::size_t controls = 0;  // k, for partial correlations
  PAdjust adjust = PAdjust::none;
  std::vector<std::string> names;  // the variables, for the notes
  std::vector<Spread> spread;      // per variable; empty: all vary
  // Spearman: per variable, whether its ranks have ties (frequencies above
  // 1 are ties); empty: ties assumed.
  std::vector<bool> tied;
  // Kendall: S per pair, packed like the correlations, and the ties of
  // each variable (rank_tests.h).
  std::vector<long double> kendall_s;
  std::vector<TieSums> kendall_ties;
};

PairInference infer_pairs(const std::vector<double>& corr,
                          const InferenceSpec& inputs);

// The p-values and intervals of every cell of the packed `corr` (the
// diagonal too) for a Pearson request with `nobs` observations.
// `uncorrected`: the correlations are not about deviations from the mean,
// so neither p-values nor intervals apply.
PairInference infer_pairs(const std::vector<double>& corr, double nobs,
                          bool uncorrected, double alpha);

// (5): the packed covariance matrix of the packed correlations `corr` of
// stddevs.size() variables.
std::vector<double> covariance_matrix(const std::vector<double>& corr,
                                      const std::vector<double>& stddevs);

}  // namespace zolcorr

#endif  // ZOLCORR_STATS_H
