// Attaching a module the way the host does: load the library, find mcn_main,
// call it with the service table and the attach value, check the image
// block's tag and magic number, then take module_init from the first
// descriptor (byte 24) and module_term and compute_csscp from the entry
// table (bytes 112 and 116).
//
// Before any loader sees a file, the file is read whole and checked against
// its own headers (module_file.h): a loader that maps a truncated file
// faults (SIGBUS), and one that follows a zero-filled dynamic segment faults
// inside the system loader, instead of reporting it. Only a regular file is
// read (a FIFO would block). A path without a directory is a file in the
// current directory, never a search of the system's library path.
//
// A Windows DLL on 32-bit x86 Linux is loaded by the host's own loader
// (pe_image.h) instead of the system's. Every call into the module outside
// a step (its entry point, mcn_main, module_init, module_term) runs with the
// module's crashes caught (call_module): a crash throws ModuleCrash. The
// addresses mcn_main hands back must lie in the module's image.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/host_internal.h"
#include "host/module_file.h"
#include "host/pe_image.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zol {

using moxdrel::ImageInformation;

namespace {

#if defined(_WIN32)

using LibraryHandle = HMODULE;

std::string last_error_text(const std::string& path) {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && text != nullptr) {
    // Messages such as "%1 is not a valid Win32 application" name the file
    // through an insert, which FormatMessage leaves as it stands.
    std::string message(text, n);
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + path.size())) {
      message.replace(at, 2, path);
    }
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' ||
            message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    out += ": " + message;
  }
  if (text != nullptr) LocalFree(text);
  return out;
}

LibraryHandle open_library(const std::string& path, std::string& error) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
  HMODULE handle = LoadLibraryW(wide.c_str());
  if (handle == nullptr) error = last_error_text(path);
  return handle;
}

void* find_symbol(LibraryHandle handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(handle, name));
}

void close_library(LibraryHandle handle) { FreeLibrary(handle); }

#else

using LibraryHandle = void*;

LibraryHandle open_library(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void* find_symbol(LibraryHandle handle, const char* name) {
  dlerror();
  return dlsym(handle, name);
}

void close_library(LibraryHandle handle) { dlclose(handle); }

#endif

// Module files larger than this are refused unread: the module is some
// tens of kilobytes, an instrumented build a few megabytes.
constexpr uint64_t kMaxModuleBytes = uint64_t(256) << 20;

std::runtime_error module_error(const std::string& path,
                                const std::string& text) {
  return std::runtime_error("module " + path + ": " + text);
}

#if defined(_WIN32)

// The whole file. Only a file on a disk is read: a pipe or a device could
// block or never end.
std::vector<unsigned char> read_module(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
  errno = 0;
  std::FILE* f = _wfopen(wide.c_str(), L"rb");
  if (f == nullptr) {
    const int error = errno;
    throw module_error(path, std::string("cannot open: ") +
                                 (error != 0 ? std::strerror(error)
                                             : "unknown error"));
  }
  const HANDLE handle =
      reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    std::fclose(f);
    throw module_error(path, std::string("not a regular file (") +
                                 (type == FILE_TYPE_PIPE   ? "a pipe"
                                  : type == FILE_TYPE_CHAR ? "a device"
                                                           : "not a disk file") +
                                 ")");
  }
  std::vector<unsigned char> bytes;
  unsigned char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    if (bytes.size() + got > kMaxModuleBytes) {
      std::fclose(f);
      throw module_error(path, "larger than any module (more than " +
                                   std::to_string(kMaxModuleBytes >> 20) +
                                   " MiB)");
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) {
    throw module_error(path, std::string("cannot read: ") + std::strerror(error));
  }
  return bytes;
}

#else

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// The whole file. The file is opened without waiting (a FIFO would block
// the open until a writer came) and read only if it is a regular file.
std::vector<unsigned char> read_module(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw module_error(path, std::string("cannot open: ") + std::strerror(errno));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    throw module_error(path, std::string("cannot read: ") + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    throw module_error(path, std::string("not a regular file (") +
                                 file_kind(st.st_mode) + ")");
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxModuleBytes) {
    close(fd);
    throw module_error(path, "larger than any module (" +
                                 std::to_string(st.st_size) +
                                 " bytes; at most " +
                                 std::to_string(kMaxModuleBytes >> 20) +
                                 " MiB)");
  }
  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) bytes.resize(done + 4096);  // grown meanwhile?
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      throw module_error(path,
                         std::string("cannot read: ") + std::strerror(error));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    if (done > kMaxModuleBytes) {
      close(fd);
      throw module_error(path, "larger than any module");
    }
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

