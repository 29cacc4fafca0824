// Accuracy against exact arithmetic: random data compared with an exact
// rational computation on the same doubles, and the certified reference data
// sets with their log relative errors.
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>
#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "moxdrel/packed_matrix.h"

namespace moxdrel_test {
namespace {

using Rational = boost::multiprecision::cpp_rational;

// Exact weighted moments of the doubles as given: means, corrected
// crossproducts and the correlations formed from them.
struct ExactMoments {
  // One entry per variable, in the order of x.
  std::vector<long double> means, stddevs;
  // Only entries with k <= j are filled; the rest stay at the zero that assign gives them.
  std::vector<std::vector<long double>> corr;
};

// x is by variable, x[j][i] being variable j at observation i, and n comes from w, so every x[j]
// needs at least w.size() values. Each double becomes an exact rational, so nothing rounds until
// the final conversions to long double. Example with x = 1, 2, 3, 6, unit weights and
// divisor_offset 1: W = 4, s = 12, q = 50, c = 50 - 144/4 = 14, mean 3, stddev sqrt(14/3).
ExactMoments exact_moments(const std::vector<std::vector<double>>& x,
                           const std::vector<double>& w, int divisor_offset) {
  const size_t p = x.size(), n = w.size();
  // W totals the weights, s holds the weighted sums and q the lower triangle of raw weighted
  // crossproducts.
  Rational W = 0;
  std::vector<Rational> s(p, Rational(0));
  std::vector<std::vector<Rational>> q(p, std::vector<Rational>(p, Rational(0)));
  for (size_t i = 0; i < n; i++) {
    const Rational wi(w[i]);
    W += wi;
    for (size_t j = 0; j < p; j++) {
      const Rational xj(x[j][i]);
      s[j] += wi * xj;
      // Only k <= j, since the crossproducts are symmetric.
      for (size_t k = 0; k <= j; k++) q[j][k] += wi * xj * Rational(x[k][i]);
    }
  }
  ExactMoments m;
  std::vector<Rational> c(p);
  for (size_t j = 0; j < p; j++) {
    m.means.push_back(static_cast<long double>(s[j] / W));
    // The corrected sum of squares is formed exactly, so a large common offset in the data costs
    // no digits here.
    c[j] = q[j][j] - s[j] * s[j] / W;
    // The divisor is the total weight less divisor_offset; only the standard deviations use it.
    m.stddevs.push_back(std::sqrt(
        static_cast<long double>(c[j] / (W - divisor_offset))));
  }
  m.corr.assign(p, std::vector<long double>(p));
  for (size_t j = 0; j < p; j++) {
    for (size_t k = 0; k <= j; k++) {
      // The divisor cancels in a correlation, so only the corrected crossproducts matter; with j
      // == k this gives about 1.
      const Rational cjk = q[j][k] - s[j] * s[k] / W;
      m.corr[j][k] = static_cast<long double>(cjk) /
                     std::sqrt(static_cast<long double>(c[j]) *
                               static_cast<long double>(c[k]));
    }
  }
  return m;
}

// name becomes the test's suffix; offset and spread shape the generated values, weighted swaps the
// unit weights for random ones, and block_rows goes to the host before the run.
struct AccuracyCase {
  const char* name;
  double offset, spread;
  bool weighted;
  int32_t block_rows;
};

class ExactTest : public EngineTest,
                  public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(ExactTest, WithinOneE13OfExactArithmetic) {
  const AccuracyCase& c = GetParam();
  // A fixed seed gives the same data on every run.
  std::mt19937 gen(2024);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.1, 3.0);
  const int p = 4, n = 250;
  std::vector<std::vector<double>> x(p);
  std::vector<double> w;
  for (int i = 0; i < n; i++) {
    // A term shared by every variable of the observation, scaled by 0.5 * j, makes the variables
    // correlated; variable 0 gets none of it. With offset 1e8 and spread 1 the values differ only
    // in their low digits.
    const double common = normal(gen);
    for (int j = 0; j < p; j++) {
      x[j].push_back(c.offset + c.spread * (normal(gen) + 0.5 * j * common));
    }
    // Weights lie in [0.1, 3.0) when weighted; otherwise 1, so the exact reference sees plain
    // counts.
    w.push_back(c.weighted ? uniform(gen) : 1.0);
  }
  std::vector<Column> cols;
  std::vector<std::string> vars;
  for (int j = 0; j < p; j++) {
    vars.push_back("v" + std::to_string(j));
    cols.push_back({vars.back(), x[j]});
  }
  // The weight column is always in the data set, but is named in the request only when the case is
  // weighted.
  cols.push_back({"w", w});
  zol::CsscpRequest request = request_for(vars, "", c.weighted ? "w" : "");
  // With WDF the exact reference below is taken with divisor_offset 1, that is total weight minus
  // one.
  request.vardef = "WDF";
  // The cases cover 4096, 16 and 1 rows per block, and the results must agree with exact
  // arithmetic at each.
  host.set_block_rows(c.block_rows);
  const zol::CsscpOutcome out = run(add(cols), request);
  ASSERT_EQ(out.result, 0);

