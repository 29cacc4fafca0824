// Writing results without harming what a path names.
//
// (0) "-" is standard output.
// (1) A path that names something other than a regular file (a device, a
//     FIFO, /dev/stdout, NUL or CON on Windows) is written through directly:
//     it is opened for writing, never created, replaced or truncated first.
// (2) A symbolic link is followed: what is written to is its target, and
//     the link stays.
// (3) A new file, and an existing regular file with one link that belongs
//     to the user, is written in full under a temporary name in the target's
//     directory and then renamed over the target, so that a run that fails
//     leaves the old file as it was. The replacement takes the old file's
//     permission bits.
// (4) An existing regular file with more than one link, or that belongs to
//     someone else, is written in place once the whole document is ready (it
//     is first written to a temporary file, then copied over the target), so
//     that its links, owner and mode stay.
// (5) Temporary files are created with a random name, exclusively and
//     without following links; one that is pending when SIGINT, SIGTERM or
//     SIGHUP arrives is removed before the signal ends the process.
// (6) Nothing is created, renamed or removed under /dev or /proc, whatever
//     the file there is.
// (7) Every output is prepared (its kind found, its temporary file created,
//     or its device checked for writing) before the data are read, so that a
//     path that cannot be written stops the run before any work is done.
#ifndef ZOLCORR_OUTPUT_H
#define ZOLCORR_OUTPUT_H

#include <cstdio>
#include <string>

namespace zolcorr {

class OutputFile {
 public:
  enum class Kind { direct, replace, in_place };

  // Prepares `path` for writing, (7) above. Throws ToolError
  // (kExitCantCreate) naming the path when it cannot be written.
  explicit OutputFile(const std::string& path);
  // Removes a temporary file that was not committed; the target is
  // untouched.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path as given, for messages.
  const std::string& path() const { return path_; }
  Kind kind() const { return kind_; }
  // The stream the document goes to: the temporary file, or for a direct
  // target the target itself (opened here). Throws ToolError.
  std::FILE* stream();
  // Puts the written document in place and closes everything. Throws
  // ToolError (kExitCantCreate) naming the path; the temporary file is then
  // removed and a target written through rename stays as it was.
  void commit();

 private:
  void discard();
  // The constructor's two parts: (1) to (4) above, and the temporary file.
  bool choose_kind(const std::string& path);
  void create_temporary(const std::string& path);
  // The three ways commit() puts the flushed document `f` in place, one per
  // kind: (1), (4) and (3) above.
  void close_direct(std::FILE* f);
  void copy_in_place(std::FILE* f);
  void move_into_place(std::FILE* f);

  std::string path_;
  std::string target_;  // the path with symbolic links followed
  std::string temporary_;
  Kind kind_ = Kind::replace;
  bool had_target_ = false;
  unsigned mode_ = 0;  // the existing target's permission bits
  std::FILE* stream_ = nullptr;
};

// True when `a` and `b` name the same file: the same device and inode when
// both exist; for names that do not exist yet, the same directory (device
// and inode, links followed) and the same name in it.
bool same_file(const std::string& a, const std::string& b);

// True when writing `path` would replace what standard input reads: a name
// of descriptor 0 (/dev/stdin, /dev/fd/0), or the regular file open on it.
bool is_standard_input(const std::string& path);

// True when `path` is where standard output goes (/dev/stdout, /dev/fd/1,
// or the file, pipe or terminal open on descriptor 1), so that a second
// document written there would mix with the report. The null device is
// never: nothing mixes there.
bool is_standard_output(const std::string& path);

// Makes a closed pipe (SIGPIPE) and a file-size limit (SIGXFSZ) write
// errors of the output concerned instead of signals that end the process
// with a temporary file left behind. Called once at the start.
void ignore_write_signals();

// Writes `content` to standard output and flushes it. Throws ToolError
// (kExitCantCreate) when that fails.
void write_standard_output(const std::string& content);

}  // namespace zolcorr

#endif  // ZOLCORR_OUTPUT_H
