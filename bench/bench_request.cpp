// Whole requests through the stand-in host and the real module library:
// observations per second for a sweep of variable counts, block lengths,
// weightings and data, on the host's own in-memory data sets (BM_Request)
// and on generated ones (BM_RequestGenerated: the generator runs inside each
// read, so those figures include making the rows); and
// beside them the bare block kernels on the same data and block length, so
// that what the host and the module add around the kernels (reading,
// fetching, screening, the block's fill) reads off as a ratio:
// BM_Request/.../block_rows:B/... over BM_Kernels/.../block_rows:B/....
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/host.h"
#include "kernels/block_kernels.h"
#include "kernels/x87.h"
#include "moxdrel/packed_matrix.h"

namespace {

constexpr uint64_t kObservations = 200000;

// A cheap deterministic row: no two variables alike, no missing values.
// Random rows carry 53 significant bits, so products and sums round and set
// the x87 precision flag. Integer-valued rows keep every x87 result exact,
// which leaves the precision flag clear unless the request sets it: on some
// cores the adder and multiplier then run at half throughput.
void make_row(uint64_t index, int nvar, bool integer, double* row) {
  uint64_t h = (index + 1) * 0x9E3779B97F4A7C15u;
  for (int k = 0; k < nvar; k++) {
    h ^= h << 13;
    h ^= h >> 7;
    h ^= h << 17;
    row[k] = integer ? double(h & 0xFFFF) + k
                     : 100.0 + k + double(h >> 11) * 0x1p-47;
  }
  row[nvar] = 1.0 + (index % 3);        // frequency
  row[nvar + 1] = 0.5 + (index % 5);    // weight
}

// Observations and multiply-adds (nvar(nvar+1)/2 per observation) per
// second.
void set_rates(benchmark::State& state, int nvar) {
  state.counters["obs_per_second"] = benchmark::Counter(
      static_cast<double>(kObservations) * state.iterations(),
      benchmark::Counter::kIsRate);
  state.counters["terms_per_second"] = benchmark::Counter(
      static_cast<double>(kObservations) * moxdrel::packed_index(nvar, 0) *
          state.iterations(),
      benchmark::Counter::kIsRate);
}

// Arguments: nvar, block hint, weighted (0 or 1), integer-valued data (0 or
// 1). With kGenerated the rows are made at each read, otherwise they are
// laid out in memory first.
template <bool kGenerated>
void request(benchmark::State& state) {
  const int nvar = static_cast<int>(state.range(0));
  const int32_t block_rows = static_cast<int32_t>(state.range(1));
  const bool weighted = state.range(2) != 0;
  const bool integer = state.range(3) != 0;

  zol::Host host;
  zol::Module module(host, MOXDREL_MODULE_PATH);
  host.set_call_log_limit(0);
  std::vector<std::string> names;
  for (int k = 0; k < nvar; k++) names.push_back("v" + std::to_string(k));
  names.push_back("f");
  names.push_back("w");
  const auto generator = [nvar, integer](uint64_t i, double* row) {
    make_row(i, nvar, integer, row);
  };
  moxdrel::DataSet* ds = nullptr;
  if (kGenerated) {
    ds = host.add_generated("WORK", "BENCH", names, kObservations, generator);
  } else {
    std::vector<double> rows(kObservations * names.size());
    for (uint64_t i = 0; i < kObservations; i++) {
      generator(i, &rows[i * names.size()]);
    }
    ds = host.add_dataset("WORK", "BENCH", names, std::move(rows));
  }
  zol::CsscpRequest request;
  request.variables.assign(names.begin(), names.begin() + nvar);
  if (weighted) {
    request.freq = "f";
    request.weight = "w";
  }
  host.set_block_rows(block_rows);

  for (auto _ : state) {
    host.clear_logs();
    const zol::CsscpOutcome out = host.run_csscp(module, ds, request);
    if (out.result != 0) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(out.csscp.data());
  }
  set_rates(state, nvar);
}

// The blocked pass's kernels alone, as the pass calls them on these data:
// every observation is kept, each block is centred on the first observation
// and accumulated, weighted by frequency x weight when the request is. Each
// block is first copied into place from the rows laid out in advance, block
// by block (a sequential copy standing in for the pass's fill), because
// centring and weighting change it. Same arguments as BM_Request, block
// hints of 2 or more.
void BM_Kernels(benchmark::State& state) {
  const int nvar = static_cast<int>(state.range(0));
  const int32_t block_rows = static_cast<int32_t>(state.range(1));
  const bool weighted = state.range(2) != 0;
  const bool integer = state.range(3) != 0;

  // Observation l of block b, variable i, at laid[b * nvar * block_rows +
  // i * block_rows + (l % block_rows)]: each block's rows as the pass's
  // block holds them.
  std::vector<double> laid(kObservations * nvar);
  std::vector<double> weights(kObservations);
  std::vector<double> row(nvar + 2);
  std::vector<double> centre(nvar);
  for (uint64_t l = 0; l < kObservations; l++) {
    make_row(l, nvar, integer, row.data());
    const uint64_t first = l / block_rows * block_rows;
    const uint64_t rows_in_block =
        std::min<uint64_t>(block_rows, kObservations - first);
    for (int i = 0; i < nvar; i++) {
      laid[first * nvar + i * rows_in_block + (l - first)] = row[i];
    }
    weights[l] = row[nvar] * row[nvar + 1];
    if (l == 0) centre.assign(row.begin(), row.begin() + nvar);
  }

  std::vector<double> block(static_cast<size_t>(nvar) * block_rows);
  std::vector<double> sums(nvar);
  std::vector<double> csscp(moxdrel::packed_index(nvar, 0));
  moxdrel::X87ControlGuard control;
  for (auto _ : state) {
    moxdrel::x87_set_precision_flag();
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(csscp.begin(), csscp.end(), 0.0);
    for (uint64_t first = 0; first < kObservations; first += block_rows) {
      const int32_t count = static_cast<int32_t>(
          std::min<uint64_t>(block_rows, kObservations - first));
      for (int i = 0; i < nvar; i++) {
        std::memcpy(&block[static_cast<size_t>(i) * block_rows],
                    &laid[first * nvar + static_cast<uint64_t>(i) * count],
                    count * sizeof(double));
      }
      moxdrel::center_block(block.data(), nvar, count, block_rows,
                            centre.data());
      if (weighted) {
        moxdrel::accumulate_block_weighted(block.data(), nvar, count,
                                           block_rows, &weights[first],
                                           sums.data(), csscp.data());
      } else {
        moxdrel::accumulate_block(block.data(), nvar, count, block_rows,
                                  sums.data(), csscp.data());
      }
    }
    benchmark::DoNotOptimize(csscp.data());
  }
  set_rates(state, nvar);
}

void BM_Request(benchmark::State& state) { request<false>(state); }
void BM_RequestGenerated(benchmark::State& state) { request<true>(state); }

// Block hints: the host's default, the power of two it replaced, a short
// block and the observation-at-a-time pass (requests only).
BENCHMARK(BM_Request)
    ->ArgNames({"nvar", "block_rows", "weighted", "integer"})
    ->ArgsProduct({{4, 16, 64}, {zol::kDefaultBlockRows, 4096, 256, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BM_RequestGenerated)
    ->ArgNames({"nvar", "block_rows", "weighted", "integer"})
    ->ArgsProduct({{16, 64}, {zol::kDefaultBlockRows}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BM_Kernels)
    ->ArgNames({"nvar", "block_rows", "weighted", "integer"})
    ->ArgsProduct({{4, 16, 64}, {zol::kDefaultBlockRows, 4096, 256}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The console report, then each request's time over its bare kernels' on
// the same arguments (medians over repetitions when there are several).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      times_[run.run_name.str()].push_back(run.GetAdjustedRealTime());
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    const std::string request = "BM_Request/";
    bool header = false;
    for (auto& [name, times] : times_) {
      if (name.rfind(request, 0) != 0) continue;
      auto kernels = times_.find("BM_Kernels/" + name.substr(request.size()));
      if (kernels == times_.end()) continue;
      if (!header) {
        out << "\nrequest over its bare kernels (medians)\n";
        header = true;
      }
      char line[200];
      std::snprintf(line, sizeof line, "%-64s %6.2f\n",
                    name.substr(request.size()).c_str(),
                    median(times) / median(kernels->second));
      out << line;
    }
    out.flush();
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
  }
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The summary comes with the console format; json and csv stay plain.
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--benchmark_format=", 0) == 0 &&
        std::string(argv[i]) != "--benchmark_format=console") {
      console = false;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
