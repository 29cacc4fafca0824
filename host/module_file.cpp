// The checks of a module file against its own headers (module_file.h).
//
// Each format is checked in three rounds, and the first fault found is the
// one reported:
//  1. structure: every table, segment and section the headers describe lies
//     within the file, and the headers agree with each other;
//  2. content: nothing the loader reads is zero-filled (a copy that was cut
//     short and padded, or a file preallocated and never filled, leaves
//     zeros where sections should be; a run of zeros that reaches the end
//     of the file is named as such);
//  3. the tables the loader follows: the dynamic segment's entries (ELF),
//     the export and base relocation tables (PE) point inside the file.
// Only then is the file's machine compared with the host's.
#include "host/module_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "host/pe_format.h"

namespace zol {
namespace detail {

// The numbers are the values compared, in check_elf and check_pe, with a file's ELF class and
// machine and with its PE optional-header magic and machine; machine_name and pe_machine_name map
// the same values back to these names.
const ModuleMachine kMachineI386 = {"i386", 1, 3, 0x10b, 0x14c};
const ModuleMachine kMachineX86_64 = {"x86-64", 2, 62, 0x20b, 0x8664};

// Chosen at compile time from the target macros, so a build for any other architecture fails.
const ModuleMachine& host_machine() {
#if defined(__x86_64__) || defined(_M_X64)
  return kMachineX86_64;
#elif defined(__i386__) || defined(_M_IX86)
  return kMachineI386;
#else
#error "the host is built for i386 or x86-64"
#endif
}

namespace {

// The file's bytes, read only where they are.
class File {
 public:
  // Keeps only a reference, so the vector must outlive the File and every checker that holds the
  // File.
  explicit File(const std::vector<unsigned char>& bytes) : b_(bytes) {}
  uint64_t size() const { return b_.size(); }
  // Whether [offset, offset + length) lies within the file.
  bool holds(uint64_t offset, uint64_t length) const {
    // Comparing length with size() - offset, instead of adding offset + length, cannot overflow.
    // An empty range that starts exactly at the end of the file counts as held.
    return offset <= size() && length <= size() - offset;
  }
  // The T at `offset`; the caller has checked holds(offset, sizeof(T)).
  template <typename T>
  T get(uint64_t offset) const {
    T value;
    std::memcpy(&value, b_.data() + offset, sizeof value);
    return value;
  }
  // Does no bounds check, so callers test holds first. An empty range counts as all zeros.
  bool zero(uint64_t offset, uint64_t length) const {
    const unsigned char* p = b_.data() + offset;
    return std::all_of(p, p + length, [](unsigned char c) { return c == 0; });
  }
  // The NUL-ended text at `offset`, which must end before `limit`.
  bool text(uint64_t offset, uint64_t limit, std::string& out) const {
    // The search is clipped to the file's end. Without a NUL before the limit it returns false and
    // leaves out unchanged.
    limit = std::min<uint64_t>(limit, size());
    for (uint64_t i = offset; i < limit; ++i) {
      if (b_[i] == 0) {
        out.assign(reinterpret_cast<const char*>(b_.data() + offset),
                   static_cast<std::size_t>(i - offset));
        return true;
      }
    }
    return false;
  }
  // Where the run of zeros that ends the file begins (size() if none).
  uint64_t zero_tail() const {
    // For a 100-byte file whose last 30 bytes are zero this returns 70. A file of only zeros gives
    // 0.
    uint64_t end = size();
    while (end > 0 && b_[end - 1] == 0) --end;
    return end;
  }

