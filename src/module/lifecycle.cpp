#include "module/entries.h"
#include "hostcall/host_calls.h"

namespace moxdrel {

// Registers the module: code 9, the registration area of the image
// information, the attach value as mcn_main stored it.
int32_t MOXDREL_CDECL module_init() {
  return host_register(kRegistrationCode, g_image_information.registration,
                       g_attach_value);
}

// Deregisters the module; it needs no earlier module_init.
int32_t MOXDREL_CDECL module_term() {
  return host_unregister(kRegistrationCode);
}

}  // namespace moxdrel
