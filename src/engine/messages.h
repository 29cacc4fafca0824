// Message numbers of group 230 and the request's result codes.
#ifndef MOXDREL_ENGINE_MESSAGES_H
#define MOXDREL_ENGINE_MESSAGES_H

#include <cstdint>

namespace moxdrel {

constexpr int32_t kMessageGroup = 230;

constexpr int32_t kMsgTypeAndName = 1;          // name arguments
constexpr int32_t kMsgMissingValues = 3;        // nmiss, nobs_read, name arguments
constexpr int32_t kMsgBadWeights = 4;           // nbad_weight, nobs_read, name arguments
constexpr int32_t kMsgNoObservations = 5;       // name arguments
constexpr int32_t kMsgNoPositiveWeight = 6;     // name arguments
constexpr int32_t kMsgTooFewObservations = 7;   // needed count, name arguments
constexpr int32_t kMsgDivisorNotPositive = 8;   // name arguments
constexpr int32_t kMsgWeightOverflow = 30;      // frequency, weight (doubles)

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultNoResult = 108;

}  // namespace moxdrel

#endif  // MOXDREL_ENGINE_MESSAGES_H
