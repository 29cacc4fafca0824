#include "app/output.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "common/errors.h"
#include "common/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zolcorr {
namespace {

[[noreturn]] void cannot_write(const std::string& path, int error) {
  throw ToolError(kExitCantCreate,
                  path + ": cannot write: " + std::strerror(error));
}

[[noreturn]] void cannot_write(const std::string& path,
                               const std::string& why) {
  throw ToolError(kExitCantCreate, path + ": cannot write: " + why);
}

// The directory part of a path with its trailing separator, "" for none.
std::string directory_of(const std::string& path) {
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("\\/:");
#else
  const std::size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
  return path.substr(directory_of(path).size());
}

// Twelve random letters and digits for a temporary name.
std::string random_suffix() {
  static std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(),
        static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&device))};
    return std::mt19937_64(seed);
  }();
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 12; ++i) s.push_back(kAlphabet[engine() % 36]);
  return s;
}

// The temporary name for a target: hidden, beside it, with the target's
// name (shortened) so that a user who finds one knows what it was for.
std::string temporary_name(const std::string& target) {
  std::string base = base_of(target);
  if (base.size() > 64) base.resize(64);
  return directory_of(target) + "." + base + "." + random_suffix() + ".tmp";
}

// Pending temporary files, for the signal handler: a fixed table, so that
// the handler touches nothing but it and unlink.
constexpr int kSlots = 8;
constexpr std::size_t kNameBytes = 4096;
char g_pending[kSlots][kNameBytes];
volatile std::sig_atomic_t g_in_use[kSlots];
bool g_handlers_installed = false;

extern "C" void remove_pending_and_reraise(int signal_number) {
  for (int i = 0; i < kSlots; ++i) {
#if defined(_WIN32)
    if (g_in_use[i]) _unlink(g_pending[i]);
#else
    if (g_in_use[i]) unlink(g_pending[i]);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
#if defined(_WIN32)
  const int signals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
  for (int s : signals) {
    // A signal the caller ignores (nohup) stays ignored.
    auto previous = std::signal(s, remove_pending_and_reraise);
    if (previous == SIG_IGN) std::signal(s, SIG_IGN);
  }
}

// Registers a temporary file for removal on a signal; -1 when the table is
// full or the name too long (the file is then only removed by the
// destructor).
int register_pending(const std::string& name) {
  if (name.size() >= kNameBytes) return -1;
  install_handlers();
  for (int i = 0; i < kSlots; ++i) {
    if (!g_in_use[i]) {
      std::memcpy(g_pending[i], name.c_str(), name.size() + 1);
      g_in_use[i] = 1;
      return i;
    }
  }
  return -1;
}

void unregister_pending(const std::string& name) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_in_use[i] && name == g_pending[i]) g_in_use[i] = 0;
  }
}

#if defined(_WIN32)

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && text != nullptr) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n),
                                          nullptr, 0, nullptr, nullptr);
    std::string message(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &message[0],
                        bytes, nullptr, nullptr);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' ||
            message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    out = message + " (" + out + ")";
  }
  if (text != nullptr) LocalFree(text);
  return out;
}

struct Existing {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  DWORD links = 1;
};

// A reserved device name (CON, NUL, COM1, ... with any extension, in any
// directory) or a path in the device namespace (\\.\).
bool device_name(const std::string& path) {
  if (path.compare(0, 4, "\\\\.\\") == 0) return true;
  std::string base = path.substr(directory_of(path).size());
  base = base.substr(0, base.find('.'));
  for (char& c : base)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
      base == "CONIN$" || base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 &&
         (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

Existing look_at(const std::string& path) {
  Existing e;
  if (device_name(path)) {
    e.exists = true;
    return e;
  }
  HANDLE h =
      CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return e;
  e.exists = true;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
      e.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      e.regular = !e.directory;
      e.links = info.nNumberOfLinks;
    } else {
      e.regular = true;
    }
  }
  CloseHandle(h);
  return e;
}

int create_exclusive(const std::string& name) {
  return _wopen(widen(name).c_str(),
                _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

int remove_file(const std::string& name) {
  return _wunlink(widen(name).c_str());
}

#else

int create_exclusive(const std::string& name) {
  // The mode is what a plain creation would give; the umask applies.
  return open(name.c_str(),
              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
              0666);
}

int remove_file(const std::string& name) { return unlink(name.c_str()); }

// The descriptor a name for one of the process's own descriptors stands
// for (/dev/stdout, /dev/fd/1, /proc/self/fd/1), or -1.
int own_descriptor(const std::string& path) {
  if (path == "-") return 1;
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) == 0 && path.size() > n &&
        path.find_first_not_of("0123456789", n) == std::string::npos) {
      return std::atoi(path.c_str() + n);
    }
  }
  return -1;
}