#endif

// Reads the file and checks it against its own headers; throws
// std::runtime_error naming the real cause (no such file, too many open
// files, not a regular file, a truncated or damaged file, another
// machine's).
std::vector<unsigned char> check_file(const std::string& path,
                                      detail::ModuleFileVerdict& verdict) {
  std::vector<unsigned char> bytes = read_module(path);
  verdict = detail::check_module_file(bytes, detail::host_machine());
  if (!verdict.damage.empty()) {
    throw module_error(path,
                       "the file is truncated or damaged: " + verdict.damage);
  }
  if (!verdict.refusal.empty()) throw module_error(path, verdict.refusal);
  return bytes;
}

// A path without a directory names a file in the current directory.
std::string as_path(const std::string& path) {
#if defined(_WIN32)
  const bool bare = path.find_first_of("\\/:") == std::string::npos;
  return bare ? ".\\" + path : path;
#else
  return path.find('/') == std::string::npos ? "./" + path : path;
#endif
}

}  // namespace

struct Module::Impl {
  Host* host = nullptr;
  std::string path;
  LibraryHandle library{};
  // A Windows module on Linux, in the host's own loader.
  std::unique_ptr<detail::PeImage> pe;
  // Where the module's image lies; begin == end when unknown.
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool registered = false;
  moxdrel::McnMainFn mcn_main = nullptr;
  const ImageInformation* image = nullptr;

  ~Impl() {
    if (registered) {
      auto& images = HostAccess::state(*host).module_images;
      for (auto it = images.begin(); it != images.end(); ++it) {
        if (it->module == this) {
          images.erase(it);
          break;
        }
      }
    }
    pe.reset();
    if (library) close_library(library);
  }

  // Notes where the image lies, for the checks of what mcn_main returns
  // and for naming where a crash happened.
  void set_image(uintptr_t image_begin, uint64_t span) {
    begin = image_begin;
    end = image_begin + static_cast<uintptr_t>(span);
    if (span == 0 || end < begin) {
      begin = end = 0;
      return;
    }
    HostAccess::state(*host).module_images.push_back({this, begin, end});
    registered = true;
  }

  // Whether [p, p + bytes) lies in the module's image (or the image is not
  // known).
  bool holds(const void* p, std::size_t bytes) const {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return begin == end ||
           (at >= begin && at <= end && bytes <= end - at);
  }

  // Runs `call` into the module with its crashes caught (call_module),
  // naming the path in a crash's message.
  void guarded(const char* routine, const std::function<void()>& call) {
    try {
      detail::call_module(HostAccess::state(*host), routine, call);
    } catch (const ModuleCrash& crash) {
      throw ModuleCrash("module " + path + ": " + crash.what());
    }
  }

  // Checks the block mcn_main returned, and that every address the host
  // takes from it lies in the module; throws with what is wrong.
  void check_image(const ImageInformation* image) const {
    const Impl& m = *this;
    if (image == nullptr) {
      throw std::runtime_error("module " + path + ": mcn_main returned null");
    }
    if (!m.holds(image, sizeof *image)) {
      throw std::runtime_error("module " + path +
                               ": mcn_main returned an address outside the "
                               "module's image");
    }
    if (std::memcmp(image->tag, moxdrel::kImageTag,
                    sizeof moxdrel::kImageTag) != 0) {
      throw std::runtime_error("module " + path +
                               ": the image information has a bad tag (expected "
                               "\"" + std::string(moxdrel::kImageTag) + "\")");
    }
    if (image->magic != moxdrel::kImageMagic) {
      throw std::runtime_error("module " + path +
                               ": the image information has a bad magic number");
    }
    if (image->descriptors == nullptr ||
        !m.holds(image->descriptors, sizeof *image->descriptors) ||
        image->descriptors[0] == nullptr ||
        !m.holds(image->descriptors[0], sizeof *image->descriptors[0]) ||
        image->descriptors[0]->init == nullptr) {
      throw std::runtime_error("module " + path +
                               ": the descriptor list names no module_init");
    }
    if (image->term == nullptr || image->compute == nullptr) {
      throw std::runtime_error("module " + path +
                               ": the entry table lacks module_term or "
                               "compute_csscp");
    }
    const void* entries[] = {
        reinterpret_cast<const void*>(image->descriptors[0]->init),
        reinterpret_cast<const void*>(image->term),
        reinterpret_cast<const void*>(image->compute)};
    for (const void* entry : entries) {
      if (!m.holds(entry, 1)) {
        throw std::runtime_error("module " + path +
                                 ": the image information names an entry "
                                 "outside the module's image");
      }
    }
  }
};

