#pragma once

#include "bridgeobject.h"

class Authorizer;
class GoodixConnection;

// /net/reactivated/Fprint/Manager: the one reader, listed while its
// service can be reached (started by bus activation if need be). The
// waits count in the caller's user's share of the call budget.
class FprintManager : public BridgeObject
{
    Q_OBJECT

public:
    FprintManager(const QDBusConnection &bus, GoodixConnection &goodix, Authorizer &authorizer,
        QObject *parent = nullptr);

protected:
    QVariantMap properties() const override;
    QString introspection() const override;
    void call(const QDBusMessage &message) override;

private:
    GoodixConnection &m_goodix;
    Authorizer &m_authorizer;
};