// True for a path in the system's device and process trees. What such a
// path names is written through as it stands: nothing is ever created,
// renamed or removed there.
bool system_tree(const std::string& path) {
  return path.compare(0, 5, "/dev/") == 0 || path.compare(0, 6, "/proc/") == 0;
}

// Follows symbolic links to what they name. A name under /dev or /proc is
// not followed further: what it names is written through as it stands.
std::string follow_links(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (system_tree(p)) return p;
    struct stat info;
    if (lstat(p.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return p;
    std::vector<char> buffer(4096);
    const ssize_t n = readlink(p.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return p;
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    p = link[0] == '/' ? link : directory_of(p) + link;
  }
  return p;  // a loop: opening it reports ELOOP
}

#endif

std::FILE* stream_for(int fd, const std::string& path,
                      const char* mode = "wb") {
#if defined(_WIN32)
  std::FILE* f = _fdopen(fd, mode);
#else
  std::FILE* f = fdopen(fd, mode);
#endif
  if (f == nullptr) {
    const int error = errno;
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    cannot_write(path, error);
  }
  return f;
}

}  // namespace

OutputFile::OutputFile(const std::string& path)
    : path_(path == "-" ? "standard output" : path) {
  if (path.empty()) cannot_write("\"\"", "the file name is empty");
  if (choose_kind(path)) create_temporary(path);
}

// The target and its kind, checked for writing; false for a direct target,
// which needs nothing more.
bool OutputFile::choose_kind(const std::string& path) {
#if defined(_WIN32)
  target_ = path;
  if (path == "-") {
    kind_ = Kind::direct;
    return false;
  }
  const Existing e = look_at(target_);
  if (e.directory) cannot_write(path, "it is a directory");
  had_target_ = e.exists;
  if (e.exists && !e.regular) {
    kind_ = Kind::direct;
    return false;
  }
  kind_ = e.exists && e.links > 1 ? Kind::in_place : Kind::replace;
  if (e.exists) {
    // Checked now, so that a read-only file stops the run before the work.
    HANDLE h = CreateFileW(widen(target_).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      cannot_write(path, error_text(GetLastError()));
    }
    CloseHandle(h);
  }
#else
  const int own = own_descriptor(path);
  if (own >= 0) {
    // Checked now, so that a closed descriptor stops the run before the
    // work rather than after it.
    const int flags = fcntl(own, F_GETFL);
    if (flags < 0) {
      cannot_write(path, "descriptor " + std::to_string(own) + " is not open");
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
      cannot_write(path, "descriptor " + std::to_string(own) +
                             " is open for reading only");
    }
    kind_ = Kind::direct;
    target_ = path;
    return false;
  }
  target_ = follow_links(path);
  struct stat info;
  if (stat(target_.c_str(), &info) == 0) {
    had_target_ = true;
    if (S_ISDIR(info.st_mode)) cannot_write(path, "it is a directory");
    if (!S_ISREG(info.st_mode) || system_tree(target_)) {
      kind_ = Kind::direct;
      if (access(target_.c_str(), W_OK) != 0) cannot_write(path, errno);
      return false;
    }
    if (access(target_.c_str(), W_OK) != 0) cannot_write(path, errno);
    // Root may write any file, but a file that nobody may write says it is
    // to be kept: refused for every user alike.
    if ((info.st_mode & 0222) == 0) cannot_write(path, "the file is read-only");
    mode_ = info.st_mode & 07777;
    kind_ = info.st_nlink > 1 || info.st_uid != geteuid() ||
                    info.st_gid != getegid()
                ? Kind::in_place
                : Kind::replace;
  } else if (errno != ENOENT) {
    cannot_write(path, errno);
  } else if (system_tree(target_)) {
    cannot_write(path, "no new file is made under " +
                           target_.substr(0, target_.find('/', 1) + 1));
  }
#endif
  return true;
}

// The temporary file, beside the target.
void OutputFile::create_temporary(const std::string& path) {
  int fd = -1;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary_ = temporary_name(target_);
    fd = create_exclusive(temporary_);
    error = errno;
    if (fd < 0 && error != EEXIST) break;
  }
  if (fd < 0) {
    temporary_.clear();
    if (kind_ != Kind::in_place) cannot_write(path, error);
    // The directory takes no new files but the file can be written: the
    // document waits in an anonymous temporary file.
    stream_ = std::tmpfile();
    if (stream_ == nullptr) cannot_write(path, errno);
    return;
  }
  register_pending(temporary_);
#if !defined(_WIN32)
  if (kind_ == Kind::replace && had_target_) fchmod(fd, mode_);
#endif
  // Read back when the document is copied in place.
  stream_ = stream_for(fd, path, "w+b");
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    remove_file(temporary_);
    unregister_pending(temporary_);
    temporary_.clear();
  }
}

