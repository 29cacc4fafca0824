#include "request_case.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "moxdrel/messages.h"
#include "trust_support.h"
#include "moxdrel/packed_matrix.h"

namespace moxdrel_trust {
namespace {

using namespace moxdrel;

// Reads the input a byte at a time; past its end every byte is 0, so every
// input decodes, the empty one included.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Values a byte below kHardCount stands for: every kind of non-finite
// pattern, signed zeros, denormals, the extremes, values that floor to 0 or
// 2, and negatives. Any other byte b stands for (b - 128) / 4.
const uint64_t kHardBits[] = {
    0x7FF8000000000000ull,  // quiet NaN
    0x7FF0000000000001ull,  // signalling NaN
    0xFFF8DEADBEEF1234ull,  // negative quiet NaN with a payload
    0x7FF4000000000000ull,  // signalling NaN, high payload
    0x7FF0000000000000ull,  // +inf
    0xFFF0000000000000ull,  // -inf
    0x0000000000000000ull,  // 0
    0x8000000000000000ull,  // -0
    0x0000000000000001ull,  // smallest denormal
    0x800FFFFFFFFFFFFFull,  // largest negative denormal
    0x0010000000000000ull,  // smallest normal
    0x7FEFFFFFFFFFFFFFull,  // largest double
    0xFFEFFFFFFFFFFFFFull,  // most negative double
    0x7E37E43C8800759Cull,  // 1e300
    0xFE37E43C8800759Cull,  // -1e300
    0x400599999999999Aull,  // 2.7
    0x3FE0000000000000ull,  // 0.5
    0xBFF0000000000000ull,  // -1
    0x3FF0000000000000ull,  // 1
    0x4000000000000000ull,  // 2
    0x4008000000000000ull,  // 3
    0x01A56E1FC2F8F359ull,  // 1e-300
    0x4197D78402000000ull,  // 1e8 + 0.5
    0xC004000000000000ull,  // -2.5
    0x3FB999999999999Aull,  // 0.1
    0x430C6BF526340000ull,  // 1e15
};
constexpr int kHardCount = sizeof kHardBits / sizeof kHardBits[0];

uint64_t value_bits(uint8_t b) {
  if (b < kHardCount) return kHardBits[b];
  return bits((static_cast<int>(b) - 128) / 4.0);
}

const int32_t kBlockHints[] = {
    4096, 0, 1, 2, 3, 4, 5, 7, 16, 64, -1, -2, -500,
    INT32_MIN, INT32_MAX, 1 << 20, 0x40000000, -0x40000000,
};

const uint64_t kBudgets[] = {0, 8, 16, 100, 1000, 4096, 65536, 1u << 20};
// Every budget stays far below what the process can allocate, so the
// allocator refuses only by its policy and the model of rule 3 is exact.
constexpr uint64_t kLargestBudget = uint64_t(64) << 20;

const char* const kVardefs[] = {
    "DF", "", "N", "D ", "DD", "WD", "DE", "WG", "XZ", "D?", "DF and more",
    "df", "\x01\x7f", "WDF", "WEIGHT",
};

const int32_t kFailStatuses[] = {8, 1, -1, 17, INT32_MAX, INT32_MIN};

template <typename T, std::size_t N>
const T& pick(const T (&table)[N], uint8_t b) {
  return table[b % N];
}

bool finite(double v) { return ((bits(v) >> 52) & 0x7FF) != 0x7FF; }

// The second character of a variance code; an empty code has none and reads
// as NUL, and so does a one-character code (its terminator).
char selector(const std::string& code) {
  return code.empty() ? '\0' : code[1];
}

bool vardef_listed(const std::string& code) {
  const char s = selector(code);
  return s == 'F' || s == '\0' || s == ' ' || s == 'D' || s == 'E' || s == 'G';
}

// The divisor as the module defines it, from the module's own totals.
long double model_divisor(const std::string& code, double nobs, double adjust,
                          double sumwt) {
  long double d = 0;
  switch (selector(code)) {
    case 'F': d = static_cast<long double>(nobs) - adjust; break;
    case 'D': {
      const long double x = static_cast<long double>(sumwt) - adjust;
      d = adjust + x * 0.0001 == adjust ? 0 : x;
      break;
    }
    case 'E':
    case 'G': d = sumwt; break;
    default: d = nobs; break;
  }
  return d < 0 ? 0 : d;
}

std::string hexfloat(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// What the case's data and options make the module do, worked out from the
// rules of the request without running it.
struct Model {
  // (3)
  bool blocked = false;             // else the observation-at-a-time pass
  // (2)
  bool huge = false;                // some used value beyond 1e100
  bool type_and_name = false;
  bool read_error_end = false;      // the step must end at the failed read
  bool weight_overflow = false;     // message 30 ends the request
  double overflow_freq = 0, overflow_weight = 0;
  // (4)
  int32_t nread = 0, nmiss = 0, nbad = 0, kept = 0;
  long double nobs = 0, sumwt = 0;
  int32_t refusal = 0;              // kMsgNoObservations .. kMsgTooFewObservations, or 0
  // (5) the plain two-pass reference, when no value is huge
  bool ordinary = true;             // only small integers and quarters
  std::vector<long double> mean, css;  // css packed like the matrix
  std::vector<long double> spread;  // per element: the size of what the
                                    // correction cancels
};

int32_t column_of(const RequestCase& c, const std::string& name) {
  for (std::size_t i = 0; i < c.columns.size(); ++i) {
    if (c.columns[i] == name) return static_cast<int32_t>(i);
  }
  return -1;
}

bool ordinary_value(double v) {
  if (!finite(v) || std::fabs(v) > 64) return false;
  return v * 4 == std::floor(v * 4) || v == 2.7 || v == 0.1;
}

// The model of rules 2, 4 and 5, given the block the module was granted
// (rule 3, checked by check_block_requests).
Model model_of(const RequestCase& c, bool blocked) {
  Model m;
  const zol::CsscpRequest& r = c.request;
  const std::size_t nvar = r.variables.size();
  const bool has_freq = !r.freq.empty();
  const bool has_weight = !r.weight.empty();

  m.blocked = blocked;

  m.type_and_name = column_of(c, "_TYPE_") >= 0 && column_of(c, "_NAME_") >= 0;
  std::vector<int32_t> vars;
  for (const std::string& v : r.variables) vars.push_back(column_of(c, v));
  const int32_t fcol = has_freq ? column_of(c, r.freq) : -1;
  const int32_t wcol = has_weight ? column_of(c, r.weight) : -1;
  const std::size_t width = c.columns.size();

  uint64_t limit = c.nobs;
  const bool fails = c.options.fail_at >= 0 &&
                     static_cast<uint64_t>(c.options.fail_at) < c.nobs;
  if (fails) limit = static_cast<uint64_t>(c.options.fail_at);

  // (4) Screening in the order frequency, weight, analysis values. The
  // observation-at-a-time pass also stops at a weight x frequency beyond the
  // largest double.
  struct Kept { double f, w; std::vector<double> x; };
  std::vector<Kept> kept;
  for (uint64_t i = 0; i < limit; ++i) {
    const double* row = c.rows.data() + i * width;
    m.nread += 1;
    double f = fcol >= 0 ? row[fcol] : 1.0;
    double w = wcol >= 0 ? row[wcol] : 1.0;
    // The read totals take frequencies and weights of observations that are
    // skipped later, so a huge one can overflow whatever follows.
    if ((finite(f) && std::fabs(f) > 1e100) || (finite(w) && std::fabs(w) > 1e100)) {
      m.huge = true;
    }
    if (!finite(f) || !finite(w)) {
      m.nbad += 1;
      continue;
    }
    f = std::floor(f);
    if (!(f > 0.0 && w > 0.0)) {
      m.nbad += 1;
      continue;
    }
    if (!blocked) {
      const long double lw = w, lf = f;
      if (lw > 1.0L && lf > DBL_MAX / lw) {
        m.weight_overflow = true;
        m.overflow_freq = f;
        m.overflow_weight = w;
        return m;
      }
    }
    Kept k{f, w, {}};
    bool missing = false;
    for (int32_t v : vars) {
      missing |= !finite(row[v]);
      k.x.push_back(row[v]);
    }
    if (missing) {
      m.nmiss += 1;
      continue;
    }
    for (double x : k.x) {
      if (std::fabs(x) > 1e100) m.huge = true;
      m.ordinary &= ordinary_value(x);
    }
    m.ordinary &= ordinary_value(f) && ordinary_value(w);
    kept.push_back(k);
  }
  m.read_error_end = fails && c.options.on_failure == zol::ReadFailure::end_step;
  m.kept = static_cast<int32_t>(kept.size());
  for (const Kept& k : kept) {
    m.nobs += k.f;
    m.sumwt += static_cast<long double>(k.f) * k.w;
  }
  const bool centered = !r.uncorrected;
  if (m.nread == 0) {
    m.refusal = kMsgNoObservations;
  } else if (m.kept == 0) {
    m.refusal = kMsgNoPositiveWeight;
  } else if (centered && m.kept == 1 && kept[0].f == 1.0) {
    m.refusal = kMsgTooFewObservations;
  }

  // (5) Two passes in extended precision: the means, then the crossproducts
  // of the deviations from them. `spread` is what the module's one-pass
  // correction cancels: the weighted squares of the deviations from the
  // provisional centre (the first kept observation) and the square of their
  // weighted sum over the sum of weights.
  if (!m.huge && m.kept > 0) {
    m.mean.assign(nvar, 0);
    for (const Kept& k : kept) {
      for (std::size_t j = 0; j < nvar; ++j) {
        m.mean[j] += static_cast<long double>(k.f) * k.w * k.x[j];
      }
    }
    for (std::size_t j = 0; j < nvar; ++j) m.mean[j] /= m.sumwt;
    m.css.assign(nvar * (nvar + 1) / 2, 0);
    m.spread.assign(nvar, 0);
    std::vector<long double> shifted(nvar, 0);
    for (const Kept& k : kept) {
      const long double w = static_cast<long double>(k.f) * k.w;
      std::size_t e = 0;
      for (std::size_t i = 0; i < nvar; ++i) {
        const long double di = centered ? k.x[i] - m.mean[i] : k.x[i];
        for (std::size_t j = 0; j <= i; ++j, ++e) {
          const long double dj = centered ? k.x[j] - m.mean[j] : k.x[j];
          m.css[e] += w * di * dj;
        }
        const long double s = static_cast<long double>(k.x[i]) - kept[0].x[i];
        m.spread[i] += w * s * s;
        shifted[i] += w * s;
      }
    }
    for (std::size_t i = 0; i < nvar; ++i) {
      m.spread[i] += shifted[i] * shifted[i] / m.sumwt;
      if (!centered) m.spread[i] = m.css[i * (i + 1) / 2 + i];
    }
  }
  return m;
}

void add(std::vector<std::string>& out, const std::string& what) {
  out.push_back(what);
}

std::string join(const std::vector<int32_t>& v) {
  std::string s;
  for (int32_t x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// (4) The messages the model expects, as "number(count,count)".
// A message as number and counts, "3(2,10)".
std::string key(int32_t number, const std::vector<int32_t>& counts) {
  return std::to_string(number) + "(" + join(counts) + ")";
}

std::vector<std::string> expected_messages(const Model& m) {
  std::vector<std::string> out;
  if (m.type_and_name) out.push_back(key(kMsgTypeAndName, {}));
  if (m.weight_overflow) {
    out.push_back(key(kMsgWeightOverflow, {}));
    return out;
  }
  if (m.nmiss > 0) {
    out.push_back(key(kMsgMissingValues, {m.nmiss, m.nread}));
  }
  if (m.nbad > 0) {
    out.push_back(key(kMsgBadWeights, {m.nbad, m.nread}));
  }
  return out;
}

std::string message_key(const zol::MessageRecord& r) {
  return key(r.number, r.counts);
}

// (5) The statistics of a request that returned 0.
void check_statistics(const RequestCase& c, const Model& m,
                      const zol::CsscpOutcome& out,
                      std::vector<std::string>& problems) {
  const std::size_t nvar = c.request.variables.size();
  if (!(out.nobs > 0) || !(out.sumwt > 0)) {
    add(problems, "result 0 with nobs " + hexfloat(out.nobs) + " and sumwt " +
                      hexfloat(out.sumwt));
  }
  if (!out.divisor_written || !(out.divisor > 0) || !finite(out.divisor)) {
    add(problems, "result 0 with divisor " + hexfloat(out.divisor));
  }
  for (std::size_t j = 0; j < nvar; ++j) {
    const std::string at = "[" + std::to_string(j) + "]";
    if (!finite(out.means[j])) add(problems, "mean" + at + " " + hexfloat(out.means[j]));
    if (!finite(out.stddevs[j]) || out.stddevs[j] < 0) {
      add(problems, "stddev" + at + " " + hexfloat(out.stddevs[j]));
    }
    if (!finite(out.obs_values[j]) || out.obs_values[j] < 0) {
      add(problems, "root" + at + " " + hexfloat(out.obs_values[j]));
    }
  }
  // How far rounding can carry a variable's sum of squares: the module
  // corrects once, at the end, sums whose size is `spread`, each total
  // rounded to double at most once per kept observation, to a relative u or,
  // among denormals (a denormal weight), to an absolute 2^-1074. Relative to
  // the true sum of squares that is
  //   error[j] = (kept + 2) (u spread + 2^-1070) / css,
  // and a correlation can pass 1 by about twice the larger error of its two
  // variables. A constant variable (spread 0) is exact; one whose spread is
  // within the negligibility test's reach of its mean is left out.
  const long double u = 0x1p-53L;
  std::vector<long double> error(nvar, std::numeric_limits<long double>::infinity());
  if (!m.mean.empty()) {
    for (std::size_t j = 0; j < nvar; ++j) {
      const long double css = m.css[j * (j + 1) / 2 + j];
      if (m.spread[j] == 0) {
        error[j] = 0;
      } else if (css > 0 && css / m.sumwt > 1e-20L * m.mean[j] * m.mean[j]) {
        error[j] = (m.kept + 2) * (u * m.spread[j] + 0x1p-1070L) / css;
      }
    }
  }
  for (std::size_t i = 0; i < nvar; ++i) {
    const double diag = out.csscp[i * (i + 1) / 2 + i];
    if (diag != 0.0 && diag != 1.0) {
      add(problems, "diagonal correlation " + std::to_string(i) + " is " + hexfloat(diag));
    }
    for (std::size_t j = 0; j < nvar; ++j) {
      const double r =
          out.csscp[moxdrel::packed_index(int32_t(i), int32_t(j))];
      const long double bound = 1 + 1e-12L + 4 * std::max(error[i], error[j]);
      if (!finite(r) || std::fabs(r) > bound) {
        add(problems, "correlation (" + std::to_string(i) + "," +
                          std::to_string(j) + ") is " + hexfloat(r));
      } else if (diag == 0.0 && r != 0.0) {
        add(problems, "variable " + std::to_string(i) +
                          " has a zero diagonal but correlation " + hexfloat(r) +
                          " with variable " + std::to_string(j));
      }
    }
  }

  // The divisor from the module's own totals, as the variance code defines it.
  const long double divisor =
      model_divisor(c.request.vardef, out.nobs, c.request.uncorrected ? 0.0 : 1.0,
                    out.sumwt);
  if (bits(static_cast<double>(divisor)) != bits(out.divisor)) {
    add(problems, "divisor " + hexfloat(out.divisor) + " where the code gives " +
                      hexfloat(static_cast<double>(divisor)));
  }
  if (m.mean.empty()) return;

  // A variable that is constant over the kept observations has deviations of
  // exactly 0 from any kept centre, so its standard deviation is exactly 0.
  for (std::size_t j = 0; j < nvar; ++j) {
    if (m.spread[j] == 0 && out.stddevs[j] != 0.0) {
      add(problems, "stddev[" + std::to_string(j) + "] of a constant variable is " +
                        hexfloat(out.stddevs[j]));
    }
  }
  if (!m.ordinary) return;

  // Small integers and quarters: against the two-pass reference, within
  // what rounding allows.
  const long double ref_divisor = model_divisor(
      c.request.vardef, static_cast<double>(m.nobs),
      c.request.uncorrected ? 0.0 : 1.0, static_cast<double>(m.sumwt));
  if (std::fabs(static_cast<long double>(out.nobs) - m.nobs) > 1e-12L * m.nobs ||
      std::fabs(static_cast<long double>(out.sumwt) - m.sumwt) > 1e-12L * m.sumwt) {
    add(problems, "nobs " + hexfloat(out.nobs) + " sumwt " + hexfloat(out.sumwt) +
                      " where the data give " + hexfloat(static_cast<double>(m.nobs)) +
                      " and " + hexfloat(static_cast<double>(m.sumwt)));
  }
  std::vector<long double> ref_s(nvar, 0);
  for (std::size_t j = 0; j < nvar; ++j) {
    const long double css = m.css[j * (j + 1) / 2 + j];
    ref_s[j] = ref_divisor > 0 && css > 0 ? std::sqrt(css / ref_divisor) : 0;
    const std::string at = "[" + std::to_string(j) + "]";
    const bool comparable = error[j] > 0 && error[j] < 1e-6L;
    if (comparable &&
        std::fabs(out.stddevs[j] - ref_s[j]) > (1e-12L + 2 * error[j]) * ref_s[j]) {
      add(problems, "stddev" + at + " " + hexfloat(out.stddevs[j]) +
                        " where two passes give " +
                        hexfloat(static_cast<double>(ref_s[j])));
    }
    const long double scale = std::fabs(m.mean[j]) + ref_s[j] + 1;
    if (std::fabs(out.means[j] - m.mean[j]) > 1e-12L * scale) {
      add(problems, "mean" + at + " " + hexfloat(out.means[j]) +
                        " where two passes give " +
                        hexfloat(static_cast<double>(m.mean[j])));
    }
  }
  for (std::size_t i = 0; i < nvar; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const long double e = std::max(error[i], error[j]);
      if (!(e > 0 && e < 1e-6L)) continue;
      const long double r =
          m.css[i * (i + 1) / 2 + j] /
          std::sqrt(m.css[i * (i + 1) / 2 + i] * m.css[j * (j + 1) / 2 + j]);
      const double got = out.csscp[i * (i + 1) / 2 + j];
      if (std::fabs(got - r) > 1e-12L + 4 * e) {
        add(problems, "correlation (" + std::to_string(i) + "," +
                          std::to_string(j) + ") " + hexfloat(got) +
                          " where two passes give " +
                          hexfloat(static_cast<double>(r)));
      }
    }
  }
}

// (3) The block requests, judged by their properties rather than by the
// module's own loop. Each asks for a whole number of rows of ncols doubles,
// at least 2. The first asks for the hint's magnitude halved k times,
// rounded down, where k is 0 or the halving before it would not fit a
// 32-bit byte count and a 32-bit signed row count; each next one asks for
// half the rows of the one before, rounded down. The allocator's policy
// refused every request but the last; the last it granted, or halving could
// go no further (fewer than 4 rows). There is no request only for a hint
// below 2 in magnitude. With no columns every request is for 0 bytes and
// only the refusals can be checked. Returns whether a block was granted; the
// outcome must report its rows.
bool check_block_requests(const RequestCase& c, const std::vector<uint32_t>& sizes,
                          const zol::CsscpOutcome& out,
                          std::vector<std::string>& problems) {
  const zol::CsscpRequest& r = c.request;
  const uint64_t row_bytes =
      8 * (r.variables.size() + !r.freq.empty() + !r.weight.empty());
  const uint64_t hint = c.block_hint < 0 ? 0 - static_cast<int64_t>(c.block_hint)
                                         : static_cast<int64_t>(c.block_hint);
  const auto fits = [&](uint64_t rows) {
    return rows * row_bytes <= 0xFFFFFFFFu && rows <= 0x7FFFFFFFu;
  };
  const auto refused = [&](std::size_t index, uint64_t bytes) {
    return c.policy.refuse_all || index < static_cast<std::size_t>(c.policy.refuse_first) ||
           (c.policy.odd_sizes_only && bytes % 2 == 0) || bytes > c.policy.budget_bytes;
  };
  std::string seen;
  for (uint32_t s : sizes) seen += " " + std::to_string(s);
  const auto fail = [&](const std::string& what) {
    add(problems, "allocator requests" + seen + " (hint " +
                      std::to_string(c.block_hint) + "): " + what);
  };

  if (sizes.empty()) {
    if (hint >= 2) fail("no block asked for");
    return false;
  }
  if (row_bytes == 0) {
    // No variables at all: every request is for 0 bytes, and only the
    // outcome tells the rows.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (sizes[i] != 0) fail("a request of bytes for no columns");
      if (i + 1 < sizes.size() && !refused(i, 0)) {
        fail("halved after a request the policy grants");
      }
    }
    return !refused(sizes.size() - 1, 0);
  }
  std::vector<uint64_t> rows;
  for (uint32_t s : sizes) {
    if (s % row_bytes != 0 || s / row_bytes < 2) {
      fail("a request that is not 2 or more rows of " + std::to_string(row_bytes) +
           " bytes");
      return false;
    }
    rows.push_back(s / row_bytes);
  }
  int k = 0;
  while (k < 63 && (hint >> k) > rows[0]) ++k;
  if ((hint >> k) != rows[0] || (k > 0 && fits(hint >> (k - 1)))) {
    fail("the first is not the largest halving of the hint that fits");
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i] != rows[i - 1] / 2) fail("a request is not half the one before");
  }
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    if (!refused(i, sizes[i])) fail("halved after a request the policy grants");
  }
  const std::size_t last = rows.size() - 1;
  if (!refused(last, sizes[last])) {
    if (static_cast<uint64_t>(out.block_rows) != rows[last]) {
      fail("the outcome reports " + std::to_string(out.block_rows) + " rows");
    }
    return true;
  }
  if (rows[last] / 2 >= 2) fail("gave up while halving could go on");
  return false;
}

