// The result values of the sensor library's reports that mean something of
// their own: RequestEnrollResult and RequestIdentifyResult of
// goodix::_FpRequest. Any other value is an attempt the library did not
// accept.
#pragma once

#include <cstdint>

namespace goodix {

namespace EnrollResult {
// The enrollment is complete: the template can be stored.
constexpr int32_t Complete = 1;
// The enrollment ended without a template.
constexpr int32_t Ended = 2;
// A capture counted; enrollingProgress says how far the enrollment is.
constexpr int32_t Progress = 3;
// The capture was too poor to count.
constexpr int32_t PoorCapture = 105;
} // namespace EnrollResult

namespace IdentifyResult {
constexpr int32_t NoMatch = 1;
constexpr int32_t Match = 2;
// A match as well, reported under its own number.
constexpr int32_t OtherMatch = 104;
} // namespace IdentifyResult

} // namespace goodix
