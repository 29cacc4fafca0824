// Attaching modules: the failure paths with clear messages, the attach
// sequence with a small stand-in module, and the real module when it is
// built; the checks of a module file against its own headers on synthetic
// 32- and 64-bit ELF and PE images, whole, cut short and damaged; and the
// host's own loader of a Windows DLL on 32-bit x86 Linux.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "host/module_file.h"
#include "host/pe_image.h"
#include "tests/host/host_test_util.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zol_test {
namespace {

using Bytes = std::vector<unsigned char>;
using zol::detail::check_module_file;
using zol::detail::kMachineI386;
using zol::detail::kMachineX86_64;
using zol::detail::ModuleFileVerdict;
using zol::detail::ModuleFormat;

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename T>
void put(Bytes& b, std::size_t at, T value) {
  std::memcpy(b.data() + at, &value, sizeof value);
}

template <typename T>
T get(const std::string& b, std::size_t at) {
  T value;
  std::memcpy(&value, b.data() + at, sizeof value);
  return value;
}

#if defined(ZOLHOST_REAL_MODULE_PATH)
// Copies of the real module damaged as an interrupted copy damages a file:
// the table the loader reads first (ELF: the dynamic segment; PE: the base
// relocation table) zero-filled, or every byte from the middle on.
void write_zero_filled_table(const char* path) {
  std::string m = file_contents(ZOLHOST_REAL_MODULE_PATH);
  std::size_t at = 0, size = 0;
  if (m.compare(0, 4, "\x7f" "ELF") == 0 && m[4] == 1) {
    const uint32_t phoff = get<uint32_t>(m, 28);
    for (uint16_t i = 0; i < get<uint16_t>(m, 44); ++i) {
      if (get<uint32_t>(m, phoff + 32 * i) == 2) {  // PT_DYNAMIC
        at = get<uint32_t>(m, phoff + 32 * i + 4);
        size = get<uint32_t>(m, phoff + 32 * i + 16);
      }
    }
  } else if (m.compare(0, 4, "\x7f" "ELF") == 0) {
    const uint64_t phoff = get<uint64_t>(m, 32);
    for (uint16_t i = 0; i < get<uint16_t>(m, 56); ++i) {
      if (get<uint32_t>(m, phoff + 56 * i) == 2) {
        at = get<uint64_t>(m, phoff + 56 * i + 8);
        size = get<uint64_t>(m, phoff + 56 * i + 32);
      }
    }
  } else {  // PE: the base relocation table lies at the start of .reloc
    const uint32_t pe = get<uint32_t>(m, 60);
    const uint16_t sections = get<uint16_t>(m, pe + 6);
    const uint16_t optional = get<uint16_t>(m, pe + 20);
    for (uint16_t i = 0; i < sections; ++i) {
      const std::size_t h = pe + 24 + optional + 40 * i;
      if (m.compare(h, 6, ".reloc") == 0) {
        at = get<uint32_t>(m, h + 20);
        size = get<uint32_t>(m, h + 8);
      }
    }
  }
  ASSERT_GT(size, 0u);
  std::fill(m.begin() + at, m.begin() + at + size, '\0');
  std::ofstream(path, std::ios::binary) << m;
}

void write_zero_filled_tail(const char* path) {
  std::string m = file_contents(ZOLHOST_REAL_MODULE_PATH);
  std::fill(m.begin() + m.size() / 2, m.end(), '\0');
  std::ofstream(path, std::ios::binary) << m;
}
#endif

#if !defined(_WIN32)
void make_fifo(const char* path) {
  std::remove(path);
  ASSERT_EQ(mkfifo(path, 0600), 0) << std::strerror(errno);
}

void make_directory(const char* path) { mkdir(path, 0700); }
#endif

struct LoadFailure {
  const char* label;
  const char* path;
  const char* message_part;
  void (*prepare)(const char* path) = nullptr;  // makes the file first
};

class LoaderFailureTest : public HostTest,
                          public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoaderFailureTest, ThrowsAClearError) {
  const LoadFailure& c = GetParam();
  if (c.prepare != nullptr) c.prepare(c.path);
  try {
    zol::Module module(host, c.path);
    ADD_FAILURE() << "loaded " << c.path;
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(c.message_part), std::string::npos) << what;
    EXPECT_NE(what.find(c.path), std::string::npos) << what;
  }
  EXPECT_FALSE(host.registration().registered);
  if (c.prepare != nullptr) std::remove(c.path);
}

INSTANTIATE_TEST_SUITE_P(
    All, LoaderFailureTest,
    ::testing::Values(
        LoadFailure{"missing", "zolhost_no_such_module.bin",
                    "cannot open: No such file or directory"},
// A bare name is a file here, never a search of the library path.
#if defined(_WIN32)
        LoadFailure{"bare_system_name", "kernel32.dll", "cannot open"},
#else
        LoadFailure{"bare_system_name", "libc.so.6", "cannot open"},
#endif
        LoadFailure{"not_a_library", ZOLHOST_NOT_A_LIBRARY_PATH,
                    "cannot be loaded as a library"},
        LoadFailure{"no_mcn_main", ZOLHOST_FAKE_NO_MAIN_PATH,
                    "exports no mcn_main"},
        LoadFailure{"bad_tag", ZOLHOST_FAKE_BAD_TAG_PATH, "bad tag"}
#if defined(ZOLHOST_REAL_MODULE_PATH)
        // Issue 23, item 4: a damaged module is refused before any loader
        // maps it (it used to kill the host with SIGSEGV inside the system
        // loader).
        ,
        LoadFailure{"zero_filled_loader_table", "zolhost_zero_table.bin",
                    "the file is truncated or damaged: ",
                    &write_zero_filled_table},
        LoadFailure{"zero_filled_tail", "zolhost_zero_tail.bin",
                    "the file is truncated or damaged: the file is "
                    "zero-filled from byte ",
                    &write_zero_filled_tail}
#endif
#if !defined(_WIN32)
        // Issue 23, item 5: a FIFO is refused, not opened and waited on.
        ,
        LoadFailure{"fifo", "zolhost_module_fifo", "not a regular file (a FIFO)",
                    &make_fifo},
        LoadFailure{"directory", "zolhost_module_dir",
                    "not a regular file (a directory)", &make_directory}
#endif
        ),
    [](const ::testing::TestParamInfo<LoadFailure>& info) {
      return std::string(info.param.label);
    });

