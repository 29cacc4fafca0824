// What a module file must be before any loader maps it. The loader reads the
// whole file and checks it against its own headers: a loader that maps a
// truncated file faults (SIGBUS), and one that follows a zero-filled or
// damaged table faults inside the system loader, so every part the headers
// describe must lie within the file and hold what a linker writes there.
//
// ELF (32- and 64-bit) and PE (PE32 and PE32+) are checked, each with code
// written once for both widths (templates over the header types), so a
// 32-bit host checks a 64-bit file as carefully as its own kind. The file's
// machine is compared with the host's only after its structure is found
// sound. Other formats are left to the system loader, which says what they
// are not.
#ifndef ZOL_HOST_MODULE_FILE_H
#define ZOL_HOST_MODULE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zol {
namespace detail {

// A machine a module can be built for, as ELF and PE headers name it.
struct ModuleMachine {
  const char* name;      // "i386", "x86-64" (each read after "an")
  uint8_t elf_class;     // 1 (ELFCLASS32) or 2 (ELFCLASS64)
  uint16_t elf_machine;  // 3 (EM_386) or 62 (EM_X86_64)
  uint16_t pe_magic;     // 0x10b (PE32) or 0x20b (PE32+)
  uint16_t pe_machine;   // 0x14c (i386) or 0x8664 (AMD64)
};
extern const ModuleMachine kMachineI386;
extern const ModuleMachine kMachineX86_64;
// The machine this program is built for.
const ModuleMachine& host_machine();

enum class ModuleFormat { other, elf, pe };

struct ModuleFileVerdict {
  ModuleFormat format = ModuleFormat::other;
  // What is truncated or damaged ("segment 3 ends at byte 20000, past the
  // end of the file (10000 bytes)"), or empty.
  std::string damage;
  // Another reason a host of `host`'s machine will not load the file (built
  // for another machine, not a shared library), or empty. Set only when
  // damage is empty.
  std::string refusal;
  // The bytes of address space the loaded image spans from the start of
  // its first segment or its headers (0 for other formats).
  uint64_t span = 0;
};

// Checks the file whose every byte is `file` for a host of machine `host`.
// Never reads outside `file`, whatever the headers say.
ModuleFileVerdict check_module_file(const std::vector<unsigned char>& file,
                                    const ModuleMachine& host);

}  // namespace detail
}  // namespace zol

#endif  // ZOL_HOST_MODULE_FILE_H
