// Attaching a module the way the host does: load the library, find mcn_main,
// call it with the service table and the attach value, check the image
// block's tag and magic number, then take module_init from the first
// descriptor (byte 24) and module_term and compute_csscp from the entry
// table (bytes 112 and 116).
#include <cstring>
#include <fstream>
#include <stdexcept>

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

std::string last_error_text() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && text != nullptr) {
    std::string message(text, n);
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
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) error = last_error_text();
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
  if (!std::ifstream(path, std::ios::binary).good()) {
    throw std::runtime_error("module " + path +
                             ": the file does not exist or cannot be read");
  }
  std::string error;
  impl_->library = open_library(path, error);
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
