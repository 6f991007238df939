// Declarations of the sensor library's C interface. The records must match
// the library's binary layout exactly, hence the static checks below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace goodix {

// One report of an asynchronous enrollment or identification request.
struct _FpRequest
{
    uint8_t requestType;
    union {
        int32_t RequestEnrollResult;
        int32_t RequestIdentifyResult;
    };
    union {
        uint32_t enrollingProgress;
        uint32_t matchIndex;
    };
    // NUL-terminated unless all 256 bytes are used.
    char matchedAccountinfo[256];
};

} // namespace goodix

extern "C" {

struct FpConfig
{
    char templateDir[256];
    uint32_t reserved;
};

typedef void (*FpRequestCallback)(const goodix::_FpRequest *request);

int FpInit(FpConfig config);
int FpExit(void);
int FpStartSession(void);
int FpS3StartSession(void);
int FpStopSession(void);
int FpGetVersion(char *version);
int FpAsyncEnrollFinger(FpRequestCallback callback);
int FpAsyncIdentifyFingerWithoutAccountinfo(FpRequestCallback callback);
int FpScanCancel(void);
int FpStoreTemplate(const char *path, const char *id);
int FpRefreshTemplates(void);

} // extern "C"

static_assert(sizeof(FpConfig) == 260, "FpConfig must be 260 bytes");
static_assert(offsetof(FpConfig, templateDir) == 0, "FpConfig::templateDir offset");
static_assert(offsetof(FpConfig, reserved) == 256, "FpConfig::reserved offset");

static_assert(sizeof(goodix::_FpRequest) == 268, "_FpRequest must be 268 bytes");
static_assert(offsetof(goodix::_FpRequest, requestType) == 0, "_FpRequest::requestType offset");
static_assert(offsetof(goodix::_FpRequest, RequestEnrollResult) == 4,
    "_FpRequest::RequestEnrollResult offset");
static_assert(offsetof(goodix::_FpRequest, RequestIdentifyResult) == 4,
    "_FpRequest::RequestIdentifyResult offset");
static_assert(
    offsetof(goodix::_FpRequest, enrollingProgress) == 8, "_FpRequest::enrollingProgress offset");
static_assert(offsetof(goodix::_FpRequest, matchIndex) == 8, "_FpRequest::matchIndex offset");
static_assert(offsetof(goodix::_FpRequest, matchedAccountinfo) == 12,
    "_FpRequest::matchedAccountinfo offset");