struct Run {
  zol::CsscpOutcome outcome;
  std::vector<std::string> errors;
  std::vector<uint32_t> sizes;      // allocator requests of this request
};

Run run_once(zol::Host& host, zol::Module& module, const RequestCase& c,
             const zol::DataSetOptions& options,
             std::vector<std::string>& problems, const char* label) {
  moxdrel::DataSet* ds =
      host.add_dataset("WORK", "FUZZ", c.columns, c.rows, options);
  host.set_block_rows(c.block_hint);
  host.set_allocator_policy(c.policy);
  host.clear_logs();
  const std::size_t sizes_before = host.allocator_stats().requested_sizes.size();
  const FpuState before = fpu_state();
  Run run;
  run.outcome = host.run_csscp(module, ds, c.request);
  for (const std::string& p : host_problems(host, run.outcome, before)) {
    add(problems, std::string(label) + ": " + p);
  }
  const std::vector<uint32_t>& all = host.allocator_stats().requested_sizes;
  run.sizes.assign(all.begin() + static_cast<std::ptrdiff_t>(sizes_before), all.end());
  run.errors = host.errors();
  host.remove_dataset(ds);
  host.set_block_rows(4096);
  host.set_allocator_policy(zol::AllocatorPolicy{});
  host.clear_logs();
  return run;
}

}  // namespace

