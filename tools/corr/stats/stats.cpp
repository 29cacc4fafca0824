#include "stats/stats.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/number.h"

#include "boost_math.h"
#include "stats/x87_math.h"

namespace zolcorr {
namespace {

const double kNaN = std::nan("");
const long double kInfinity = std::numeric_limits<long double>::infinity();
const long double kLn2 = 0.693147180559945309417232121458176568L;
const long double kHalfLnTwoPi = 0.918938533204672741780329736405617640L;
// alpha from here down: the log domain (about 1e-301).
const double kLogDomainBelow = 0x1p-1000;
// ln Q(z) below this (z above about 37.5): the asymptotic series converges
// to long double precision.
const long double kLogTailAsymptotic = -690.0L;

// Smallest root whose square is a normal double (2^-1022 = (2^-511)^2).
const double kSmallestRoot = 0x1p-511;

double clamp_unit(double r) { return r > 1 ? 1.0 : r < -1 ? -1.0 : r; }

// atanh(r) = ln(1 + 2r / (1 - r)) / 2 for |r| < 1.
long double atanh_ext(long double r) {
  return 0.5L * x87::log1p(2.0L * r / (1.0L - r));
}

}  // namespace

std::optional<double> correlation_p_value(double r, double n) {
  if (!is_finite(n)) return std::nullopt;
  return t_p_value(r, n - 2);
}

std::optional<double> t_p_value(double r, double nu) {
  if (!is_finite(nu) || !(nu > 0)) return std::nullopt;
  if (!is_finite(r)) return kNaN;
  const double a = std::fabs(r);
  if (a >= 1) return 0.0;  // (2)
  // Under H0, x = r^2 = t^2 / (t^2 + nu) follows Beta(1/2, nu / 2), so
  // P(|T| > |t|) is that distribution's upper tail at r^2, or the lower
  // tail of Beta(nu / 2, 1/2) at 1 - r^2. Either way r is rounded once
  // more, not through t, whose 1 - r^2 loses digits as |r| approaches 1:
  // below 1/2 the tail takes r^2; above, 1 - r^2 as (1 - |r|)(1 + |r|), of
  // which 1 - |r| and 1 + |r| are exact in long double.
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
  // Boost's quantile is accurate while alpha / 2 is a normal double well
  // inside its range; below, the tail is solved in the log domain, where
  // alpha / 2 never underflows.
  if (alpha >= kLogDomainBelow) {
    try {
      boost::math::normal_distribution<double> standard;
      return boost::math::quantile(
          boost::math::complement(standard, alpha / 2));
    } catch (const std::exception&) {
      // Falls through to the log domain, which holds for every alpha.
    }
  }
  const long double log_tail = x87::log(static_cast<long double>(alpha)) -
                               kLn2;
  return static_cast<double>(normal_upper_quantile_from_log(log_tail));
}

long double normal_upper_quantile_from_log(long double log_tail) {
  // (6) Q(z) = phi(z) / z * S(z), S(z) = sum_k (-1)^k (2k-1)!! / z^(2k),
  // asymptotic; for z >= 37 its terms fall below 1e-21 of the first by
  // k = 10, long before they grow again (near k = z^2 / 2). Newton's method
  // on ln Q(z) - log_tail, whose derivative is -z / S(z), from the
  // leading-order root sqrt(-2 log_tail).
  X87Extended x87;
  if (!(log_tail < kLogTailAsymptotic)) {
    throw std::domain_error(
        "normal_upper_quantile_from_log: the tail is too wide for the "
        "asymptotic series");
  }
  long double z = std::sqrt(-2.0L * log_tail);
  for (int iteration = 0; iteration < 60; ++iteration) {
    const long double w = 1.0L / (z * z);
    long double term = 1.0L;
    long double series = 1.0L;
    for (int k = 1; k <= 12; ++k) {
      term = -term * static_cast<long double>(2 * k - 1) * w;
      series += term;
    }
    const long double log_q =
        -0.5L * z * z - x87::log(z) - kHalfLnTwoPi + x87::log(series);
    const long double step = (log_q - log_tail) * series / z;
    z += step;
    if (!(step > 1e-19L * z || step < -1e-19L * z)) break;
  }
  return z;
}

std::optional<Interval> fisher_interval(double r, double n, double z) {
  if (!is_finite(n) || !(n > 3)) return std::nullopt;
  X87Extended x87;
  return z_interval(r, {1.0L, static_cast<long double>(n) - 3.0L}, z);
}

std::optional<Interval> z_interval(double r, Variance v, double z) {
  X87Extended x87;
  if (!(v.numerator > 0 && v.denominator > 0) ||
      v.denominator == kInfinity || v.denominator != v.denominator) {
    return std::nullopt;
  }
  if (!is_finite(r)) return Interval{kNaN, kNaN};
  r = clamp_unit(r);  // (2)
  if (std::fabs(r) >= 1) return Interval{r, r};
  const long double centre = atanh_ext(r);
  // z sqrt(a) / sqrt(b): for a = 1 exactly z / sqrt(b), Fisher's half-width
  // as it always was computed.
  const long double half =
      z * std::sqrt(v.numerator) / std::sqrt(v.denominator);
  return Interval{static_cast<double>(x87::tanh(centre - half)),
                  static_cast<double>(x87::tanh(centre + half))};
}

std::vector<Spread> spread_of(const std::vector<double>& roots,
                              const std::vector<bool>& varies) {
  std::vector<Spread> out(roots.size(), Spread::varies);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const bool known_to_vary = i < varies.size() && varies[i];
    if (roots[i] == 0) {
      out[i] = known_to_vary ? Spread::too_small : Spread::constant;
    } else if (roots[i] < kSmallestRoot) {
      out[i] = Spread::too_small;
    }
  }
  return out;
}

