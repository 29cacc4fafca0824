#include "hostcall/host_calls.h"

namespace moxdrel {

HostServices* g_host_services = nullptr;
int32_t g_attach_value = 0;

// Only the used flag is written; the vector and slot travel with the call
// itself (call_host).
void* host_call(int32_t vector, int32_t slot) {
  HostServices* services = g_host_services;
  services->used[vector] = 1;
  return services->vectors[vector]->slots[slot];
}

}  // namespace moxdrel
