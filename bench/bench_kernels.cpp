// The accumulation kernels against a naive form of each, in one run.
//
// Names are <kernel>/<naive|fast>/<nvar>/<count>; the counter
// terms_per_second counts multiply-adds, nvar(nvar+1)/2 per observation.
// The naive forms keep one extended accumulator per dot product and form
// the dot products one after the other: the same arithmetic in the same
// order as the kernels, so the ratio measures only the overlapping of sums.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/block_kernels.h"
#include "kernels/x87.h"
#include "moxdrel/packed_matrix.h"

namespace {

using moxdrel::packed_index;

void naive_crossproducts(const double* block, int32_t nvar, int32_t count,
                         int32_t stride, int32_t i, double* matrix) {
  const double* row_i = block + i * stride;
  for (int32_t k = i + 1; k < nvar; ++k) {
    const double* row_k = block + k * stride;
    long double c = 0;
    for (int32_t l = 0; l < count; ++l) {
      c += static_cast<long double>(row_k[l]) * row_i[l];
    }
    double& element = matrix[packed_index(k, i)];
    element = static_cast<double>(element + c);
  }
}

void naive_accumulate(const double* block, int32_t nvar, int32_t count,
                      int32_t stride, double* sums, double* matrix) {
  for (int32_t i = 0; i < nvar; ++i) {
    const double* row_i = block + i * stride;
    long double s = 0;
    long double q = 0;
    for (int32_t l = 0; l < count; ++l) {
      const long double x = row_i[l];
      q += x * x;
      s += x;
    }
    sums[i] = static_cast<double>(sums[i] + s);
    double& diagonal = matrix[packed_index(i, i)];
    diagonal = static_cast<double>(diagonal + q);
    naive_crossproducts(block, nvar, count, stride, i, matrix);
  }
}

void naive_accumulate_weighted(double* block, int32_t nvar, int32_t count,
                               int32_t stride, const double* weights,
                               double* sums, double* matrix) {
  for (int32_t i = 0; i < nvar; ++i) {
    double* row_i = block + i * stride;
    long double s = 0;
    long double q = 0;
    for (int32_t l = 0; l < count; ++l) {
      const long double x = row_i[l];
      const long double u = weights[l] * x;
      q += x * u;
      row_i[l] = static_cast<double>(u);
      s += u;
    }
    sums[i] = static_cast<double>(sums[i] + s);
    double& diagonal = matrix[packed_index(i, i)];
    diagonal = static_cast<double>(diagonal + q);
    naive_crossproducts(block, nvar, count, stride, i, matrix);
  }
}

// A block of centred values with a few spare columns (stride > count), and
// two weight vectors of powers of two, each the reciprocal of the other:
// alternating them returns the weighted block exactly to its start, so the
// values neither drift towards denormals nor overflow however long the
// benchmark runs.
struct Workload {
  Workload(int32_t nvar, int32_t count)
      : nvar(nvar), count(count), stride(count + 3),
        block(static_cast<size_t>(nvar) * stride),
        weights{std::vector<double>(count), std::vector<double>(count)},
        sums(nvar), matrix(packed_index(nvar, 0)) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (double& v : block) v = value(random);
    const double powers[] = {0.5, 1.0, 2.0, 4.0};
    for (int32_t l = 0; l < count; ++l) {
      weights[0][l] = powers[random() % 4];
      weights[1][l] = 1.0 / weights[0][l];
    }
  }

  int32_t nvar, count, stride;
  std::vector<double> block;
  std::vector<double> weights[2];
  std::vector<double> sums, matrix;
};

template <bool kFast>
void bench_accumulate(benchmark::State& state, int32_t nvar, int32_t count) {
  moxdrel::X87ControlGuard control;
  Workload w(nvar, count);
  for (auto _ : state) {
    if (kFast) {
      moxdrel::accumulate_block(w.block.data(), nvar, count, w.stride,
                                w.sums.data(), w.matrix.data());
    } else {
      naive_accumulate(w.block.data(), nvar, count, w.stride, w.sums.data(),
                       w.matrix.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["terms_per_second"] = benchmark::Counter(
      static_cast<double>(packed_index(nvar, 0)) * count * state.iterations(),
      benchmark::Counter::kIsRate);
}

template <bool kFast>
void bench_accumulate_weighted(benchmark::State& state, int32_t nvar,
                               int32_t count) {
  moxdrel::X87ControlGuard control;
  Workload w(nvar, count);
  int which = 0;
  for (auto _ : state) {
    const double* weights = w.weights[which].data();
    which ^= 1;
    if (kFast) {
      moxdrel::accumulate_block_weighted(w.block.data(), nvar, count, w.stride,
                                         weights, w.sums.data(),
                                         w.matrix.data());
    } else {
      naive_accumulate_weighted(w.block.data(), nvar, count, w.stride, weights,
                                w.sums.data(), w.matrix.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["terms_per_second"] = benchmark::Counter(
      static_cast<double>(packed_index(nvar, 0)) * count * state.iterations(),
      benchmark::Counter::kIsRate);
}

void register_all() {
  using Bench = void (*)(benchmark::State&, int32_t, int32_t);
  struct Kernel {
    const char* name;
    Bench naive;
    Bench fast;
  };
  const Kernel kernels[] = {
      {"accumulate_block", bench_accumulate<false>, bench_accumulate<true>},
      {"accumulate_block_weighted", bench_accumulate_weighted<false>,
       bench_accumulate_weighted<true>},
  };
  for (const Kernel& kernel : kernels) {
    for (int32_t nvar : {4, 16, 64}) {
      for (int32_t count : {256, 1024, 4096}) {
        const std::string shape =
            "/" + std::to_string(nvar) + "/" + std::to_string(count);
        benchmark::RegisterBenchmark(
            (std::string(kernel.name) + "/naive" + shape).c_str(),
            kernel.naive, nvar, count);
        benchmark::RegisterBenchmark(
            (std::string(kernel.name) + "/fast" + shape).c_str(), kernel.fast,
            nvar, count);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
