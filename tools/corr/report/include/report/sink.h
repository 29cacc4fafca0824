// Where a writer puts its document: a buffer that is passed on to a stream
// whenever it fills, so that a document of any size goes out in pieces of
// bounded size, or (without a stream) kept whole for the caller.
#ifndef ZOLCORR_SINK_H
#define ZOLCORR_SINK_H

#include <cstdio>
#include <string>
#include <string_view>

namespace zolcorr {

class Sink {
 public:
  // Keeps the whole document; text() returns it.
  Sink() = default;
  // Passes the document on to `stream`; `name` is what a write error names.
  Sink(std::FILE* stream, std::string name);
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  Sink& operator+=(std::string_view s) {
    buffer_.append(s);
    spill_if_full();
    return *this;
  }
  Sink& operator+=(char c) {
    buffer_.push_back(c);
    spill_if_full();
    return *this;
  }
  void push_back(char c) { *this += c; }
  void append(const std::string& s, std::size_t pos, std::size_t n) {
    *this += std::string_view(s).substr(pos, n);
  }
  // The pending text, for helpers that append to a string; the next
  // operation passes it on when it has grown large.
  std::string& buffer() { return buffer_; }

  // Passes the pending text on and flushes the stream. Throws ToolError
  // (kExitCantCreate) naming the destination when the stream refuses it.
  void finish();
  // The whole document, for a sink without a stream.
  const std::string& text() const { return buffer_; }

 private:
  void spill_if_full() {
    if (stream_ != nullptr && buffer_.size() >= kSpill) spill();
  }
  void spill();

  static constexpr std::size_t kSpill = 1 << 16;
  std::FILE* stream_ = nullptr;
  std::string name_;
  std::string buffer_;
};

}  // namespace zolcorr

#endif  // ZOLCORR_SINK_H