Module::Module(Host& host, const std::string& path, int32_t attach_value)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = &host;
  impl_->path = path;
  detail::ModuleFileVerdict verdict;
  const std::vector<unsigned char> bytes = check_file(path, verdict);
#if defined(_WIN32)
  if (verdict.format == detail::ModuleFormat::elf) {
    throw module_error(path, "an ELF library, built for Linux or another "
                             "Unix: the Windows host loads only a DLL");
  }
#else
  if (verdict.format == detail::ModuleFormat::pe) {
    if (!detail::PeImage::available()) {
      throw module_error(path,
                         "a Windows DLL, which only the 32-bit x86 Linux host "
                         "loads itself: this host needs the module built "
                         "for Linux (moxdrel.so)");
    }
    try {
      impl_->pe = std::make_unique<detail::PeImage>(bytes);
    } catch (const std::runtime_error& e) {
      throw module_error(path, std::string("cannot be loaded: ") + e.what());
    }
    impl_->set_image(reinterpret_cast<uintptr_t>(impl_->pe->base()),
                     impl_->pe->size());
    bool attached = false;
    host.make_current();
    impl_->guarded("its entry point (DLL_PROCESS_ATTACH)",
                   [&] { attached = impl_->pe->attach(); });
    if (!attached) {
      throw module_error(path, "its entry point refused DLL_PROCESS_ATTACH");
    }
    impl_->mcn_main = reinterpret_cast<moxdrel::McnMainFn>(
        impl_->pe->find_export("mcn_main"));
  }
#endif
  if (!impl_->pe) {
    std::string error;
    impl_->library = open_library(as_path(path), error);
    if (!impl_->library) {
      throw module_error(path, "cannot be loaded as a library: " + error);
    }
    impl_->mcn_main = reinterpret_cast<moxdrel::McnMainFn>(
        find_symbol(impl_->library, "mcn_main"));
#if defined(_WIN32)
    impl_->set_image(reinterpret_cast<uintptr_t>(impl_->library), verdict.span);
#else
    Dl_info info;
    if (impl_->mcn_main != nullptr &&
        dladdr(reinterpret_cast<void*>(impl_->mcn_main), &info) != 0) {
      impl_->set_image(reinterpret_cast<uintptr_t>(info.dli_fbase),
                       verdict.span);
    }
#endif
  }
  if (impl_->mcn_main == nullptr) {
    throw module_error(path, "the library exports no mcn_main");
  }
  if (!impl_->holds(reinterpret_cast<const void*>(impl_->mcn_main), 1)) {
    throw module_error(path, "mcn_main lies outside the module's image");
  }
  attach(attach_value);
}

Module::~Module() = default;

const void* Module::attach(int32_t attach_value) {
  impl_->host->make_current();
  const void* result = nullptr;
  impl_->guarded("mcn_main", [&] {
    result = impl_->mcn_main(impl_->host->services(), attach_value);
  });
  const ImageInformation* image = static_cast<const ImageInformation*>(result);
  impl_->check_image(image);
  impl_->image = image;
  return image;
}

const ImageInformation& Module::image() const { return *impl_->image; }

const void* Module::image_address() const { return impl_->image; }

int32_t Module::init() {
  impl_->host->make_current();
  int32_t result = 0;
  impl_->guarded("module_init",
                 [&] { result = impl_->image->descriptors[0]->init(); });
  return result;
}

int32_t Module::term() {
  impl_->host->make_current();
  int32_t result = 0;
  impl_->guarded("module_term", [&] { result = impl_->image->term(); });
  return result;
}

moxdrel::ComputeCsscpFn Module::compute() const { return impl_->image->compute; }

const std::string& Module::path() const { return impl_->path; }

}  // namespace zol
