// The rows of a file grouped by --by, one group at a time, straight from
// the parallel reader: each group's request reads a data set that ends where
// the group ends, while the reader's threads keep converting.
//
// (1) The groups come in file order; the reader has checked that a group
//     does not come back (unless --by-unsorted, which collects instead).
// (2) A group's rows are handed out in the reader's batches, cut where the
//     next group begins; a batch stays valid until the next call, as the
//     host requires, because the reader is asked for more only once the
//     rows at hand are used up.
// (3) What a request leaves unread of its group (a step that ends early) is
//     passed over before the next group begins.
// (4) Errors of the reader (bad data, a failed read) are thrown as the
//     reader throws them; ParallelReader::error() keeps them.
#ifndef ZOLCORR_GROUP_STREAM_H
#define ZOLCORR_GROUP_STREAM_H

#include <cstdint>
#include <vector>

#include "csv/parallel_reader.h"
#include "host/row_stream.h"

namespace zolcorr {

class GroupStream : public zol::RowStream {
 public:
  // Reads `reader` (not owned), whose selection has BY columns.
  explicit GroupStream(ParallelReader& reader);

  // Moves to the next group, past what is left of the current one; false
  // when the data end.
  bool next_group();
  // The current group, an index into reader.groups().keys().
  uint32_t group() const { return group_; }
  // Passes over what the request left of the current group (3); rows()
  // then counts all of its rows.
  void finish_group();
  // The current group's rows handed out or passed over so far.
  uint64_t rows() const { return group_rows_; }

  // The current group's rows; count 0 at its end.
  zol::RowBatch next_batch() override;

 private:
  bool fill();
  bool at_group_start() const;
  uint64_t group_end() const;

  ParallelReader& reader_;
  std::size_t width_;
  // The reader's batch at hand, how far it is used, and where groups
  // begin in it (those at or after `pos_` from next_start_ on).
  const double* rows_ = nullptr;
  uint64_t count_ = 0;
  uint64_t pos_ = 0;
  std::vector<ParallelReader::GroupStart> starts_;
  std::size_t next_start_ = 0;
  bool ended_ = false;    // the reader has no more rows
  bool started_ = false;  // a group is current
  uint32_t group_ = 0;
  uint64_t group_rows_ = 0;
};

// Every row of `reader`, in one table per group in order of first
// appearance (--by-unsorted and --in-memory): memory grows with the data.
std::vector<std::vector<double>> collect_groups(ParallelReader& reader);

}  // namespace zolcorr

#endif  // ZOLCORR_GROUP_STREAM_H