RequestCase decode_request(const uint8_t* data, std::size_t size) {
  ByteSource in(data, size);
  RequestCase c;
  const int nvar = in.next() % 7;
  c.nobs = in.next() % 51;
  const uint8_t flags = in.next();
  const uint8_t reading = in.next();
  const uint8_t fail_at = in.next();
  const uint8_t fail_status = in.next();
  const uint8_t hint = in.next();
  const uint8_t allocator = in.next();
  const uint8_t vardef = in.next();

  for (int v = 1; v <= nvar; ++v) c.columns.push_back("V" + std::to_string(v));
  c.columns.push_back("F");
  c.columns.push_back("W");
  if (flags & 0x20) c.columns.push_back("_TYPE_");
  if (flags & 0x40) c.columns.push_back("_NAME_");

  zol::CsscpRequest& r = c.request;
  if (flags & 0x80) {
    // Analysis variables drawn from every column, repeats allowed.
    for (int v = 0; v < nvar; ++v) {
      r.variables.push_back(c.columns[in.next() % c.columns.size()]);
    }
  } else {
    for (int v = 1; v <= nvar; ++v) r.variables.push_back("V" + std::to_string(v));
  }
  if (flags & 0x01) r.freq = "F";
  if (flags & 0x02) r.weight = "W";
  if ((flags & 0x01) && (reading & 0x40)) r.extra_freq = {"W", "F"};
  r.uncorrected = (flags & 0x08) != 0;
  r.want_stats = (flags & 0x10) == 0;
  r.vardef = pick(kVardefs, vardef);

  c.options.read_mode = static_cast<zol::ReadMode>(reading % 3);
  c.options.direct_mover = (flags & 0x04) == 0;
  if (reading & 0x08) {
    c.options.fail_at = fail_at % (c.nobs + 1);
    c.options.fail_status = pick(kFailStatuses, fail_status);
    c.options.on_failure = (reading & 0x10) ? zol::ReadFailure::end_step
                                            : zol::ReadFailure::end_data;
  }
  c.block_hint = pick(kBlockHints, hint);
  switch (allocator & 3) {
    case 1: c.policy.refuse_all = true; break;
    case 2: c.policy.odd_sizes_only = true; break;
    case 3: c.policy.budget_bytes = pick(kBudgets, allocator >> 5); break;
    default: break;
  }
  c.policy.refuse_first = (allocator >> 2) & 7;
  if (c.policy.budget_bytes > kLargestBudget) c.policy.budget_bytes = kLargestBudget;

  const std::size_t cells = c.nobs * c.columns.size();
  std::vector<uint64_t> patterns(cells);
  for (uint64_t& p : patterns) p = value_bits(in.next());
  c.rows = doubles_from_bits(patterns);
  return c;
}

