// Attaching a module the way the host does: load the library, find mcn_main,
// call it with the service table and the attach value, check the image
// block's tag and magic number, then take module_init from the first
// descriptor (byte 24) and module_term and compute_csscp from the entry
// table (bytes 112 and 116).
//
// Before the system loader sees a file, the file is checked against its own
// headers: every segment of an ELF file and every section of a PE file must
// lie within the file, since a loader that maps a truncated file faults
// (SIGBUS) instead of reporting it. A path without a directory is a file in
// the current directory, never a search of the system's library path.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "host/host_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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

std::FILE* open_binary(const std::string& path) {
#if defined(_WIN32)
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
  return _wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

uint32_t read16(const std::vector<unsigned char>& b, std::size_t at) {
  return at + 2 <= b.size() ? b[at] | b[at + 1] << 8 : 0;
}

uint32_t read32(const std::vector<unsigned char>& b, std::size_t at) {
  return at + 4 <= b.size() ? read16(b, at) | read16(b, at + 2) << 16 : 0;
}

// What is wrong with the layout of a library file of `size` bytes whose
// first bytes are `head`, or "" when every part it describes lies within
// it. Formats other than 32-bit ELF and PE are left to the loader.
std::string layout_fault(const std::vector<unsigned char>& head,
                         uint64_t size) {
  auto past_end = [size](const std::string& what, uint64_t end) {
    return what + " ends at byte " + std::to_string(end) +
           ", past the end of the file (" + std::to_string(size) + " bytes)";
  };
  if (head.size() >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' &&
      head[3] == 'F') {
    if (head.size() < 52) return past_end("the ELF header", 52);
    if (head[4] != 1) return "";  // not ELFCLASS32: the loader says so
    const uint64_t phoff = read32(head, 28);
    const uint64_t phentsize = read16(head, 42);
    const uint64_t phnum = read16(head, 44);
    const uint64_t shoff = read32(head, 32);
    const uint64_t shentsize = read16(head, 46);
    const uint64_t shnum = read16(head, 48);
    if (phoff + phnum * phentsize > size) {
      return past_end("the program header table", phoff + phnum * phentsize);
    }
    if (shoff != 0 && shoff + shnum * shentsize > size) {
      return past_end("the section header table", shoff + shnum * shentsize);
    }
    if (phoff + phnum * phentsize > head.size() || phentsize < 32) {
      return "";  // beyond what was read; the table itself lies within
    }
    for (uint64_t i = 0; i < phnum; ++i) {
      const std::size_t at = static_cast<std::size_t>(phoff + i * phentsize);
      const uint64_t offset = read32(head, at + 4);
      const uint64_t file_size = read32(head, at + 16);
      if (offset + file_size > size) {
        return past_end("segment " + std::to_string(i), offset + file_size);
      }
    }
    return "";
  }
  if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') {
    if (head.size() < 64) return past_end("the DOS header", 64);
    const uint64_t pe = read32(head, 60);
    if (pe + 24 > size) return past_end("the PE header", pe + 24);
    if (pe + 24 > head.size()) return "";
    if (read32(head, static_cast<std::size_t>(pe)) != 0x00004550) {
      return "no PE signature where the DOS header points";
    }
    const uint64_t sections = read16(head, static_cast<std::size_t>(pe + 6));
    const uint64_t optional = read16(head, static_cast<std::size_t>(pe + 20));
    const uint64_t table = pe + 24 + optional;
    if (table + sections * 40 > size) {
      return past_end("the section table", table + sections * 40);
    }
    if (table + sections * 40 > head.size()) return "";
    for (uint64_t i = 0; i < sections; ++i) {
      const std::size_t at = static_cast<std::size_t>(table + i * 40);
      const uint64_t raw_size = read32(head, at + 16);
      const uint64_t raw_offset = read32(head, at + 20);
      if (raw_size != 0 && raw_offset + raw_size > size) {
        std::string name(reinterpret_cast<const char*>(&head[at]), 8);
        name = name.substr(0, name.find('\0'));
        return past_end("section " + std::to_string(i) + " (" + name + ")",
                        raw_offset + raw_size);
      }
    }
    return "";
  }
  return "";
}