 private:
  const std::vector<unsigned char>& b_;
};

// Used only to report where a range would end, so an end past 2^64 prints as UINT64_MAX instead of
// a small wrapped number.
uint64_t add_saturated(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string past_end(const std::string& what, uint64_t end, uint64_t size) {
  return what + " ends at byte " + std::to_string(end) +
         ", past the end of the file (" + std::to_string(size) + " bytes)";
}

std::string hex(uint64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx",
                static_cast<unsigned long long>(v));
  return buffer;
}

// Zero is rejected, which also keeps the callers' later modulo by an alignment from dividing by
// zero.
bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A part of the file that a linker never leaves all zero.
struct Filled {
  // what names the part in the fault text; offset and length are in file bytes.
  std::string what;
  uint64_t offset;
  uint64_t length;
};

// The first of `parts` (by offset) that is all zeros: named as the end of a
// file padded with zeros when the zeros run on to the end of the file.
std::string zero_fault(const File& f, std::vector<Filled> parts) {
  // A stable sort keeps the caller's order among parts at the same offset, so the first-listed
  // name is the one reported.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Filled& a, const Filled& b) {
                     return a.offset < b.offset;
                   });
  const uint64_t tail = f.zero_tail();
  for (const Filled& part : parts) {
    // Empty parts and parts outside the file are skipped; the structure round already rejects
    // anything it found out of bounds.
    if (part.length == 0 || !f.holds(part.offset, part.length) ||
        !f.zero(part.offset, part.length)) {
      continue;
    }
    // A zero part that starts inside the trailing zero run is reported as a truncated-and-padded
    // file. For example, with a 4096-byte file, tail 3000 and a zero part at 3200, the text reads
    // "zero-filled from byte 3000 to its end (1096 bytes)". An empty return means no zero-filled
    // part.
    if (part.offset >= tail) {
      return "the file is zero-filled from byte " + std::to_string(tail) +
             " to its end (" + std::to_string(f.size() - tail) +
             " bytes), where " + part.what + " should be";
    }
    return part.what + " is zero-filled";
  }
  return "";
}

// Names common ELF machines for the refusal text; any other value is shown as its number.
std::string machine_name(uint16_t elf_machine) {
  switch (elf_machine) {
    case 3: return kMachineI386.name;
    case 62: return kMachineX86_64.name;
    case 40: return "32-bit ARM";
    case 183: return "AArch64";
    case 243: return "RISC-V";
  }
  return "machine " + std::to_string(elf_machine);
}

// The same for PE machine values, shown in hex when unknown.
std::string pe_machine_name(uint16_t pe_machine) {
  switch (pe_machine) {
    case 0x14c: return kMachineI386.name;
    case 0x8664: return kMachineX86_64.name;
    case 0x1c4: return "32-bit ARM";
    case 0xaa64: return "AArch64";
  }
  return "machine " + hex(pe_machine);
}

std::string wrong_machine(const std::string& built_for,
                          const ModuleMachine& host) {
  return "the library is built for " + built_for + ", but this host is an " +
         host.name + " program: it loads only " + host.name + " modules";
}

/* ** ELF */

constexpr uint32_t kPtLoad = 1;
// Program-header and section-header type and flag values, as the ELF format defines them.
constexpr uint32_t kPtDynamic = 2;
constexpr uint32_t kPfExecute = 1;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtStrtab = 3;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtHash = 5;
constexpr uint32_t kShtDynamic = 6;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShtDynsym = 11;
constexpr uint32_t kShtGnuHash = 0x6ffffff6;
constexpr uint64_t kShfExecinstr = 4;

// Dynamic tags.
enum : int64_t {
  kDtNull = 0, kDtNeeded = 1, kDtPltrelsz = 2, kDtPltgot = 3, kDtHash = 4,
  kDtStrtab = 5, kDtSymtab = 6, kDtRela = 7, kDtRelasz = 8, kDtRelaent = 9,
  kDtStrsz = 10, kDtSyment = 11, kDtInit = 12, kDtFini = 13, kDtSoname = 14,
  kDtRpath = 15, kDtRel = 17, kDtRelsz = 18, kDtRelent = 19, kDtPltrel = 20,
  kDtJmprel = 23, kDtInitArray = 25, kDtFiniArray = 26,
  kDtInitArraysz = 27, kDtFiniArraysz = 28, kDtRunpath = 29,
  kDtPreinitArray = 32, kDtPreinitArraysz = 33, kDtRelrsz = 35,
  kDtRelr = 36, kDtGnuHash = 0x6ffffef5, kDtVersym = 0x6ffffff0,
};

// The header types of one ELF class. Field names are the format's own
// without their prefixes; the layouts are the format's, little-endian
// (checked below).
struct Elf32 {
  // kClass is the value of ident[4] that selects this class in check_module_file.
  static constexpr uint8_t kClass = 1;
  static constexpr const char* kName = "32-bit ELF";
  using Addr = uint32_t;
  using Off = uint32_t;
  using Xword = uint32_t;
  using Sxword = int32_t;
  struct Ehdr {
    uint8_t ident[16];
    uint16_t type, machine;
    uint32_t version;
    Addr entry;
    Off phoff, shoff;
    uint32_t flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
  };
  struct Phdr {
    uint32_t type;
    Off offset;
    Addr vaddr, paddr;
    uint32_t filesz, memsz, flags, align;
  };
  struct Shdr {
    uint32_t name, type, flags;
    Addr addr;
    Off offset;
    uint32_t size, link, info, addralign, entsize;
  };
  struct Dyn {
    Sxword tag;
    Xword val;
  };
  struct Rel {
    Addr offset;
    Xword info;
  };
  struct Rela {
    Addr offset;
    Xword info;
    Sxword addend;
  };
  static constexpr uint64_t kSymSize = 16;
  // The 32-bit format packs the symbol index into the high 24 bits of r_info and the type into the
  // low 8. For example, info 0x0507 gives symbol 5 and type 7.
  static uint64_t rel_symbol(uint64_t info) { return info >> 8; }
  static uint64_t rel_type(uint64_t info) { return info & 0xff; }
};
// The headers are read with memcpy straight from the file bytes, so each struct must have the
// format's exact size. Any padding would shift every later field.
static_assert(sizeof(Elf32::Ehdr) == 52, "");
static_assert(sizeof(Elf32::Phdr) == 32, "");
static_assert(sizeof(Elf32::Shdr) == 40, "");
static_assert(sizeof(Elf32::Dyn) == 8, "");
static_assert(sizeof(Elf32::Rel) == 8 && sizeof(Elf32::Rela) == 12, "");

struct Elf64 {
  static constexpr uint8_t kClass = 2;
  static constexpr const char* kName = "64-bit ELF";
  using Addr = uint64_t;
  using Off = uint64_t;
  using Xword = uint64_t;
  using Sxword = int64_t;
  struct Ehdr {
    uint8_t ident[16];
    uint16_t type, machine;
    uint32_t version;
    Addr entry;
    Off phoff, shoff;
    uint32_t flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
  };
  struct Phdr {
    uint32_t type, flags;
    Off offset;
    Addr vaddr, paddr;
    Xword filesz, memsz, align;
  };
  struct Shdr {
    uint32_t name, type;
    Xword flags;
    Addr addr;
    Off offset;
    Xword size;
    uint32_t link, info;
    Xword addralign, entsize;
  };
  struct Dyn {
    Sxword tag;
    Xword val;
  };
  struct Rel {
    Addr offset;
    Xword info;
  };
  struct Rela {
    Addr offset;
    Xword info;
    Sxword addend;
  };
  static constexpr uint64_t kSymSize = 24;
  // The 64-bit format splits r_info into a 32-bit symbol index (high half) and a 32-bit type (low
  // half).
  static uint64_t rel_symbol(uint64_t info) { return info >> 32; }
  static uint64_t rel_type(uint64_t info) { return info & 0xffffffffu; }
};
// The offset checks sit where natural alignment of the 64-bit fields could otherwise introduce
// padding.
static_assert(sizeof(Elf64::Ehdr) == 64, "");
static_assert(offsetof(Elf64::Ehdr, phoff) == 32, "");
static_assert(offsetof(Elf64::Ehdr, flags) == 48, "");
static_assert(sizeof(Elf64::Phdr) == 56, "");
static_assert(offsetof(Elf64::Phdr, offset) == 8, "");
static_assert(sizeof(Elf64::Shdr) == 64, "");
static_assert(offsetof(Elf64::Shdr, offset) == 24, "");
static_assert(offsetof(Elf64::Shdr, link) == 40, "");
static_assert(sizeof(Elf64::Dyn) == 16, "");
static_assert(sizeof(Elf64::Rel) == 16 && sizeof(Elf64::Rela) == 24, "");

// The checks of one ELF file of class E. Each check returns the damage it
// finds, or "".
template <typename E>
class ElfCheck {
 public:
  // Call structure first, then filled, dynamic and span, in that order. Each later call relies on
  // loads_, sections_ and dynamic_ as filled in by structure, and it must have returned "".
  ElfCheck(const File& f, const typename E::Ehdr& eh) : f_(f), eh_(eh) {}

