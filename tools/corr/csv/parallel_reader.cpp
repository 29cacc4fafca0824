#include "csv/parallel_reader.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <xmmintrin.h>

#include "common/errors.h"
#include "csv/csv_reader.h"
#include "csv/csv_scan.h"
#include "csv/first_records.h"
#include "csv/grouping.h"

namespace zolcorr {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The calling thread's processor time in seconds, so that the converting
// time counts work done, not time shared with other programs.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Where a buffer that starts at a record boundary may be cut: after its
// last complete record; 0 when it holds none. `next_lf` tells whether the
// cut follows a CR.
std::size_t find_cut(const std::vector<char>& buffer, char delimiter,
                     bool skip_lf, bool& next_lf) {
  const char* data = buffer.data();
  const std::size_t n = buffer.size();
  next_lf = false;
  if (std::memchr(data, '"', n) == nullptr) {
    for (std::size_t i = n; i > 0; --i) {
      const char c = data[i - 1];
      if (c == '\n' || c == '\r') {
        next_lf = c == '\r';
        return i;
      }
    }
    return 0;
  }
  RecordScanner scanner(delimiter);
  scanner.reset(data, n, false, skip_lf);
  std::size_t cut = 0;
  for (;;) {
    const RecordScanner::Result r = scanner.next();
    if (r == RecordScanner::Result::record) {
      cut = scanner.position();
      next_lf = scanner.pending_lf();
      continue;
    }
    // Bad quoting before any complete record: the worker reports it.
    if (r == RecordScanner::Result::error && cut == 0) return n;
    return cut;
  }
}

// Reading and converting on the caller's thread run under the floating-point
// environment the reader was made in: the host calls next_batch in the
// middle of a request, under the module's control word, which must neither
// change the conversion nor find flags it did not raise. The caller's
// environment, flags included, is put back at the end. MXCSR, the SSE
// rounding mode and flags, goes beside the fenv_t: mingw-w64's fegetenv
// stores it where its fesetenv does not look.
class OwnFpu {
 public:
  OwnFpu(const std::fenv_t& own, unsigned own_mxcsr)
      : saved_mxcsr_(_mm_getcsr()) {
    std::fegetenv(&saved_);
    std::fesetenv(&own);
    _mm_setcsr(own_mxcsr);
    std::feclearexcept(FE_ALL_EXCEPT);
  }
  ~OwnFpu() {
    std::fesetenv(&saved_);
    _mm_setcsr(saved_mxcsr_);
  }
  OwnFpu(const OwnFpu&) = delete;
  OwnFpu& operator=(const OwnFpu&) = delete;

 private:
  std::fenv_t saved_;
  unsigned saved_mxcsr_;
};

}  // namespace

struct ParallelReader::Chunk {
  std::vector<char> bytes;   // whole records
  bool oversized = false;    // bytes grew past chunk_bytes
  bool skip_lf = false;      // a LF first ends the line before the chunk
  bool last = false;         // the end of the input
  uint64_t end_offset = 0;   // input bytes up to the chunk's end
  // Failures the splitter met instead of making a chunk.
  std::exception_ptr failure;
  bool too_long = false;
  int64_t quote_line = -1;   // offset of the open quote's line
  // The worker's results. Lines are 1-based within the chunk.
  bool converted = false;
  std::vector<double> values;
  uint64_t rows = 0;
  int64_t lines = 0;
  std::vector<ColumnTally> tallies;
  // (4) A row whose BY key differs from the row before it in the chunk.
  struct KeyChange {
    uint64_t row;
    int64_t line;
    std::vector<std::string> key;
  };
  std::vector<KeyChange> keys;
  bool bad = false;
  RecordError error;
};

int default_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

ParallelReader::ParallelReader(std::FILE* in, std::string source,
                               const Selection& selection,
                               const ReaderOptions& options)
    : ParallelReader(in, std::move(source), selection, options,
                     HeldRecords()) {}