using LoaderTest = HostTest;

TEST_F(LoaderTest, AttachesInitialisesAndTerminatesAModule) {
  for (int32_t attach_value : {0, -1, 0x12345678}) {
    SCOPED_TRACE(attach_value);
    zol::Host fresh;
    zol::Module module(fresh, ZOLHOST_FAKE_MODULE_PATH, attach_value);
    const ImageInformation& image = module.image();
    EXPECT_EQ(static_cast<const void*>(&image), module.image_address());
    EXPECT_STREQ(image.tag, kImageTag);
    EXPECT_EQ(module.compute(), image.compute);
    EXPECT_EQ(module.path(), ZOLHOST_FAKE_MODULE_PATH);
    EXPECT_EQ(fresh.calls().size(), 0u);  // mcn_main calls nothing

    EXPECT_EQ(module.init(), 0);
    const zol::Host::Registration& reg = fresh.registration();
    EXPECT_TRUE(reg.registered);
    EXPECT_EQ(reg.code, 9);
    EXPECT_EQ(reg.area, reinterpret_cast<const uint8_t*>(&image.registration));
    EXPECT_EQ(reg.attach_value, attach_value);
    EXPECT_EQ(module.term(), 0);
    EXPECT_FALSE(fresh.registration().registered);
    EXPECT_EQ(fresh.call_names(),
              (std::vector<std::string>{"host_register", "host_unregister"}));
    EXPECT_EQ(fresh.used_vectors(), std::vector<int32_t>{kVectorRegistration});

    // Attaching again returns the same block and hands on the new value.
    EXPECT_EQ(module.attach(attach_value ^ 1), module.image_address());
    module.init();
    EXPECT_EQ(fresh.registration().attach_value, attach_value ^ 1);
  }
}

#if defined(ZOLHOST_REAL_MODULE_PATH)

