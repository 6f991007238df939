// The process-wide bridge between the sensor library and the service: it
// holds the shared device state and turns the library's report callbacks into
// a Qt signal.
#pragma once

#include "fpgoodix.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

enum class GoodixType : qint32 {
    Verify = 0,
    Enroll = 1,
};
Q_DECLARE_METATYPE(GoodixType)

// Never modified after it is made, so any thread may read it.
using FpRequestPtr = std::shared_ptr<const goodix::_FpRequest>;

class GoodixInstance : public QObject
{
    Q_OBJECT

public:
    static GoodixInstance *Instance();

    std::optional<QString> claimedId;
    std::optional<bool> claimed;
    QString enrollFinger;
    // The id whose Enroll recorded enrollFinger: the only id its template
    // may be saved under.
    std::optional<QString> enrollId;
    // Whether a scan asked of the library still runs, so that its reports
    // may ask for the next capture: set when one starts; a final report, a
    // stop or the end of the claim it runs under ends it.
    bool enrolling = false;
    bool identifying = false;
    // The claim an identification started under; none for a Verify made
    // while the device was free.
    std::optional<QString> identifyClaim;
    // Between the machine's going to sleep and its waking: the library's
    // session is stopped and no scan is asked of it. The scans still marked
    // running above are asked for again on waking.
    bool asleep = false;
    FpConfig config;

Q_SIGNALS:
    void requestChanged(GoodixType type, FpRequestPtr request);

private:
    GoodixInstance();
};

void identifyCallback(const goodix::_FpRequest *request);
void enrollCallback(const goodix::_FpRequest *request);
