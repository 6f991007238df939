#include "bridgeobject.h"

#include "fprintapi.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>

namespace {

const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

// No string this API takes is longer: user names (LOGIN_NAME_MAX, 256 with
// the terminating NUL), interface and property names.
constexpr int maxArgumentBytes = 256;
// The calls whose one argument is a finger name.
const QStringList fingerCalls {QStringLiteral("VerifyStart"), QStringLiteral("EnrollStart"),
    QStringLiteral("DeleteEnrolledFinger")};
// Calls that only end what their caller started: honoured even when the
// caller wants no answer (a client may release on its way out).
const QStringList endingCalls {
    QStringLiteral("Release"), QStringLiteral("VerifyStop"), QStringLiteral("EnrollStop")};

int longestFingerName()
{
    int longest = FprintApi::anyFinger.size();
    for (const QString &name : FprintApi::fingerNames)
        longest = std::max(longest, int(name.size()));
    return longest;
}

// Whether a string is longer than `bytes` in UTF-8, without converting a
// long one: each UTF-16 unit is at least one byte.
bool longerThan(const QString &text, int bytes)
{
    return text.size() > bytes || text.toUtf8().size() > bytes;
}

} // namespace

BridgeObject::BridgeObject(
    const QDBusConnection &bus, const QString &path, const QString &interface, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_bus(bus)
    , m_path(path)
    , m_interface(interface)
{ }

QString BridgeObject::introspect(const QString &) const
{
    // Introspect is answered in handleMessage() with the whole document.
    return QString();
}

bool BridgeObject::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.type() != QDBusMessage::MethodCallMessage || message.path() != m_path)
        return false;
    const QString interface = message.interface();
    const bool ownInterface = interface.isEmpty() || interface == m_interface;
    // Everything else a caller wants no answer to is dropped unread: a
    // flood of them would queue work and replies nobody takes.
    if (!message.isReplyRequired() && !(ownInterface && endingCalls.contains(message.member())))
        return true;
    // Oversized arguments are refused before anything waits with them.
    static const int fingerBytes = longestFingerName();
    const QVariantList arguments = message.arguments();
    for (const QVariant &argument : arguments) {
        if (argument.userType() != QMetaType::QString)
            continue;
        const QString text = argument.toString();
        if (ownInterface && fingerCalls.contains(message.member())
            && longerThan(text, fingerBytes)) {
            sendError(message, FprintApi::Error::invalidFingername,
                QStringLiteral("Invalid finger name"));
            return true;
        }
        if (longerThan(text, maxArgumentBytes)) {
            sendError(message, invalidArgs,
                QStringLiteral("An argument is longer than %1 bytes").arg(maxArgumentBytes));
            return true;
        }
    }
    if (interface == introspectable) {
        if (message.member() != QLatin1String("Introspect")) {
            sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                QStringLiteral("No such method"));
        } else if (checkSignature(message, QString())) {
            sendReply(message, {introspection()});
        }
        return true;
    }
    if (interface == propertiesInterface) {
        callProperties(message);
        return true;
    }
    if (ownInterface) {
        call(message);
        return true;
    }
    sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("No such interface \"%1\" on object at path %2").arg(interface, m_path));
    return true;
}

void BridgeObject::callProperties(const QDBusMessage &message)
{
    const QString member = message.member();
    const QString interface = message.arguments().value(0).toString();
    if (member == QLatin1String("GetAll")) {
        if (!checkSignature(message, QStringLiteral("s")))
            return;
        if (interface != m_interface && !interface.isEmpty()) {
            sendReply(message, {QVariantMap()});
            return;
        }
        sendReply(message, {properties()});
        return;
    }
    if (member == QLatin1String("Get")) {
        if (!checkSignature(message, QStringLiteral("ss")))
            return;
        const QString name = message.arguments().value(1).toString();
        const QVariantMap all = properties();
        if ((interface != m_interface && !interface.isEmpty()) || !all.contains(name)) {
            sendError(message, invalidArgs, QStringLiteral("No such property \"%1\"").arg(name));
            return;
        }
        sendReply(message, {QVariant::fromValue(QDBusVariant(all.value(name)))});
        return;
    }
    if (member == QLatin1String("Set")) {
        sendError(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
            QStringLiteral("The properties are read-only"));
        return;
    }
    sendError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("No such method \"%1\"").arg(member));
}

void BridgeObject::sendReply(const QDBusMessage &call, const QVariantList &arguments)
{
    m_bus.send(call.createReply(arguments));
}

void BridgeObject::sendError(const QDBusMessage &call, const QString &name, const QString &text)
{
    m_bus.send(call.createErrorReply(name, text));
}

bool BridgeObject::checkSignature(const QDBusMessage &call, const QString &signature)
{
    if (call.signature() == signature)
        return true;
    sendError(call, invalidArgs,
        QStringLiteral("Type of message, \"(%1)\", does not match expected type \"(%2)\"")
            .arg(call.signature(), signature));
    return false;
}

void BridgeObject::emitSignal(
    const QString &destination, const QString &name, const QVariantList &arguments)
{
    if (destination.isEmpty())
        return;
    QDBusMessage signal
        = QDBusMessage::createTargetedSignal(destination, m_path, m_interface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

void BridgeObject::announceChanged(const QString &destination, const QVariantMap &changed)
{
    if (destination.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(
        destination, m_path, propertiesInterface, QStringLiteral("PropertiesChanged"));
    signal << m_interface << changed << QStringList();
    m_bus.send(signal);
}
