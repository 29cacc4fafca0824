#include "csv/group_stream.h"

namespace zolcorr {

GroupStream::GroupStream(ParallelReader& reader)
    : reader_(reader), width_(reader.columns().size()) {}

// Makes sure a row is at hand; false when the data end.
bool GroupStream::fill() {
  while (pos_ == count_) {
    if (ended_) return false;
    const zol::RowBatch batch = reader_.next_batch();
    if (batch.count == 0) {
      ended_ = true;
      return false;
    }
    rows_ = batch.rows;
    count_ = batch.count;
    pos_ = 0;
    starts_ = reader_.group_starts();
    next_start_ = 0;
  }
  return true;
}

// Whether the row at hand begins a group.
bool GroupStream::at_group_start() const {
  return next_start_ < starts_.size() && starts_[next_start_].row == pos_;
}

// Where the group of the row at hand ends in the batch.
uint64_t GroupStream::group_end() const {
  return next_start_ < starts_.size() ? starts_[next_start_].row : count_;
}

void GroupStream::finish_group() {
  while (started_ && fill() && !at_group_start()) {
    group_rows_ += group_end() - pos_;
    pos_ = group_end();
  }
}

bool GroupStream::next_group() {
  finish_group();
  if (!fill()) return false;
  // Past the current group, the row at hand begins the next one; so does
  // the very first row.
  group_ = starts_[next_start_].group;
  ++next_start_;
  group_rows_ = 0;
  started_ = true;
  return true;
}

zol::RowBatch GroupStream::next_batch() {
  if (!started_ || !fill() || at_group_start()) return {};
  const uint64_t end = group_end();
  const zol::RowBatch batch{rows_ + pos_ * width_, end - pos_};
  group_rows_ += end - pos_;
  pos_ = end;
  return batch;
}

std::vector<std::vector<double>> collect_groups(ParallelReader& reader) {
  const std::size_t width = reader.columns().size();
  std::vector<std::vector<double>> groups;
  uint32_t group = 0;
  for (zol::RowBatch batch = reader.next_batch(); batch.count > 0;
       batch = reader.next_batch()) {
    const std::vector<ParallelReader::GroupStart>& starts =
        reader.group_starts();
    std::size_t s = 0;
    for (uint64_t row = 0; row < batch.count;) {
      if (s < starts.size() && starts[s].row == row) group = starts[s++].group;
      const uint64_t end = s < starts.size() ? starts[s].row : batch.count;
      if (group >= groups.size()) groups.resize(group + 1);
      groups[group].insert(groups[group].end(), batch.rows + row * width,
                           batch.rows + end * width);
      row = end;
    }
  }
  return groups;
}

}  // namespace zolcorr