  std::string structure() {
    const uint64_t size = f_.size();
    // Entries are read as Phdr, so a different entry size would make every field wrong.
    if (eh_.phentsize != sizeof(Phdr)) {
      return "program header entries of " + std::to_string(eh_.phentsize) +
             " bytes where " + E::kName + " has " +
             std::to_string(sizeof(Phdr));
    }
    // Zero program headers is refused, and so is 0xffff, which the format reserves to mean the
    // real count is stored elsewhere.
    if (eh_.phnum == 0 || eh_.phnum == 0xffff) return "no program headers";
    const uint64_t ph_bytes = uint64_t(eh_.phnum) * sizeof(Phdr);
    if (!f_.holds(eh_.phoff, ph_bytes)) {
      return past_end("the program header table",
                      add_saturated(eh_.phoff, ph_bytes), size);
    }
    // Section headers are optional. They are checked only when both shoff and shnum are set;
    // otherwise sections_ stays empty, and the section name and zero checks are skipped.
    if (eh_.shoff != 0 && eh_.shnum != 0) {
      if (eh_.shentsize != sizeof(Shdr)) {
        return "section header entries of " +
               std::to_string(eh_.shentsize) + " bytes where " + E::kName +
               " has " + std::to_string(sizeof(Shdr));
      }
      const uint64_t sh_bytes = uint64_t(eh_.shnum) * sizeof(Shdr);
      if (!f_.holds(eh_.shoff, sh_bytes)) {
        return past_end("the section header table",
                        add_saturated(eh_.shoff, sh_bytes), size);
      }
      // An index of 0 means no name table and 0xffff is the format's escape value; any other index
      // must name an existing section.
      if (eh_.shstrndx != 0 && eh_.shstrndx != 0xffff &&
          eh_.shstrndx >= eh_.shnum) {
        return "the section name table is section " +
               std::to_string(eh_.shstrndx) + " of " +
               std::to_string(eh_.shnum);
      }
      for (uint16_t i = 0; i < eh_.shnum; ++i) {
        sections_.push_back(
            f_.get<Shdr>(eh_.shoff + uint64_t(i) * sizeof(Shdr)));
      }
    }

    // The segments.
    const uint64_t top = E::kClass == 1 ? uint64_t(1) << 32 : UINT64_MAX;
    // top is 2^32 for 32-bit files, so a segment's vaddr + memsz must fit in 4 GiB; for 64-bit
    // files it is UINT64_MAX.
    for (uint16_t i = 0; i < eh_.phnum; ++i) {
      const Phdr p = f_.get<Phdr>(eh_.phoff + uint64_t(i) * sizeof(Phdr));
      const std::string name = "segment " + std::to_string(i);
      // A segment with no file bytes is not bounds-checked against the file.
      if (p.filesz != 0 && !f_.holds(p.offset, p.filesz)) {
        return past_end(name, add_saturated(p.offset, p.filesz), size);
      }
      if (p.type == kPtLoad) {
        if (p.filesz > p.memsz) {
          return name + " has " + std::to_string(p.filesz) +
                 " bytes in the file but only " + std::to_string(p.memsz) +
                 " in memory";
        }
        // Written as a subtraction so the sum cannot overflow. With 32-bit vaddr 0xFFFFF000 and
        // memsz 0x2000, top - vaddr is 0x1000, which is smaller than memsz, so the check fails.
        if (p.memsz > top - p.vaddr) {
          return name + " ends past the top of the address space";
        }
        // The address and the file offset must agree modulo the alignment. For example, align
        // 0x1000, vaddr 0x201000 and offset 0x1000 pass. If offset exceeds vaddr the unsigned
        // difference wraps, but it still divides correctly by any power of two.
        if (p.align > 1 && (!power_of_two(p.align) ||
                            (p.vaddr - p.offset) % p.align != 0)) {
          return name + " is not aligned as its alignment (" +
                 std::to_string(p.align) + ") says";
        }
        // Ascending order lets span treat the first loadable segment as the lowest address.
        if (!loads_.empty() && p.vaddr < loads_.back().vaddr) {
          return name + " is out of address order";
        }
        loads_.push_back(p);
      } else if (p.type == kPtDynamic) {
        // Only one dynamic segment is accepted; dynamic() reads entries only from the one recorded
        // here.
        if (have_dynamic_) return "more than one dynamic segment";
        have_dynamic_ = true;
        dynamic_ = p;
      }
    }
    if (loads_.empty()) return "no loadable segment";
    if (!have_dynamic_) {
      return "no dynamic segment (every shared library has one)";
    }
    // dynamic() reads filesz / sizeof(Dyn) whole entries, so a partial trailing entry is refused.
    if (dynamic_.filesz == 0 || dynamic_.filesz % sizeof(Dyn) != 0) {
      return "the dynamic segment holds " + std::to_string(dynamic_.filesz) +
             " bytes, not a whole number of " + std::to_string(sizeof(Dyn)) +
             "-byte entries";
    }
    uint64_t at = 0;
    // The dynamic segment's address must translate, through a loadable segment, to exactly its own
    // file offset. This rejects a dynamic segment whose address and offset disagree with the
    // loaded image.
    if (!to_file(dynamic_.vaddr, dynamic_.filesz, at) ||
        at != dynamic_.offset) {
      return "the dynamic segment lies outside the loadable segments";
    }

    // The sections.
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      const Shdr& s = sections_[i];
      // NOBITS sections occupy no file bytes, so their offset and size are not bounds-checked.
      if (s.type != kShtNobits && s.size != 0 &&
          !f_.holds(s.offset, s.size)) {
        return past_end(section_name(i), add_saturated(s.offset, s.size),
                        size);
      }
    }
    return "";
  }

  // What must not be zero-filled: the dynamic segment, every section header
  // but the first, the code, and the tables of the sections that hold them.
  std::vector<Filled> filled() const {
    // Section header 0 is skipped, since the format leaves that entry all zeros. Only executable
    // PROGBITS sections are listed: a data section may legitimately hold only zeros.
    std::vector<Filled> parts;
    parts.push_back(
        {"the dynamic segment", uint64_t(dynamic_.offset), dynamic_.filesz});
    for (std::size_t i = 1; i < sections_.size(); ++i) {
      parts.push_back({"section header " + std::to_string(i),
                       eh_.shoff + i * sizeof(Shdr), sizeof(Shdr)});
      const Shdr& s = sections_[i];
      uint64_t skip = 0;
      switch (s.type) {
        case kShtProgbits:
          if ((s.flags & kShfExecinstr) == 0) continue;
          break;
        case kShtSymtab:
        case kShtDynsym:
          skip = E::kSymSize;  // symbol 0 is all zeros
          break;
        case kShtStrtab:
        case kShtRela:
        case kShtHash:
        case kShtDynamic:
        case kShtNote:
        case kShtRel:
        case kShtGnuHash:
          break;
        default:
          // Section types not named above, NOBITS among them, are never required to hold data.
          continue;
      }
      // A symbol table no longer than its null first entry adds nothing.
      if (s.size > skip) {
        parts.push_back({section_name(i), s.offset + skip, s.size - skip});
      }
    }
    for (std::size_t i = 0; i < loads_.size(); ++i) {
      // Loadable segments marked executable must hold code, so their file bytes must not be all
      // zeros.
      if ((loads_[i].flags & kPfExecute) != 0 && loads_[i].filesz != 0) {
        parts.push_back({"the code (loadable segment " + std::to_string(i) +
                             ")",
                         uint64_t(loads_[i].offset), loads_[i].filesz});
      }
    }
    return parts;
  }

