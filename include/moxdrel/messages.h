// The messages the module issues through host_message and the results of
// compute_csscp: the contract between the module, which issues them, and a
// host's catalogue, which holds their texts. Shared by the module and the
// stand-in host.
//
// Every message is of group kMessageGroup. A call passes the group and the
// number first, then the arguments of the message's shape, in the order
// listed. Counts are signed 32-bit integers, values doubles. The data-set
// name arguments are three words: the address of the data set's 10-byte
// library item (item 11), the length of its name item (item 12; the item's
// 16-bit length widened to int32), and the address of that item's 36-byte
// text (records.h).
#ifndef MOXDREL_MESSAGES_H
#define MOXDREL_MESSAGES_H

#include <cstdint>

namespace moxdrel {

constexpr int32_t kMessageGroup = 230;

// The argument lists after the group and the number.
enum class MessageShape : int32_t {
  kName,           // the data-set name arguments
  kCountReadName,  // int32 count, int32 observations read, name arguments
  kNumberName,     // int32 number, name arguments
  kFreqWeight,     // double frequency, double weight
};

/* ** set-up */
constexpr int32_t kMsgTypeAndName = 1;         // kName: both reserved variables
/* ** finalisation: skipped observations, then at most one refusal */
constexpr int32_t kMsgMissingValues = 3;       // kCountReadName: nmiss
constexpr int32_t kMsgBadWeights = 4;          // kCountReadName: nbad_weight
constexpr int32_t kMsgNoObservations = 5;      // kName
constexpr int32_t kMsgNoPositiveWeight = 6;    // kName
constexpr int32_t kMsgTooFewObservations = 7;  // kNumberName: count needed
constexpr int32_t kMsgDivisorNotPositive = 8;  // kName
/* ** observation-at-a-time pass */
constexpr int32_t kMsgWeightOverflow = 30;     // kFreqWeight

struct MessageContract {
  int32_t number;
  MessageShape shape;
};

// Every message the module issues, with its shape.
constexpr MessageContract kMessageContract[] = {
    {kMsgTypeAndName, MessageShape::kName},
    {kMsgMissingValues, MessageShape::kCountReadName},
    {kMsgBadWeights, MessageShape::kCountReadName},
    {kMsgNoObservations, MessageShape::kName},
    {kMsgNoPositiveWeight, MessageShape::kName},
    {kMsgTooFewObservations, MessageShape::kNumberName},
    {kMsgDivisorNotPositive, MessageShape::kName},
    {kMsgWeightOverflow, MessageShape::kFreqWeight},
};

// The results of compute_csscp.
constexpr int32_t kResultOk = 0;
constexpr int32_t kResultNoResult = 108;  // after one of messages 5 to 8 or 30

}  // namespace moxdrel

#endif  // MOXDREL_MESSAGES_H
