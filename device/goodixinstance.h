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
    FpConfig config;

Q_SIGNALS:
    void requestChanged(GoodixType type, FpRequestPtr request);

private:
    GoodixInstance();
};

void identifyCallback(const goodix::_FpRequest *request);
void enrollCallback(const goodix::_FpRequest *request);