  // The dynamic segment's entries and the tables they name.
  std::string dynamic() {
    // Entries are read up to the first DT_NULL; anything after it is ignored. String-valued tags,
    // which may repeat, are kept in names_, and for every other tag only the first value is kept
    // in value_.
    const uint64_t count = dynamic_.filesz / sizeof(Dyn);
    bool ended = false;
    for (uint64_t i = 0; i < count && !ended; ++i) {
      const Dyn d = f_.get<Dyn>(dynamic_.offset + i * sizeof(Dyn));
      const int64_t tag = d.tag;
      if (tag == kDtNull) {
        if (i == 0) return "the dynamic segment has no entries";
        ended = true;
      } else if (tag == kDtNeeded || tag == kDtSoname || tag == kDtRpath ||
                 tag == kDtRunpath) {
        names_.push_back({tag, uint64_t(d.val)});
      } else if (!value_.count(tag)) {
        value_[tag] = d.val;
      }
    }
    if (!ended) return "the dynamic segment has no closing DT_NULL entry";
    // The string and symbol tables and their size are required before any table is followed.
    for (auto [tag, label] : {std::pair<int64_t, const char*>{kDtStrtab,
                                                             "DT_STRTAB"},
                             {kDtStrsz, "DT_STRSZ"},
                             {kDtSymtab, "DT_SYMTAB"}}) {
      if (!value_.count(tag)) {
        return std::string("the dynamic segment lacks ") + label;
      }
    }
    if (!value_.count(kDtHash) && !value_.count(kDtGnuHash)) {
      return "the dynamic segment names no hash table (DT_HASH or "
             "DT_GNU_HASH)";
    }
    // DT_SYMENT is optional, but if present it must match the symbol size the symbol checks below
    // step by.
    if (value_.count(kDtSyment) && value_[kDtSyment] != E::kSymSize) {
      return "DT_SYMENT is " + std::to_string(value_[kDtSyment]) +
             " where a " + E::kName + " symbol has " +
             std::to_string(E::kSymSize) + " bytes";
    }

    // The string table.
    const uint64_t strsz = value_[kDtStrsz];
    uint64_t strtab = 0;
    // value_ is indexed with operator[] only for tags already known to be present. A string size
    // of 0 is refused because the NUL check below reads the table's last byte.
    if (strsz == 0 || !to_file(value_[kDtStrtab], strsz, strtab)) {
      return table_outside("DT_STRTAB", value_[kDtStrtab], strsz);
    }
    // A final NUL guarantees that every name starting at an offset below strsz ends inside the
    // table.
    if (f_.get<uint8_t>(strtab + strsz - 1) != 0) {
      return "the dynamic string table does not end with a NUL";
    }
    for (const auto& [tag, offset] : names_) {
      if (offset >= strsz) {
        return "a dynamic entry (tag " + std::to_string(tag) +
               ") names a string past the end of the string table";
      }
    }

    // The hash table, which gives the number of symbols.
    uint64_t symbols = 0;
    // A DT_HASH table starts with two 32-bit words, nbucket and nchain, followed by that many
    // 32-bit buckets and chains, and nchain equals the symbol count. For example, nbucket 3 and
    // nchain 10 give (2 + 3 + 10) * 4 = 60 bytes and 10 symbols.
    if (value_.count(kDtHash)) {
      uint64_t at = 0;
      if (!to_file(value_[kDtHash], 8, at)) {
        return table_outside("DT_HASH", value_[kDtHash], 8);
      }
      const uint32_t nbucket = f_.get<uint32_t>(at);
      const uint32_t nchain = f_.get<uint32_t>(at + 4);
      const uint64_t bytes = (2 + uint64_t(nbucket) + nchain) * 4;
      if (nbucket == 0) return "the hash table (DT_HASH) has no buckets";
      if (!to_file(value_[kDtHash], bytes, at)) {
        return table_outside("DT_HASH", value_[kDtHash], bytes);
      }
      symbols = nchain;
    }
    if (value_.count(kDtGnuHash)) {
      const std::string fault = gnu_hash(value_[kDtGnuHash], symbols);
      if (!fault.empty()) return fault;
    }

    // The relocations: each writes inside the loaded segments; the symbols
    // they name count among the symbols (a GNU hash table counts only the
    // symbols it hashes).
    uint64_t named = 0;
    // The tables are checked in the order DT_REL, DT_RELA, DT_JMPREL, and the first fault stops
    // the rest. An entry_tag of -1 means the table has no entry-size tag to compare.
    std::string fault =
        relocations<typename E::Rel>("DT_REL", kDtRel, kDtRelsz, kDtRelent,
                                     named);
    if (fault.empty()) {
      fault = relocations<typename E::Rela>("DT_RELA", kDtRela, kDtRelasz,
                                            kDtRelaent, named);
    }
    if (fault.empty() && value_.count(kDtJmprel)) {
      // DT_JMPREL without DT_PLTREL gives kind 0, which matches neither relocation type and is
      // reported as a fault.
      const uint64_t kind = value_.count(kDtPltrel) ? value_[kDtPltrel] : 0;
      if (kind == uint64_t(kDtRel)) {
        fault = relocations<typename E::Rel>("DT_JMPREL", kDtJmprel,
                                             kDtPltrelsz, -1, named);
      } else if (kind == uint64_t(kDtRela)) {
        fault = relocations<typename E::Rela>("DT_JMPREL", kDtJmprel,
                                              kDtPltrelsz, -1, named);
      } else {
        fault = "DT_PLTREL names neither DT_REL nor DT_RELA";
      }
    }
    if (!fault.empty()) return fault;
    // named is one past the highest symbol index, so named - 1 is reported. With nchain 10 and a
    // relocation naming symbol 12, named is 13 and the fault reads "symbol 12 of the 10".
    if (value_.count(kDtHash) && named > symbols) {
      return "a relocation names symbol " + std::to_string(named - 1) +
             " of the " + std::to_string(symbols) + " the hash table counts";
    }
    // A GNU hash table counts only hashed symbols, so the highest symbol a relocation names can
    // raise the count.
    symbols = std::max(symbols, named);
    if (value_.count(kDtRelr)) {
      // Without DT_RELRSZ the size is taken as 0, and only the table's address is checked.
      const uint64_t bytes = value_.count(kDtRelrsz) ? value_[kDtRelrsz] : 0;
      uint64_t at = 0;
      if (!to_file(value_[kDtRelr], bytes, at)) {
        return table_outside("DT_RELR", value_[kDtRelr], bytes);
      }
    }

    // The symbols: each name inside the string table.
    uint64_t symtab = 0;
    // The dynamic section records no symbol count, so the table's size is derived from the hash
    // tables and the relocations. A count of 0 checks only that the address maps.
    if (!to_file(value_[kDtSymtab], symbols * E::kSymSize, symtab)) {
      return table_outside("DT_SYMTAB", value_[kDtSymtab],
                           symbols * E::kSymSize);
    }
    for (uint64_t i = 0; i < symbols; ++i) {
      // The first 32-bit word of a symbol is its name offset in both ELF classes.
      if (f_.get<uint32_t>(symtab + i * E::kSymSize) >= strsz) {
        return "symbol " + std::to_string(i) +
               "'s name lies past the end of the string table";
      }
    }
    // DT_VERSYM holds one 2-byte entry per symbol.
    if (value_.count(kDtVersym)) {
      uint64_t at = 0;
      if (!to_file(value_[kDtVersym], symbols * 2, at)) {
        return table_outside("DT_VERSYM", value_[kDtVersym], symbols * 2);
      }
    }

    // Code and arrays the loader calls or writes.
    for (auto [tag, size_tag, label] :
         {std::tuple<int64_t, int64_t, const char*>{kDtInit, -1, "DT_INIT"},
          {kDtFini, -1, "DT_FINI"},
          {kDtPltgot, -1, "DT_PLTGOT"},
          {kDtInitArray, kDtInitArraysz, "DT_INIT_ARRAY"},
          {kDtFiniArray, kDtFiniArraysz, "DT_FINI_ARRAY"},
          {kDtPreinitArray, kDtPreinitArraysz, "DT_PREINIT_ARRAY"}}) {
      // Tags without a size tag are checked as a single byte. Arrays use their size tag, or 0 when
      // it is missing, and must hold whole addresses. in_memory is used instead of to_file, so
      // these may point into memory that has no file bytes.
      if (!value_.count(tag)) continue;
      const uint64_t bytes =
          size_tag < 0 ? 1 : value_.count(size_tag) ? value_[size_tag] : 0;
      if (size_tag >= 0 && bytes % sizeof(typename E::Addr) != 0) {
        return std::string(label) + " holds " + std::to_string(bytes) +
               " bytes, not a whole number of addresses";
      }
      if (!in_memory(value_[tag], bytes)) {
        return std::string(label) + " (" + hex(value_[tag]) +
               ") points outside the loaded segments";
      }
    }
    return "";
  }

  // The extent from the first segment's address, rounded down to a 4096-byte page, to the highest
  // segment end. For example, segments at 0x0 (memsz 0x1500) and 0x2e10 (memsz 0x300) give 0x3110.
  // It relies on structure having found at least one loadable segment.
  uint64_t span() const {
    uint64_t end = 0;
    for (const Phdr& p : loads_) end = std::max<uint64_t>(end, p.vaddr + p.memsz);
    return end - (loads_.front().vaddr & ~uint64_t(0xfff));
  }

