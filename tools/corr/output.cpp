/*
 * Writes results without leaving partial files, writes standard output with a flush and finds the
 * executable's directory, with the Windows and POSIX calls split by the preprocessor.
 * PendingFiles::add writes each file in full under a temporary name made of the target, the
 * process id and an index. commit renames them in the order they were added, and the destructor
 * deletes any temporary still listed, so a failure before or during commit removes the uncommitted
 * ones.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zolcorr {
namespace {

int process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

[[noreturn]] void cannot_write(const std::string& path, int error) {
  throw ToolError(kExitCantCreate,
                  path + ": cannot write: " + std::strerror(error));
}

bool replace_file(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

PendingFiles::~PendingFiles() {
  for (const File& f : files_) std::remove(f.temporary.c_str());
}

void PendingFiles::add(const std::string& path, const std::string& content) {
  // Process id and index keep two runs, or two files of one run, from sharing a temporary, e.g.
  // out.json.tmp4120-0.
  std::string temporary = path + ".tmp" + std::to_string(process_id()) + "-" +
                          std::to_string(files_.size());
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) cannot_write(path, errno);
  // Recorded before writing, so the destructor removes a temporary whose write fails.
  files_.push_back({path, temporary});
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // Saved now because fclose may change errno; the fclose error is used only when the write itself
  // succeeded.
  int error = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) cannot_write(path, error);
}

void PendingFiles::commit() {
  while (!files_.empty()) {
    const File& f = files_.front();
    if (!replace_file(f.temporary, f.path)) {
#if defined(_WIN32)
      throw ToolError(kExitCantCreate,
                      f.path + ": cannot write: rename failed (error " +
                          std::to_string(GetLastError()) + ")");
#else
      cannot_write(f.path, errno);
#endif
    }
    // Erased only after its rename, so a failure leaves this and later temporaries for the
    // destructor to delete.
    files_.erase(files_.begin());
  }
}

void write_standard_output(const std::string& content) {
  bool ok =
      std::fwrite(content.data(), 1, content.size(), stdout) == content.size();
  if (std::fflush(stdout) != 0) ok = false;
  if (!ok || std::ferror(stdout)) cannot_write("standard output", errno);
}

void use_binary_standard_streams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

std::string executable_directory() {
#if defined(_WIN32)
  char buffer[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  std::string path(buffer, n < sizeof buffer ? n : 0);
  std::size_t slash = path.find_last_of("\\/");
#else
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // A result that fills the buffer may be truncated, so it counts as a failure like -1, giving an
  // empty path and thus "".
  std::string path(buffer, n > 0 && static_cast<std::size_t>(n) < sizeof buffer
                               ? static_cast<std::size_t>(n)
                               : 0);
  std::size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

}  // namespace zolcorr