namespace {

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// The variance of atanh(r) for the interval of one pair. (3)
Variance interval_variance(Method method, double r, double nobs,
                           std::size_t controls) {
  const long double n = nobs;
  const long double k = static_cast<long double>(controls);
  switch (method) {
    case Method::pearson:
      return {1.0L, n - 3 - k};
    case Method::spearman: {
      const long double c = clamp_unit(r);
      return {1.0L + c * c / 2, n - 3 - k};
    }
    case Method::kendall:
      return {0.437L, n - 4};
  }
  return {kNaN, kNaN};
}

// Whether variable i varies, is constant or is too small for its squares;
// a variable the caller says nothing of varies.
Spread spread_of(const InferenceSpec& inputs, std::size_t i) {
  return i < inputs.spread.size() ? inputs.spread[i] : Spread::varies;
}

// Whether variable i has ties among its ranks; unknown counts as tied.
bool tied_in(const InferenceSpec& inputs, std::size_t i) {
  return i >= inputs.tied.size() || inputs.tied[i];
}

// (7) The notes naming the variables whose pairs have no inference.
void note_spread(const InferenceSpec& inputs, std::vector<std::string>& notes) {
  std::vector<std::string> constant, too_small;
  for (std::size_t i = 0; i < inputs.names.size(); ++i) {
    if (spread_of(inputs, i) == Spread::constant) {
      constant.push_back(inputs.names[i]);
    }
    if (spread_of(inputs, i) == Spread::too_small) {
      too_small.push_back(inputs.names[i]);
    }
  }
  if (!constant.empty()) {
    notes.push_back(
        "no p-value or confidence interval for the pairs of " +
        join_names(constant) + ": " +
        (constant.size() == 1 ? "it has" : "they have") + " no variance");
  }
  if (!too_small.empty()) {
    notes.push_back(
        "no p-value or confidence interval for the pairs of " +
        join_names(too_small) +
        ", and their correlations are unreliable: values too small for the "
        "sums of squares; rescale the data");
  }
}

// Which distributions gave the p-values of a matrix.
struct PSources {
  bool exact = false;
  bool approx = false;
};

// The p-value of the pair (i, j), whose correlation r sits at `cell` of the
// packed matrix, on nu degrees of freedom where the t test serves.
std::optional<double> pair_p_value(const InferenceSpec& inputs, std::size_t i,
                                   std::size_t j, std::size_t cell, double r,
                                   double nu, PSources& sources) {
  const double nobs = inputs.nobs;
  if (i == j) return t_p_value(r, nu);
  if (inputs.method == Method::kendall) {
    const bool exact = !inputs.kendall_ties.at(i).any() &&
                       !inputs.kendall_ties.at(j).any() &&
                       nobs < kKendallExactBelow;
    (exact ? sources.exact : sources.approx) = true;
    return kendall_p_value(inputs.kendall_s.at(cell), nobs,
                           inputs.kendall_ties.at(i), inputs.kendall_ties.at(j));
  }
  if (inputs.method == Method::spearman && inputs.controls == 0 &&
      !tied_in(inputs, i) && !tied_in(inputs, j) && nobs <= kSpearmanExactMax &&
      nobs == static_cast<int>(nobs)) {
    sources.exact = true;
    return spearman_exact_p_value(r, static_cast<int>(nobs));
  }
  if (inputs.method == Method::spearman) sources.approx = true;
  return t_p_value(r, nu);
}

// The notes that say which distribution gave the rank methods' p-values.
void note_p_sources(Method method, const PSources& sources,
                    std::vector<std::string>& notes) {
  if (method == Method::spearman && sources.exact) {
    notes.push_back(
        "p-values of Spearman's rho from its exact permutation "
        "distribution (N <= 10, no ties)");
  }
  if (method == Method::spearman && sources.approx) {
    notes.push_back(
        "p-values of Spearman's rho from the t approximation on N - 2 "
        "degrees of freedom (exact only for N <= 10 without ties)");
  }
  if (method == Method::kendall && sources.exact) {
    notes.push_back(
        "p-values of Kendall's tau-b from its exact distribution (N < 50, "
        "no ties)");
  }
  if (method == Method::kendall && sources.approx) {
    notes.push_back(
        "p-values of Kendall's tau-b from the normal approximation with "
        "the variance corrected for ties (exact only for N < 50 without "
        "ties)");
  }
}

// The packed p-values of p variables with those of the distinct pairs
// i > j adjusted as one family; the diagonal keeps its own.
std::vector<double> adjust_distinct_pairs(const std::vector<double>& pv,
                                          std::size_t p, PAdjust adjust) {
  std::vector<double> family;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      family.push_back(pv[i * (i + 1) / 2 + j]);
    }
  }
  const std::vector<double> adjusted = p_adjust(family, adjust);
  std::vector<double> packed = pv;
  std::size_t next = 0;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      packed[i * (i + 1) / 2 + j] = adjusted[next++];
    }
  }
  return packed;
}

}  // namespace

