// The allocator hook. HostAllocator sits at the front of HostState's
// AllocatorHook, whose second word leads back to the host, so the two cdecl
// routines need nothing but the address the module passes them.
//
// Policy, applied to each request in this order:
//  (1) refuse_all refuses;
//  (2) the first refuse_first requests since the policy was set are refused;
//  (3) odd_sizes_only refuses an even byte count;
//  (4) a request is granted only while bytes held + size <= budget_bytes.
// Each block carries kBlockGuardBytes of guard pattern after its end, checked
// when it is freed and when a step ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/host_internal.h"

namespace zol {
namespace detail {

using namespace moxdrel;

namespace {

constexpr uint8_t kGuardByte = 0xA5;

HostState& host_of(HostAllocator* allocator) {
  return *reinterpret_cast<HostState::AllocatorHook*>(allocator)->host;
}

}  // namespace

void* MOXDREL_CDECL host_alloc(HostAllocator* allocator, uint32_t size,
                               int32_t flags) {
  if (allocator == nullptr) return nullptr;
  HostState* host = &host_of(allocator);
  void* memory = nullptr;
  try {
    memory = host->allocate(size, flags);
  } catch (...) {
    host->note_error("host_alloc(" + std::to_string(size) +
                     "): the host ran out of memory");
    memory = nullptr;
  }
  return memory;
}

int32_t MOXDREL_CDECL host_free(HostAllocator* allocator, void* memory,
                                int32_t zero, int32_t four) {
  if (allocator == nullptr) return kStatusFailed;
  HostState* host = &host_of(allocator);
  int32_t status = kStatusFailed;
  try {
    status = host->release(memory, zero, four);
  } catch (...) {
    status = kStatusFailed;
  }
  return status;
}

void* HostState::allocate(uint32_t size, int32_t flags) {
  log_record_call(kRoutineAlloc, [&] {
    return std::vector<std::string>{arg_int(size), arg_int(flags)};
  });
  ++stats.requests;
  stats.requested_sizes.push_back(size);
  const int64_t index = policy_requests++;
  bool refuse = policy.refuse_all || index < policy.refuse_first ||
                (policy.odd_sizes_only && size % 2 == 0) ||
                stats.bytes_held + size > policy.budget_bytes;
  // The block and its guard must fit a size_t: in a 32-bit process a size
  // within kBlockGuardBytes of 4 GiB would wrap around to a tiny block.
  refuse = refuse || size > SIZE_MAX - kBlockGuardBytes;
  void* memory = nullptr;
  if (!refuse) {
    memory = std::malloc(std::size_t(size) + kBlockGuardBytes);
    refuse = memory == nullptr;
  }
  if (refuse) {
    ++stats.refusals;
    return nullptr;
  }
  std::memset(static_cast<uint8_t*>(memory) + size, kGuardByte,
              kBlockGuardBytes);
  blocks[memory] = Block{size, in_step ? step_id : 0, ++block_serial};
  ++stats.grants;
  stats.bytes_held += size;
  stats.peak_bytes = std::max(stats.peak_bytes, stats.bytes_held);
  if (in_step) step_grants.push_back(size);
  return memory;
}

int32_t HostState::release(void* memory, int32_t zero, int32_t four) {
  log_record_call(kRoutineFree, [&] {
    return std::vector<std::string>{arg_ptr(memory), arg_int(zero),
                                    arg_int(four)};
  });
  auto it = blocks.find(memory);
  if (it == blocks.end()) {
    note_error("host_free(" + arg_ptr(memory) +
               "): not a block the allocator handed out");
    return kStatusFailed;
  }
  if (!guard_intact(memory, it->second)) {
    const std::string what =
        describe_block(memory, it->second) + " was written past its end";
    note_error(what);
    if (in_step) step_overruns.push_back(what);
  }
  stats.bytes_held -= it->second.size;
  ++stats.frees;
  blocks.erase(it);
  free_block(memory);
  return kStatusOk;
}

bool HostState::guard_intact(void* memory, const Block& block) const {
  const uint8_t* guard = static_cast<const uint8_t*>(memory) + block.size;
  for (uint32_t i = 0; i < kBlockGuardBytes; ++i) {
    if (guard[i] != kGuardByte) return false;
  }
  return true;
}

std::string HostState::describe_block(void* memory, const Block& block) const {
  return "block " + arg_ptr(memory) + " of " + std::to_string(block.size) +
         " bytes";
}

void HostState::free_block(void* memory) { std::free(memory); }


}  // namespace detail

void Host::set_allocator_policy(const AllocatorPolicy& policy) {
  impl_->policy = policy;
  impl_->policy_requests = 0;
}

const AllocatorStats& Host::allocator_stats() const { return impl_->stats; }

int32_t Host::live_blocks() const {
  return static_cast<int32_t>(impl_->blocks.size());
}

}  // namespace zol
