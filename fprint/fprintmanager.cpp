/*
 * Answers the two D-Bus calls that tell clients where the reader is, with one fixed path and no
 * search for devices. A call has its name and arguments checked, is admitted against the caller's
 * share, then waits for the reader's service to be reached. The reply goes out from the last of
 * these callbacks, which decides by that outcome alone.
 */
#include "fprintmanager.h"

#include "authorizer.h"
#include "fprintapi.h"
#include "goodixconnection.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

FprintManager::FprintManager(
    const QDBusConnection &bus, GoodixConnection &goodix, Authorizer &authorizer, QObject *parent)
    : BridgeObject(bus, FprintApi::managerPath, FprintApi::managerInterface, parent)
    , m_goodix(goodix)
    , m_authorizer(authorizer)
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
        // Refused before admission, so a wrong name takes no ticket.
        sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("No such method \"%1\"").arg(member));
        return;
    }
    if (!checkSignature(message, QString()))
        return;
    m_authorizer.admit(
        message.service(), [this, message, all](const Authorizer::Admission &admission) {
            if (!admission.ticket) {
                sendError(message, admission.errorName, admission.errorText);
                return;
            }
            m_goodix.reachLater([this, message, all, ticket = admission.ticket](bool reached) {
                // Held during the whole wait for the service and given back on both outcomes,
                // before any reply.
                m_authorizer.release(ticket);
                const QDBusObjectPath device(FprintApi::devicePath);
                if (all) {
                    // An unreached service gives an empty list here, but an error for
                    // GetDefaultDevice, which has no path to return.
                    QList<QDBusObjectPath> devices;
                    if (reached)
                        devices.append(device);
                    sendReply(message, {QVariant::fromValue(devices)});
                } else if (reached) {
                    sendReply(message, {QVariant::fromValue(device)});
                } else {
                    sendError(message, FprintApi::Error::noSuchDevice,
                        QStringLiteral("No devices available"));
                }
            });
        });
}
