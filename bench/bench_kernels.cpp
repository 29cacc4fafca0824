// The accumulation kernels against a naive form of each, in one run, and
// the fast kernels on exact data.
//
// Names are <kernel>/<naive|fast>/<nvar>/<count>; the counter
// terms_per_second counts multiply-adds, nvar(nvar+1)/2 per observation.
// The naive forms keep one extended accumulator per dot product and form
// the dot products one after the other: the same arithmetic in the same
// order as the kernels, so the ratio measures only the overlapping of sums.
//
// <kernel>/fast/<nvar>/<count>/<data>[/<precision flag>] runs the fast form
// on random values, on integers and on multiples of 1/8. On the last two
// every x87 result is exact, so nothing sets the precision (inexact) flag,
// and some cores run the x87 adder and multiplier at half throughput while
// it is clear. "flag_set" sets it before each call, as a request does at
// its entry; "flag_clear" clears it before each call and checks after it
// that the data really were exact. Random data set the flag themselves.
//
// x87_limit/<form>/<chains> runs the loops of x87_limit.h: what this core's
// x87 unit sustains for the kernels' instruction pattern, chains of load,
// multiply and add each kept in its order. After the runs a summary gives
// the limit, the highest terms_per_second of those loops (the median over
// repetitions when there are several), and every fast kernel as a fraction
// of it. The fraction does not depend on the clock, so a kernel that drops
// below about 85 % of it on any core has lost its overlap there. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true on
// a busy machine (scripts/bench.sh does), pinned to one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/x87_limit.h"
#include "kernels/block_kernels.h"
#include "kernels/x87.h"
#include "moxdrel/packed_matrix.h"
#include "tests/common/fpu.h"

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

// What the block holds: random doubles in (-1, 1), integers in [-100, 100],
// or multiples of 1/8 in [-100, 100].
enum class Data { random, integer, eighths };

