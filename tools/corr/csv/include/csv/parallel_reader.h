// The streaming CSV reader: the header and the first records decide the
// columns on the caller's thread (as read_table does), then one thread
// splits the rest of the input into chunks of whole records and worker
// threads convert the chunks. With one thread there is no other: next_batch
// reads, cuts and converts each chunk on the caller's thread. The rows come
// back in file order, one chunk at a time, as a host RowStream.
//
// Memory does not grow with the input: at most threads + 2 chunks are under
// way between the splitter and the host, and their buffers are pooled. A
// chunk's bytes (one buffer per worker and two more, of chunk_bytes each)
// go back to the pool once converted, its values once the host has read
// them; after the first few chunks only the record scanner's few small
// blocks are allocated per chunk. A buffer that grew past its size for a
// record longer than a chunk is freed after use instead.
//
// (1) A chunk ends at a record boundary. A chunk without any double quote
//     ends after its last line end; one with a quote is scanned with the
//     record scanner, so that line ends inside quoted fields stay inside.
//     A chunk that ends with a CR tells the next one to skip a LF first.
// (2) Workers number lines from their chunk's start; the chunks' line counts,
//     added in order, give every row, tally and error its file line. The
//     first bad record in file order is the error reported, whichever
//     worker met it first.
// (3) next_batch throws the ToolError of bad data or a failed read; error()
//     keeps it, for the caller to report once the host has ended the step.
// (4) With Selection::by, workers note in each chunk the rows whose BY key
//     differs from the row before (copying the key's cells only there);
//     the chunks' groups are entered in file order as each chunk is handed
//     out, so a group that comes back is bad data at its line, in file
//     order among the other errors.
#ifndef ZOLCORR_PARALLEL_READER_H
#define ZOLCORR_PARALLEL_READER_H

#include <cfenv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "csv/columns.h"
#include "csv/csv_reader.h"
#include "csv/first_records.h"
#include "csv/grouping.h"
#include "host/row_stream.h"

namespace zolcorr {

struct ReaderOptions {
  char delimiter = ',';
  // Converting workers; 1: none, the caller's thread does everything.
  int threads = 1;
  // Half a MiB: the cost of a chunk's hand-overs stays far below that of
  // converting it, and the pools (threads + 2 chunks of bytes and of
  // numbers) stay at a few MiB.
  std::size_t chunk_bytes = std::size_t(1) << 19;
  std::size_t max_record = std::size_t(64) << 20;
  std::size_t read_size = std::size_t(1) << 20;  // bytes per fread
};

// The number of cores, at least 1.
int default_threads();

class ParallelReader : public zol::RowStream {
 public:
  // Reads `in` (not owned) under the name `source`. Reads the header and
  // the first records and decides the columns; throws ToolError.
  ParallelReader(std::FILE* in, std::string source, const Selection& selection,
                 const ReaderOptions& options);
  ~ParallelReader() override;
  ParallelReader(const ParallelReader&) = delete;
  ParallelReader& operator=(const ParallelReader&) = delete;

  std::vector<std::string> columns() const { return plan_.columns(); }
  const std::vector<std::string>& variables() const { return plan_.variables(); }
  const std::string& freq() const { return plan_.freq(); }
  const std::string& weight() const { return plan_.weight(); }

  zol::RowBatch next_batch() override;
  // Reads and converts what is left without handing it out.
  void drain();
  // The error that ended the rows, or null.
  std::exception_ptr error() const { return error_; }

  // After the end: rows read, notes (columns.h).
  uint64_t rows() const { return rows_; }
  std::vector<std::string> notes() const { return plan_.notes(tallies_); }
  // Input bytes whose rows have been handed out.
  uint64_t bytes_done() const { return bytes_done_; }
  // Processor seconds the workers (and the caller, for the first records)
  // spent converting, added up; wall seconds next_batch waited for a chunk.
  double parse_seconds() const;
  double wait_seconds() const { return wait_seconds_; }

