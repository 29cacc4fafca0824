// The PE headers as the module file checks (module_file.cpp) and the host's
// own PE loader (pe_image.cpp) read them: little-endian records laid out as
// the PE/COFF format has them, field names without their prefixes.
#ifndef ZOL_HOST_PE_FORMAT_H
#define ZOL_HOST_PE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace zol {
namespace detail {

// The COFF file header, read 4 bytes past the offset stored at byte 60 of the file. The section
// count sets how many section headers are read. The section table starts optional_size bytes after
// the optional header's start at pe + 24, so a larger optional header moves it.
struct CoffHeader {
  uint16_t machine, sections;
  uint32_t stamp, symbols_at, symbol_count;
  uint16_t optional_size, characteristics;
};
// Records are copied straight from file bytes with memcpy, so each size must match the format with
// no padding; a wrong size would shift every field read after it.
static_assert(sizeof(CoffHeader) == 20, "");

// virtual_address and virtual_size place the section in the image; raw_at and raw_size place it in
// the file. The loader copies raw_size bytes, or virtual_size if that is nonzero and smaller.
struct SectionHeader {
  char name[8];
  uint32_t virtual_size, virtual_address, raw_size, raw_at, relocs_at,
      lines_at;
  uint16_t reloc_count, line_count;
  uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == 40, "");

// An RVA and a byte count; the loader treats a size of 0 as an absent directory.
struct DataDirectory {
  uint32_t rva, size;
};

// functions, names and ordinals are RVAs of three arrays. A name at index i takes the ordinal at
// index i, and that ordinal indexes functions.
struct ExportDirectory {
  uint32_t characteristics, stamp;
  uint16_t major, minor;
  uint32_t name, base, function_count, name_count, functions, names,
      ordinals;
};
static_assert(sizeof(ExportDirectory) == 40, "");

// The optional header of each PE kind, without its data directories.
struct Pe32 {
  static constexpr uint16_t kMagic = 0x10b;
  static constexpr const char* kName = "PE32";
  // Starts right after the COFF header; the data directories follow it at pe + 24 +
  // sizeof(Optional).
  struct Optional {
    uint16_t magic;
    uint8_t linker_major, linker_minor;
    // data_base exists only in PE32, which puts image_base at offset 28 here but at 24 in PE32+.
    uint32_t code_size, data_size, bss_size, entry, code_base, data_base;
    uint32_t image_base;
    uint32_t section_alignment, file_alignment;
    uint16_t versions[6];
    uint32_t win32_version, image_size, headers_size, checksum;
    uint16_t subsystem, dll_characteristics;
    uint32_t stack_reserve, stack_commit, heap_reserve, heap_commit;
    uint32_t loader_flags, directory_count;
  };
  // Four pointer-sized fields and two 4-byte fields: 4 * 4 + 8 = 24 bytes here, 4 * 8 + 8 = 40 in
  // PE32+.
  static constexpr uint64_t kTlsDirectorySize = 24;
};
static_assert(sizeof(Pe32::Optional) == 96, "");
static_assert(offsetof(Pe32::Optional, image_base) == 28, "");
static_assert(offsetof(Pe32::Optional, image_size) == 56, "");

struct Pe64 {
  static constexpr uint16_t kMagic = 0x20b;
  static constexpr const char* kName = "PE32+";
  // Unlike PE32 it has no data_base, and its image base and stack and heap sizes are 8 bytes,
  // making it 112 bytes.
  struct Optional {
    uint16_t magic;
    uint8_t linker_major, linker_minor;
    uint32_t code_size, data_size, bss_size, entry, code_base;
    uint64_t image_base;
    uint32_t section_alignment, file_alignment;
    uint16_t versions[6];
    uint32_t win32_version, image_size, headers_size, checksum;
    uint16_t subsystem, dll_characteristics;
    uint64_t stack_reserve, stack_commit, heap_reserve, heap_commit;
    uint32_t loader_flags, directory_count;
  };
  static constexpr uint64_t kTlsDirectorySize = 40;
};
static_assert(sizeof(Pe64::Optional) == 112, "");
// These offsets pin exactly the fields whose place differs between the two widths.
static_assert(offsetof(Pe64::Optional, image_base) == 24, "");
static_assert(offsetof(Pe64::Optional, stack_reserve) == 72, "");
static_assert(offsetof(Pe64::Optional, directory_count) == 108, "");

// Section characteristics.
constexpr uint32_t kScnCode = 0x20;
// In the loader's page protections, write and execute each also grant read.
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;
constexpr uint32_t kScnWrite = 0x80000000;

// Data directory numbers.
enum PeDirectory : int {
  // Indexes into the directory array after the optional header; the loader reads at most 16
  // entries.
  kDirExport = 0,
  kDirImport = 1,
  kDirResource = 2,
  kDirException = 3,
  kDirSecurity = 4,
  kDirBaseReloc = 5,
  kDirTls = 9,
  kDirDelayImport = 13,
  kDirClr = 14,
};

// Base relocation types.
constexpr unsigned kRelBasedAbsolute = 0;
// An entry's top 4 bits give its type and its low 12 bits the offset within the block's page;
// ABSOLUTE entries are padding and are skipped.
constexpr unsigned kRelBasedHighLow = 3;
constexpr unsigned kRelBasedDir64 = 10;

// COFF characteristics.
constexpr uint16_t kFileRelocsStripped = 0x0001;
// A bit in CoffHeader::characteristics.
constexpr uint16_t kFileDll = 0x2000;

}  // namespace detail
}  // namespace zol

#endif  // ZOL_HOST_PE_FORMAT_H