// Copies of the real module cut short or with a header pointing past the
// end: each is refused with a message before the system loader maps it.
TEST_F(LoaderTest, ATruncatedOrDamagedModuleIsRefusedBeforeLoading) {
  const std::string module = file_contents(ZOLHOST_REAL_MODULE_PATH);
  ASSERT_GT(module.size(), 20000u);
  const bool elf = module.compare(0, 4,
                                  "\x7f"
                                  "ELF") == 0;
  struct Case {
    const char* label;
    std::string bytes;
    const char* message_part;
  };
  std::string far_header = module;
  if (elf && module[4] == 2) {
    for (int i = 32; i < 39; ++i) far_header[i] = '\xff';  // e_phoff
    far_header[39] = '\x7f';
  } else if (elf) {
    far_header[28] = '\xff';  // program headers at 0x......ff
    far_header[29] = '\xff';
    far_header[30] = '\x7f';
  } else {
    far_header[60] = '\xff';  // the PE header at 0x7fffff..
    far_header[61] = '\xff';
    far_header[62] = '\xff';
    far_header[63] = '\x7f';
  }
  const std::vector<Case> cases = {
      {"first_10000_bytes", module.substr(0, 10000),
       "past the end of the file"},
      {"header_only", module.substr(0, 30),
       elf ? "the ELF header" : "the DOS header"},
      {"tables_cut", module.substr(0, 600), "past the end of the file"},
      {"header_points_past_the_end", far_header, "past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path =
        std::string("zolhost_cut_") + c.label + (elf ? ".so" : ".dll");
    std::ofstream(path, std::ios::binary) << c.bytes;
    try {
      zol::Module loaded(host, path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("truncated or damaged"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message_part));
    }
    std::remove(path.c_str());
  }
}

// The real module: the block's tag and the attach sequence.
TEST_F(LoaderTest, AttachesTheRealModule) {
  zol::Module module(host, ZOLHOST_REAL_MODULE_PATH, -5);
  const ImageInformation& image = module.image();
  EXPECT_EQ(std::string(image.tag, 24),
            std::string("ZOL_Image_Information=\0\0", 24));
  EXPECT_EQ(image.magic, kImageMagic);
  ASSERT_NE(image.descriptors, nullptr);
  ASSERT_NE(image.descriptors[0], nullptr);
  EXPECT_EQ(image.descriptors[1], nullptr);
  EXPECT_EQ(std::string(image.descriptors[0]->name, 8), "moxdrel ");
  EXPECT_EQ(module.term(), 0);  // term without init only unregisters
  EXPECT_EQ(host.registration().unregister_calls, 1);
  EXPECT_EQ(module.init(), 0);
  EXPECT_EQ(host.registration().area,
            reinterpret_cast<const uint8_t*>(&image.registration));
  EXPECT_EQ(host.registration().attach_value, -5);
  EXPECT_EQ(host.used_vectors(), std::vector<int32_t>{kVectorRegistration});
  EXPECT_TRUE(host.errors().empty()) << all_errors();
}

#endif

// --- Module files checked against their own headers ------------------------
//
// Synthetic libraries of both widths, written here from the formats'
// published layouts (not from the host's own header types): a minimal ELF
// shared library and a minimal PE DLL. Each is accepted by a host of its
// machine, refused with a clear message by a host of the other, and refused
// as truncated or damaged, never read outside its bytes, when cut short or
// damaged.

// A minimal ELF shared library of class 1 (32-bit) or 2 (64-bit): one
// PT_LOAD over the whole file (vaddr = file offset), PT_DYNAMIC, a hash
// table, two symbols, a string table, code, and section headers.
struct ElfImage {
  Bytes bytes;
  bool wide;
  std::size_t phoff, shoff, dynamic, hash, symtab, strtab, text;
  std::size_t word() const { return wide ? 8 : 4; }
  std::size_t dyn_size() const { return 2 * word(); }
  std::size_t sh_size() const { return wide ? 64 : 40; }
  std::size_t ph_size() const { return wide ? 56 : 32; }
  void put_word(std::size_t at, uint64_t v) {
    if (wide) {
      put<uint64_t>(bytes, at, v);
    } else {
      put<uint32_t>(bytes, at, uint32_t(v));
    }
  }
  // The dynamic entry `i`.
  void put_dyn(std::size_t i, int64_t tag, uint64_t value) {
    put_word(dynamic + i * dyn_size(), uint64_t(tag));
    put_word(dynamic + i * dyn_size() + word(), value);
  }
  // Section header `i`.
  void put_section(std::size_t i, uint32_t name, uint32_t type,
                   uint64_t flags, uint64_t at, uint64_t size) {
    const std::size_t h = shoff + i * sh_size();
    put<uint32_t>(bytes, h, name);
    put<uint32_t>(bytes, h + 4, type);
    put_word(h + 8, flags);
    put_word(h + 8 + word(), at);      // addr
    put_word(h + 8 + 2 * word(), at);  // offset
    put_word(h + 8 + 3 * word(), size);
    put_word(h + (wide ? 48 : 32), 1);  // addralign
  }
};

ElfImage make_elf(bool wide, uint16_t machine) {
  ElfImage e;
  e.wide = wide;
  e.phoff = wide ? 64 : 52;
  e.text = 0x100;
  e.hash = 0x120;
  e.symtab = 0x140;
  e.strtab = 0x180;
  e.dynamic = 0x190;
  const std::size_t shstrtab = 0x200;
  e.shoff = 0x240;
  e.bytes.assign(e.shoff + 4 * e.sh_size(), 0);
  Bytes& b = e.bytes;
  const std::size_t w = e.word();
  // The ELF header.
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F',
                                 (unsigned char)(wide ? 2 : 1), 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  put<uint16_t>(b, 16, 3);  // ET_DYN
  put<uint16_t>(b, 18, machine);
  put<uint32_t>(b, 20, 1);
  e.put_word(24 + w, e.phoff);
  e.put_word(24 + 2 * w, e.shoff);
  const std::size_t tail = 24 + 3 * w + 4;  // after e_flags
  put<uint16_t>(b, tail, uint16_t(e.phoff));
  put<uint16_t>(b, tail + 2, uint16_t(e.ph_size()));
  put<uint16_t>(b, tail + 4, 2);
  put<uint16_t>(b, tail + 6, uint16_t(e.sh_size()));
  put<uint16_t>(b, tail + 8, 4);
  put<uint16_t>(b, tail + 10, 3);
  // PT_LOAD over the file, then PT_DYNAMIC.
  for (int i = 0; i < 2; ++i) {
    const std::size_t p = e.phoff + i * e.ph_size();
    const uint64_t at = i == 0 ? 0 : e.dynamic;
    const uint64_t size = i == 0 ? b.size() : 6 * e.dyn_size();
    put<uint32_t>(b, p, i == 0 ? 1 : 2);
    if (wide) {
      put<uint32_t>(b, p + 4, i == 0 ? 7 : 6);
      put<uint64_t>(b, p + 8, at);
      put<uint64_t>(b, p + 16, at);
      put<uint64_t>(b, p + 24, at);
      put<uint64_t>(b, p + 32, size);
      put<uint64_t>(b, p + 40, size);
      put<uint64_t>(b, p + 48, i == 0 ? 0x1000 : 8);
    } else {
      put<uint32_t>(b, p + 4, uint32_t(at));
      put<uint32_t>(b, p + 8, uint32_t(at));
      put<uint32_t>(b, p + 12, uint32_t(at));
      put<uint32_t>(b, p + 16, uint32_t(size));
      put<uint32_t>(b, p + 20, uint32_t(size));
      put<uint32_t>(b, p + 24, i == 0 ? 7 : 6);
      put<uint32_t>(b, p + 28, i == 0 ? 0x1000 : 4);
    }
  }
  // Code: ret, then nops.
  std::fill(b.begin() + e.text, b.begin() + e.text + 16, 0x90);
  b[e.text] = 0xc3;
  // The hash table: one bucket, two symbols.
  const uint32_t hash[] = {1, 2, 1, 0, 0};
  std::memcpy(b.data() + e.hash, hash, sizeof hash);
  // Symbol 1: "mcn_main", a global function at the code.
  const std::size_t sym = e.symtab + (wide ? 24 : 16);
  put<uint32_t>(b, sym, 1);
  if (wide) {
    b[sym + 4] = 0x12;
    put<uint16_t>(b, sym + 6, 1);
    put<uint64_t>(b, sym + 8, e.text);
  } else {
    put<uint32_t>(b, sym + 4, uint32_t(e.text));
    b[sym + 12] = 0x12;
    put<uint16_t>(b, sym + 14, 1);
  }
  std::memcpy(b.data() + e.strtab, "\0mcn_main\0", 10);
  e.put_dyn(0, 4, e.hash);     // DT_HASH
  e.put_dyn(1, 5, e.strtab);   // DT_STRTAB
  e.put_dyn(2, 6, e.symtab);   // DT_SYMTAB
  e.put_dyn(3, 10, 10);        // DT_STRSZ
  e.put_dyn(4, 11, wide ? 24 : 16);  // DT_SYMENT
  e.put_dyn(5, 0, 0);          // DT_NULL
  const char names[] = "\0.text\0.dynamic\0.shstrtab";
  std::memcpy(b.data() + shstrtab, names, sizeof names);
  e.put_section(1, 1, 1, 6, e.text, 16);                    // .text, AX
  e.put_section(2, 7, 6, 3, e.dynamic, 6 * e.dyn_size());   // .dynamic
  e.put_section(3, 16, 3, 0, shstrtab, sizeof names);       // .shstrtab
  return e;
}

// A minimal PE DLL: .text with mcn_main (returning the address of a word in
// .data) and an entry point (setting the word at the start of .data to 1,
// returning TRUE), .data, .edata exporting mcn_main, and .reloc relocating
// the two addresses in the code (PE32: HIGHLOW; PE32+: one DIR64 pointer in
// .data). Image base 0x10000000.
struct PeImageFile {
  Bytes bytes;
  bool wide;
  std::size_t pe = 0x80;
  std::size_t optional() const { return pe + 24; }
  std::size_t directories() const { return optional() + (wide ? 112 : 96); }
  std::size_t sections() const { return directories() + 16 * 8; }
  // File offsets of the sections' data.
  static constexpr std::size_t kText = 0x400, kData = 0x600, kEdata = 0x800,
                               kReloc = 0xa00;
  void set_directory(int i, uint32_t rva, uint32_t size) {
    put<uint32_t>(bytes, directories() + 8 * i, rva);
    put<uint32_t>(bytes, directories() + 8 * i + 4, size);
  }
};

PeImageFile make_pe(bool wide, uint16_t machine) {
  PeImageFile f;
  f.wide = wide;
  Bytes& b = f.bytes;
  b.assign(0xc00, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put<uint32_t>(b, 60, uint32_t(f.pe));
  std::memcpy(b.data() + f.pe, "PE\0\0", 4);
  put<uint16_t>(b, f.pe + 4, machine);
  put<uint16_t>(b, f.pe + 6, 4);
  put<uint16_t>(b, f.pe + 20, uint16_t(f.sections() - f.optional()));
  put<uint16_t>(b, f.pe + 22, wide ? 0x2022 : 0x2102);  // a DLL
  const std::size_t o = f.optional();
  put<uint16_t>(b, o, wide ? 0x20b : 0x10b);
  put<uint32_t>(b, o + 16, 0x1010);  // the entry point
  if (wide) {
    put<uint64_t>(b, o + 24, 0x10000000);
  } else {
    put<uint32_t>(b, o + 28, 0x10000000);
  }
  put<uint32_t>(b, o + 32, 0x1000);  // section alignment
  put<uint32_t>(b, o + 36, 0x200);   // file alignment
  put<uint32_t>(b, o + 56, 0x5000);  // image size
  put<uint32_t>(b, o + 60, 0x400);   // headers' size
  put<uint16_t>(b, o + 68, 3);
  put<uint16_t>(b, o + 70, 0x40);    // DYNAMIC_BASE
  put<uint32_t>(b, o + (wide ? 108 : 92), 16);
  f.set_directory(0, 0x3000, 0x60);  // exports
  f.set_directory(5, 0x4000, 12);    // base relocations
  struct Section {
    const char* name;
    uint32_t va, vsize, raw, flags;
  };
  const Section sections[] = {{".text", 0x1000, 0x30, f.kText, 0x60000020},
                              {".data", 0x2000, 0x60, f.kData, 0xc0000040},
                              {".edata", 0x3000, 0x60, f.kEdata, 0x40000040},
                              {".reloc", 0x4000, 12, f.kReloc, 0x42000040}};
  for (int i = 0; i < 4; ++i) {
    const std::size_t h = f.sections() + 40 * i;
    std::memcpy(b.data() + h, sections[i].name, std::strlen(sections[i].name));
    put<uint32_t>(b, h + 8, sections[i].vsize);
    put<uint32_t>(b, h + 12, sections[i].va);
    put<uint32_t>(b, h + 16, 0x200);
    put<uint32_t>(b, h + 20, sections[i].raw);
    put<uint32_t>(b, h + 36, sections[i].flags);
  }
  // mcn_main: mov eax, 0x10002004; ret.
  const unsigned char main_code[] = {0xb8, 0x04, 0x20, 0x00, 0x10, 0xc3};
  std::memcpy(b.data() + f.kText, main_code, sizeof main_code);
  // The entry point: mov dword [0x10002000], 1; mov eax, 1; ret 12.
  const unsigned char entry_code[] = {0xc7, 0x05, 0x00, 0x20, 0x00, 0x10,
                                      0x01, 0x00, 0x00, 0x00, 0xb8, 0x01,
                                      0x00, 0x00, 0x00, 0xc2, 0x0c, 0x00};
  std::memcpy(b.data() + f.kText + 0x10, entry_code, sizeof entry_code);
  put<uint32_t>(b, f.kData + 4, 0x12345678);
  if (wide) put<uint64_t>(b, f.kData + 8, 0x10002004);
  // The export table: mcn_main, function 0 at 0x1000.
  const std::size_t e = f.kEdata;
  put<uint32_t>(b, e + 12, 0x3040);  // the DLL's name
  put<uint32_t>(b, e + 16, 1);       // ordinal base
  put<uint32_t>(b, e + 20, 1);
  put<uint32_t>(b, e + 24, 1);
  put<uint32_t>(b, e + 28, 0x3028);
  put<uint32_t>(b, e + 32, 0x302c);
  put<uint32_t>(b, e + 36, 0x3030);
  put<uint32_t>(b, e + 0x28, 0x1000);
  put<uint32_t>(b, e + 0x2c, 0x3034);
  std::memcpy(b.data() + e + 0x34, "mcn_main", 9);
  std::memcpy(b.data() + e + 0x40, "fake.dll", 9);
  // The base relocations: one block of two entries.
  if (wide) {
    put<uint32_t>(b, f.kReloc, 0x2000);
    put<uint32_t>(b, f.kReloc + 4, 12);
    put<uint16_t>(b, f.kReloc + 8, 0xa008);  // DIR64 at 0x2008
  } else {
    put<uint32_t>(b, f.kReloc, 0x1000);
    put<uint32_t>(b, f.kReloc + 4, 12);
    put<uint16_t>(b, f.kReloc + 8, 0x3001);   // HIGHLOW at 0x1001
    put<uint16_t>(b, f.kReloc + 10, 0x3012);  // HIGHLOW at 0x1012
  }
  return f;
}

struct ImageKind {
  const char* label;
  bool pe;
  bool wide;
};

class ModuleFileTest : public ::testing::TestWithParam<ImageKind> {
 protected:
  // The image of this kind, built for `machine`.
  Bytes image() const {
    const ImageKind& k = GetParam();
    return k.pe ? make_pe(k.wide, k.wide ? 0x8664 : 0x14c).bytes
                : make_elf(k.wide, k.wide ? 62 : 3).bytes;
  }
  const zol::detail::ModuleMachine& own() const {
    return GetParam().wide ? kMachineX86_64 : kMachineI386;
  }
  const zol::detail::ModuleMachine& other() const {
    return GetParam().wide ? kMachineI386 : kMachineX86_64;
  }
};

TEST_P(ModuleFileTest, AHostOfItsMachineAcceptsItAndTheOtherSaysWhy) {
  const Bytes bytes = image();
  const ModuleFileVerdict own_verdict = check_module_file(bytes, own());
  EXPECT_EQ(own_verdict.format,
            GetParam().pe ? ModuleFormat::pe : ModuleFormat::elf);
  EXPECT_EQ(own_verdict.damage, "");
  EXPECT_EQ(own_verdict.refusal, "");
  EXPECT_GT(own_verdict.span, 0u);

  const ModuleFileVerdict other_verdict = check_module_file(bytes, other());
  EXPECT_EQ(other_verdict.damage, "");
  const std::string built = GetParam().wide ? "x86-64" : "i386";
  const std::string host = GetParam().wide ? "i386" : "x86-64";
  const std::string format = GetParam().pe
                                 ? (GetParam().wide ? " (PE32+, Windows)"
                                                    : " (PE32, Windows)")
                                 : (GetParam().wide ? " (64-bit ELF)"
                                                    : " (32-bit ELF)");
  EXPECT_EQ(other_verdict.refusal,
            "the library is built for " + built + format +
                ", but this host is an " + host +
                " program: it loads only " + host + " modules");
}

// Every prefix of the file is refused as cut short or damaged; none is
// read past its end (the sanitizer build checks the reads).
TEST_P(ModuleFileTest, EveryPrefixIsRefusedAsTruncatedOrDamaged) {
  const Bytes bytes = image();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const Bytes cut(bytes.begin(), bytes.begin() + n);
    const ModuleFileVerdict v = check_module_file(cut, own());
    if (n < (GetParam().pe ? 2u : 4u)) continue;  // no whole magic number
    EXPECT_NE(v.damage, "") << n << " bytes: " << v.refusal;
  }
}

// Random damage (a fixed seed): words overwritten with random values,
// zeros or all ones. Whatever the verdict, the check never reads outside
// the file; what it accepts, it accepts consistently.
TEST_P(ModuleFileTest, RandomDamageIsCheckedWithoutReadingOutsideTheFile) {
  const Bytes bytes = image();
  std::mt19937 random(20261215);
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes damaged = bytes;
    const int words = 1 + int(random() % 3);
    for (int k = 0; k < words; ++k) {
      const std::size_t at = random() % (damaged.size() - 8);
      const uint32_t kind = random() % 3;
      const uint64_t value = kind == 0 ? 0 : kind == 1 ? ~uint64_t(0)
                                                       : (uint64_t(random()) << 32) | random();
      std::memcpy(damaged.data() + at, &value, 1 + random() % 8);
    }
    const ModuleFileVerdict v = check_module_file(damaged, own());
    if (!v.damage.empty() || !v.refusal.empty()) ++refused;
  }
  // Much of a small image is padding, which no check can miss.
  EXPECT_GT(refused, 400);
}