 private:
  using Phdr = typename E::Phdr;
  using Shdr = typename E::Shdr;
  using Dyn = typename E::Dyn;

  std::string section_name(std::size_t i) const {
    std::string name;
    // The name is used only if the name table is a STRTAB held in the file, the offset lies inside
    // it, and a NUL ends the name before the table ends. Otherwise only "section i" is shown.
    if (eh_.shstrndx != 0 && eh_.shstrndx < sections_.size()) {
      const Shdr& names = sections_[eh_.shstrndx];
      if (names.type == kShtStrtab && f_.holds(names.offset, names.size) &&
          sections_[i].name < names.size) {
        f_.text(names.offset + sections_[i].name, names.offset + names.size,
                name);
      }
    }
    return "section " + std::to_string(i) +
           (name.empty() ? "" : " (" + name + ")");
  }

  // The file offset of [addr, addr + length), which must lie in the file's
  // part of one loadable segment.
  bool to_file(uint64_t addr, uint64_t length, uint64_t& offset) const {
    // Uses filesz, so a table must be backed by file bytes, not just reserved memory. The first
    // segment that holds the whole range wins. A zero length at a segment's exact file end still
    // matches.
    for (const Phdr& p : loads_) {
      if (addr >= p.vaddr && addr - p.vaddr <= p.filesz &&
          length <= p.filesz - (addr - p.vaddr)) {
        offset = p.offset + (addr - p.vaddr);
        return true;
      }
    }
    return false;
  }

  // Whether [addr, addr + length) lies in the memory of one loadable
  // segment.
  bool in_memory(uint64_t addr, uint64_t length) const {
    // Uses memsz, so ranges in the zero-filled memory tail of a segment count as loaded.
    for (const Phdr& p : loads_) {
      if (addr >= p.vaddr && addr - p.vaddr <= p.memsz &&
          length <= p.memsz - (addr - p.vaddr)) {
        return true;
      }
    }
    return false;
  }

  static std::string table_outside(const char* label, uint64_t addr,
                                   uint64_t bytes) {
    return std::string(label) + " (" + hex(addr) + ", " +
           std::to_string(bytes) +
           " bytes) points outside the file's loadable segments";
  }

  // The GNU hash table at `addr`: sound, and the number of symbols it
  // covers (at least `symbols`).
  std::string gnu_hash(uint64_t addr, uint64_t& symbols) const {
    // The header is four 32-bit words: nbuckets, symoffset, bloom_size and a shift, 16 bytes in
    // all. Address-sized filter words follow, then 32-bit buckets, then 32-bit chain entries for
    // the symbols from symoffset on. For a 64-bit file with bloom_size 2 and nbuckets 3,
    // buckets_at is 32 and chains_at is 44.
    uint64_t at = 0;
    if (!to_file(addr, 16, at)) return table_outside("DT_GNU_HASH", addr, 16);
    const uint32_t nbuckets = f_.get<uint32_t>(at);
    const uint32_t symoffset = f_.get<uint32_t>(at + 4);
    const uint32_t bloom_size = f_.get<uint32_t>(at + 8);
    if (nbuckets == 0) return "the GNU hash table has no buckets";
    if (!power_of_two(bloom_size)) {
      return "the GNU hash table's filter has " + std::to_string(bloom_size) +
             " words, not a power of two";
    }
    const uint64_t buckets_at =
        16 + uint64_t(bloom_size) * sizeof(typename E::Addr);
    const uint64_t chains_at = buckets_at + uint64_t(nbuckets) * 4;
    // Confirms that the header, filter and buckets all map; at again becomes the table's file
    // offset.
    if (!to_file(addr, chains_at, at)) {
      return table_outside("DT_GNU_HASH", addr, chains_at);
    }
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; ++b) {
      const uint32_t first = f_.get<uint32_t>(at + buckets_at + 4 * b);
      // A bucket holds the index of the first symbol in its chain, or 0 when empty; a non-zero
      // index below symoffset is impossible.
      if (first != 0 && first < symoffset) {
        return "a bucket of the GNU hash table starts below its first "
               "hashed symbol";
      }
      last = std::max(last, first);
    }
    // If every bucket is empty, the hashed part adds no symbols and the count is symoffset.
    uint64_t count = symoffset;
    if (last != 0) {
      // Walk the last bucket's chain to its end marker.
      for (uint64_t i = last;; ++i) {
        uint64_t entry = 0;
        if (!to_file(addr + chains_at + 4 * (i - symoffset), 4, entry)) {
          return "the GNU hash table's chains run past the file's loadable "
                 "segments";
        }
        if (f_.get<uint32_t>(entry) & 1) {
          count = i + 1;
          break;
        }
      }
    }
    symbols = std::max(symbols, count);
    return "";
  }

  // The relocation table of `tag`: sound, each entry writing inside the
  // loaded segments; `named` grows to one past the highest symbol named.
  template <typename Rel>
  std::string relocations(const char* label, int64_t tag, int64_t size_tag,
                          int64_t entry_tag, uint64_t& named) {
    // A missing table is not a fault. A missing size tag gives 0 bytes, so only the address is
    // checked.
    if (!value_.count(tag)) return "";
    const uint64_t bytes = value_.count(size_tag) ? value_[size_tag] : 0;
    if (entry_tag >= 0 && value_.count(entry_tag) &&
        value_[entry_tag] != sizeof(Rel)) {
      return std::string(label) + " entries of " +
             std::to_string(value_[entry_tag]) + " bytes where " + E::kName +
             " has " + std::to_string(sizeof(Rel));
    }
    uint64_t at = 0;
    // The table must hold whole entries and map into file-backed segment bytes.
    if (bytes % sizeof(Rel) != 0 || !to_file(value_[tag], bytes, at)) {
      return table_outside(label, value_[tag], bytes);
    }
    for (uint64_t i = 0; i < bytes / sizeof(Rel); ++i) {
      const Rel r = f_.get<Rel>(at + i * sizeof(Rel));
      if (E::rel_type(r.info) == 0) continue;  // R_*_NONE
      // Each non-NONE relocation writes one address-sized value, which must land in a loaded
      // segment's memory.
      if (!in_memory(r.offset, sizeof(typename E::Addr))) {
        return "relocation " + std::to_string(i) + " of " + label +
               " writes at " + hex(r.offset) +
               ", outside the loaded segments";
      }
      named = std::max<uint64_t>(named, E::rel_symbol(r.info) + 1);
    }
    return "";
  }

  const File& f_;
  const typename E::Ehdr& eh_;
  std::vector<Phdr> loads_;
  std::vector<Shdr> sections_;
  // Valid only when have_dynamic_ is set.
  Phdr dynamic_{};
  bool have_dynamic_ = false;
  std::map<int64_t, uint64_t> value_;  // the first entry of each tag
  std::vector<std::pair<int64_t, uint64_t>> names_;  // string offsets
};

