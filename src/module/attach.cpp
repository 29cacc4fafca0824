#include "module/entries.h"
#include "hostcall/host_calls.h"

// Stores the host's table and the attach value for the rest of the module's
// life and hands back the image information. It makes no host call and
// checks nothing, a null table included; a second call overwrites both.
extern "C" void* MOXDREL_CDECL mcn_main(moxdrel::HostServices* services,
                                        int32_t attach_value) {
  moxdrel::g_host_services = services;
  moxdrel::g_attach_value = attach_value;
  return &moxdrel::g_image_information;
}