std::FILE* OutputFile::stream() {
  if (stream_ != nullptr) return stream_;
    // A direct target is opened only now: a FIFO's open waits for a reader.
#if defined(_WIN32)
  if (target_ == "-") {
    const int fd = _dup(1);
    if (fd < 0) cannot_write(path_, errno);
    stream_ = stream_for(fd, path_);
    return stream_;
  }
  stream_ = _wfopen(widen(target_).c_str(), L"wb");
  if (stream_ == nullptr) cannot_write(path_, errno);
#else
  const int own = own_descriptor(target_);
  const int fd = own >= 0
                     ? dup(own)
                     : open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) cannot_write(path_, errno);
  stream_ = stream_for(fd, path_);
#endif
  return stream_;
}

void OutputFile::commit() {
  std::FILE* f = stream();
  errno = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) {
    const int error = errno != 0 ? errno : EIO;
    discard();
    cannot_write(path_, error);
  }
  switch (kind_) {
    case Kind::direct:
      return close_direct(f);
    case Kind::in_place:
      return copy_in_place(f);
    case Kind::replace:
      return move_into_place(f);
  }
}

void OutputFile::close_direct(std::FILE* f) {
  const bool closed = std::fclose(f) == 0;
  const int error = errno;
  stream_ = nullptr;
  if (!closed) cannot_write(path_, error);
}

// Copies the finished document over the target's contents.
void OutputFile::copy_in_place(std::FILE* f) {
  std::rewind(f);
#if defined(_WIN32)
  std::FILE* target = _wfopen(widen(target_).c_str(), L"r+b");
  if (target != nullptr && _chsize_s(_fileno(target), 0) != 0) {
    std::fclose(target);
    target = nullptr;
  }
#else
  const int fd =
      open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  std::FILE* target = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (fd >= 0 && target == nullptr) close(fd);
#endif
  if (target == nullptr) {
    const int error = errno;
    discard();
    cannot_write(path_, error);
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (std::size_t n;
       ok && (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    ok = std::fwrite(buffer.data(), 1, n, target) == n;
  }
  ok = ok && !std::ferror(f);
  int error = errno;
  if (std::fclose(target) != 0 && ok) {
    ok = false;
    error = errno;
  }
  discard();
  if (!ok) cannot_write(path_, error != 0 ? error : EIO);
}

// Closes the temporary file and renames it over the target.
void OutputFile::move_into_place(std::FILE* f) {
  const bool closed = std::fclose(f) == 0;
  int error = errno;
  stream_ = nullptr;
  if (!closed) {
    discard();
    cannot_write(path_, error);
  }
#if defined(_WIN32)
  const std::wstring from = widen(temporary_);
  const std::wstring to = widen(target_);
  // ReplaceFile keeps the old file's attributes and security; a new file
  // is simply moved into place.
  bool moved = had_target_ &&
               ReplaceFileW(to.c_str(), from.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  if (!moved) {
    moved = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (!moved) {
    const std::string why = error_text(GetLastError());
    discard();
    cannot_write(path_, why);
  }
#else
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = errno;
    discard();
    cannot_write(path_, error);
  }
#endif
  unregister_pending(temporary_);
  temporary_.clear();
}

namespace {

// What a path names, for comparing two paths: an existing file's identity,
// or for a name that does not exist yet its directory's identity and the
// name in it (links followed first), so that two spellings of one new file
// compare equal before either is made.
struct Identity {
  bool known = false;
  uint64_t device = 0;
  uint64_t index = 0;
  std::string name;  // empty for an existing file
};

#if defined(_WIN32)

bool handle_identity(HANDLE h, Identity& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info)) {
    return false;
  }
  id.known = true;
  id.device = info.dwVolumeSerialNumber;
  id.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

bool path_identity(const std::string& path, Identity& id) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = handle_identity(h, id);
  CloseHandle(h);
  return ok;
}

Identity identity_of(const std::string& path) {
  Identity id;
  if (device_name(path) || path_identity(path, id)) return id;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return id;
  std::string name = base_of(path);
  // Windows drops trailing dots and spaces from a name.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.pop_back();
  }
  if (name.empty()) return id;
  const std::string directory = directory_of(path);
  if (!path_identity(directory.empty() ? "." : directory, id)) return Identity{};
  // Names compare without regard to case, as the file system does.
  const std::wstring wide = widen(name);
  std::wstring upper(wide);
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, upper.c_str(),
                                        static_cast<int>(upper.size()),
                                        nullptr, 0, nullptr, nullptr);
  id.name.assign(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, upper.c_str(), static_cast<int>(upper.size()),
                      &id.name[0], bytes, nullptr, nullptr);
  return id;
}