// The ELF header is checked first; then come the structure, zero-fill and dynamic rounds, and only
// a clean file is compared with the host. Damage and refusal are reported separately, and span is
// set only when no damage was found.
template <typename E>
void check_elf(const File& f, const ModuleMachine& host,
               ModuleFileVerdict& verdict) {
  using Ehdr = typename E::Ehdr;
  if (!f.holds(0, sizeof(Ehdr))) {
    verdict.damage = past_end("the ELF header", sizeof(Ehdr), f.size());
    return;
  }
  const Ehdr eh = f.get<Ehdr>(0);
  // ident[5] is the byte order: 1 little-endian, 2 big-endian. The structs here read only
  // little-endian headers.
  if (eh.ident[5] != 1 && eh.ident[5] != 2) {
    verdict.damage = "an ELF header of unknown byte order " +
                     std::to_string(eh.ident[5]);
    return;
  }
  // A big-endian file is a refusal, not damage: it cannot be a module for an x86 host.
  if (eh.ident[5] == 2) {
    verdict.refusal = wrong_machine(
        std::string("a big-endian machine (") + E::kName + ")", host);
    return;
  }
  if (eh.ident[6] != 1 || eh.version != 1) {
    verdict.damage = "an ELF header of unknown version";
    return;
  }
  // Only type 3, a shared object, is accepted; the other common types get a named refusal.
  if (eh.type != 3) {  // ET_DYN
    verdict.refusal =
        eh.type == 1   ? "not a shared library: an object file (.o)"
        : eh.type == 2 ? "not a shared library: an executable program"
        : eh.type == 4 ? "not a shared library: a core dump"
                       : "not a shared library (ELF type " +
                             std::to_string(eh.type) + ")";
    return;
  }
  ElfCheck<E> check(f, eh);
  verdict.damage = check.structure();
  // zero_fault runs only after structure succeeds, because filled() uses the tables that structure
  // collects.
  if (verdict.damage.empty()) verdict.damage = zero_fault(f, check.filled());
  if (verdict.damage.empty()) verdict.damage = check.dynamic();
  if (!verdict.damage.empty()) return;
  verdict.span = check.span();
  // x86 machine codes in the other ELF class get their own wording: machine 62 in a 32-bit file,
  // or machine 3 in a 64-bit file.
  const bool x86 = eh.machine == 3 || eh.machine == 62;
  if (x86 && (eh.machine == 62) != (E::kClass == 2)) {
    verdict.refusal = wrong_machine(
        eh.machine == 62 ? "x86-64 with 32-bit pointers (x32)"
                         : "32-bit x86 in a 64-bit ELF file",
        host);
  } else if (E::kClass != host.elf_class || eh.machine != host.elf_machine) {
    verdict.refusal = wrong_machine(
        machine_name(eh.machine) + " (" + E::kName + ")", host);
  }
}

/* ** PE */

constexpr const char* kDirectoryNames[16] = {
    "the export table", "the import table", "the resource table",
    "the exception table", "the certificate table",
    "the base relocation table", "the debug directory",
    "the architecture data", "the global pointer", "the TLS table",
    "the load configuration", "the bound import table",
    "the import address table", "the delay import table",
    "the CLR header", "the reserved directory"};

template <typename P>
class PeCheck {
 public:
  // Use it like ElfCheck: structure, then filled, tables and span, each relying on opt_,
  // directories_, table_ and sections_ as set by structure.
  PeCheck(const File& f, uint64_t pe, const CoffHeader& coff)
      : f_(f), pe_(pe), coff_(coff) {}

  std::string structure() {
    const uint64_t size = f_.size();
    // The optional header begins 24 bytes after the PE offset: the 4-byte signature, then the
    // 20-byte COFF header.
    const uint64_t optional_at = pe_ + 24;
    if (coff_.optional_size < sizeof(Optional)) {
      return std::string("an optional header of ") +
             std::to_string(coff_.optional_size) + " bytes where " +
             P::kName + " has at least " + std::to_string(sizeof(Optional));
    }
    // This read stays inside the file: check_module_file has already confirmed that the section
    // table, which starts after optional_size bytes, lies in the file.
    opt_ = f_.get<Optional>(optional_at);
    // Directories past 16 are ignored; unused slots stay zero.
    const uint32_t count = std::min<uint32_t>(opt_.directory_count, 16);
    if (sizeof(Optional) + count * sizeof(DataDirectory) >
        coff_.optional_size) {
      return "the optional header is too short for its " +
             std::to_string(count) + " data directories";
    }
    for (uint32_t i = 0; i < count; ++i) {
      directories_[i] = f_.get<DataDirectory>(
          optional_at + sizeof(Optional) + i * sizeof(DataDirectory));
    }
    if (coff_.sections == 0) return "no sections";
    if (!power_of_two(opt_.section_alignment) ||
        !power_of_two(opt_.file_alignment)) {
      return "a section or file alignment that is not a power of two";
    }
    if (opt_.image_size == 0) return "an image size of 0";
    if (!f_.holds(0, opt_.headers_size)) {
      return past_end("the headers", opt_.headers_size, size);
    }
    table_ = optional_at + coff_.optional_size;
    // The section table must end within headers_size, and the headers must fit in the image.
    if (table_ + uint64_t(coff_.sections) * sizeof(SectionHeader) >
            opt_.headers_size ||
        opt_.headers_size > opt_.image_size) {
      return "the headers' size (" + std::to_string(opt_.headers_size) +
             " bytes) does not hold the section table within the image";
    }

    // The sections: in address order, inside the image, their data inside
    // the file.
    uint64_t previous_end = opt_.headers_size;
    // Sections must rise in address without overlapping, starting after the headers. Each spans
    // its virtual size, or its raw size when the virtual size is 0. For example, with headers of
    // 0x400 and section 0 at 0x1000 spanning 0x2345, the next section must start at or after
    // 0x3345.
    for (uint16_t i = 0; i < coff_.sections; ++i) {
      const SectionHeader s =
          f_.get<SectionHeader>(table_ + i * sizeof(SectionHeader));
      sections_.push_back(s);
      const std::string name = section_name(i);
      if (s.raw_size != 0 && !f_.holds(s.raw_at, s.raw_size)) {
        return past_end(name, uint64_t(s.raw_at) + s.raw_size, size);
      }
      const uint64_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
      if (s.virtual_address < previous_end) {
        return name + " overlaps the headers or the section before it";
      }
      if (uint64_t(s.virtual_address) + extent > opt_.image_size) {
        return name + " ends past the image's size (" +
               std::to_string(opt_.image_size) + " bytes)";
      }
      previous_end = uint64_t(s.virtual_address) + extent;
    }

    // The data directories.
    for (uint32_t i = 0; i < count; ++i) {
      const DataDirectory& d = directories_[i];
      if (d.rva == 0 && d.size == 0) continue;
      if (i == 4) {  // the certificates: a file offset, not an address
        if (!f_.holds(d.rva, d.size)) {
          return past_end(kDirectoryNames[i], uint64_t(d.rva) + d.size, size);
        }
        continue;
      }
      // Every other directory holds an address relative to the image, which must stay within
      // image_size.
      if (uint64_t(d.rva) + d.size > opt_.image_size) {
        return std::string(kDirectoryNames[i]) + " ends past the image's size";
      }
    }
    // An entry point of 0 means none; any other must lie inside a section's extent.
    if (opt_.entry != 0 && !in_section(opt_.entry)) {
      return "the entry point (" + hex(opt_.entry) +
             ") lies outside every section";
    }
    // COFF symbols are 18 bytes each. A string table follows them, and its first 32-bit word is
    // its length. It is checked only when at least those 4 bytes exist.
    if (coff_.symbols_at != 0 && coff_.symbol_count != 0) {
      const uint64_t symbols_end =
          uint64_t(coff_.symbols_at) + uint64_t(coff_.symbol_count) * 18;
      if (!f_.holds(coff_.symbols_at, symbols_end - coff_.symbols_at)) {
        return past_end("the COFF symbol table", symbols_end, size);
      }
      if (f_.holds(symbols_end, 4)) {
        const uint32_t strings = f_.get<uint32_t>(symbols_end);
        if (!f_.holds(symbols_end, strings)) {
          return past_end("the COFF string table", symbols_end + strings,
                          size);
        }
      }
    }
    return "";
  }

