// The vector services. Every operation is carried out in the x87 extended
// format under the caller's control word, which these routines never change:
// operands are widened to long double, products and sums stay extended, and a
// value is rounded to double only where it is stored (or returned). The loop
// orders below are part of the result: the sums are not reassociated.
//
// Because they run under the caller's control word, an overflow, a division
// by zero or an invalid operation that the caller has unmasked raises its
// exception here, and the step runner turns it into an ended step. Nothing
// that needs a destructor is alive while the arithmetic runs.
#include "host/host_internal.h"

namespace zol {
namespace detail {

using namespace moxdrel;

namespace {

bool log_vector_call(Routine routine,
                     std::vector<std::string> (*args)(const void*),
                     const void* context) {
  HostState* host = g_current;
  if (host == nullptr) return false;
  try {
    host->log_service(routine, [&] { return args(context); });
  } catch (...) {
    // The log is best effort; the arithmetic still runs.
  }
  return true;
}

// x rounded to double by the x87, which then waits: an exception the
// rounding raises (overflow, under the step's control word) is delivered
// here, inside the routine, and not at the caller's next x87 instruction. On
// i686 the caller's reload into st(0) would wait; on x86-64 the result goes
// back in XMM0 and nothing after the store would.
double round_waiting(long double x) {
  double r;
  __asm__ __volatile__("fstpl %0\n\tfwait" : "=m"(r) : "t"(x) : "st");
  return r;
}

}  // namespace

// S = 0; S = S + x[i] for i ascending; S rounded to double once.
double MOXDREL_CDECL host_vsum(const double* x, int32_t n) {
  struct Args {
    const double* x;
    int32_t n;
  } a{x, n};
  log_vector_call(
      kRoutineVsum,
      [](const void* c) {
        const Args& a = *static_cast<const Args*>(c);
        return std::vector<std::string>{arg_ptr(a.x), arg_int(a.n)};
      },
      &a);
  long double sum = 0.0L;
  for (int32_t i = 0; i < n; ++i) sum = sum + static_cast<long double>(x[i]);
  return round_waiting(sum);
}

// out[i] = double(a[i] * b[i]), the product extended. out may be a.
int32_t MOXDREL_CDECL host_vmul(double* out, const double* a, const double* b,
                                int32_t n) {
  struct Args {
    double* out;
    const double* a;
    const double* b;
    int32_t n;
  } c{out, a, b, n};
  log_vector_call(
      kRoutineVmul,
      [](const void* p) {
        const Args& c = *static_cast<const Args*>(p);
        return std::vector<std::string>{arg_ptr(c.out), arg_ptr(c.a),
                                        arg_ptr(c.b), arg_int(c.n)};
      },
      &c);
  for (int32_t i = 0; i < n; ++i) {
    const long double product =
        static_cast<long double>(a[i]) * static_cast<long double>(b[i]);
    out[i] = static_cast<double>(product);
  }
  return kStatusOk;
}

// y[i] = double(y[i] + alpha * x[i]), product and sum extended.
int32_t MOXDREL_CDECL host_vaxpy(double* y, const double* x, int32_t n,
                                 double alpha) {
  struct Args {
    double* y;
    const double* x;
    int32_t n;
    double alpha;
  } c{y, x, n, alpha};
  log_vector_call(
      kRoutineVaxpy,
      [](const void* p) {
        const Args& c = *static_cast<const Args*>(p);
        return std::vector<std::string>{arg_ptr(c.y), arg_ptr(c.x),
                                        arg_int(c.n), arg_double(c.alpha)};
      },
      &c);
  const long double a = alpha;
  for (int32_t i = 0; i < n; ++i) {
    const long double sum =
        static_cast<long double>(y[i]) + a * static_cast<long double>(x[i]);
    y[i] = static_cast<double>(sum);
  }
  return kStatusOk;
}

// A := alpha * x * x^T + A, A packed lower triangle row after row: element
// (r, c), c <= r, at r(r+1)/2 + c. One pass through A in storage order: for
// each row r, t = alpha * x[r] stays extended, and each element of the row
// becomes double(A(r, c) + t * x[c]).
int32_t MOXDREL_CDECL host_packed_rank1(const double* x, int32_t n,
                                        double alpha, double* a) {
  struct Args {
    const double* x;
    int32_t n;
    double alpha;
    double* a;
  } c{x, n, alpha, a};
  log_vector_call(
      kRoutinePackedRank1,
      [](const void* p) {
        const Args& c = *static_cast<const Args*>(p);
        return std::vector<std::string>{arg_ptr(c.x), arg_int(c.n),
                                        arg_double(c.alpha), arg_ptr(c.a)};
      },
      &c);
  const long double scale = alpha;
  double* element = a;
  for (int32_t r = 0; r < n; ++r) {
    const long double t = scale * static_cast<long double>(x[r]);
    for (int32_t col = 0; col <= r; ++col) {
      const long double sum = static_cast<long double>(*element) +
                              t * static_cast<long double>(x[col]);
      *element++ = static_cast<double>(sum);
    }
  }
  return kStatusOk;
}

}  // namespace detail
}  // namespace zol
