// The streaming CSV reader alone: every row of a file converted and handed
// out in order, as the host takes them, with 1 (the caller's thread alone),
// 2, 4 and 8 converting threads. The file comes from ZOLCORR_BENCH_CSV (bench/e2e.sh makes it);
// bytes_per_second is the reading speed.
//
//   ZOLCORR_BENCH_CSV=data.csv bench_reader
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "csv/parallel_reader.h"

namespace {

void BM_ReadFile(benchmark::State& state) {
  const char* path = std::getenv("ZOLCORR_BENCH_CSV");
  if (path == nullptr) {
    state.SkipWithError("set ZOLCORR_BENCH_CSV to a CSV file");
    return;
  }
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
      state.SkipWithError("cannot open ZOLCORR_BENCH_CSV");
      return;
    }
    zolcorr::ReaderOptions options;
    options.threads = static_cast<int>(state.range(0));
    zolcorr::ParallelReader reader(f, path, zolcorr::Selection{}, options);
    uint64_t rows = 0;
    for (zol::RowBatch b = reader.next_batch(); b.count > 0;
         b = reader.next_batch()) {
      rows += b.count;
    }
    benchmark::DoNotOptimize(rows);
    bytes += reader.bytes_done();
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadFile)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
