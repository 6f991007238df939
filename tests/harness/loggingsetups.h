#pragma once

#include "serviceprocess.h"

class ServiceFixture;

#include <QList>
#include <QString>
#include <QStringList>

// The logging set-ups a daemon's whole log is checked under, as the rows of
// a data table: the rules and message pattern the daemon is started with,
// and the literal form an info and a debug message take in its log then.
struct LoggedMessage
{
    static LoggedMessage info(const QString &text) { return LoggedMessage {false, text}; }
    static LoggedMessage debug(const QString &text) { return LoggedMessage {true, text}; }

    bool isDebug = false;
    QString text;
};

void addLoggingSetupRows();
// The options that start the daemon under the current row's set-up.
ServiceProcess::Options loggingSetupOptions();
// The daemon's log under the current row's set-up when it logged these
// messages: one line each, as split on '\n' (a message may hold newlines).
QStringList expectedLog(const QList<LoggedMessage> &messages);

// One step of a logged scenario: a simulator command and the one status
// signal it gives (id, code, msg), or "release": the claim of id is given
// back; and the messages the daemon logs for the step.
struct LoggedStep
{
    QString command;
    QString id;
    int code = -1;
    QString msg;
    QList<LoggedMessage> logged;
};

// Runs the steps on the fixture's daemon one after another, each command's
// signal awaited before the next, and checks every signal (all of the kind
// `signal`) and then the whole log: the messages logged before the steps,
// then each step's. Fails the running test on the first difference.
void checkLoggedSteps(ServiceFixture &fixture, const QString &signal, QList<LoggedMessage> logged,
    const QList<LoggedStep> &steps);
