// The library's exported C functions. Each one starts the simulator on
// first use and hands over to it.
#include "fpgoodix.h"
#include "simulator.h"

// The library is built with hidden visibility: these are the only symbols
// it exports.
#define EXPORT __attribute__((visibility("default")))

using goodixsim::RequestKind;
using goodixsim::Simulator;

EXPORT int FpInit(FpConfig config)
{
    return Simulator::instance().init(config);
}

EXPORT int FpExit(void)
{
    return Simulator::instance().plainCall("FpExit");
}

EXPORT int FpStartSession(void)
{
    return Simulator::instance().startSession("FpStartSession");
}

EXPORT int FpS3StartSession(void)
{
    return Simulator::instance().startSession("FpS3StartSession");
}

EXPORT int FpStopSession(void)
{
    return Simulator::instance().plainCall("FpStopSession");
}

EXPORT int FpGetVersion(char *version)
{
    return Simulator::instance().getVersion(version);
}

EXPORT int FpAsyncEnrollFinger(FpRequestCallback callback)
{
    return Simulator::instance().asyncRequest(RequestKind::Enroll, callback);
}

EXPORT int FpAsyncIdentifyFingerWithoutAccountinfo(FpRequestCallback callback)
{
    return Simulator::instance().asyncRequest(RequestKind::Identify, callback);
}

EXPORT int FpScanCancel(void)
{
    return Simulator::instance().scanCancel();
}

EXPORT int FpStoreTemplate(const char *path, const char *id)
{
    return Simulator::instance().storeTemplate(path, id);
}

EXPORT int FpRefreshTemplates(void)
{
    return Simulator::instance().refreshTemplates();
}