INSTANTIATE_TEST_SUITE_P(
    All, ModuleFileTest,
    ::testing::Values(ImageKind{"elf32", false, false},
                      ImageKind{"elf64", false, true},
                      ImageKind{"pe32", true, false},
                      ImageKind{"pe32plus", true, true}),
    [](const ::testing::TestParamInfo<ImageKind>& info) {
      return std::string(info.param.label);
    });

// Damage of each kind, in both widths, with the message that names it.
struct Damage {
  const char* label;
  bool pe;
  void (*damage)(Bytes& bytes, bool wide);
  const char* message_part;
};

class ModuleDamageTest
    : public ::testing::TestWithParam<std::tuple<Damage, bool>> {};

TEST_P(ModuleDamageTest, IsRefusedWithItsCause) {
  const Damage& d = std::get<0>(GetParam());
  const bool wide = std::get<1>(GetParam());
  Bytes bytes = d.pe ? make_pe(wide, wide ? 0x8664 : 0x14c).bytes
                     : make_elf(wide, wide ? 62 : 3).bytes;
  d.damage(bytes, wide);
  const ModuleFileVerdict v =
      check_module_file(bytes, wide ? kMachineX86_64 : kMachineI386);
  EXPECT_THAT(v.damage, ::testing::HasSubstr(d.message_part))
      << "refusal: " << v.refusal;
}