ParallelReader::ParallelReader(std::FILE* in, std::string source,
                               const Selection& selection,
                               const ReaderOptions& options, HeldRecords held)
    : in_(in),
      source_(std::move(source)),
      options_(options),
      reader_(std::make_unique<CsvReader>(in, source_, options.delimiter,
                                          options.read_size,
                                          options.max_record)),
      plan_(read_plan(*reader_, selection, held)),
      tallies_(plan_.width()),
      groups_(plan_.by_names(), selection.by_unsorted) {
  std::fegetenv(&own_fpu_);
  own_mxcsr_ = _mm_getcsr();
  const double start = thread_seconds();
  const std::size_t width = plan_.width();
  std::vector<std::string_view> fields;
  first_rows_.resize(held.lines.size() * width);
  for (std::size_t r = 0; r < held.lines.size(); ++r) {
    fields.assign(held.fields[r].begin(), held.fields[r].end());
    convert_or_throw(plan_, source_, fields, held.lines[r],
                     first_rows_.data() + r * width, tallies_);
    if (!plan_.by_columns().empty()) {
      enter_group(group_key(fields, plan_.by_columns(),
                            plan_.missing_tokens()),
                  held.lines[r], r,
                  first_starts_);
    }
  }
  first_count_ = held.lines.size();
  held = HeldRecords();
  CsvReader::Rest rest = reader_->take_rest();
  first_bytes_ = reader_->bytes_read() - rest.bytes.size();
  if (first_count_ > 0) bytes_per_row_ = double(first_bytes_) / double(first_count_);
  reader_.reset();
  next_line_ = rest.line;
  carry_ = std::move(rest.bytes);
  pending_lf_ = rest.pending_lf;
  at_eof_ = rest.at_eof;
  offset_ = first_bytes_;
  parse_seconds_ = thread_seconds() - start;
  if (options_.threads <= 1) return;  // next_batch does the rest
  // A chunk for each worker to convert and two more converted, for the
  // host to read in order while the workers go on: more would only hold
  // rows that the host is not ready for.
  const std::size_t workers = options_.threads;
  slots_.resize(workers + 2);
  max_byte_buffers_ = workers + 2;
  free_bytes_.reserve(max_byte_buffers_);
  free_chunks_.reserve(slots_.size() + 2);
  threads_.emplace_back(&ParallelReader::split, this);
  for (std::size_t i = 0; i < workers; ++i) {
    threads_.emplace_back(&ParallelReader::work, this);
  }
}

ParallelReader::~ParallelReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  space_.notify_all();
  work_.notify_all();
  done_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool ParallelReader::stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

// Appends one read of at most `limit` bytes to `buffer`; sets at_eof_ at the
// end of the input.
void ParallelReader::read_into(std::vector<char>& buffer, std::size_t limit) {
  const std::size_t want = std::min(options_.read_size, limit);
  const std::size_t old = buffer.size();
  buffer.resize(old + want);
  const std::size_t n = std::fread(buffer.data() + old, 1, want, in_);
  buffer.resize(old + n);
  if (n == 0) {
    if (std::ferror(in_)) throw read_failure(source_, errno);
    at_eof_ = true;
  }
}

// A chunk to fill, recycled where one is free, with an empty byte buffer of
// chunk_bytes' capacity from the pool. Waits while every byte buffer is in
// use; null when the reader stops.
std::unique_ptr<ParallelReader::Chunk> ParallelReader::fresh_chunk() {
  std::unique_ptr<Chunk> chunk;
  std::vector<char> bytes;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] {
      return stop_ || !free_bytes_.empty() ||
             byte_buffers_ < max_byte_buffers_;
    });
    if (stop_) return nullptr;
    if (!free_chunks_.empty()) {
      chunk = std::move(free_chunks_.back());
      free_chunks_.pop_back();
    }
    if (!free_bytes_.empty()) {
      bytes = std::move(free_bytes_.back());
      free_bytes_.pop_back();
    } else {
      ++byte_buffers_;
    }
  }
  if (!chunk) chunk = std::make_unique<Chunk>();
  chunk->bytes = std::move(bytes);
  chunk->bytes.reserve(options_.chunk_bytes);
  return chunk;
}

// Fills `chunk` with the next whole records: the bytes the last cut left,
// then reads until chunk_bytes are held (more while not one record fits),
// and cuts after the last complete record, keeping the rest for the next
// chunk. A record longer than max_record makes a too_long chunk. False when
// the reader stops meanwhile.
bool ParallelReader::cut_next(Chunk& chunk) {
  std::vector<char>& buffer = chunk.bytes;
  buffer.assign(carry_.begin(), carry_.end());
  // Usually less than a record is carried; room for more is given back.
  if (carry_.capacity() > options_.chunk_bytes / 8) carry_ = std::vector<char>();
  std::size_t target = options_.chunk_bytes;
  for (;;) {
    while (buffer.size() < target && !at_eof_) {
      if (stopping()) return false;
      read_into(buffer, target - buffer.size());
    }
    chunk.oversized = buffer.capacity() > options_.chunk_bytes;
    std::size_t cut = buffer.size();
    bool next_lf = false;
    if (!at_eof_) {
      cut = find_cut(buffer, options_.delimiter, pending_lf_, next_lf);
      if (cut == 0) {
        if (buffer.size() < options_.max_record) {
          target = buffer.size() * 2;
          continue;
        }
        chunk.too_long = true;
        RecordScanner scanner(options_.delimiter);
        scanner.reset(buffer.data(), buffer.size(), false, pending_lf_);
        scanner.next();
        chunk.quote_line = scanner.open_quote_line();
        return true;
      }
    }
    carry_.assign(buffer.begin() + cut, buffer.end());
    buffer.resize(cut);
    chunk.skip_lf = pending_lf_;
    chunk.last = at_eof_;
    offset_ += cut;
    chunk.end_offset = offset_;
    pending_lf_ = next_lf;
    return true;
  }
}

