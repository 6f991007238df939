// One report on its way to a callback.
#pragma once

#include "fpgoodix.h"

#include <string>

namespace goodixsim {

enum class RequestKind { Enroll, Identify };

const char *kindName(RequestKind kind);
// Parses "enroll" or "identify".
bool parseKind(const std::string &name, RequestKind *kind);

goodix::_FpRequest makeRequest(
    uint8_t requestType, int32_t result, uint32_t value, const std::string &text);

struct Delivery
{
    RequestKind kind;
    FpRequestCallback callback;
    goodix::_FpRequest request;
    // Answers a request, so a cancel drops it while it is still queued;
    // late and burst reports are not answers.
    bool answer;

    // A null callback is recorded but not called: odd input must not crash.
    void invoke() const
    {
        if (callback)
            callback(&request);
    }
};

} // namespace goodixsim
