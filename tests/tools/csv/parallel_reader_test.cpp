// The streaming reader's memory and its one-thread mode. The program counts
// every allocation made through operator new (on every thread), so the
// tests can tell what the reader allocates per chunk and what it holds.
#include "csv/parallel_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#endif

#include "../test_util.h"

namespace {

// Live bytes, their peak, and bytes ever allocated. Each block carries its
// size in a header of the largest fundamental alignment.
constexpr std::size_t kHeader = 16;
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
std::atomic<long long> g_allocated{0};

void* counted_new(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) return nullptr;
  *static_cast<std::size_t*>(p) = n;
  const long long live = g_live += static_cast<long long>(n);
  g_allocated += static_cast<long long>(n);
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void counted_delete(void* q) {
  if (q == nullptr) return;
  void* p = static_cast<char*>(q) - kHeader;
  g_live -= static_cast<long long>(*static_cast<std::size_t*>(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = counted_new(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return counted_new(n);
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}

namespace zolcorr {
namespace {

constexpr std::size_t kChunk = 32 << 10;
// Each row is 18 bytes: two 8-digit numbers.
constexpr std::size_t kRowBytes = 18;

std::string rows_text(std::size_t rows) {
  std::string text = "a,b\n";
  char row[32];
  for (std::size_t r = 0; r < rows; ++r) {
    std::snprintf(row, sizeof row, "%08u,%08u\n", unsigned(r),
                  unsigned(r * 7 % 100000000));
    text += row;
  }
  return text;
}

ReaderOptions small_chunks(int threads) {
  ReaderOptions options;
  options.threads = threads;
  options.chunk_bytes = kChunk;
  options.read_size = kChunk;
  return options;
}

// What reading a whole text through a reader took.
struct Reading {
  uint64_t rows = 0;
  std::vector<double> values;  // kept only when asked
  long long allocated = 0;     // bytes, from before the reader was made
  long long peak = 0;          // live bytes above those before, at most
  long long held_at_end = 0;   // live bytes above those before, at the end
};

Reading read_text(const std::string& text, const ReaderOptions& options,
                  const Selection& selection = {}, bool keep = false) {
  zolcorr_test::File f = zolcorr_test::file_with(text);
  Reading r;
  std::vector<double> values;
  values.reserve(keep ? text.size() : 0);
  const long long before = g_live.load();
  const long long allocated = g_allocated.load();
  g_peak = before;
  {
    ParallelReader reader(f.get(), "in.csv", selection, options);
    const std::size_t width = reader.columns().size();
    for (zol::RowBatch b = reader.next_batch(); b.count > 0;
         b = reader.next_batch()) {
      if (keep) values.insert(values.end(), b.rows, b.rows + b.count * width);
    }
    r.rows = reader.rows();
    r.held_at_end = g_live.load() - before;
    r.allocated = g_allocated.load() - allocated;
    r.peak = g_peak.load() - before;
  }
  r.values = std::move(values);
  return r;
}

class ReaderMemory : public ::testing::TestWithParam<int> {};

// Buffers are pooled: reading four times the chunks allocates no more than
// a small fraction of the extra chunks' size (a scanner's few hundred bytes
// each), and what is held at once stays under the pools' bound: a byte
// buffer per worker and two more, threads + 4 chunks of values (of the
// room the first rows' length promises, a quarter more than they need), the
// carried bytes of one cut.
TEST_P(ReaderMemory, DoesNotGrowWithTheInput) {
  const int threads = GetParam();
  const std::size_t chunks = 40;
  const std::size_t rows = chunks * kChunk / kRowBytes;
  const Reading small = read_text(rows_text(rows), small_chunks(threads));
  const Reading large = read_text(rows_text(4 * rows), small_chunks(threads));
  ASSERT_EQ(small.rows, rows);
  ASSERT_EQ(large.rows, 4 * rows);
  const long long per_chunk =
      (large.allocated - small.allocated) / (3 * static_cast<long long>(chunks));
  EXPECT_LT(per_chunk, static_cast<long long>(kChunk / 8))
      << "bytes allocated per chunk read";

  const std::size_t byte_buffers = threads == 1 ? 1 : threads + 2;
  const std::size_t value_buffers = threads == 1 ? 2 : threads + 4;
  const double values_per_chunk = 1.25 * kChunk / kRowBytes * 2 * sizeof(double);
  const double bound = double(byte_buffers + 1) * kChunk +
                       double(value_buffers) * values_per_chunk + (64 << 10);
  EXPECT_LT(double(large.peak), bound) << "peak bytes held while reading";
}

// A record far longer than a chunk grows one buffer; once its rows are read
// that buffer is freed, not kept for the chunks after it.
TEST_P(ReaderMemory, LongRecordDoesNotKeepItsBuffer) {
  const std::size_t note = 4 << 20;
  std::string text = "i,note\n1,\"" + std::string(note, 'x') + "\"\n";
  for (int r = 2; r < 20000; ++r) text += std::to_string(r) + ",a note\n";
  Selection selection;
  selection.variables = {"i"};
  const Reading r = read_text(text, small_chunks(GetParam()), selection, true);
  ASSERT_EQ(r.rows, 19999u);
  EXPECT_EQ(r.values.front(), 1.0);
  EXPECT_EQ(r.values.back(), 19999.0);
  EXPECT_GT(r.peak, static_cast<long long>(note));
  EXPECT_LT(r.held_at_end, static_cast<long long>(note / 4))
      << "bytes held after the long record's chunk was read";
}

INSTANTIATE_TEST_SUITE_P(Threads, ReaderMemory, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "_threads";
                         });

#if !defined(_WIN32)
// With one thread the reader starts none; with two it starts a splitter and
// two workers. (Counted in /proc; a Windows build has no /proc.)
TEST(ReaderThreads, OneThreadStartsNone) {
  auto count_threads = [] {
    int n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
  };
  const int before = count_threads();
  if (before < 1) GTEST_SKIP() << "no /proc/self/task";
  const std::string text = rows_text(10000);
  for (int threads : {1, 2}) {
    zolcorr_test::File f = zolcorr_test::file_with(text);
    ParallelReader reader(f.get(), "in.csv", {}, small_chunks(threads));
    EXPECT_EQ(count_threads() - before, threads == 1 ? 0 : 3)
        << threads << " thread(s)";
    reader.drain();
    EXPECT_EQ(reader.rows(), 10000u);
  }
}
#endif

// On the caller's thread the reader converts under the floating-point
// environment it was made in and hands the caller's back as it was:
// rounding mode and flags (the host calls it in the middle of a request,
// under the module's control word). The values are those the workers give.
TEST(ReaderThreads, OneThreadKeepsTheCallersFloatingPointEnvironment) {
  std::string text = "x,y\n";
  for (int r = 0; r < 5000; ++r) {
    text += std::to_string(r) + ".1," + std::to_string(r) + "e-3\n";
  }
  const Reading workers = read_text(text, small_chunks(2), {}, true);
  zolcorr_test::File f = zolcorr_test::file_with(text);
  ParallelReader reader(f.get(), "in.csv", {}, small_chunks(1));
  std::vector<double> values;
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  std::feclearexcept(FE_ALL_EXCEPT);
  for (zol::RowBatch b = reader.next_batch(); b.count > 0;
       b = reader.next_batch()) {
    values.insert(values.end(), b.rows, b.rows + b.count * 2);
  }
  const int round = std::fegetround();
  const int flags = std::fetestexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(round, FE_UPWARD);
  EXPECT_EQ(flags, 0);
  ASSERT_EQ(values.size(), workers.values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(zolcorr_test::bits(values[i]),
              zolcorr_test::bits(workers.values[i]))
        << "value " << i << ": " << zolcorr_test::show(values[i]) << " vs "
        << zolcorr_test::show(workers.values[i]);
  }
}

}  // namespace
}  // namespace zolcorr
