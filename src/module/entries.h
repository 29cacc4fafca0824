// The module's entries as the host reaches them: mcn_main by name, the rest
// through the image information block.
#ifndef MOXDREL_MODULE_ENTRIES_H
#define MOXDREL_MODULE_ENTRIES_H

#include <cstdint>

#include "moxdrel/image_info.h"

#if defined(_WIN32)
#define MOXDREL_EXPORT
#else
#define MOXDREL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" MOXDREL_EXPORT void* MOXDREL_CDECL
mcn_main(moxdrel::HostServices* services, int32_t attach_value);

namespace moxdrel {

extern ImageInformation g_image_information;

int32_t MOXDREL_CDECL module_init();
int32_t MOXDREL_CDECL module_term();

}  // namespace moxdrel

#endif  // MOXDREL_MODULE_ENTRIES_H