void zero_dynamic(Bytes& b, bool wide) {
  std::fill(b.begin() + 0x190, b.begin() + 0x190 + 6 * (wide ? 16 : 8), 0);
}
void zero_tail(Bytes& b, bool) { std::fill(b.begin() + 0x150, b.end(), 0); }
void phoff_far(Bytes& b, bool wide) {
  if (wide) {
    put<uint64_t>(b, 32, ~uint64_t(0) - 8);  // wraps round when added to
  } else {
    put<uint32_t>(b, 28, 0xffffff00);
  }
}
void shoff_far(Bytes& b, bool wide) {
  if (wide) {
    put<uint64_t>(b, 40, uint64_t(1) << 40);
  } else {
    put<uint32_t>(b, 32, 0x7ffffff0);
  }
}
void phentsize_wrong(Bytes& b, bool wide) {
  put<uint16_t>(b, wide ? 54 : 42, wide ? 32 : 56);
}
void strtab_outside(Bytes& b, bool wide) {
  const std::size_t entry = 0x190 + 1 * (wide ? 16 : 8) + (wide ? 8 : 4);
  if (wide) {
    put<uint64_t>(b, entry, uint64_t(1) << 36);
  } else {
    put<uint32_t>(b, entry, 0x40000000);
  }
}
void no_buckets(Bytes& b, bool) { put<uint32_t>(b, 0x120, 0); }
void no_dt_null(Bytes& b, bool wide) {
  // The DT_NULL entry becomes a second DT_SYMENT.
  const std::size_t last = 0x190 + 5 * (wide ? 16 : 8);
  b[last] = 11;
}
void zero_section_header(Bytes& b, bool wide) {
  const std::size_t h = 0x240 + 2 * (wide ? 64 : 40);
  std::fill(b.begin() + h, b.begin() + h + (wide ? 64 : 40), 0);
}
void segment_past_end(Bytes& b, bool wide) {
  // PT_LOAD's file size grows past the end of the file.
  const std::size_t p = (wide ? 64 : 52);
  if (wide) {
    put<uint64_t>(b, p + 32, b.size() + 1);
    put<uint64_t>(b, p + 40, b.size() + 1);
  } else {
    put<uint32_t>(b, p + 16, uint32_t(b.size() + 1));
    put<uint32_t>(b, p + 20, uint32_t(b.size() + 1));
  }
}
void name_past_strtab(Bytes& b, bool wide) {
  put<uint32_t>(b, 0x140 + (wide ? 24 : 16), 4000);
}

