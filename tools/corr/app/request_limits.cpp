/*
 * Finds how many variables a request can hold within kAddressBudget. request_bytes counts two
 * packed triangles plus eight vectors of doubles, and largest_variable_count binary-searches for
 * the largest count that fits. check_variable_count throws kExitTooLarge for anything larger.
 */
#include "app/request_limits.h"

#include "common/errors.h"

namespace zolcorr {

uint64_t request_bytes(uint64_t p) {
  // For p = 3 this gives 6 doubles, or 48 bytes per triangle, so the total is 2*48 + 8*24 = 288
  // bytes.
  const uint64_t packed = p * (p + 1) / 2 * sizeof(double);
  // Two triangles (the module's and the host's copy) and eight vectors.
  return 2 * packed + 8 * p * sizeof(double);
}

uint64_t largest_variable_count() {
  uint64_t low = 1;
  uint64_t high = kLargestPackedIndex;
  while (low < high) {
    // Rounding mid up makes low = mid always advance, so the loop ends.
    const uint64_t mid = (low + high + 1) / 2;
    if (request_bytes(mid) <= kAddressBudget) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

void check_variable_count(uint64_t p, const std::string& where) {
  const uint64_t largest = largest_variable_count();
  if (p <= largest) return;
  const uint64_t mib = (request_bytes(p) + (uint64_t{1} << 20) - 1) >> 20;
  throw ToolError(kExitTooLarge,
                  std::to_string(p) + " variables (" + where +
                      ") are more than fit in 32-bit addresses: at most " +
                      std::to_string(largest) + "; the correlation matrices " +
                      "of " + std::to_string(p) + " variables take " +
                      std::to_string(mib) + " MiB of the " +
                      std::to_string(kAddressBudget >> 20) + " MiB available");
}

}  // namespace zolcorr
