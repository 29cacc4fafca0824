#include "stats.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "number.h"
#include "report.h"

// Boost.Math evaluates double functions in long double (the x87 format on
// every build of the tool), which keeps the last bit of a double result the
// same on each platform in all but rare cases.
#define BOOST_MATH_DISABLE_DEPRECATED_03_WARNING
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/normal.hpp>

namespace zolcorr {
namespace {

const double kNaN = std::nan("");

// The interval's logarithm and exponential run on the x87's own
// instructions (fyl2xp1, fyl2x, f2xm1, fscale) under a fixed control word
// (extended precision, round to nearest), not through a C library, whose
// last bits differ between platforms: every build prints the same interval.
class X87Extended {
 public:
  X87Extended() {
    const uint16_t cw = 0x037F;
    __asm__ __volatile__("fnstcw %0\n\tfldcw %1" : "=m"(saved_) : "m"(cw));
  }
  ~X87Extended() { __asm__ __volatile__("fldcw %0" : : "m"(saved_)); }
  X87Extended(const X87Extended&) = delete;
  X87Extended& operator=(const X87Extended&) = delete;

 private:
  uint16_t saved_;
};

// ln(1 + x) for x > -1.
long double ln1p(long double x) {
  long double r;
  if (x > -0.29L && x < 0.29L) {  // fyl2xp1's range: |x| < 1 - sqrt(2)/2
    __asm__("fldln2\n\tfxch\n\tfyl2xp1" : "=t"(r) : "0"(x));
  } else {
    const long double y = 1.0L + x;
    __asm__("fldln2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(y));
  }
  return r;
}

// e^x - 1, accurate for small x.
long double expm1_ext(long double x) {
  long double log2e;
  __asm__("fldl2e" : "=t"(log2e));
  const long double t = x * log2e;
  long double r;
  if (t > -1.0L && t < 1.0L) {
    __asm__("f2xm1" : "=t"(r) : "0"(t));
    return r;
  }
  if (t < -80.0L) return -1.0L;  // e^x below 2^-80: -1 in extended
  long double n;
  __asm__("frndint" : "=t"(n) : "0"(t));
  const long double f = t - n;
  long double m;
  __asm__("f2xm1" : "=t"(m) : "0"(f));
  const long double one_plus = 1.0L + m;
  __asm__("fscale" : "=t"(r) : "0"(one_plus), "u"(n));
  return r - 1.0L;
}

// atanh(r) = ln(1 + 2r / (1 - r)) / 2 for |r| < 1.
long double atanh_ext(long double r) {
  return 0.5L * ln1p(2.0L * r / (1.0L - r));
}

// tanh(y) = sign(y) (1 - e^-2|y|) / (1 + e^-2|y|), as a double.
double tanh_of(long double y) {
  const long double e = expm1_ext(-2.0L * (y < 0 ? -y : y));  // e^-2|y| - 1
  const long double t = -e / (2.0L + e);
  return static_cast<double>(y < 0 ? -t : t);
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
  return Interval{tanh_of(centre - half), tanh_of(centre + half)};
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