PairInference infer_pairs(const std::vector<double>& corr,
                          const InferenceSpec& inputs) {
  PairInference out;
  out.alpha = inputs.alpha;
  out.adjust = inputs.adjust;
  if (inputs.uncorrected) {
    out.p_reason =
        "no p-values: the request is not corrected for the mean";
    out.ci_reason =
        "no confidence intervals: the request is not corrected for the mean";
    return out;
  }
  // The variances of the intervals are long double: 64-bit significands
  // for all of this, whatever the caller's control word.
  X87Extended x87;
  const double nobs = inputs.nobs;
  const double nu = nobs - 2 - static_cast<double>(inputs.controls);
  const double z = normal_critical_value(inputs.alpha);
  const std::size_t p = inputs.names.size();
  if (corr.size() != p * (p + 1) / 2) {
    throw std::invalid_argument("infer_pairs: shapes differ");
  }
  note_spread(inputs, out.notes);

  const bool have_p = is_finite(nu) && nu >= 1;
  if (!have_p) {
    out.p_reason = inputs.controls == 0
                       ? "no p-values: they need N > 2"
                       : "no p-values: they need N > 2 + the number of "
                         "variables held constant";
  }
  const Variance v0 = interval_variance(inputs.method, 0, nobs, inputs.controls);
  const bool have_ci = is_finite(nobs) && v0.denominator > 0;
  if (!have_ci) {
    out.ci_reason = inputs.method == Method::kendall
                        ? "no confidence intervals: they need N > 4"
                    : inputs.controls == 0
                        ? "no confidence intervals: they need N > 3"
                        : "no confidence intervals: they need N > 3 + the "
                          "number of variables held constant";
  }
  std::vector<double> pv(corr.size(), kNaN);
  std::vector<double> low(corr.size(), kNaN);
  std::vector<double> high(corr.size(), kNaN);
  PSources sources;
  std::size_t cell = 0;
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++cell) {
      const double r = corr[cell];
      if (spread_of(inputs, i) != Spread::varies ||
          spread_of(inputs, j) != Spread::varies) {
        continue;
      }
      if (have_p) {
        const std::optional<double> value =
            pair_p_value(inputs, i, j, cell, r, nu, sources);
        if (value) pv[cell] = *value;
      }
      if (have_ci) {
        const std::optional<Interval> ci = z_interval(
            r, interval_variance(inputs.method, r, nobs, inputs.controls), z);
        if (ci) {
          low[cell] = ci->low;
          high[cell] = ci->high;
        }
      }
    }
  }
  if (have_p) {
    note_p_sources(inputs.method, sources, out.notes);
    if (inputs.adjust != PAdjust::none) {
      out.p_adjusted = adjust_distinct_pairs(pv, p, inputs.adjust);
    }
    out.p_values = std::move(pv);
  }
  if (have_ci) {
    out.ci_low = std::move(low);
    out.ci_high = std::move(high);
  }
  return out;
}

PairInference infer_pairs(const std::vector<double>& corr, double nobs,
                          bool uncorrected, double alpha) {
  InferenceSpec inputs;
  inputs.nobs = nobs;
  inputs.uncorrected = uncorrected;
  inputs.alpha = alpha;
  std::size_t p = 0;
  while (p * (p + 1) / 2 < corr.size()) ++p;
  inputs.names.resize(p);
  return infer_pairs(corr, inputs);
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
