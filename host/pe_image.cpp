// The host's own PE loader (pe_image.h). It trusts what check_module_file
// established (every header, section, export and relocation block lies
// within the file and the image) and checks what only a loader cares about.
#include "host/pe_image.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "host/pe_format.h"

#if !defined(_WIN32) && defined(__i386__)
#define ZOL_PE_LOADER 1
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zol {
namespace detail {

#if defined(ZOL_PE_LOADER)

namespace {

template <typename T>
T read(const std::vector<unsigned char>& file, std::size_t at) {
  T value;
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

std::string hex(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", v);
  return buffer;
}

// A DLL's entry point: (instance, reason, reserved) -> BOOL, stdcall.
using DllEntry = int(__attribute__((stdcall)) *)(void* instance,
                                                 uint32_t reason,
                                                 void* reserved);
constexpr uint32_t kDllProcessDetach = 0;
constexpr uint32_t kDllProcessAttach = 1;

int protection(uint32_t characteristics) {
  int p = PROT_NONE;
  if (characteristics & kScnRead) p |= PROT_READ;
  if (characteristics & kScnWrite) p |= PROT_READ | PROT_WRITE;
  if (characteristics & kScnExecute) p |= PROT_READ | PROT_EXEC;
  return p;
}

}  // namespace

bool PeImage::available() { return true; }

// From the file to a mapped image in the order a loader must go: headers
// read, what this loader does not do refused before any memory is taken,
// the address space reserved, headers and sections copied, relocations
// applied, protections set. The mapping is this object's from the moment it
// exists and every later phase may have to give it back, so the phases stay
// in the one function that owns it; each opens with a comment.
PeImage::PeImage(const std::vector<unsigned char>& file) {
  const std::size_t pe = read<uint32_t>(file, 60);
  const CoffHeader coff = read<CoffHeader>(file, pe + 4);
  const Pe32::Optional opt = read<Pe32::Optional>(file, pe + 24);
  if (coff.machine != 0x14c || opt.magic != Pe32::kMagic) {
    throw std::runtime_error("the host's own loader loads only 32-bit x86 "
                             "(PE32) DLLs");
  }
  DataDirectory dirs[16] = {};
  const uint32_t count = opt.directory_count < 16 ? opt.directory_count : 16;
  for (uint32_t i = 0; i < count; ++i) {
    dirs[i] = read<DataDirectory>(file, pe + 24 + sizeof opt +
                                            i * sizeof(DataDirectory));
  }
  const std::size_t table = pe + 24 + coff.optional_size;
  std::vector<SectionHeader> sections;
  for (uint16_t i = 0; i < coff.sections; ++i) {
    sections.push_back(
        read<SectionHeader>(file, table + i * sizeof(SectionHeader)));
  }
  auto file_offset = [&](uint32_t rva) -> std::size_t {
    for (const SectionHeader& s : sections) {
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
        return s.raw_at + (rva - s.virtual_address);
      }
    }
    return rva;  // in the headers
  };

  // What this loader does not do.
  const std::string only_nothing =
      ": the host's own loader (a Windows module on Linux) loads only a DLL "
      "that imports nothing";
  if (dirs[kDirImport].size != 0) {
    const std::size_t at = file_offset(dirs[kDirImport].rva);
    bool empty = true;
    for (int k = 0; k < 20; ++k) empty = empty && file[at + k] == 0;
    if (!empty) {
      const std::size_t name_at = file_offset(read<uint32_t>(file, at + 12));
      const std::string name(
          reinterpret_cast<const char*>(file.data() + name_at));
      throw std::runtime_error("it imports functions from " + name +
                               only_nothing);
    }
  }
  if (dirs[kDirDelayImport].size != 0) {
    throw std::runtime_error("it delay-loads other DLLs" + only_nothing);
  }
  if (dirs[kDirTls].size != 0) {
    throw std::runtime_error("it uses thread-local storage, which the host's "
                             "own loader does not set up");
  }
  if (dirs[kDirClr].size != 0) {
    throw std::runtime_error("it is a .NET assembly");
  }
  const bool relocatable = dirs[kDirBaseReloc].size != 0 &&
                           (coff.characteristics & kFileRelocsStripped) == 0;
  if (relocatable) {
    // Every relocation must be one this loader applies.
    const std::size_t at = file_offset(dirs[kDirBaseReloc].rva);
    for (uint32_t pos = 0; pos < dirs[kDirBaseReloc].size;) {
      const uint32_t page = read<uint32_t>(file, at + pos);
      const uint32_t bytes = read<uint32_t>(file, at + pos + 4);
      if (bytes == 0) break;  // an empty block ends the table
      for (uint32_t k = 8; k < bytes; k += 2) {
        const uint16_t entry = read<uint16_t>(file, at + pos + k);
        const unsigned type = entry >> 12;
        if (type != kRelBasedAbsolute && type != kRelBasedHighLow) {
          throw std::runtime_error(
              "it has a base relocation of type " + std::to_string(type) +
              " (at " + hex(page + (entry & 0xfff)) +
              "); the host's own loader applies only HIGHLOW (3)");
        }
      }
      pos += bytes;
    }
  }

  // The address space: anywhere when the image can be moved, else at its
  // preferred base.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  size_ = (std::size_t(opt.image_size) + page - 1) / page * page;
  void* hint = relocatable ? nullptr
                           : reinterpret_cast<void*>(uintptr_t(opt.image_base));
  void* where = mmap(hint, size_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (where == MAP_FAILED) {
    size_ = 0;
    throw std::runtime_error("no room for its image of " +
                             std::to_string(opt.image_size) + " bytes");
  }
  base_ = static_cast<unsigned char*>(where);
  if (!relocatable && where != hint) {
    munmap(where, size_);
    base_ = nullptr;
    throw std::runtime_error("it has no base relocations and its base "
                             "address " + hex(opt.image_base) +
                             " is taken");
  }

  // Headers and sections; the rest of each section stays zero.
  std::memcpy(base_, file.data(), opt.headers_size);
  for (const SectionHeader& s : sections) {
    std::size_t bytes = s.raw_size;
    if (s.virtual_size != 0 && s.virtual_size < bytes) bytes = s.virtual_size;
    if (bytes != 0) {
      std::memcpy(base_ + s.virtual_address, file.data() + s.raw_at, bytes);
    }
  }

  // Relocations.
  delta_ = uint32_t(uintptr_t(base_)) - opt.image_base;
  if (relocatable && delta_ != 0) {
    const unsigned char* table_at = base_ + dirs[kDirBaseReloc].rva;
    for (uint32_t pos = 0; pos < dirs[kDirBaseReloc].size;) {
      uint32_t page_rva, bytes;
      std::memcpy(&page_rva, table_at + pos, 4);
      std::memcpy(&bytes, table_at + pos + 4, 4);
      if (bytes == 0) break;
      for (uint32_t k = 8; k < bytes; k += 2) {
        uint16_t entry;
        std::memcpy(&entry, table_at + pos + k, 2);
        if ((entry >> 12) != kRelBasedHighLow) continue;
        unsigned char* target = base_ + page_rva + (entry & 0xfff);
        uint32_t value;
        std::memcpy(&value, target, 4);
        value += delta_;
        std::memcpy(target, &value, 4);
      }
      pos += bytes;
    }
  }

  // Protections, page by page: the headers read-only, each page the union
  // of what the sections on it ask for, nothing where no section lies.
  std::vector<int> pages(size_ / page, PROT_NONE);
  for (std::size_t p = 0; p * page < opt.headers_size; ++p) {
    pages[p] = PROT_READ;
  }
  for (const SectionHeader& s : sections) {
    const std::size_t extent = s.virtual_size != 0 ? s.virtual_size
                                                   : s.raw_size;
    if (extent == 0) continue;
    for (std::size_t p = s.virtual_address / page;
         p * page < std::size_t(s.virtual_address) + extent; ++p) {
      pages[p] |= protection(s.characteristics);
    }
  }
  for (std::size_t first = 0; first < pages.size();) {
    std::size_t end = first + 1;
    while (end < pages.size() && pages[end] == pages[first]) ++end;
    if (mprotect(base_ + first * page, (end - first) * page, pages[first]) !=
        0) {
      munmap(base_, size_);
      base_ = nullptr;
      throw std::runtime_error("cannot set the protection of its pages");
    }
    first = end;
  }
  entry_ = opt.entry;
  export_rva_ = count > kDirExport ? dirs[kDirExport].rva : 0;
  export_size_ = count > kDirExport ? dirs[kDirExport].size : 0;
}

PeImage::~PeImage() {
  if (base_ == nullptr) return;
  if (attached_ && entry_ != 0) {
    reinterpret_cast<DllEntry>(base_ + entry_)(base_, kDllProcessDetach,
                                               nullptr);
  }
  munmap(base_, size_);
}

bool PeImage::attach() {
  if (entry_ != 0 &&
      reinterpret_cast<DllEntry>(base_ + entry_)(base_, kDllProcessAttach,
                                                 nullptr) == 0) {
    return false;
  }
  attached_ = true;
  return true;
}

void* PeImage::find_export(const char* name) const {
  if (export_size_ < sizeof(ExportDirectory)) return nullptr;
  ExportDirectory e;
  std::memcpy(&e, base_ + export_rva_, sizeof e);
  for (uint32_t i = 0; i < e.name_count; ++i) {
    uint32_t name_rva;
    uint16_t ordinal;
    std::memcpy(&name_rva, base_ + e.names + 4 * i, 4);
    if (std::strcmp(reinterpret_cast<const char*>(base_ + name_rva), name) !=
        0) {
      continue;
    }
    std::memcpy(&ordinal, base_ + e.ordinals + 2 * i, 2);
    uint32_t rva;
    std::memcpy(&rva, base_ + e.functions + 4 * ordinal, 4);
    const bool forwarded =
        rva >= export_rva_ && rva - export_rva_ < export_size_;
    return rva == 0 || forwarded ? nullptr : base_ + rva;
  }
  return nullptr;
}

#else  // no loader in this build

bool PeImage::available() { return false; }

PeImage::PeImage(const std::vector<unsigned char>&) {
  throw std::runtime_error("this host has no loader of Windows modules");
}

PeImage::~PeImage() = default;

bool PeImage::attach() { return false; }

void* PeImage::find_export(const char*) const { return nullptr; }

#endif

}  // namespace detail
}  // namespace zol
