#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Talks to the simulated sensor library inside the daemon: its control
// socket for commands, its call record for what the daemon called.
class SimulatorControl
{
public:
    struct Call
    {
        QString name; // function name, or "@report"
        QList<QByteArray> args; // unescaped
        QString result; // text after '=', empty for report lines
        bool hasResult = false;
        QString thread; // the calling thread, as the simulator names it
    };

    explicit SimulatorControl(const QString &dir);

    // Sends one command line; returns the reply line ("ok ..." or
    // "error ...", or "error: <why>" when the socket is not reachable).
    QString command(const QString &line) const;
    bool ok(const QString &line) const;

    QList<Call> calls() const;
    QStringList callNames() const;
    // Names of the calls (not reports) made after the first `skip` records.
    QStringList callNamesAfter(int skip) const;
    int recordCount() const;
    // Waits until the record holds at least `count` lines.
    bool waitForRecords(int count, int timeoutMs = 5000) const;
    // Waits until the library's pending requests read `state`, as the
    // command "pending" answers ("ok enroll=0 identify=1").
    bool waitForPending(const QString &state, int timeoutMs = 10000) const;

    // A template file of the simulated library, as a FileTree entry:
    // "ID/FINGER" enrolled with the finger whose identity is "ID-FINGER".
    static QString templateFile(const QString &id, const QString &finger);

    static QByteArray unescape(const QByteArray &field);
    static QByteArray escape(const QByteArray &bytes);

private:
    QString m_dir;
};

// Fails the current test with the simulator's own reply unless it is "ok".
#define QVERIFY_SIMULATOR(simulator, line)                                                         \
    do {                                                                                           \
        const QString reply_ = (simulator).command(line);                                          \
        QVERIFY2(reply_ == QLatin1String("ok") || reply_.startsWith(QLatin1String("ok ")),         \
            qPrintable(QString(line) + QStringLiteral(": ") + reply_));                            \
    } while (false)
