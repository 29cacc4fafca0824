// Requests through the stand-in host and the real module library.
#ifndef MOXDREL_TESTS_ENGINE_FIXTURE_H
#define MOXDREL_TESTS_ENGINE_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"

#include "../common/double_bits.h"

namespace moxdrel_test {

using moxdrel_test_common::bits;
using moxdrel_test_common::from_bits;

// Both are used in test columns as values that the module must not count.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One variable: its name and one value per observation. Every column of a data set must have the
// same length.
struct Column {
  std::string name;
  std::vector<double> values;
};

// Columns to the host's row-major table.
inline std::vector<double> row_major(const std::vector<Column>& columns) {
  std::vector<double> rows;
  // The row count comes from the first column; values.at throws if another column is shorter.
  // Example: x = {1, 2}, y = {3, 4} gives {1, 3, 2, 4}.
  const size_t n = columns.empty() ? 0 : columns[0].values.size();
  for (size_t r = 0; r < n; r++) {
    for (const Column& c : columns) rows.push_back(c.values.at(r));
  }
  return rows;
}

inline std::vector<std::string> names(const std::vector<Column>& columns) {
  std::vector<std::string> out;
  for (const Column& c : columns) out.push_back(c.name);
  return out;
}

// Each test gets its own host and module; module is declared after host and takes it in its
// constructor, so this order must stay.
class EngineTest : public ::testing::Test {
 protected:
  moxdrel::DataSet* add(const std::vector<Column>& columns,
                        const zol::DataSetOptions& options = {},
                        const std::string& name = "SAMPLE") {
    // Data sets go into the WORK library, named SAMPLE unless given a name, so messages name
    // WORK.SAMPLE.
    return host.add_dataset("WORK", name, names(columns), row_major(columns),
                            options);
  }

  // After every request it checks that nothing leaked and that no view or block is still held.
  // These are EXPECTs, so the outcome is returned even when a check fails. The text after a check
  // is built only on failure, so leaks.at(0) runs only when there is a leak.
  zol::CsscpOutcome run(moxdrel::DataSet* ds, const zol::CsscpRequest& request) {
    zol::CsscpOutcome outcome = host.run_csscp(module, ds, request);
    EXPECT_TRUE(outcome.step.leaks.empty()) << outcome.step.leaks.at(0);
    EXPECT_EQ(host.open_views(), 0);
    EXPECT_EQ(host.live_blocks(), 0);
    return outcome;
  }

  zol::Host host;
  zol::Module module{host, MOXDREL_MODULE_PATH};
};

// Empty freq and weight strings are what the unweighted, unfrequency cases pass.
inline zol::CsscpRequest request_for(std::vector<std::string> variables,
                                     std::string freq = "",
                                     std::string weight = "") {
  zol::CsscpRequest r;
  r.variables = std::move(variables);
  r.freq = std::move(freq);
  r.weight = std::move(weight);
  return r;
}

// Every statistic of a successful request, bit for bit.
inline void expect_same_statistics(const zol::CsscpOutcome& a,
                                   const zol::CsscpOutcome& b,
                                   const std::string& context) {
  SCOPED_TRACE(context);
  // An ASSERT in a void function returns from this function only, not from the test.
  ASSERT_TRUE(a.result.has_value());
  ASSERT_TRUE(b.result.has_value());
  EXPECT_EQ(*a.result, *b.result);
  // Comparing bit patterns tells -0.0 from 0.0 and lets equal NaNs match, which == would not.
  EXPECT_EQ(bits(a.nobs), bits(b.nobs));
  EXPECT_EQ(bits(a.sumwt), bits(b.sumwt));
  EXPECT_EQ(bits(a.divisor), bits(b.divisor));
  auto same = [](const std::vector<double>& x, const std::vector<double>& y,
                 const char* what) {
    // This ASSERT leaves only the lambda, so the remaining vectors are still compared.
    ASSERT_EQ(x.size(), y.size()) << what;
    for (size_t i = 0; i < x.size(); i++) {
      EXPECT_EQ(bits(x[i]), bits(y[i]))
          << what << "[" << i << "] " << x[i] << " vs " << y[i];
    }
  };
  same(a.means, b.means, "means");
  same(a.stddevs, b.stddevs, "stddevs");
  same(a.obs_values, b.obs_values, "roots");
  same(a.csscp, b.csscp, "corr");
}

// |a - b| <= tol * max(|a|, |b|), or both below an absolute floor.
inline ::testing::AssertionResult near_relative(double a, double b, double tol,
                                                double floor = 0.0) {
  // Example: a = 1, b = 1 + 1e-14, tol 1e-13 gives diff 1e-14 <= 1e-13, a pass. With the default
  // floor of 0, two exact zeros pass through diff <= floor.
  const double scale = std::max(std::fabs(a), std::fabs(b));
  const double diff = std::fabs(a - b);
  if (diff <= tol * scale || diff <= floor) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a << " vs " << b << ": relative difference " << diff / scale;
}

}  // namespace moxdrel_test

#endif  // MOXDREL_TESTS_ENGINE_FIXTURE_H
