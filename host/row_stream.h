// The rows of a streamed data set, as the host reads them: all a reader of
// the data needs to know of the host (the tool's CSV reader includes this
// header and nothing else of host/).
#ifndef ZOL_HOST_ROW_STREAM_H
#define ZOL_HOST_ROW_STREAM_H

#include <cstdint>

namespace zol {

// Rows of a streamed data set, handed over in batches in observation order.
struct RowBatch {
  const double* rows = nullptr;  // row-major, one double per variable
  uint64_t count = 0;            // 0: the end of the data
};

// The source of a streamed data set. read_op asks for the next batch when
// the last one is used up, on the thread that runs the step; the batch's
// rows stay valid until the next call. An exception from next_batch is a
// read error that ends the step (the stream keeps its own account of why).
class RowStream {
 public:
  virtual ~RowStream() = default;
  virtual RowBatch next_batch() = 0;
};

}  // namespace zol

#endif  // ZOL_HOST_ROW_STREAM_H
