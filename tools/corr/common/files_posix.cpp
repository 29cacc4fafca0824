// The POSIX half of files.h.
#include "common/files.h"

#include <unistd.h>

namespace zolcorr {

// Does nothing: POSIX streams make no text/binary distinction, so they already carry the file's
// bytes.
void use_binary_standard_streams() {}

std::string executable_directory() {
  char buffer[4096];
  // readlink returns a byte count and adds no terminator. A failure, or a result that fills the
  // whole buffer and may be cut short, leaves the path empty, and the function returns "".
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  std::string path(buffer, n > 0 && static_cast<std::size_t>(n) < sizeof buffer
                               ? static_cast<std::size_t>(n)
                               : 0);
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::FILE* open_file(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace zolcorr
