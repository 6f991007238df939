/*
 * Fills the library's configuration, holds the single shared instance and turns both report
 * callbacks into requestChanged. Each callback only adds its type; emitRequest() does the common
 * work.
 */
#include "goodixinstance.h"

#include <cstring>

namespace {

constexpr char templateRoot[] = "/var/lib/goodix/";

FpConfig makeConfig()
{
    FpConfig config;
    std::memset(&config, 0, sizeof config);
    // The size includes the closing NUL: 17 bytes of the 256.
    std::memcpy(config.templateDir, templateRoot, sizeof templateRoot);
    config.reserved = 0;
    return config;
}

void emitRequest(GoodixType type, const goodix::_FpRequest *source)
{
    // Receivers share a copy, so they don't depend on the library's record after the callback
    // returns.
    auto request = std::make_shared<goodix::_FpRequest>();
    request->requestType = source->requestType;
    // Each union is copied through one member: this also carries RequestIdentifyResult, and
    // enrollingProgress also carries matchIndex.
    request->RequestEnrollResult = source->RequestEnrollResult;
    request->enrollingProgress = source->enrollingProgress;
    // Bounded copy: a text that fills all 256 bytes stays unterminated.
    std::strncpy(request->matchedAccountinfo, source->matchedAccountinfo,
        sizeof request->matchedAccountinfo);
    Q_EMIT GoodixInstance::Instance()->requestChanged(type, std::move(request));
}

} // namespace

GoodixInstance::GoodixInstance()
    : QObject(nullptr)
    , config(makeConfig())
{
    // Queued connections need both argument types registered.
    qRegisterMetaType<GoodixType>("GoodixType");
    qRegisterMetaType<FpRequestPtr>("FpRequestPtr");
}

GoodixInstance *GoodixInstance::Instance()
{
    // Function-local static: thread-safe first use, destroyed at normal exit.
    static GoodixInstance instance;
    return &instance;
}

void identifyCallback(const goodix::_FpRequest *request)
{
    emitRequest(GoodixType::Verify, request);
}

void enrollCallback(const goodix::_FpRequest *request)
{
    emitRequest(GoodixType::Enroll, request);
}