std::size_t pe_sections(const Bytes& b) {
  const uint32_t pe = get<uint32_t>(std::string(b.begin(), b.end()), 60);
  return pe + 24 + get<uint16_t>(std::string(b.begin(), b.end()), pe + 20);
}
void pe_zero_relocations(Bytes& b, bool) {
  std::fill(b.begin() + PeImageFile::kReloc, b.begin() + PeImageFile::kReloc + 12,
            0);
  put<uint32_t>(b, PeImageFile::kReloc, 0x1000);  // page, no size
}
void pe_zero_tail(Bytes& b, bool) {
  std::fill(b.begin() + 0x700, b.end(), 0);
}
void pe_section_past_end(Bytes& b, bool) {
  put<uint32_t>(b, pe_sections(b) + 3 * 40 + 16, 0x1000);  // .reloc raw size
}
void pe_lfanew_far(Bytes& b, bool) { put<uint32_t>(b, 60, 0x7fffffff); }
void pe_export_name_outside(Bytes& b, bool) {
  put<uint32_t>(b, PeImageFile::kEdata + 0x2c, 0x4800);
}
void pe_optional_short(Bytes& b, bool) {
  put<uint16_t>(b, 0x80 + 20, 64);
}
void pe_sections_overlap(Bytes& b, bool) {
  put<uint32_t>(b, pe_sections(b) + 1 * 40 + 12, 0x1010);  // .data's address
}
void pe_relocation_past_image(Bytes& b, bool) {
  put<uint32_t>(b, PeImageFile::kReloc, 0x5000);
}
void pe_zero_code(Bytes& b, bool) {
  std::fill(b.begin() + PeImageFile::kText, b.begin() + PeImageFile::kText + 0x30,
            0);
}

