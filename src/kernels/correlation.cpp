#include "kernels/correlation.h"

#include "kernels/x87.h"

namespace moxdrel {

void csscp_to_correlation(int32_t nvar, double* matrix, double* roots) {
  // All roots are stored before the matrix changes, and every quotient reads
  // them back as stored doubles.
  int32_t diagonal = 0;  // (i, i) lies at i(i+3)/2
  for (int32_t i = 0; i < nvar; ++i) {
    const long double d = matrix[diagonal];
    roots[i] = d > 0 ? static_cast<double>(sqrt_extended(d)) : 0.0;
    diagonal += i + 2;
  }

  // Storage order: row i holds (i, 0) .. (i, i-1) and then (i, i). Both roots
  // are tested before the division, so nothing is divided by zero.
  const long double bound = kRelativeTolerance;
  double* element = matrix;
  for (int32_t i = 0; i < nvar; ++i) {
    const double root_i = roots[i];
    for (int32_t j = 0; j < i; ++j, ++element) {
      const double root_j = roots[j];
      if (root_i == 0 || root_j == 0) {
        *element = 0;
        continue;
      }
      const long double r =
          *element / (static_cast<long double>(root_j) * root_i);
      *element = (r > bound || r < -bound) ? static_cast<double>(r) : 0.0;
    }
    *element++ = root_i != 0 ? 1.0 : 0.0;
  }
}

}  // namespace moxdrel