std::string describe(const RequestCase& c) {
  std::ostringstream s;
  s << "columns";
  for (const std::string& n : c.columns) s << " " << n;
  s << "; " << c.nobs << " observations\nvariables";
  for (const std::string& n : c.request.variables) s << " " << n;
  s << "; freq '" << c.request.freq << "' (+" << c.request.extra_freq.size()
    << ") weight '" << c.request.weight << "' vardef '" << c.request.vardef
    << "' uncorrected " << c.request.uncorrected << " stats "
    << c.request.want_stats << "\nread mode " << static_cast<int>(c.options.read_mode)
    << " mover " << c.options.direct_mover << " fail_at " << c.options.fail_at
    << " status " << c.options.fail_status << " end_step "
    << (c.options.on_failure == zol::ReadFailure::end_step) << "\nblock hint "
    << c.block_hint << " refuse_all " << c.policy.refuse_all << " refuse_first "
    << c.policy.refuse_first << " odd_only " << c.policy.odd_sizes_only
    << " budget " << c.policy.budget_bytes << "\nrows:";
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    if (i % c.columns.size() == 0) s << "\n ";
    s << " " << hexfloat(c.rows[i]);
  }
  return s.str();
}

std::vector<std::string> check_request(zol::Host& host, zol::Module& module,
                                       const RequestCase& c) {
  std::vector<std::string> problems;
  const Run first = run_once(host, module, c, c.options, problems, "first run");
  const zol::CsscpOutcome& out = first.outcome;

  // (3)
  const Model m = model_of(c, check_block_requests(c, first.sizes, out, problems));
  const zol::Pass pass = m.blocked ? zol::Pass::blocked : zol::Pass::single;
  if (out.pass != pass) {
    add(problems, std::string("ran the ") + zol::to_string(out.pass) +
                      " pass, not the " + zol::to_string(pass));
  }

  // (2) How the step may end.
  const zol::StepEnd end = out.step.end;
  const bool overflow = end == zol::StepEnd::fp_exception &&
                        out.step.error.find("overflow") != std::string::npos;
  bool settled = false;  // the outcome is one the model predicts in full
  const bool unpredictable = overflow && m.huge;
  if (unpredictable) {
    // An overflow may end the step anywhere once a value beyond 1e100 is
    // used; nothing else about the outcome is predictable.
  } else if (m.weight_overflow) {
    settled = end == zol::StepEnd::returned && out.result == kResultNoResult;
    const zol::MessageRecord* last =
        out.messages.empty() ? nullptr : &out.messages.back();
    if (settled && (last == nullptr || last->number != kMsgWeightOverflow || last->values.size() != 2 ||
                    bits(last->values[0]) != bits(m.overflow_freq) ||
                    bits(last->values[1]) != bits(m.overflow_weight))) {
      add(problems, "message 30 does not carry the frequency and weight that "
                    "overflow");
    }
    if (!settled) add(problems, "the weight overflow did not end the request with 108");
  } else if (m.read_error_end) {
    settled = end == zol::StepEnd::read_error;
    if (!settled) add(problems, "the failed read did not end the step");
  } else if (m.refusal == 0 && !vardef_listed(c.request.vardef)) {
    settled = end == zol::StepEnd::aborted;
    if (!settled) add(problems, "the unlisted variance code did not end the step");
    char line[128];
    std::snprintf(line, sizeof line, "ERROR: impossible vardef, was %8s.",
                  c.request.vardef.c_str());
    if (settled && (out.printed.size() != 1 || out.printed[0] != line)) {
      add(problems, std::string("expected one printed line: ") + line);
    }
  } else {
    settled = end == zol::StepEnd::returned;
    if (!settled) add(problems, "the step did not return");
  }
  if (!settled && !unpredictable && problems.empty()) {
    add(problems, std::string("the step ended as ") + zol::to_string(end) +
                      ": " + out.step.error);
  }
  for (const std::string& e : first.errors) {
    const bool allowed =
        e == out.step.error ||
        (c.options.fail_at >= 0 && e.rfind("read error: status", 0) == 0);
    if (!allowed) add(problems, "host error: " + e);
  }
  if (end == zol::StepEnd::returned && !out.printed.empty()) {
    add(problems, "printed: " + out.printed[0]);
  }

  // (4)
  if (settled && (end == zol::StepEnd::returned || end == zol::StepEnd::aborted)) {
    std::vector<std::string> want = expected_messages(m), got;
    // The request ran to the end of finalisation.
    const bool finished = end == zol::StepEnd::returned && !m.weight_overflow;
    for (const zol::MessageRecord& r : out.messages) got.push_back(message_key(r));
    // The refusal, or message 8 for a divisor that is not positive, comes
    // last on a result of 108.
    int32_t last = 0;
    if (finished && out.result == kResultNoResult) {
      last = m.refusal != 0 ? m.refusal : kMsgDivisorNotPositive;
      if (!got.empty()) got.pop_back();
      if (out.messages.empty() || out.messages.back().number != last) {
        add(problems, "result 108 without message " + std::to_string(last));
      }
    }
    if (got != want) {
      std::string g, w;
      for (const std::string& k : got) g += " " + k;
      for (const std::string& k : want) w += " " + k;
      add(problems, "messages" + g + "; the data give" + w);
    }
    if (finished && m.refusal != 0 && out.result != kResultNoResult) {
      add(problems, "result " + std::to_string(out.result.value_or(-1)) +
                        " where message " + std::to_string(m.refusal) +
                        " refuses the data");
    }
    if (finished && m.refusal == 0) {
      // The divisor decides between 0 and message 8.
      const long double divisor = model_divisor(
          c.request.vardef, out.nobs, c.request.uncorrected ? 0.0 : 1.0, out.sumwt);
      const int32_t want_result = divisor > 0 ? kResultOk : kResultNoResult;
      if (out.result != want_result) {
        add(problems, "result " + std::to_string(out.result.value_or(-1)) +
                          " where the divisor " +
                          hexfloat(static_cast<double>(divisor)) + " gives " +
                          std::to_string(want_result));
      }
    }
    if (finished && c.request.want_stats != out.stats.has_value()) {
      add(problems, out.stats ? "stats written to a null area" : "stats not written");
    }
    if (finished && out.stats &&
        ((*out.stats)[0] != m.nread || (*out.stats)[1] != m.kept)) {
      add(problems, "stats count " + hexfloat((*out.stats)[0]) + " read and " +
                        hexfloat((*out.stats)[1]) + " kept; the data give " +
                        std::to_string(m.nread) + " and " + std::to_string(m.kept));
    }
    if (finished && out.result == kResultOk) check_statistics(c, m, out, problems);
    if (finished && out.result != kResultOk && out.result != kResultNoResult) {
      add(problems, "result " + std::to_string(*out.result));
    }
  }

  // (6) Another reading mode and the other fetch path.
  zol::DataSetOptions other = c.options;
  other.read_mode = static_cast<zol::ReadMode>((static_cast<int>(c.options.read_mode) + 1) % 3);
  other.direct_mover = !c.options.direct_mover;
  const Run second = run_once(host, module, c, other, problems, "second run");
  const std::string a = outcome_text(out, first.errors);
  const std::string b = outcome_text(second.outcome, second.errors);
  if (a != b) {
    add(problems, "another reading mode and fetch path changed the outcome:\n" +
                      a + "--- became ---\n" + b);
  }
  return problems;
}

}  // namespace moxdrel_trust
