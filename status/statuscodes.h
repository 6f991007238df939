// The numbers clients read from the service: the code argument of the
// EnrollStatus and VerifyStatus signals, the subcodes in their JSON texts,
// and the values of the State property.
#pragma once

#include <cstdint>

namespace EnrollCode {
// The template has been handed to the store.
constexpr int Enrolled = 0;
// The enrollment ended without a template; no further capture follows.
constexpr int NotEnrolled = 1;
// A capture counted; the text carries the progress.
constexpr int Progress = 2;
// Any other report; the next capture has already been asked for.
constexpr int Retry = 3;
} // namespace EnrollCode

namespace VerifyCode {
constexpr int Match = 0;
constexpr int NoMatch = 1;
// Any other report; the identification has already been started again.
constexpr int Retry = 3;
} // namespace VerifyCode

namespace EnrollSubcode {
constexpr uint8_t None = 0;
constexpr uint8_t PoorCapture = 2;
constexpr uint8_t NotAccepted = 5;
} // namespace EnrollSubcode

namespace VerifySubcode {
constexpr uint8_t NoMatch = 2;
constexpr uint8_t Retry = 4;
} // namespace VerifySubcode

// What the library has been seen to do with the account of a match, since
// the service started: the AccountNaming property.
namespace AccountNaming {
// No match reported yet.
constexpr int Unknown = 0;
// A match has named an enrolled id.
constexpr int Named = 1;
// Matches have come, none naming an enrolled id: while another id has
// templates, every match is refused.
constexpr int Nobody = 2;
} // namespace AccountNaming

namespace DeviceState {
constexpr int Free = 1;
constexpr int Claimed = 2;
} // namespace DeviceState