  // Called from next_batch with bytes_done() as chunks are handed out.
  std::function<void(uint64_t)> on_progress;

  // With Selection::by (4): the groups met so far, and where rows of the
  // batch last handed out begin another group than the row before them:
  // (row in the batch, group), in row order.
  struct GroupStart {
    uint64_t row;
    uint32_t group;
  };
  const GroupIndex& groups() const { return groups_; }
  const std::vector<GroupStart>& group_starts() const { return starts_; }

 private:
  struct Chunk;
  ParallelReader(std::FILE* in, std::string source, const Selection& selection,
                 const ReaderOptions& options, HeldRecords held);
  // The splitter's part: on its own thread, or on the caller's with one
  // thread.
  std::unique_ptr<Chunk> fresh_chunk();
  bool cut_next(Chunk& chunk);
  void read_into(std::vector<char>& buffer, std::size_t limit);
  bool stopping() const;
  void split();
  void emit(std::unique_ptr<Chunk> chunk);
  // The workers' part.
  void work();
  void convert(Chunk& chunk);
  void release_bytes(Chunk& chunk);
  // The caller's part.
  std::unique_ptr<Chunk> next_converted();
  std::unique_ptr<Chunk> make_here();
  void recycle(std::unique_ptr<Chunk> chunk);
  void take(Chunk& chunk);
  void enter_group(std::vector<std::string> key, int64_t line, uint64_t row,
                   std::vector<GroupStart>& starts);
  [[noreturn]] void fail(std::exception_ptr error);

  std::FILE* in_;
  std::string source_;
  ReaderOptions options_;
  std::unique_ptr<CsvReader> reader_;  // the header and first records
  ColumnPlan plan_;
  std::vector<ColumnTally> tallies_;
  GroupIndex groups_;
  std::vector<GroupStart> starts_;        // of the batch handed out
  std::vector<GroupStart> first_starts_;  // of the first records
  int64_t last_group_ = -1;

  // The first records, converted on the caller's thread.
  std::vector<double> first_rows_;
  uint64_t first_count_ = 0;
  bool first_given_ = false;
  int64_t next_line_ = 0;    // file line of the next chunk's first byte
  uint64_t bytes_done_ = 0;
  uint64_t first_bytes_ = 0;  // input bytes the first records took
  double bytes_per_row_ = 0;  // of the first records (header included)

  // The splitter's own: the bytes after the last cut, whether a LF first
  // ends the line before them, the end of the input, and the input bytes
  // before them.
  std::vector<char> carry_;
  bool pending_lf_ = false;
  bool at_eof_ = false;
  uint64_t offset_ = 0;
  std::fenv_t own_fpu_;  // for make_here: the one the reader was made in

  // Shared with the threads, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable space_;   // the splitter waits for a free slot
  std::condition_variable work_;    // workers wait for a chunk
  std::condition_variable done_;    // next_batch waits for its chunk
  std::vector<std::unique_ptr<Chunk>> slots_;  // chunk i in slot i % size
  std::deque<Chunk*> pending_;      // chunks to convert, oldest first
  uint64_t made_ = 0;               // chunks the splitter has made
  uint64_t taken_ = 0;              // chunks handed out (or dropped)
  bool stop_ = false;
  double parse_seconds_ = 0;
  // The pools: chunks whose rows have been read (with their value buffers),
  // and free byte buffers; byte_buffers_ counts those in existence, at most
  // max_byte_buffers_.
  std::vector<std::unique_ptr<Chunk>> free_chunks_;
  std::vector<std::vector<char>> free_bytes_;
  std::size_t byte_buffers_ = 0;
  std::size_t max_byte_buffers_ = 1;

  std::unique_ptr<Chunk> current_;  // the chunk whose rows are out
  bool ended_ = false;
  std::exception_ptr error_;
  uint64_t rows_ = 0;
  double wait_seconds_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace zolcorr

#endif  // ZOLCORR_PARALLEL_READER_H