#else

Identity identity_of(const std::string& path) {
  Identity id;
  const std::string target = follow_links(path);
  struct stat info;
  if (stat(target.c_str(), &info) == 0) {
    id.known = true;
    id.device = static_cast<uint64_t>(info.st_dev);
    id.index = static_cast<uint64_t>(info.st_ino);
    return id;
  }
  if (errno != ENOENT) return id;
  const std::string name = base_of(target);
  if (name.empty() || name == "." || name == "..") return id;
  const std::string directory = directory_of(target);
  if (stat(directory.empty() ? "." : directory.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return id;
  }
  id.known = true;
  id.device = static_cast<uint64_t>(info.st_dev);
  id.index = static_cast<uint64_t>(info.st_ino);
  id.name = name;
  return id;
}

#endif

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  const Identity ia = identity_of(a);
  const Identity ib = identity_of(b);
  if (ia.known && ib.known) {
    return ia.device == ib.device && ia.index == ib.index &&
           ia.name == ib.name;
  }
  // Neither the file nor its directory can be found (a missing directory,
  // a device): the paths themselves, made absolute and resolved.
  namespace fs = std::filesystem;
  std::error_code ea, eb;
#if defined(_WIN32)
  const std::wstring ca =
      fs::weakly_canonical(fs::absolute(fs::path(widen(a)), ea), ea).wstring();
  const std::wstring cb =
      fs::weakly_canonical(fs::absolute(fs::path(widen(b)), eb), eb).wstring();
  return !ea && !eb &&
         CompareStringOrdinal(ca.c_str(), -1, cb.c_str(), -1, TRUE) ==
             CSTR_EQUAL;
#else
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ea), ea);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  return !ea && !eb && ca == cb;
#endif
}

bool is_standard_input(const std::string& path) {
#if defined(_WIN32)
  Identity in;
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !handle_identity(h, in)) {
    return false;
  }
  const Identity out = identity_of(path);
  return out.known && out.name.empty() && out.device == in.device &&
         out.index == in.index;
#else
  if (own_descriptor(path) == 0) return true;
  struct stat in;
  // Only a file can be replaced; a terminal or pipe on standard input may
  // well be where the results are meant to go.
  if (fstat(0, &in) != 0 || !S_ISREG(in.st_mode)) return false;
  const Identity out = identity_of(path);
  return out.known && out.name.empty() &&
         out.device == static_cast<uint64_t>(in.st_dev) &&
         out.index == static_cast<uint64_t>(in.st_ino);
#endif
}

bool is_standard_output(const std::string& path) {
#if defined(_WIN32)
  if (_stricmp(path.c_str(), "CON") == 0 ||
      _stricmp(path.c_str(), "CONOUT$") == 0) {
    return _isatty(1) != 0;
  }
  Identity out;
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !handle_identity(h, out)) {
    return false;
  }
  const Identity named = identity_of(path);
  return named.known && named.name.empty() && named.device == out.device &&
         named.index == out.index;
#else
  if (own_descriptor(path) == 1) return true;
  struct stat out, named, null_device;
  if (fstat(1, &out) != 0 || stat(path.c_str(), &named) != 0) return false;
  // Everything written to the null device goes nowhere, whoever writes it.
  if (S_ISCHR(out.st_mode) && stat("/dev/null", &null_device) == 0 &&
      out.st_rdev == null_device.st_rdev) {
    return false;
  }
  return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
#endif
}

void ignore_write_signals() {
#if !defined(_WIN32)
  // A reader that went away, or a file-size limit, then fails the write
  // with EPIPE or EFBIG: an error of that output alone, which leaves no
  // temporary file and costs the other outputs nothing.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void write_standard_output(const std::string& content) {
  bool ok =
      std::fwrite(content.data(), 1, content.size(), stdout) == content.size();
  if (std::fflush(stdout) != 0) ok = false;
  if (!ok || std::ferror(stdout)) cannot_write("standard output", errno);
}

}  // namespace zolcorr
