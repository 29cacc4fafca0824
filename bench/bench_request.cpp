// Whole requests through the stand-in host and the real module library:
// observations per second for a sweep of variable counts, block lengths and
// weightings, on generated data sets (no file, little memory).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/host.h"
#include "moxdrel/packed_matrix.h"

namespace {

constexpr uint64_t kObservations = 200000;

// A cheap deterministic row: no two variables alike, no missing values.
void make_row(uint64_t index, int nvar, double* row) {
  uint32_t h = static_cast<uint32_t>(index) * 2654435761u;
  for (int k = 0; k < nvar; k++) {
    h ^= h << 13;
    h ^= h >> 17;
    h ^= h << 5;
    row[k] = 100.0 + (h & 0xFFFF) * (1.0 / 4096.0) + k;
  }
  row[nvar] = 1.0 + (index % 3);        // frequency
  row[nvar + 1] = 0.5 + (index % 5);    // weight
}

// Arguments: nvar, block hint, weighted (0 or 1).
void BM_Request(benchmark::State& state) {
  const int nvar = static_cast<int>(state.range(0));
  const int32_t block_rows = static_cast<int32_t>(state.range(1));
  const bool weighted = state.range(2) != 0;

  zol::Host host;
  zol::Module module(host, MOXDREL_MODULE_PATH);
  host.set_call_log_limit(0);
  std::vector<std::string> names;
  for (int k = 0; k < nvar; k++) names.push_back("v" + std::to_string(k));
  names.push_back("f");
  names.push_back("w");
  moxdrel::DataSet* ds = host.add_generated(
      "WORK", "BENCH", names, kObservations,
      [nvar](uint64_t i, double* row) { make_row(i, nvar, row); });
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
  state.counters["obs_per_second"] = benchmark::Counter(
      static_cast<double>(kObservations) * state.iterations(),
      benchmark::Counter::kIsRate);
  state.counters["terms_per_second"] = benchmark::Counter(
      static_cast<double>(kObservations) * moxdrel::packed_index(nvar, 0) *
          state.iterations(),
      benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Request)
    ->ArgNames({"nvar", "block_rows", "weighted"})
    ->ArgsProduct({{4, 16, 64}, {4096, 256, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
