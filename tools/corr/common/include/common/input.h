// The data file, opened for reading with 64-bit offsets (a file past 2 GiB
// opens and reports its size on every build); "-" is standard input.
#ifndef ZOLCORR_INPUT_H
#define ZOLCORR_INPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace zolcorr {

class Input {
 public:
  // Throws ToolError (kExitNoInput) naming the path and the system's reason.
  explicit Input(const std::string& path);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  std::FILE* file() const { return file_; }
  // The size in bytes of a regular file; 0 when unknown (a pipe).
  uint64_t size() const { return size_; }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  uint64_t size_ = 0;
};

}  // namespace zolcorr

#endif  // ZOLCORR_INPUT_H
