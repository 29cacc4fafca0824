// How many variables one request can have within 32-bit addresses.
//
// The module keeps the crossproducts as a packed lower triangle of doubles,
// p(p+1)/2 of them, addressed by signed 32-bit positions: p <= 46340. The
// host copies the finished matrix out of the module's block before it frees
// it, so two such triangles are alive at once, beside a few vectors of p
// doubles (means, standard deviations, the module's outputs, one row of the
// block). All of it must fit in the addresses a 32-bit process can use;
// kAddressBudget reserves a quarter of the 4 GiB for the program, its
// libraries, stacks, the table being read and fragmentation. The same
// figure holds for the Linux and the (large-address-aware) Windows build,
// and for the x86-64 builds, which keep the 32-bit product's limits, so that
// every build refuses the same requests.
#ifndef ZOLCORR_REQUEST_LIMITS_H
#define ZOLCORR_REQUEST_LIMITS_H

#include <cstdint>
#include <string>

namespace zolcorr {

constexpr uint64_t kAddressBudget = uint64_t{3} << 30;
constexpr uint64_t kLargestPackedIndex = 46340;  // p(p+1)/2 < 2^31

// The bytes a request over `p` variables needs at its peak.
uint64_t request_bytes(uint64_t p);

// The largest p whose request fits kAddressBudget and the packed positions.
uint64_t largest_variable_count();

// Throws ToolError (kExitTooLarge) when `p` variables do not fit, naming the
// limit; `where` says where the count came from ("--var", "the file").
void check_variable_count(uint64_t p, const std::string& where);

}  // namespace zolcorr

#endif  // ZOLCORR_REQUEST_LIMITS_H