// A block of centred values with a few spare columns (stride > count), and
// two weight vectors of powers of two, each the reciprocal of the other:
// alternating them returns the weighted block exactly to its start, so the
// values neither drift towards denormals nor overflow however long the
// benchmark runs, and integers and eighths stay short binary fractions.
struct Workload {
  Workload(int32_t nvar, int32_t count, Data data = Data::random)
      : nvar(nvar), count(count), stride(count + 3),
        block(static_cast<size_t>(nvar) * stride),
        weights{std::vector<double>(count), std::vector<double>(count)},
        sums(nvar), matrix(packed_index(nvar, 0)) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> integer(-100, 100);
    std::uniform_int_distribution<int> eighths(-800, 800);
    for (double& v : block) {
      switch (data) {
        case Data::random: v = value(random); break;
        case Data::integer: v = integer(random); break;
        case Data::eighths: v = eighths(random) / 8.0; break;
      }
    }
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

// The precision flag before each call.
enum class Flag { left, set, clear };

constexpr uint16_t kPrecisionFlag = 0x20;

// The fast kernels on `data`. The totals are zeroed before each call, so
// that on exact data they stay exact however many iterations run (zeroing
// nvar(nvar+1)/2 + nvar doubles is lost beside the count times as many
// multiply-adds).
template <bool kWeighted>
void bench_fast_on(benchmark::State& state, int32_t nvar, int32_t count,
                   Data data, Flag flag) {
  moxdrel::X87ControlGuard control;
  Workload w(nvar, count, data);
  int which = 0;
  for (auto _ : state) {
    std::fill(w.sums.begin(), w.sums.end(), 0.0);
    std::fill(w.matrix.begin(), w.matrix.end(), 0.0);
    if (flag == Flag::set) moxdrel::x87_set_precision_flag();
    if (flag == Flag::clear) moxdrel::x87_clear_exceptions();
    if (kWeighted) {
      moxdrel::accumulate_block_weighted(w.block.data(), nvar, count, w.stride,
                                         w.weights[which].data(),
                                         w.sums.data(), w.matrix.data());
      which ^= 1;
    } else {
      moxdrel::accumulate_block(w.block.data(), nvar, count, w.stride,
                                w.sums.data(), w.matrix.data());
    }
    benchmark::ClobberMemory();
    if (flag == Flag::clear &&
        (moxdrel_test_common::status_word() & kPrecisionFlag) != 0) {
      state.SkipWithError("inexact arithmetic on data meant to be exact");
      break;
    }
  }
  state.counters["terms_per_second"] = benchmark::Counter(
      static_cast<double>(packed_index(nvar, 0)) * count * state.iterations(),
      benchmark::Counter::kIsRate);
}

void register_data_sweep() {
  using Bench = void (*)(benchmark::State&, int32_t, int32_t, Data, Flag);
  struct Kernel {
    const char* name;
    Bench fast;
  };
  const Kernel kernels[] = {
      {"accumulate_block", bench_fast_on<false>},
      {"accumulate_block_weighted", bench_fast_on<true>},
  };
  struct Case {
    const char* suffix;
    Data data;
    Flag flag;
  };
  const Case cases[] = {
      {"/random", Data::random, Flag::left},
      {"/integer/flag_set", Data::integer, Flag::set},
      {"/integer/flag_clear", Data::integer, Flag::clear},
      {"/eighths/flag_set", Data::eighths, Flag::set},
      {"/eighths/flag_clear", Data::eighths, Flag::clear},
  };
  constexpr int32_t kCount = 4096;
  for (const Kernel& kernel : kernels) {
    for (int32_t nvar : {16, 64}) {
      for (const Case& c : cases) {
        const std::string name = std::string(kernel.name) + "/fast/" +
                                 std::to_string(nvar) + "/" +
                                 std::to_string(kCount) + c.suffix;
        benchmark::RegisterBenchmark(name.c_str(), kernel.fast, nvar, kCount,
                                     c.data, c.flag);
      }
    }
  }
}

// The limit loops on rows of kLimitCount values: eight rows of 4 KiB stay
// in the level-1 cache. Each loop's sums are checked once against the
// plain form before timing.
constexpr int32_t kLimitCount = 512;

template <moxdrel_bench::LimitForm kForm, int kChains>
void bench_limit(benchmark::State& state) {
  moxdrel::X87ControlGuard control;
  const int32_t stride = kLimitCount + 8;
  std::vector<double> rows(static_cast<size_t>(stride) * (kChains + 1));
  std::mt19937 random(777);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (double& v : rows) v = value(random);
  double fast[kChains] = {};
  double plain[kChains] = {};
  moxdrel_bench::x87_limit_loop<kForm, kChains>(rows.data(), stride,
                                                kLimitCount, fast);
  moxdrel_bench::x87_limit_plain(rows.data(), stride, kLimitCount, kChains,
                                 plain);
  if (std::memcmp(fast, plain, sizeof fast) != 0) {
    state.SkipWithError("the loop's sums differ from the plain form's");
    return;
  }
  double sums[kChains] = {};
  for (auto _ : state) {
    moxdrel_bench::x87_limit_loop<kForm, kChains>(rows.data(), stride,
                                                  kLimitCount, sums);
    benchmark::ClobberMemory();
  }
  state.counters["terms_per_second"] = benchmark::Counter(
      static_cast<double>(kChains) * kLimitCount * state.iterations(),
      benchmark::Counter::kIsRate);
}

void register_limit() {
  using moxdrel_bench::LimitForm;
  using Bench = void (*)(benchmark::State&);
  struct Loop {
    const char* name;
    Bench bench;
  };
  const Loop loops[] = {
      {"column/1", bench_limit<LimitForm::column, 1>},
      {"column/2", bench_limit<LimitForm::column, 2>},
      {"column/3", bench_limit<LimitForm::column, 3>},
      {"column/4", bench_limit<LimitForm::column, 4>},
      {"column/5", bench_limit<LimitForm::column, 5>},
      {"column/6", bench_limit<LimitForm::column, 6>},
      {"memory/1", bench_limit<LimitForm::memory, 1>},
      {"memory/3", bench_limit<LimitForm::memory, 3>},
      {"memory/5", bench_limit<LimitForm::memory, 5>},
      {"memory/7", bench_limit<LimitForm::memory, 7>},
      {"exchange/3", bench_limit<LimitForm::exchange, 3>},
      {"exchange/5", bench_limit<LimitForm::exchange, 5>},
      {"exchange/7", bench_limit<LimitForm::exchange, 7>},
  };
  for (const Loop& loop : loops) {
    benchmark::RegisterBenchmark(
        (std::string("x87_limit/") + loop.name).c_str(), loop.bench);
  }
}

// x87 multiplies and adds per term of <kernel>/fast/<nvar>/...: a term is
// one of each; every row adds its plain sum, and a weighted row its weighting
// multiply.
double ops_per_term(const std::string& name) {
  const size_t at = name.find("/fast/");
  const double nvar = std::atof(name.c_str() + at + 6);
  const double terms = nvar * (nvar + 1) / 2;
  const bool weighted = name.find("weighted") != std::string::npos;
  return (2 * terms + nvar * (weighted ? 2 : 1)) / terms;
}

// The console report, then the summary: the limit and each fast kernel's
// fraction of it.
class LimitReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto counter = run.counters.find("terms_per_second");
      if (counter == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        rates_[name].push_back(counter->second.value);
      } else if (run.aggregate_name == "median" && rates_[name].empty()) {
        medians_[name] = counter->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> rate;
    for (auto& [name, values] : rates_) {
      if (values.empty()) continue;
      std::sort(values.begin(), values.end());
      rate[name] = values[(values.size() - 1) / 2];
    }
    for (const auto& [name, value] : medians_) rate.emplace(name, value);
    double limit = 0;
    std::string limit_loop;
    for (const auto& [name, value] : rate) {
      if (name.rfind("x87_limit/", 0) == 0 && value > limit) {
        limit = value;
        limit_loop = name;
      }
    }
    if (limit <= 0) return;
    std::ostream& out = GetOutputStream();
    char line[256];
    std::snprintf(line, sizeof line,
                  "\nx87 limit: %.3f G terms/s (%s), the fastest of the "
                  "x87_limit loops\n(independent chains of load, multiply "
                  "and add, each sum in its order, rows in the level-1 "
                  "cache)\n",
                  limit / 1e9, limit_loop.c_str());
    out << line;
    std::snprintf(line, sizeof line, "%-48s %10s %9s %9s\n", "kernel",
                  "G terms/s", "of limit", "x87 ops");
    out << line;
    for (const auto& [name, value] : rate) {
      if (name.find("/fast/") == std::string::npos) continue;
      std::snprintf(line, sizeof line, "%-48s %10.3f %8.1f%% %8.1f%%\n",
                    name.c_str(), value / 1e9, 100.0 * value / limit,
                    100.0 * value * ops_per_term(name) / (2.0 * limit));
      out << line;
    }
    out << "(x87 ops: the kernel's x87 multiplies and adds per second "
           "against two per limit term;\n the plain sums and, weighted, "
           "the weighting are work beyond the terms)\n";
    out.flush();
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
  std::map<std::string, double> medians_;
};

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
  // The summary comes with the console format; json and csv stay plain.
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_format=", 0) == 0 &&
        arg != "--benchmark_format=console") {
      console = false;
    }
  }
  register_limit();
  register_all();
  register_data_sweep();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    LimitReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
