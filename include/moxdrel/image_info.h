// The blocks through which a host finds the module's entries. mcn_main returns
// the address of ImageInformation; the host reads everything else from it.
#ifndef MOXDREL_IMAGE_INFO_H
#define MOXDREL_IMAGE_INFO_H

#include <cstddef>
#include <cstdint>

#include "moxdrel/host_services.h"
#include "moxdrel/records.h"

namespace moxdrel {

using ModuleInitFn = int32_t(MOXDREL_CDECL*)();
using ModuleTermFn = int32_t(MOXDREL_CDECL*)();
using ComputeCsscpFn = int32_t(MOXDREL_CDECL*)(
    DataSet* dataset, VariableLists* var_lists, int32_t analysis_list,
    int32_t freq_list, int32_t weight_list, int32_t uncorrected,
    double* csscp, double* means, double* stddevs, double* obs_values,
    const char* vardef, double* divisor, double* sumwt, double* nobs,
    double* stats);
using McnMainFn = void*(MOXDREL_CDECL*)(HostServices* services,
                                        int32_t attach_value);

constexpr char kImageTag[] = "ZOL_Image_Information=";
constexpr uint32_t kImageMagic = 0xB0BDEBED;
constexpr uint32_t kImageWord8 = 8;
constexpr int32_t kRegistrationCode = 9;

// The byte offsets in the comments are i686's; the x86-64 build lays the
// same declarations out naturally, as the second value of each assert says.
struct ModuleDescriptor {
  uint32_t marker;        // 0: 0xFFFF0000
  uint32_t size1;         // 4: 1024
  uint32_t size2;         // 8: 1024
  char name[8];           // 12: "moxdrel ", blank-padded, no terminator
  uint32_t zero1;         // 20
  ModuleInitFn init;      // 24
  uint32_t one;           // 28: 1
  uint32_t number;        // 32: 9683
  uint32_t stamp;         // 36: 0x0241CB70
  uint32_t fifteen;       // 40: 15
  uint32_t zero2;         // 44
};
static_assert(sizeof(ModuleDescriptor) == (kWide ? 56 : 48), "");
static_assert(offsetof(ModuleDescriptor, name) == 12, "");
static_assert(offsetof(ModuleDescriptor, init) == 24, "");
static_assert(offsetof(ModuleDescriptor, one) == (kWide ? 32 : 28), "");
static_assert(offsetof(ModuleDescriptor, zero2) == (kWide ? 48 : 44), "");

struct ImageInformation {
  char tag[24];                        // 0
  uint32_t magic;                      // 24
  uint32_t word8;                      // 28
  char release[6];                     // 32: "d.dd"
  char build_id[20];                   // 38
  char build_date[26];                 // 58: "Mmm dd yyyy"
  ModuleDescriptor** descriptors;      // 84: null-terminated list
  const char* rights;                  // 88
  char version_text[4];                // 92: "001"
  uint8_t registration[16];            // 96: the host's; all zero in the image
  ModuleTermFn term;                   // 112: entry 1
  ComputeCsscpFn compute;              // 116: entry 2
};
static_assert(sizeof(ImageInformation) == (kWide ? 144 : 120), "");
static_assert(alignof(ImageInformation) == sizeof(void*), "");
static_assert(offsetof(ImageInformation, magic) == 24, "");
static_assert(offsetof(ImageInformation, release) == 32, "");
static_assert(offsetof(ImageInformation, build_id) == 38, "");
static_assert(offsetof(ImageInformation, build_date) == 58, "");
static_assert(offsetof(ImageInformation, descriptors) == (kWide ? 88 : 84), "");
static_assert(offsetof(ImageInformation, rights) == (kWide ? 96 : 88), "");
static_assert(offsetof(ImageInformation, version_text) == (kWide ? 104 : 92), "");
static_assert(offsetof(ImageInformation, registration) == (kWide ? 108 : 96), "");
static_assert(offsetof(ImageInformation, term) == (kWide ? 128 : 112), "");
static_assert(offsetof(ImageInformation, compute) == (kWide ? 136 : 116), "");

}  // namespace moxdrel

#endif  // MOXDREL_IMAGE_INFO_H