void ParallelReader::split() {
  for (;;) {
    std::unique_ptr<Chunk> chunk;
    bool last = true;
    try {
      chunk = fresh_chunk();
      if (!chunk || !cut_next(*chunk)) return;
      last = chunk->last || chunk->too_long;
    } catch (...) {
      if (!chunk) chunk = std::make_unique<Chunk>();
      chunk->failure = std::current_exception();
    }
    emit(std::move(chunk));
    if (last) return;
  }
}

void ParallelReader::emit(std::unique_ptr<Chunk> chunk) {
  const bool to_convert = !chunk->failure && !chunk->too_long;
  if (!to_convert) release_bytes(*chunk);
  Chunk* raw = chunk.get();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return stop_ || made_ - taken_ < slots_.size(); });
    if (stop_) return;
    slots_[made_ % slots_.size()] = std::move(chunk);
    ++made_;
    if (to_convert) {
      pending_.push_back(raw);
    } else {
      raw->converted = true;
    }
  }
  if (to_convert) {
    work_.notify_one();
  } else {
    done_.notify_all();
  }
}

void ParallelReader::work() {
  for (;;) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      chunk = pending_.front();
      pending_.pop_front();
    }
    const double start = thread_seconds();
    try {
      convert(*chunk);
    } catch (...) {
      chunk->failure = std::current_exception();
    }
    const double spent = thread_seconds() - start;
    release_bytes(*chunk);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk->converted = true;
      parse_seconds_ += spent;
    }
    done_.notify_all();
  }
}

// Gives a chunk's byte buffer back to the pool once its records are
// converted (or it never was); an oversized one is freed instead, so that
// one long record does not keep its size.
void ParallelReader::release_bytes(Chunk& chunk) {
  std::vector<char> bytes = std::move(chunk.bytes);
  chunk.bytes = std::vector<char>();
  const bool keep = bytes.capacity() <= options_.chunk_bytes;
  if (keep) {
    bytes.clear();
  } else {
    bytes = std::vector<char>();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep) {
      free_bytes_.push_back(std::move(bytes));
    } else {
      --byte_buffers_;
    }
  }
  space_.notify_one();
}

void ParallelReader::convert(Chunk& chunk) {
  const std::size_t width = plan_.width();
  RecordScanner scanner(options_.delimiter);
  scanner.reset(chunk.bytes.data(), chunk.bytes.size(), true, chunk.skip_lf);
  chunk.tallies.assign(width, ColumnTally());
  const std::vector<std::size_t>& by = plan_.by_columns();
  // Room for the rows the first records' length promises, and a quarter
  // more; an over-large guess per chunk would be held by every slot.
  if (bytes_per_row_ > 0) {
    chunk.values.reserve(
        std::size_t(1.25 * double(chunk.bytes.size()) / bytes_per_row_) * width);
  }
  // Rows are converted into place: the values grow (and are zeroed) only
  // when the rows outrun the room the buffer already has, and are cut to
  // the rows converted at the end.
  std::vector<double>& values = chunk.values;
  std::size_t used = 0;
  for (;;) {
    const RecordScanner::Result r = scanner.next();
    if (r == RecordScanner::Result::record) {
      if (used + width > values.size()) {
        values.resize(std::max({values.capacity(), 2 * values.size(),
                                used + width}));
      }
      used += width;
      if (!plan_.convert(scanner.fields(), scanner.record_line() + 1,
                         values.data() + used - width, chunk.tallies,
                         chunk.error)) {
        values.resize(used);
        chunk.bad = true;
        return;
      }
      if (!by.empty() && (chunk.keys.empty() ||
                          !same_key(scanner.fields(), by, chunk.keys.back().key,
                                    plan_.missing_tokens()))) {
        chunk.keys.push_back(
            {chunk.rows, scanner.record_line() + 1,
             group_key(scanner.fields(), by, plan_.missing_tokens())});
      }
      ++chunk.rows;
    } else if (r == RecordScanner::Result::error) {
      values.resize(used);
      chunk.bad = true;
      chunk.error.line = scanner.error().line + 1;
      chunk.error.message = scanner.error().message;
      return;
    } else {
      break;
    }
  }
  values.resize(used);
  chunk.lines = scanner.lines();
}

void ParallelReader::fail(std::exception_ptr error) {
  error_ = error;
  std::rethrow_exception(error);
}

