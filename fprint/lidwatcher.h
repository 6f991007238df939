#pragma once

#include "sdbusresource.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

// The laptop's lid for the bridge's verifications (LidState, under the
// administrator's setting in SignInSettings): whether the finger may be asked
// for now and, while one is awaited, a signal as soon as the lid closes.
class LidWatcher : public QObject
{
    Q_OBJECT

public:
    explicit LidWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    // Reads the settings again (they may change between sign-ins) and the
    // lid: true when the finger is not to be asked for.
    bool fingerWithheld();
    // While on, lidClosed() comes once the lid is closed.
    void watch(bool on);

Q_SIGNALS:
    void lidClosed();

private Q_SLOTS:
    void onLogindChanged(
        const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    bool readLid();
    void check();

    QDBusConnection m_bus;
    const QString m_settingsPath;
    // LidState's own connection (sd-bus), opened at first use.
    SdBus m_lidBus;
    QTimer m_poll;
    bool m_watching = false;
    bool m_closedMeansPassword = true;
};
