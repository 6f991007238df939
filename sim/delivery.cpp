/*
 * Converts request kinds to and from their names and builds the report structs that callbacks
 * receive.
 */
#include "delivery.h"

#include <algorithm>
#include <cstring>

namespace goodixsim {

const char *kindName(RequestKind kind)
{
    return kind == RequestKind::Enroll ? "enroll" : "identify";
}

// Matches whole lower-case names; on other text *kind keeps its value.
bool parseKind(const std::string &name, RequestKind *kind)
{
    if (name == "enroll") {
        *kind = RequestKind::Enroll;
        return true;
    }
    if (name == "identify") {
        *kind = RequestKind::Identify;
        return true;
    }
    return false;
}

goodix::_FpRequest makeRequest(
    uint8_t requestType, int32_t result, uint32_t value, const std::string &text)
{
    goodix::_FpRequest request;
    // Fields not set below stay 0, and a text shorter than its field ends in a NUL.
    std::memset(&request, 0, sizeof(request));
    request.requestType = requestType;
    request.RequestEnrollResult = result;
    request.enrollingProgress = value;
    // A text of 256 bytes fills the field and leaves no NUL.
    std::memcpy(request.matchedAccountinfo, text.data(),
        std::min(text.size(), sizeof(request.matchedAccountinfo)));
    return request;
}

} // namespace goodixsim