// Opens the file and checks its layout; throws std::runtime_error naming
// the real cause (no such file, too many open files, a truncated file...).
void check_file(const std::string& path) {
  errno = 0;
  std::FILE* f = open_binary(path);
  if (f == nullptr) {
    const int error = errno;
    throw std::runtime_error(
        "module " + path + ": cannot open: " +
        (error != 0 ? std::strerror(error) : "unknown error"));
  }
  // The headers and tables sit in the first pages; 64 KiB holds them in
  // any library the host loads.
  std::vector<unsigned char> head(1 << 16);
  head.resize(std::fread(head.data(), 1, head.size(), f));
  const bool read_failed = std::ferror(f) != 0;
  const int read_error = errno;
  uint64_t size = head.size();
  if (!read_failed && std::fseek(f, 0, SEEK_END) == 0) {
#if defined(_WIN32)
    const long long end = _ftelli64(f);
#else
    const long long end = ftello(f);
#endif
    if (end >= 0) size = static_cast<uint64_t>(end);
  }
  std::fclose(f);
  if (read_failed) {
    throw std::runtime_error("module " + path +
                             ": cannot read: " + std::strerror(read_error));
  }
  const std::string fault = layout_fault(head, size);
  if (!fault.empty()) {
    throw std::runtime_error("module " + path +
                             ": the file is truncated or damaged: " + fault);
  }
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
  moxdrel::McnMainFn mcn_main = nullptr;
  const ImageInformation* image = nullptr;
};

namespace {

// Checks the block mcn_main returned; throws with what is wrong.
void check_image(const std::string& path, const ImageInformation* image) {
  if (image == nullptr) {
    throw std::runtime_error("module " + path + ": mcn_main returned null");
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
  if (image->descriptors == nullptr || image->descriptors[0] == nullptr ||
      image->descriptors[0]->init == nullptr) {
    throw std::runtime_error("module " + path +
                             ": the descriptor list names no module_init");
  }
  if (image->term == nullptr || image->compute == nullptr) {
    throw std::runtime_error("module " + path +
                             ": the entry table lacks module_term or "
                             "compute_csscp");
  }
}

}  // namespace

Module::Module(Host& host, const std::string& path, int32_t attach_value)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = &host;
  impl_->path = path;
  check_file(path);
  std::string error;
  impl_->library = open_library(as_path(path), error);
  if (!impl_->library) {
    throw std::runtime_error("module " + path +
                             ": cannot be loaded as a library: " + error);
  }
  impl_->mcn_main =
      reinterpret_cast<moxdrel::McnMainFn>(find_symbol(impl_->library,
                                                       "mcn_main"));
  if (impl_->mcn_main == nullptr) {
    close_library(impl_->library);
    throw std::runtime_error("module " + path + ": the library exports no "
                             "mcn_main");
  }
  try {
    attach(attach_value);
  } catch (...) {
    close_library(impl_->library);
    throw;
  }
}

Module::~Module() {
  if (impl_ && impl_->library) close_library(impl_->library);
}

const void* Module::attach(int32_t attach_value) {
  impl_->host->make_current();
  const ImageInformation* image = static_cast<const ImageInformation*>(
      impl_->mcn_main(impl_->host->services(), attach_value));
  check_image(impl_->path, image);
  impl_->image = image;
  return image;
}

const ImageInformation& Module::image() const { return *impl_->image; }

const void* Module::image_address() const { return impl_->image; }

int32_t Module::init() {
  impl_->host->make_current();
  return impl_->image->descriptors[0]->init();
}

int32_t Module::term() {
  impl_->host->make_current();
  return impl_->image->term();
}

moxdrel::ComputeCsscpFn Module::compute() const { return impl_->image->compute; }

const std::string& Module::path() const { return impl_->path; }

}  // namespace zol
