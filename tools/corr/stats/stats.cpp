#include "stats/stats.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "common/number.h"

#include "boost_math.h"
#include "stats/x87_math.h"

namespace zolcorr {
namespace {

const double kNaN = std::nan("");

// atanh(r) = ln(1 + 2r / (1 - r)) / 2 for |r| < 1.
long double atanh_ext(long double r) {
  return 0.5L * x87::log1p(2.0L * r / (1.0L - r));
}

}  // namespace

std::optional<double> correlation_p_value(double r, double n) {
  if (!is_finite(n) || !(n > 2)) return std::nullopt;
  if (!is_finite(r)) return kNaN;
  const double a = std::fabs(r);
  if (a >= 1) return 0.0;
  // Under H0, x = r^2 = t^2 / (t^2 + N - 2) follows Beta(1/2, (N - 2) / 2),
  // so P(|T| > |t|) is that distribution's upper tail at r^2, or the lower
  // tail of Beta((N - 2) / 2, 1/2) at 1 - r^2. Either way r is rounded once
  // more, not through t, whose 1 - r^2 loses digits as |r| approaches 1:
  // below 1/2 the tail takes r^2; above, 1 - r^2 as (1 - |r|)(1 + |r|), of
  // which 1 - |r| and 1 + |r| are exact in long double.
  const double nu = n - 2;
  X87Extended x87;
  try {
    if (a * a < 0.5) {
      boost::math::beta_distribution<double> r2(0.5, nu / 2);
      return boost::math::cdf(boost::math::complement(r2, a * a));
    }
    const long double one_less = (1.0L - a) * (1.0L + a);
    boost::math::beta_distribution<double> rest(nu / 2, 0.5);
    return boost::math::cdf(rest, static_cast<double>(one_less));
  } catch (const std::exception&) {
    return kNaN;
  }
}

double normal_critical_value(double alpha) {
  if (!(alpha > 0 && alpha < 1)) {
    throw std::domain_error("alpha must lie strictly between 0 and 1");
  }
  X87Extended x87;
  boost::math::normal_distribution<double> standard;
  return boost::math::quantile(boost::math::complement(standard, alpha / 2));
}

std::optional<Interval> fisher_interval(double r, double n, double z) {
  if (!is_finite(n) || !(n > 3)) return std::nullopt;
  if (!is_finite(r)) return Interval{kNaN, kNaN};
  if (std::fabs(r) >= 1) return Interval{r, r};
  X87Extended x87;
  const long double centre = atanh_ext(r);
  const long double half = z / std::sqrt(static_cast<long double>(n) - 3.0L);
  return Interval{static_cast<double>(x87::tanh(centre - half)),
                  static_cast<double>(x87::tanh(centre + half))};
}

PairInference infer_pairs(const std::vector<double>& corr, double nobs,
                          bool uncorrected, double alpha) {
  PairInference out;
  out.alpha = alpha;
  if (uncorrected) {
    out.p_reason =
        "no p-values: the request is not corrected for the mean";
    out.ci_reason =
        "no confidence intervals: the request is not corrected for the mean";
    return out;
  }
  if (!correlation_p_value(0, nobs)) {
    out.p_reason = "no p-values: they need N > 2";
  } else {
    std::vector<double> p(corr.size());
    for (std::size_t k = 0; k < corr.size(); ++k) {
      p[k] = *correlation_p_value(corr[k], nobs);
    }
    out.p_values = std::move(p);
  }
  const double z = normal_critical_value(alpha);
  if (!fisher_interval(0, nobs, z)) {
    out.ci_reason = "no confidence intervals: they need N > 3";
  } else {
    std::vector<double> low(corr.size());
    std::vector<double> high(corr.size());
    for (std::size_t k = 0; k < corr.size(); ++k) {
      Interval ci = *fisher_interval(corr[k], nobs, z);
      low[k] = ci.low;
      high[k] = ci.high;
    }
    out.ci_low = std::move(low);
    out.ci_high = std::move(high);
  }
  return out;
}

std::vector<double> covariance_matrix(const std::vector<double>& corr,
                                      const std::vector<double>& stddevs) {
  const std::size_t p = stddevs.size();
  if (corr.size() != p * (p + 1) / 2) {
    throw std::invalid_argument("covariance_matrix: shapes differ");
  }
  std::vector<double> cov(corr.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < i; ++j, ++k) {
      cov[k] = corr[k] * stddevs[j] * stddevs[i];
    }
    cov[k++] = stddevs[i] * stddevs[i];
  }
  return cov;
}

}  // namespace zolcorr
