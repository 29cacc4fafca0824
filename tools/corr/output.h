// Writing results so that no half-written file is left behind: every file
// is first written in full under a temporary name beside it, and only when
// all of them are complete are they renamed into place.
#ifndef ZOLCORR_OUTPUT_H
#define ZOLCORR_OUTPUT_H

#include <string>
#include <vector>

namespace zolcorr {

class PendingFiles {
 public:
  PendingFiles() = default;
  // Removes the temporary files that were not committed.
  ~PendingFiles();
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Writes `content` to a temporary file beside `path`. Throws ToolError
  // (kExitCantCreate) when it cannot be written.
  void add(const std::string& path, const std::string& content);
  // Renames every temporary file over its target. Throws ToolError
  // (kExitCantCreate); the files renamed before the failure stay.
  void commit();

 private:
  struct File {
    std::string path;
    std::string temporary;
  };
  std::vector<File> files_;
};

// Writes `content` to standard output and flushes it. Throws ToolError
// (kExitCantCreate) when that fails.
void write_standard_output(const std::string& content);

// Puts standard input and output in binary mode (Windows), so that the bytes
// read and written are those of the file.
void use_binary_standard_streams();

// The directory holding the running executable, with a trailing separator.
std::string executable_directory();

}  // namespace zolcorr

#endif  // ZOLCORR_OUTPUT_H