INSTANTIATE_TEST_SUITE_P(
    All, ModuleDamageTest,
    ::testing::Combine(
        ::testing::Values(
            Damage{"zero_dynamic", false, &zero_dynamic,
                   "the dynamic segment is zero-filled"},
            Damage{"zero_tail", false, &zero_tail,
                   "the file is zero-filled from byte "},
            Damage{"phoff_far", false, &phoff_far,
                   "the program header table ends at byte"},
            Damage{"shoff_far", false, &shoff_far,
                   "the section header table ends at byte"},
            Damage{"phentsize_wrong", false, &phentsize_wrong,
                   "program header entries of"},
            Damage{"strtab_outside", false, &strtab_outside,
                   "DT_STRTAB"},
            Damage{"no_buckets", false, &no_buckets, "has no buckets"},
            Damage{"no_dt_null", false, &no_dt_null,
                   "no closing DT_NULL entry"},
            Damage{"zero_section_header", false, &zero_section_header,
                   "section header 2 is zero-filled"},
            Damage{"segment_past_end", false, &segment_past_end,
                   "segment 0 ends at byte"},
            Damage{"name_past_strtab", false, &name_past_strtab,
                   "symbol 1's name lies past the end of the string table"},
            Damage{"pe_zero_relocations", true, &pe_zero_relocations,
                   "base relocation block 0 has a size of 0 bytes"},
            Damage{"pe_zero_tail", true, &pe_zero_tail,
                   "where the export table should be"},
            Damage{"pe_section_past_end", true, &pe_section_past_end,
                   "section 3 (.reloc) ends at byte"},
            Damage{"pe_lfanew_far", true, &pe_lfanew_far,
                   "the PE header ends at byte"},
            Damage{"pe_export_name_outside", true, &pe_export_name_outside,
                   "the name of export 0"},
            Damage{"pe_optional_short", true, &pe_optional_short,
                   "an optional header of 64 bytes"},
            Damage{"pe_sections_overlap", true, &pe_sections_overlap,
                   "section 1 (.data) overlaps"},
            Damage{"pe_relocation_past_image", true, &pe_relocation_past_image,
                   "is for a page past the image's end"},
            Damage{"pe_zero_code", true, &pe_zero_code,
                   "section 0 (.text) is zero-filled"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Damage, bool>>& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) ? "_64" : "_32");
    });

// Through Module: a synthetic library of the other machine is refused with
// the same message, naming the path.
TEST_F(LoaderTest, ALibraryOfTheOtherMachineIsRefusedWithAClearMessage) {
  const bool host_wide = sizeof(void*) == 8;
  const Bytes other = make_elf(!host_wide, host_wide ? 3 : 62).bytes;
  const char* path = "zolhost_other_machine.so";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(other.data()),
             std::streamsize(other.size()));
  try {
    zol::Module module(host, path);
    ADD_FAILURE() << "loaded " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(),
                ::testing::HasSubstr(
                    std::string("module ") + path +
                    ": the library is built for " +
                    (host_wide ? "i386 (32-bit ELF), but this host is an "
                                 "x86-64 program"
                               : "x86-64 (64-bit ELF), but this host is an "
                                 "i386 program")));
  }
  std::remove(path);
}

// --- The host's own loader of a Windows DLL --------------------------------

#if !defined(_WIN32) && defined(__i386__)

std::string write_image(const Bytes& bytes, const char* name) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             std::streamsize(bytes.size()));
  return name;
}

// The protection /proc/self/maps shows for the page holding `p` ("r-xp").
std::string protection_of(const void* p) {
  std::ifstream maps("/proc/self/maps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  for (std::string line; std::getline(maps, line);) {
    unsigned long begin = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &begin, &end, perms) == 3 &&
        at >= begin && at < end) {
      return perms;
    }
  }
  return "";
}

TEST(PeLoaderTest, MapsRelocatesAttachesAndFindsTheExport) {
  ASSERT_TRUE(zol::detail::PeImage::available());
  const Bytes dll = make_pe(false, 0x14c).bytes;
  zol::detail::PeImage image(dll);
  const unsigned char* base = image.base();
  EXPECT_EQ(image.relocation_delta(),
            uint32_t(reinterpret_cast<uintptr_t>(base)) - 0x10000000u);
  EXPECT_NE(image.relocation_delta(), 0u);
  uint32_t flag;
  std::memcpy(&flag, base + 0x2000, 4);
  EXPECT_EQ(flag, 0u);
  EXPECT_TRUE(image.attach());
  std::memcpy(&flag, base + 0x2000, 4);
  EXPECT_EQ(flag, 1u);  // the entry point wrote through a relocated address
  void* main = image.find_export("mcn_main");
  ASSERT_EQ(main, base + 0x1000);
  EXPECT_EQ(image.find_export("mcn_mian"), nullptr);
  using Fn = void*(MOXDREL_CDECL*)(void*, int32_t);
  EXPECT_EQ(reinterpret_cast<Fn>(main)(nullptr, 0), base + 0x2004);
  // The code is not writable, the data not executable; whether code shows
  // as executable depends on the machine (an emulator shows no x at all).
  const bool x_shown =
      protection_of(reinterpret_cast<const void*>(&protection_of))[2] == 'x';
  EXPECT_EQ(protection_of(base), "r--p");
  EXPECT_EQ(protection_of(base + 0x1000), x_shown ? "r-xp" : "r--p");
  EXPECT_EQ(protection_of(base + 0x2000), "rw-p");
  EXPECT_EQ(protection_of(base + 0x3000), "r--p");
}

