// The host's own loader of a Windows module (PE32 DLL) on 32-bit x86 Linux.
//
// The module imports nothing, so a loader needs only to map its headers and
// sections with the protections their flags ask for, apply its base
// relocations, call its entry point with DLL_PROCESS_ATTACH (stdcall) and
// find its exports by name. That is all this one does: a DLL that imports a
// function, uses thread-local storage, is managed code or carries a base
// relocation other than HIGHLOW is refused with a message that says so.
// On Windows LoadLibrary loads the module, and on x86-64 Linux no Windows
// module can be loaded (the Microsoft x64 calling convention is not the
// host's), so there this loader refuses every file.
#ifndef ZOL_HOST_PE_IMAGE_H
#define ZOL_HOST_PE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zol {
namespace detail {

class PeImage {
 public:
  // Whether this build has the loader (32-bit x86, not Windows).
  static bool available();

  // Maps `file`, a DLL that check_module_file found sound and built for
  // this host: sections, relocations, protections. Throws
  // std::runtime_error saying why the file cannot be loaded this way (the
  // message names no path). The entry point is not called yet.
  explicit PeImage(const std::vector<unsigned char>& file);
  // Calls the entry point with DLL_PROCESS_DETACH if attach() succeeded,
  // then unmaps the image.
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  // Calls the entry point, if there is one, with DLL_PROCESS_ATTACH; false
  // when it returns FALSE.
  bool attach();
  // The address of the export named `name`, or null (also for an export
  // forwarded to another DLL).
  void* find_export(const char* name) const;

  const unsigned char* base() const { return base_; }
  std::size_t size() const { return size_; }
  // How far the image was moved from its preferred base, in bytes.
  uint32_t relocation_delta() const { return delta_; }

 private:
  unsigned char* base_ = nullptr;
  std::size_t size_ = 0;       // mapped bytes (whole pages)
  uint32_t entry_ = 0;         // the entry point's RVA, 0 for none
  uint32_t export_rva_ = 0;    // the export directory
  uint32_t export_size_ = 0;
  uint32_t delta_ = 0;
  bool attached_ = false;
};

}  // namespace detail
}  // namespace zol

#endif  // ZOL_HOST_PE_IMAGE_H
