/*
 * Opens the data file named by a UTF-8 path for binary reading, or uses standard input for "-". A
 * regular file's size comes from a 64-bit fstat. The destructor closes only a file the constructor
 * opened, so stdin is never closed; stdin, a pipe or a failed stat leaves the size 0.
 */
#include "common/input.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "common/files.h"

namespace zolcorr {
namespace {

// The size of a regular file, from a 64-bit stat.
uint64_t regular_size(std::FILE* file) {
#if defined(_WIN32)
  struct _stati64 info;
  if (_fstati64(_fileno(file), &info) != 0) return 0;
  return (info.st_mode & _S_IFMT) == _S_IFREG ? uint64_t(info.st_size) : 0;
#else
  static_assert(sizeof(off_t) == 8, "the tool needs 64-bit file offsets");
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return 0;
  return S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
#endif
}

}  // namespace

Input::Input(const std::string& path) {
  if (path == "-") {
    file_ = stdin;
    return;
  }
  file_ = open_file(path, "rb");
  if (file_ == nullptr) {
    // errno is copied at once, before the message string is built, so strerror reports the failure
    // of the open.
    const int error = errno;
    throw ToolError(kExitNoInput,
                    path + ": cannot open: " + std::strerror(error));
  }
  owned_ = true;
  size_ = regular_size(file_);
}

Input::~Input() {
  if (owned_) std::fclose(file_);
}

}  // namespace zolcorr
