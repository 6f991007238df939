/*
 * Answers the two calls by which clients find the reader, GetDevices and GetDefaultDevice. Both
 * are checked, counted against the caller's budget and answered later, once the attempt to reach
 * the reader's service has ended.
 */
#include "fprintmanager.h"

#include "callbudget.h"
#include "fprintapi.h"
#include "goodixconnection.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

FprintManager::FprintManager(
    const QDBusConnection &bus, GoodixConnection &goodix, CallBudget &budget, QObject *parent)
    : BridgeObject(bus, FprintApi::managerPath, FprintApi::managerInterface, parent)
    , m_goodix(goodix)
    , m_budget(budget)
{ }

QVariantMap FprintManager::properties() const
{
    return QVariantMap();
}

QString FprintManager::introspection() const
{
    return FprintApi::managerIntrospection();
}

void FprintManager::call(const QDBusMessage &message)
{
    const QString member = message.member();
    const bool all = member == QLatin1String("GetDevices");
    if (!all && member != QLatin1String("GetDefaultDevice")) {
        sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("No such method \"%1\"").arg(member));
        return;
    }
    if (!checkSignature(message, QString()))
        return;
    const QString caller = message.service();
    // A refused call took no place, so nothing is released on this path.
    if (!m_budget.admit(caller)) {
        sendError(message, QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
            QStringLiteral("Too many calls are waiting"));
        return;
    }
    m_goodix.reachLater([this, message, caller, all](bool reached) {
        // Released whether or not the service was reached, or the caller's places would run out.
        m_budget.release(caller);
        const QDBusObjectPath device(FprintApi::devicePath);
        if (all) {
            QList<QDBusObjectPath> devices;
            // An unreachable service gives GetDevices an empty list, while GetDefaultDevice, which
            // has to name one device, gets an error.
            if (reached)
                devices.append(device);
            sendReply(message, {QVariant::fromValue(devices)});
        } else if (reached) {
            sendReply(message, {QVariant::fromValue(device)});
        } else {
            sendError(
                message, FprintApi::Error::noSuchDevice, QStringLiteral("No devices available"));
        }
    });
}