  std::vector<Filled> filled() const {
    // Unlike the ELF list, this includes every section header. It also lists the file bytes of
    // code or executable sections, four directories larger than 16 bytes that map into the file,
    // and the COFF symbol table.
    std::vector<Filled> parts;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      parts.push_back({"section header " + std::to_string(i),
                       table_ + i * sizeof(SectionHeader),
                       sizeof(SectionHeader)});
      const SectionHeader& s = sections_[i];
      if ((s.characteristics & (kScnCode | kScnExecute)) != 0) {
        parts.push_back({section_name(i), s.raw_at, file_part(s)});
      }
    }
    for (int i : {0, 2, 3, 5}) {  // export, resource, exception, relocation
      const DataDirectory& d = directories_[i];
      uint64_t at = 0;
      if (d.size > 16 && to_file(d.rva, d.size, at)) {
        parts.push_back({kDirectoryNames[i], at, d.size});
      }
    }
    if (coff_.symbols_at != 0 && coff_.symbol_count != 0) {
      parts.push_back({"the COFF symbol table", coff_.symbols_at,
                       uint64_t(coff_.symbol_count) * 18});
    }
    return parts;
  }

  // The tables a loader follows: exports, imports, base relocations, TLS.
  std::string tables() const {
    uint64_t at = 0;
    // Each listed directory (export, import, resource, exception, base relocation, TLS, delay
    // import, CLR) must map into the headers or a section's file-backed bytes. The export, import
    // and relocation checks then run in turn, and the first fault wins.
    for (int i : {0, 1, 2, 3, 5, 9, 13, 14}) {
      const DataDirectory& d = directories_[i];
      if (d.size != 0 && !to_file(d.rva, d.size, at)) {
        return std::string(kDirectoryNames[i]) + " (" + hex(d.rva) + ", " +
               std::to_string(d.size) +
               " bytes) lies outside the file's sections";
      }
    }
    std::string fault = exports();
    if (fault.empty()) fault = imports();
    if (fault.empty()) fault = relocations();
    if (fault.empty() && directories_[9].size != 0 &&
        directories_[9].size < P::kTlsDirectorySize) {
      fault = "the TLS table is shorter than a TLS directory";
    }
    return fault;
  }

  // For a PE file the span is the whole image size the optional header declares.
  uint64_t span() const { return opt_.image_size; }

 private:
  using Optional = typename P::Optional;

  std::string section_name(std::size_t i) const {
    // The name field is 8 bytes and has no NUL when a name fills it, so the copy stops at the
    // first NUL or at 8 bytes.
    const char* raw = sections_[i].name;
    const std::string name(raw, std::find(raw, raw + 8, '\0'));
    return "section " + std::to_string(i) +
           (name.empty() ? "" : " (" + name + ")");
  }

  static uint64_t file_part(const SectionHeader& s) {
    // The bytes a section both uses and holds in the file. With virtual size 0x1234 and raw size
    // 0x1400 the result is 0x1234; with virtual size 0 it is the raw size.
    return s.virtual_size != 0 ? std::min(s.virtual_size, s.raw_size)
                               : s.raw_size;
  }

  bool in_section(uint64_t rva) const {
    for (const SectionHeader& s : sections_) {
      const uint64_t extent = s.virtual_size != 0 ? s.virtual_size : s.raw_size;
      if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
        return true;
      }
    }
    return false;
  }

  // The file offset of [rva, rva + length): in the headers or in the part
  // of one section that the file holds.
  bool to_file(uint64_t rva, uint64_t length, uint64_t& offset) const {
    // The headers are mapped at address 0, so an address inside them is its own file offset.
    // Otherwise the first section whose file-backed part holds the whole range wins.
    if (rva <= opt_.headers_size && length <= opt_.headers_size - rva) {
      offset = rva;
      return true;
    }
    for (const SectionHeader& s : sections_) {
      const uint64_t part = file_part(s);
      if (rva >= s.virtual_address && rva - s.virtual_address <= part &&
          length <= part - (rva - s.virtual_address)) {
        offset = s.raw_at + (rva - s.virtual_address);
        return true;
      }
    }
    return false;
  }

  // A NUL-ended text at `rva` inside the part of its section the file holds.
  bool text(uint64_t rva, std::string& out) const {
    // The search for the NUL is limited to the end of the containing section's file bytes, or of
    // the headers, so a name cannot run into the next section.
    uint64_t at = 0;
    if (!to_file(rva, 1, at)) return false;
    for (const SectionHeader& s : sections_) {
      if (rva >= s.virtual_address &&
          rva - s.virtual_address < file_part(s)) {
        return f_.text(at, uint64_t(s.raw_at) + file_part(s), out);
      }
    }
    return f_.text(at, opt_.headers_size, out);
  }

  std::string exports() const {
    const DataDirectory& d = directories_[0];
    if (d.size == 0) return "";
    uint64_t at = 0;
    if (d.size < sizeof(ExportDirectory) ||
        !to_file(d.rva, sizeof(ExportDirectory), at)) {
      return "the export table is shorter than an export directory";
    }
    const ExportDirectory e = f_.get<ExportDirectory>(at);
    // Ordinals are 16-bit indexes into the function list, so more than 65536 functions, or more
    // names than functions, cannot be consistent.
    if (e.name_count > e.function_count || e.function_count > 65536) {
      return "the export table counts " + std::to_string(e.function_count) +
             " functions and " + std::to_string(e.name_count) + " names";
    }
    uint64_t functions = 0, names = 0, ordinals = 0;
    // Function and name entries are 32-bit addresses; ordinal entries are 16-bit.
    if (!to_file(e.functions, uint64_t(e.function_count) * 4, functions) ||
        !to_file(e.names, uint64_t(e.name_count) * 4, names) ||
        !to_file(e.ordinals, uint64_t(e.name_count) * 2, ordinals)) {
      return "the export table's lists lie outside the file's sections";
    }
    for (uint32_t i = 0; i < e.function_count; ++i) {
      if (f_.get<uint32_t>(functions + 4 * i) >= opt_.image_size) {
        return "export " + std::to_string(i) + " lies past the image's end";
      }
    }
    for (uint32_t i = 0; i < e.name_count; ++i) {
      std::string name;
      // Each name must be a non-empty, NUL-ended text inside the file.
      if (!text(f_.get<uint32_t>(names + 4 * i), name) || name.empty()) {
        return "the name of export " + std::to_string(i) +
               " lies outside the file's sections";
      }
      if (f_.get<uint16_t>(ordinals + 2 * i) >= e.function_count) {
        return "the export named " + name + " has no function";
      }
    }
    return "";
  }

  std::string imports() const {
    const DataDirectory& d = directories_[1];
    uint64_t at = 0;
    // Import descriptors are 20 bytes, and an all-zero descriptor ends the list. The library
    // name's address is at offset 12 of each descriptor.
    if (d.size == 0 || !to_file(d.rva, d.size, at)) return "";
    for (uint64_t i = 0; (i + 1) * 20 <= d.size; ++i) {
      if (f_.zero(at + 20 * i, 20)) break;
      std::string name;
      if (!text(f_.get<uint32_t>(at + 20 * i + 12), name)) {
        return "import " + std::to_string(i) +
               " names no library inside the file's sections";
      }
    }
    return "";
  }

  std::string relocations() const {
    const DataDirectory& d = directories_[5];
    uint64_t at = 0;
    if (d.size == 0 || !to_file(d.rva, d.size, at)) return "";
    uint64_t block = 0;
    // Each block is an 8-byte header holding a page address and the block size, followed by 2-byte
    // entries. Every block is at least 8 bytes, so pos always advances.
    for (uint64_t pos = 0; pos < d.size; ++block) {
      if (d.size - pos < 8) {
        return "the base relocation table ends inside a block header";
      }
      const uint32_t page = f_.get<uint32_t>(at + pos);
      const uint32_t bytes = f_.get<uint32_t>(at + pos + 4);
      if (page == 0 && bytes == 0) break;  // an empty block ends the table
      // The size must cover the header, hold whole entries and stay within the directory.
      if (bytes < 8 || bytes % 2 != 0 || bytes > d.size - pos) {
        return "base relocation block " + std::to_string(block) +
               " has a size of " + std::to_string(bytes) + " bytes";
      }
      if (page >= opt_.image_size) {
        return "base relocation block " + std::to_string(block) +
               " is for a page past the image's end";
      }
      for (uint64_t k = 8; k < bytes; k += 2) {
        const uint16_t entry = f_.get<uint16_t>(at + pos + k);
        // The top 4 bits of an entry give the type, and the low 12 give the offset in the page.
        // Type 10 writes 8 bytes, type 3 writes 4, others are counted as 2, and type 0 is padding.
        // For example, page 0x1000 with entry 0xA010 writes 8 bytes at 0x1010, which must end
        // within image_size.
        const unsigned type = entry >> 12;
        const uint64_t where = uint64_t(page) + (entry & 0xfff);
        const uint64_t width = type == 10 ? 8 : type == 3 ? 4 : 2;
        if (type != 0 && where + width > opt_.image_size) {
          return "a base relocation in block " + std::to_string(block) +
                 " writes past the image's end";
        }
      }
      pos += bytes;
    }
    return "";
  }

  const File& f_;
  uint64_t pe_;
  CoffHeader coff_;
  Optional opt_{};
  DataDirectory directories_[16] = {};
  // File offset of the section table, set by structure.
  uint64_t table_ = 0;
  std::vector<SectionHeader> sections_;
};

