// The image information block and the module's one descriptor. Both are
// constant-initialised (addresses are fixed up by the loader, no code runs)
// and live in writable data, since the host owns the registration area.
#include "engine/request.h"
#include "module/build_info.h"
#include "module/entries.h"

namespace moxdrel {
namespace {

static_assert(sizeof(MOXDREL_RELEASE) == 5, "release text is d.dd");
static_assert(sizeof(MOXDREL_BUILD_ID) <= 20, "build identifier too long");
static_assert(sizeof(MOXDREL_BUILD_DATE) == 12, "build date is Mmm dd yyyy");

const char kRights[] = MOXDREL_RIGHTS;

ModuleDescriptor g_descriptor = {
    0xFFFF0000u, 1024, 1024, {'m', 'o', 'x', 'd', 'r', 'e', 'l', ' '},
    0,           &module_init, 1, 9683, 0x0241CB70u, 15, 0};

ModuleDescriptor* g_descriptor_list[2] = {&g_descriptor, nullptr};

}  // namespace

ImageInformation g_image_information = {
    "ZOL_Image_Information=",
    kImageMagic,
    kImageWord8,
    MOXDREL_RELEASE,
    MOXDREL_BUILD_ID,
    MOXDREL_BUILD_DATE,
    g_descriptor_list,
    kRights,
    "001",
    {},
    &module_term,
    &compute_csscp,
};

}  // namespace moxdrel