// Accounts for a chunk taken in order; throws its failure.
void ParallelReader::take(Chunk& chunk) {
  const int64_t base = next_line_ - 1;
  if (chunk.failure) fail(chunk.failure);
  if (chunk.too_long) {
    const int64_t quote = chunk.quote_line < 0 ? 0 : next_line_ + chunk.quote_line;
    try {
      throw_bad_data(source_, next_line_,
                     too_long_message(options_.max_record, quote));
    } catch (...) {
      fail(std::current_exception());
    }
  }
  // The chunk's groups before its bad record, which they precede.
  starts_.clear();
  try {
    for (Chunk::KeyChange& change : chunk.keys) {
      enter_group(std::move(change.key), base + change.line, change.row,
                  starts_);
    }
  } catch (...) {
    fail(std::current_exception());
  }
  if (chunk.bad) {
    try {
      throw_bad_data(source_, base + chunk.error.line, chunk.error.message);
    } catch (...) {
      fail(std::current_exception());
    }
  }
  for (std::size_t k = 0; k < tallies_.size(); ++k) {
    tallies_[k].merge(chunk.tallies[k], base);
  }
  next_line_ += chunk.lines;
  rows_ += chunk.rows;
  bytes_done_ = chunk.end_offset;
  if (chunk.last) ended_ = true;
}

// The next chunk in file order, converted by a worker; null when the
// reader stops.
std::unique_ptr<ParallelReader::Chunk> ParallelReader::next_converted() {
  std::unique_ptr<Chunk> chunk;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<Chunk>& slot = slots_[taken_ % slots_.size()];
    done_.wait(lock, [&] { return stop_ || (slot && slot->converted); });
    wait_seconds_ += seconds(start, Clock::now());
    if (!slot) return nullptr;
    chunk = std::move(slot);
    ++taken_;
  }
  space_.notify_one();
  return chunk;
}

// With one thread: the next chunk cut and converted here. The host waits
// for it meanwhile, so its wall time counts as waiting; converting counts
// as with workers.
std::unique_ptr<ParallelReader::Chunk> ParallelReader::make_here() {
  const Clock::time_point start = Clock::now();
  const OwnFpu fpu(own_fpu_, own_mxcsr_);
  std::unique_ptr<Chunk> chunk;
  try {
    chunk = fresh_chunk();
    cut_next(*chunk);
  } catch (...) {
    if (!chunk) chunk = std::make_unique<Chunk>();
    chunk->failure = std::current_exception();
  }
  if (!chunk->failure && !chunk->too_long) {
    const double cpu = thread_seconds();
    try {
      convert(*chunk);
    } catch (...) {
      chunk->failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    parse_seconds_ += thread_seconds() - cpu;
  }
  release_bytes(*chunk);
  wait_seconds_ += seconds(start, Clock::now());
  return chunk;
}

// A chunk whose rows the host has read goes back to the pool with its
// value and tally buffers (an oversized chunk's values are freed); every
// other field starts afresh.
void ParallelReader::recycle(std::unique_ptr<Chunk> chunk) {
  if (!chunk) return;
  std::vector<double> values;
  if (!chunk->oversized) values = std::move(chunk->values);
  std::vector<ColumnTally> tallies = std::move(chunk->tallies);
  *chunk = Chunk();
  values.clear();
  chunk->values = std::move(values);
  chunk->tallies = std::move(tallies);
  std::lock_guard<std::mutex> lock(mutex_);
  free_chunks_.push_back(std::move(chunk));
}

void ParallelReader::enter_group(std::vector<std::string> key, int64_t line,
                                 uint64_t row,
                                 std::vector<GroupStart>& starts) {
  const uint32_t group = groups_.enter(std::move(key), line, source_);
  if (group != last_group_) starts.push_back({row, group});
  last_group_ = group;
}

zol::RowBatch ParallelReader::next_batch() {
  if (error_) std::rethrow_exception(error_);
  if (!first_given_) {
    first_given_ = true;
    starts_ = std::move(first_starts_);
    rows_ += first_count_;
    bytes_done_ = first_bytes_;
    if (on_progress) on_progress(bytes_done_);
    if (first_count_ > 0) return {first_rows_.data(), first_count_};
  }
  first_rows_ = std::vector<double>();
  for (;;) {
    recycle(std::move(current_));
    if (ended_) return {};
    current_ = threads_.empty() ? make_here() : next_converted();
    if (!current_) return {};
    take(*current_);
    if (on_progress) on_progress(bytes_done_);
    if (current_->rows > 0) return {current_->values.data(), current_->rows};
  }
}

void ParallelReader::drain() {
  while (next_batch().count > 0) {
  }
}

double ParallelReader::parse_seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parse_seconds_;
}

}  // namespace zolcorr
