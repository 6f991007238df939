#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QDBusMessage;

// One object of the bridge on the bus, answering every message itself:
// its interface's methods (delayed replies where an answer waits for
// another service), introspection in the peer's own words, and the
// properties, whose names carry hyphens that Qt properties cannot.
class BridgeObject : public QDBusVirtualObject
{
    Q_OBJECT

public:
    BridgeObject(const QDBusConnection &bus, const QString &path, const QString &interface,
        QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

protected:
    virtual QVariantMap properties() const = 0;
    // The whole introspection document of the object.
    virtual QString introspection() const = 0;
    // A call of the object's own interface (or of no interface).
    virtual void call(const QDBusMessage &message) = 0;

    void sendReply(const QDBusMessage &call, const QVariantList &arguments = QVariantList());
    void sendError(const QDBusMessage &call, const QString &name, const QString &text);
    // False, with an error reply, unless the call has this signature.
    bool checkSignature(const QDBusMessage &call, const QString &signature);
    // A signal, or a change of properties, sent to the connection
    // `destination` alone (nobody when empty): what a client's claim
    // brings is that client's business only.
    void emitSignal(const QString &destination, const QString &name, const QVariantList &arguments);
    void announceChanged(const QString &destination, const QVariantMap &changed);

    QDBusConnection m_bus;

private:
    void callProperties(const QDBusMessage &message);

    QString m_path;
    QString m_interface;
};