  const ExactMoments want = exact_moments(x, w, 1);
  // Relative tolerance: about 13 significant digits must agree.
  const double tol = 1e-13;
  for (int j = 0; j < p; j++) {
    EXPECT_TRUE(near_relative(out.means[j], static_cast<double>(want.means[j]), tol))
        << "mean " << j;
    EXPECT_TRUE(near_relative(out.stddevs[j], static_cast<double>(want.stddevs[j]), tol))
        << "stddev " << j;
    // Only k < j: the correlations below the diagonal, read from the packed matrix. The absolute
    // floor 1e-15 lets correlations near zero pass, where a relative test alone would fail.
    for (int k = 0; k < j; k++) {
      EXPECT_TRUE(near_relative(out.csscp[moxdrel::packed_index(j, k)],
                                static_cast<double>(want.corr[j][k]), tol, 1e-15))
          << "corr " << j << "," << k;
    }
  }
}

// The last argument turns each case's name into the test name, so names must be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    RandomData, ExactTest,
    ::testing::Values(AccuracyCase{"Centred", 0, 1, false, 4096},
                      AccuracyCase{"Offset1e4SpreadMilli", 1e4, 1e-3, false, 4096},
                      AccuracyCase{"Offset1e8Spread1", 1e8, 1, false, 4096},
                      AccuracyCase{"Offset1e8Spread1e3Weighted", 1e8, 1e3, true, 4096},
                      AccuracyCase{"WeightedSmallBlocks", 1e4, 1, true, 16},
                      AccuracyCase{"WeightedSinglePass", 1e4, 1, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The certified reference data sets. The certified values are for the decimal
// data; the doubles read from them differ in the last places, which limits
// the standard deviations of the hardest sets to about 9 digits.
std::string nist_dir() { return MOXDREL_NIST_DIR; }

// The first line gives the column names; each later line gives one double per column. A trailing
// CR is removed from data lines and blank lines are skipped. cols.at throws if a line has more
// cells than the header, and stod throws on a cell that is not a number. header is appended to,
// not cleared.
std::vector<std::vector<double>> read_csv(const std::string& path,
                                          std::vector<std::string>& header) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::stringstream hs(line);
  for (std::string h; std::getline(hs, h, ',');) header.push_back(h);
  std::vector<std::vector<double>> cols(header.size());
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::stringstream ls(line);
    size_t k = 0;
    for (std::string cell; std::getline(ls, cell, ','); k++) {
      cols.at(k).push_back(std::stod(cell));
    }
  }
  return cols;
}

// Log relative error: the number of agreeing significant digits. An exact match is capped at 16
// rather than taking the log of zero; for example got 1.0000001 against 1 gives 7.
double log_relative_error(double got, double certified) {
  if (got == certified) return 16.0;
  return -std::log10(std::fabs(got - certified) / std::fabs(certified));
}

class NistTest : public EngineTest {};

// The certified values are stored as strings in the JSON and parsed with stod.
TEST_F(NistTest, UnivariateSetsMatchTheirCertifiedValues) {
  std::ifstream in(nist_dir() + "/certified.json");
  ASSERT_TRUE(in) << "no certified values in " << nist_dir();
  const nlohmann::json certified = nlohmann::json::parse(in);
  struct Bound {
    const char* name;
    double mean_lre, stddev_lre;
  };
  // The bounds sit a little below what the module reaches.
  for (const Bound& b : {Bound{"nist_pidigits", 15, 15}, Bound{"nist_lottery", 15, 15},
                         Bound{"nist_lew", 15, 15}, Bound{"nist_mavro", 15, 13},
                         Bound{"nist_michelso", 15, 13.5}, Bound{"nist_numacc1", 15, 15},
                         Bound{"nist_numacc2", 15, 15}, Bound{"nist_numacc3", 15, 9},
                         Bound{"nist_numacc4", 15, 8}}) {
    std::vector<std::string> header;
    // Only the first column of each set is used.
    const auto cols = read_csv(nist_dir() + "/" + b.name + ".csv", header);
    const auto& cert = certified.at(b.name).at("certified");
    const double mean = std::stod(cert.at("mean").get<std::string>());
    const double sd = std::stod(cert.at("stddev").get<std::string>());
    // Each set is one variable, named y.
    const zol::CsscpOutcome out = run(add({{"y", cols.at(0)}}), request_for({"y"}));
    ASSERT_EQ(out.result, 0) << b.name;
    EXPECT_GE(log_relative_error(out.means[0], mean), b.mean_lre)
        << b.name << " mean " << out.means[0] << " LRE "
        << log_relative_error(out.means[0], mean);
    EXPECT_GE(log_relative_error(out.stddevs[0], sd), b.stddev_lre)
        << b.name << " stddev " << out.stddevs[0] << " LRE "
        << log_relative_error(out.stddevs[0], sd);
    // Against exact arithmetic on the doubles read, every set is exact to
    // within 1e-13.
    const ExactMoments exact = exact_moments({cols.at(0)},
                                             std::vector<double>(cols[0].size(), 1.0), 1);
    // The certified bounds are loose for the hardest sets; this tighter check compares with exact
    // arithmetic on the same doubles.
    EXPECT_TRUE(near_relative(out.stddevs[0], static_cast<double>(exact.stddevs[0]), 1e-13))
        << b.name;
  }
}

// The ill-conditioned regression set: R^2 of y on x1..x6 follows from the
// correlation matrix alone, R^2 = 1 - 1 / (R^-1)_yy.
TEST_F(NistTest, LongleyCorrelationsGiveTheCertifiedRSquared) {
  std::ifstream in(nist_dir() + "/certified.json");
  ASSERT_TRUE(in);
  const nlohmann::json certified = nlohmann::json::parse(in);
  std::vector<std::string> header;
  const auto cols = read_csv(nist_dir() + "/nist_longley.csv", header);
  std::vector<Column> columns;
  // Every CSV column becomes a variable in header order, so y must be the first column.
  for (size_t k = 0; k < header.size(); k++) columns.push_back({header[k], cols[k]});
  const zol::CsscpOutcome out = run(add(columns), request_for(header));
  ASSERT_EQ(out.result, 0);

  // Gauss-Jordan on the full matrix, in long double, for the (0,0) element
  // of the inverse (y is variable 0).
  const size_t p = header.size();
  // The augmented matrix [R | I], p rows by 2p columns, which elimination turns into [I | R^-1].
  std::vector<std::vector<long double>> a(p, std::vector<long double>(2 * p, 0));
  for (size_t i = 0; i < p; i++) {
    for (size_t j = 0; j < p; j++) {
      // Every entry, above and below the diagonal, is read through packed_index.
      a[i][j] = out.csscp[moxdrel::packed_index(int32_t(i), int32_t(j))];
    }
    a[i][p + i] = 1;
  }
  for (size_t col = 0; col < p; col++) {
    // Partial pivoting: the row at or below col with the largest magnitude in this column, which
    // keeps the multipliers at most 1 in size.
    size_t pivot = col;
    for (size_t r = col + 1; r < p; r++) {
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    std::swap(a[col], a[pivot]);
    const long double d = a[col][col];
    // Divides the pivot row so that the pivot becomes 1.
    for (auto& v : a[col]) v /= d;
    // Eliminates the column from every other row, above as well as below, so no back-substitution
    // is needed.
    for (size_t r = 0; r < p; r++) {
      if (r == col) continue;
      const long double f = a[r][col];
      for (size_t k = 0; k < 2 * p; k++) a[r][k] -= f * a[col][k];
    }
  }
  // a[0][p] is the (0,0) element of the inverse; for example, if it is 1000, R^2 = 1 - 1/1000 =
  // 0.999.
  const double r2 = static_cast<double>(1.0L - 1.0L / a[0][p]);
  const double want = std::stod(certified.at("nist_longley").at("certified").at("r_squared").get<std::string>());
  // At least 9 agreeing digits are required.
  EXPECT_GE(log_relative_error(r2, want), 9.0) << "R^2 " << r2 << " vs " << want;
}

}  // namespace
}  // namespace moxdrel_test
