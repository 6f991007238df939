#pragma once

#include "bridgeobject.h"

class CallBudget;
class GoodixConnection;

// /net/reactivated/Fprint/Manager: the one reader, listed while its
// service can be reached (started by bus activation if need be).
class FprintManager : public BridgeObject
{
    Q_OBJECT

public:
    FprintManager(const QDBusConnection &bus, GoodixConnection &goodix, CallBudget &budget,
        QObject *parent = nullptr);

protected:
    QVariantMap properties() const override;
    QString introspection() const override;
    void call(const QDBusMessage &message) override;

private:
    GoodixConnection &m_goodix;
    CallBudget &m_budget;
};
