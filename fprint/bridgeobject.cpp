/*
 * Answers the bus messages of one object by hand. handleMessage() sorts each method call by
 * interface: introspection and properties are answered here from what the subclass supplies, and
 * the object's own methods go to the subclass's call(). Replies go out through m_bus rather than
 * as a return value, so a subclass may keep a message and answer it later. Signals go to one named
 * connection.
 */
#include "bridgeobject.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace {

const QString introspectable = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");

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
    // False tells QtDBus the message was not handled. The branches below return true even after an
    // error reply, as the call has then had its answer.
    if (message.type() != QDBusMessage::MethodCallMessage || message.path() != m_path)
        return false;
    const QString interface = message.interface();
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
    // D-Bus lets a method call leave out its interface; such a call is taken as meant for the
    // object's own.
    if (interface.isEmpty() || interface == m_interface) {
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
    // Read before the signature is checked, which is harmless: a missing argument gives an empty
    // string.
    const QString interface = message.arguments().value(0).toString();
    if (member == QLatin1String("GetAll")) {
        if (!checkSignature(message, QStringLiteral("s")))
            return;
        // An unknown interface gets an empty map here, while Get answers it with an error. An
        // empty name stands for the object's own interface in both.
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
        // Get must return a variant (signature v); without the QDBusVariant wrapper the value
        // would go out under its bare type.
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
    // Signatures are compared as text: a Get sent with "s" instead of "ss" is refused. The error
    // reply is already sent when this returns false, so the calling method must simply return.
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
    // A signal without a destination would be broadcast, so an empty one has to stop here.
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
    // The last list names properties that changed without their new value; it is empty because
    // `changed` carries the values.
    signal << m_interface << changed << QStringList();
    m_bus.send(signal);
}
