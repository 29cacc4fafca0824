/*
 * Writes a sink's pending text to its stream and turns a short write or failed flush into a
 * ToolError naming the destination.
 */
#include "report/sink.h"

#include <cerrno>
#include <cstring>

#include "common/errors.h"

namespace zolcorr {

Sink::Sink(std::FILE* stream, std::string name)
    : stream_(stream), name_(std::move(name)) {
  // The spare room past kSpill lets an append that just crosses the threshold fit without
  // reallocating.
  buffer_.reserve(kSpill + 4096);
}

void Sink::spill() {
  // Cleared so a stale errno is not reported; a short write that sets none reads "write failed".
  errno = 0;
  const std::size_t n = std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
  if (n != buffer_.size()) {
    const int error = errno;
    throw ToolError(kExitCantCreate,
                    name_ + ": cannot write: " +
                        (error != 0 ? std::strerror(error) : "write failed"));
  }
  buffer_.clear();
}

void Sink::finish() {
  if (stream_ == nullptr) return;
  spill();
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    const int error = errno;
    throw ToolError(kExitCantCreate,
                    name_ + ": cannot write: " +
                        (error != 0 ? std::strerror(error) : "write failed"));
  }
}

}  // namespace zolcorr
