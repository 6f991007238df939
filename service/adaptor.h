// The service object exported at /finger. Its slots are the D-Bus methods
// (reached through the generated GoodixAdaptor), its read-only properties the
// D-Bus properties.
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class AdaptorPrivate;

class Adaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_PROPERTY(int Capability READ capability NOTIFY capabilityChanged)
    Q_PROPERTY(QString Name READ name NOTIFY nameChanged)
    Q_PROPERTY(int State READ state NOTIFY stateChanged)
    Q_PROPERTY(int Type READ type NOTIFY typeChanged)
    // The id holding the claim; the empty text while State says free (the
    // empty id is an ordinary id, so only State tells the two apart).
    Q_PROPERTY(QString ClaimedId READ claimedId NOTIFY stateChanged)
    // Whether the library has been seen to name the account of a match
    // (the AccountNaming values).
    Q_PROPERTY(int AccountNaming READ accountNaming NOTIFY accountNamingChanged)

public:
    explicit Adaptor(QObject *parent = nullptr);
    ~Adaptor() override;

    int capability() const;
    QString name() const;
    int state() const;
    int type() const;
    QString claimedId() const;
    int accountNaming() const;

public Q_SLOTS:
    void Claim(const QString &id, bool claimed);
    void DeleteAllFingers(const QString &id);
    void DeleteFinger(const QString &id, const QString &finger);
    void Enroll(const QString &id, const QString &finger);
    QStringList ListFingers(const QString &id);
    void RenameFinger(const QString &id, const QString &finger, const QString &newName);
    void StopEnroll();
    void StopVerify();
    void Verify(const QString &finger);

Q_SIGNALS:
    void EnrollStatus(const QString &id, int code, const QString &msg);
    void VerifyStatus(const QString &id, int code, const QString &msg);
    void capabilityChanged();
    void nameChanged();
    void stateChanged();
    void typeChanged();
    void accountNamingChanged();

private:
    const QScopedPointer<AdaptorPrivate> d_ptr;
    Q_DECLARE_PRIVATE(Adaptor)
};