struct PeRefusal {
  const char* label;
  void (*change)(PeImageFile& f);
  const char* message_part;
};

class PeLoaderRefusalTest : public HostTest,
                            public ::testing::WithParamInterface<PeRefusal> {
};

TEST_P(PeLoaderRefusalTest, ModuleSaysWhy) {
  PeImageFile f = make_pe(false, 0x14c);
  GetParam().change(f);
  const std::string path =
      write_image(f.bytes, ("zolhost_pe_" + std::string(GetParam().label) +
                            ".dll")
                               .c_str());
  try {
    zol::Module module(host, path);
    ADD_FAILURE() << "loaded " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("module " + path + ": "));
    EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message_part));
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    All, PeLoaderRefusalTest,
    ::testing::Values(
        // What the synthetic DLL's mcn_main returns is no image block: the
        // loader got that far, through relocated code.
        PeRefusal{"loads", [](PeImageFile&) {},
                  "the image information has a bad tag"},
        PeRefusal{"imports",
                  [](PeImageFile& f) {
                    f.set_directory(1, 0x2020, 40);
                    put<uint32_t>(f.bytes, f.kData + 0x20 + 12, 0x2050);
                    std::memcpy(f.bytes.data() + f.kData + 0x50,
                                "KERNEL32.dll", 13);
                  },
                  "it imports functions from KERNEL32.dll: the host's own "
                  "loader (a Windows module on Linux) loads only a DLL that "
                  "imports nothing"},
        PeRefusal{"thread_local_storage",
                  [](PeImageFile& f) { f.set_directory(9, 0x2020, 24); },
                  "thread-local storage"},
        PeRefusal{"relocation_type",
                  [](PeImageFile& f) {
                    put<uint16_t>(f.bytes, f.kReloc + 10, 0x1012);  // HIGH
                  },
                  "a base relocation of type 1 (at 0x1012); the host's own "
                  "loader applies only HIGHLOW (3)"},
        PeRefusal{"entry_refuses",
                  [](PeImageFile& f) { f.bytes[f.kText + 0x1b] = 0; },
                  "its entry point refused DLL_PROCESS_ATTACH"},
        PeRefusal{"no_mcn_main",
                  [](PeImageFile& f) { f.bytes[f.kEdata + 0x34] = 'x'; },
                  "the library exports no mcn_main"},
        // Crashes outside a step: in the entry point, in mcn_main.
        PeRefusal{"entry_crashes",
                  [](PeImageFile& f) {
                    f.bytes[f.kText + 0x10] = 0x0f;  // ud2
                    f.bytes[f.kText + 0x11] = 0x0b;
                    put<uint16_t>(f.bytes, f.kReloc + 10, 0);
                  },
                  "the module crashed (signal 4) in its entry point "
                  "(DLL_PROCESS_ATTACH): SIGILL, an illegal instruction, by "
                  "its code at offset 0x1010"},
        PeRefusal{"mcn_main_crashes",
                  [](PeImageFile& f) {
                    // xor eax, eax; mov eax, [eax]; ret
                    const unsigned char code[] = {0x31, 0xc0, 0x8b,
                                                  0x00, 0xc3};
                    std::memcpy(f.bytes.data() + f.kText, code, sizeof code);
                    put<uint16_t>(f.bytes, f.kReloc + 8, 0);
                  },
                  "the module crashed (signal 11) in mcn_main: SIGSEGV, an "
                  "invalid memory access at 0x00000000, by its code at "
                  "offset 0x1002"}),
    [](const ::testing::TestParamInfo<PeRefusal>& info) {
      return std::string(info.param.label);
    });

// A crash outside a step is a ModuleCrash, and the host goes on.
TEST_F(LoaderTest, ACrashWhileAttachingIsAModuleCrash) {
  PeImageFile f = make_pe(false, 0x14c);
  f.bytes[f.kText + 0x10] = 0x0f;
  f.bytes[f.kText + 0x11] = 0x0b;
  put<uint16_t>(f.bytes, f.kReloc + 10, 0);
  const std::string path = write_image(f.bytes, "zolhost_pe_crash.dll");
  EXPECT_THROW(zol::Module(host, path), zol::ModuleCrash);
  std::remove(path.c_str());
  zol::Module fake(host, ZOLHOST_FAKE_MODULE_PATH);
  EXPECT_EQ(fake.init(), 0);
  EXPECT_EQ(fake.term(), 0);
}

#endif

#if !defined(_WIN32)

// With every descriptor in use the message names that, not a missing file.
TEST_F(LoaderTest, TheRealCauseOfAnOpenFailureIsReported) {
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  struct rlimit low = old_limit;
  low.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  std::string message;
  try {
    zol::Module module(host, ZOLHOST_FAKE_MODULE_PATH);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_THAT(message, ::testing::HasSubstr(std::strerror(EMFILE)));
}

#endif

}  // namespace
}  // namespace zol_test
