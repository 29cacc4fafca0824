#include "hostcall/host_calls.h"

namespace moxdrel {

HostServices* g_host_services = nullptr;
int32_t g_attach_value = 0;

void* host_call(int32_t vector, int32_t slot) {
  HostServices* services = g_host_services;
  services->used[vector] = 1;
  services->tag->vector = vector;
  services->tag->slot = slot;
  return services->vectors[vector]->slots[slot];
}

}  // namespace moxdrel