// Runs the same three rounds as ELF before the machine comparison. Here an x86 machine whose code
// size disagrees with the optional header's kind is damage, not a refusal.
template <typename P>
void check_pe(const File& f, uint64_t pe, const CoffHeader& coff,
              const ModuleMachine& host, ModuleFileVerdict& verdict) {
  PeCheck<P> check(f, pe, coff);
  verdict.damage = check.structure();
  if (verdict.damage.empty()) verdict.damage = zero_fault(f, check.filled());
  if (verdict.damage.empty()) verdict.damage = check.tables();
  if (!verdict.damage.empty()) return;
  verdict.span = check.span();
  const bool x86 = coff.machine == 0x14c || coff.machine == 0x8664;
  if (x86 && (coff.machine == 0x8664) != (P::kMagic == 0x20b)) {
    verdict.damage = pe_machine_name(coff.machine) + " code in a " +
                     P::kName + " file";
  } else if ((coff.characteristics & 0x2000) == 0) {
    // Without the DLL flag in the COFF characteristics, the image is a program, and it is refused.
    verdict.refusal = "not a DLL: a Windows program";
  } else if (P::kMagic != host.pe_magic || coff.machine != host.pe_machine) {
    verdict.refusal = wrong_machine(
        pe_machine_name(coff.machine) + " (" + P::kName + ", Windows)", host);
  }
}

}  // namespace

// Chooses the format from the leading signature and runs that format's checks; a file with neither
// signature comes back with no damage or refusal set here. The verdict carries a damage text for a
// broken file, a refusal text for a sound file this host cannot load, and the span for a file
// without damage.
ModuleFileVerdict check_module_file(const std::vector<unsigned char>& bytes,
                                    const ModuleMachine& host) {
  const File f(bytes);
  ModuleFileVerdict verdict;
  if (f.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' &&
      bytes[2] == 'L' && bytes[3] == 'F') {
    verdict.format = ModuleFormat::elf;
    // Byte 4 selects the class; a 4-byte file defaults to 32-bit, and the header size check then
    // rejects it.
    const uint8_t elf_class = f.size() > 4 ? bytes[4] : 1;
    if (elf_class == 1) {
      check_elf<Elf32>(f, host, verdict);
    } else if (elf_class == 2) {
      check_elf<Elf64>(f, host, verdict);
    } else {
      verdict.damage = "an ELF header of unknown class " +
                       std::to_string(elf_class);
    }
    return verdict;
  }
  if (f.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    verdict.format = ModuleFormat::pe;
    // The DOS header is 64 bytes, and the 32-bit word at offset 60 gives the offset of the newer
    // header.
    if (f.size() < 64) {
      verdict.damage = past_end("the DOS header", 64, f.size());
      return verdict;
    }
    const uint64_t pe = f.get<uint32_t>(60);
    if (!f.holds(pe, 24)) {
      verdict.damage = past_end("the PE header", pe + 24, f.size());
      return verdict;
    }
    const uint16_t signature = f.get<uint16_t>(pe);
    // Older module formats are refused, not reported as damage. The refusal quotes the two
    // signature bytes as they appear in the file.
    if (signature == 0x454e || signature == 0x454c || signature == 0x584c) {
      verdict.format = ModuleFormat::other;
      verdict.refusal = "a 16-bit Windows or OS/2 module (" +
                        std::string(reinterpret_cast<const char*>(&bytes[pe]),
                                    2) +
                        "), not a 32- or 64-bit DLL";
      return verdict;
    }
    if (f.get<uint32_t>(pe) != 0x00004550) {
      verdict.damage = "no PE signature where the DOS header points";
      return verdict;
    }
    const CoffHeader coff = f.get<CoffHeader>(pe + 4);
    // The 40-byte section headers follow the optional header. This check, made before any
    // optional-header read, is what keeps PeCheck's header reads inside the file.
    const uint64_t table = pe + 24 + coff.optional_size;
    const uint64_t table_bytes = uint64_t(coff.sections) * 40;
    if (!f.holds(table, table_bytes)) {
      verdict.damage =
          past_end("the section table", table + table_bytes, f.size());
      return verdict;
    }
    // With an optional header under 2 bytes the magic is taken as 0 and reported as an unknown
    // kind.
    const uint16_t magic =
        coff.optional_size >= 2 ? f.get<uint16_t>(pe + 24) : 0;
    if (magic == Pe32::kMagic) {
      check_pe<Pe32>(f, pe, coff, host, verdict);
    } else if (magic == Pe64::kMagic) {
      check_pe<Pe64>(f, pe, coff, host, verdict);
    } else {
      verdict.damage = "an optional header of unknown kind (magic " +
                       hex(magic) + ")";
    }
    return verdict;
  }
  return verdict;
}

}  // namespace detail
}  // namespace zol
