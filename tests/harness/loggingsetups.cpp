/*
 * Turns one data row into both the environment a daemon is started with and the log text expected
 * from it. A test's data function calls addLoggingSetupRows(); the test body starts the daemon
 * with loggingSetupOptions(), and checkLoggedSteps() plays the scenario and compares the log with
 * what expectedLog() builds. loggingSetupOptions() and expectedLog() read the row through QFETCH,
 * so they work only inside a test whose data function has added these columns.
 */
#include "loggingsetups.h"

#include "replyoutcome.h"
#include "servicefixture.h"

#include <QTest>

namespace {

// Every context field, the type and the category show in each line.
const QString fullPattern
    = QStringLiteral("%{type}|%{category}|%{file}|%{line}|%{function}|"
                     "%{if-debug}D%{endif}%{if-info}I%{endif}%{if-category}C%{endif}|%{message}");

} // namespace

void addLoggingSetupRows()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("pattern");
    // "%1" stands for the message; a null form: the message is not written.
    QTest::addColumn<QString>("infoForm");
    QTest::addColumn<QString>("debugForm");

    const QString plain = QStringLiteral("%1");
    // Default-constructed and so null, not merely empty: expectedLog() tests isNull() to leave a
    // message out.
    const QString off;
    // The default category has no file, line or function, and no category
    // shown by %{if-category}.
    const QString fullInfo = QStringLiteral("info|default|unknown|0|unknown|I|%1");
    const QString fullDebug = QStringLiteral("debug|default|unknown|0|unknown|D|%1");

    QTest::newRow("Qt's defaults") << QString() << QString() << plain << plain;
    QTest::newRow("debug off") << QStringLiteral("default.debug=false") << QString() << plain
                               << off;
    QTest::newRow("info off, debug on")
        << QStringLiteral("default.info=false") << QString() << off << plain;
    QTest::newRow("all off") << QStringLiteral("*.debug=false;*.info=false") << QString() << off
                             << off;
    // Qt applies the last rule that matches, so the second one wins and debug messages show again.
    QTest::newRow("debug off, then on again")
        << QStringLiteral("default.debug=false;default.debug=true") << QString() << plain << plain;
    QTest::newRow("other category off")
        << QStringLiteral("qt.*.debug=false") << QString() << plain << plain;
    QTest::newRow("full pattern") << QString() << fullPattern << fullInfo << fullDebug;
    QTest::newRow("full pattern, debug off")
        << QStringLiteral("default.debug=false") << fullPattern << fullInfo << off;
    QTest::newRow("message only") << QString() << QStringLiteral("%{message}") << plain << plain;
}

ServiceProcess::Options loggingSetupOptions()
{
    QFETCH(QString, rules);
    QFETCH(QString, pattern);
    ServiceProcess::Options options;
    // An empty column adds no variable at all, rather than one with an empty value.
    if (!rules.isEmpty())
        options.environment << QStringLiteral("QT_LOGGING_RULES=") + rules;
    if (!pattern.isEmpty())
        options.environment << QStringLiteral("QT_MESSAGE_PATTERN=") + pattern;
    return options;
}

QStringList expectedLog(const QList<LoggedMessage> &messages)
{
    QFETCH(QString, infoForm);
    QFETCH(QString, debugForm);
    QString log;
    for (const LoggedMessage &message : messages) {
        const QString &form = message.isDebug ? debugForm : infoForm;
        if (!form.isNull())
            log += form.arg(message.text) + QLatin1Char('\n');
    }
    // Each written message ends in a newline, so the split leaves an empty last element, as it
    // does for the daemon's own log. In the plain form the messages "a" and "b" give "a\nb\n" and
    // then "a", "b", "". With every message off the result is one empty string.
    return log.split(QLatin1Char('\n'));
}

void checkLoggedSteps(ServiceFixture &fixture, const QString &signal, QList<LoggedMessage> logged,
    const QList<LoggedStep> &steps)
{
    QStringList signalled;
    QStringList expectedSignals;
    for (const LoggedStep &step : steps) {
        // `logged` is the function's own copy: it starts with the messages from before the steps
        // and grows by each step's, in order.
        logged << step.logged;
        // A release gives no signal, so it adds nothing to the two signal lists; the empty outcome
        // stands for a normal reply.
        if (step.command == QLatin1String("release")) {
            QCOMPARE(replyOutcome(fixture.proxy().Claim(step.id, false)), QString());
            continue;
        }
        // Taken before the command, so that a signal arriving early still counts towards seen + 1.
        const int seen = fixture.recorder().count();
        QVERIFY_SIMULATOR(fixture.simulator(), step.command);
        QVERIFY2(fixture.recorder().waitForCount(seen + 1), qPrintable(step.command));
        const StatusRecorder::Status status = fixture.recorder().statuses().last();
        signalled << QStringLiteral("%1: %2(\"%3\", %4, \"%5\")")
                         .arg(step.command, status.signal, status.id)
                         .arg(status.code)
                         .arg(status.msg);
        // Same format as above, with the command in front, so a mismatch shows which step it
        // belongs to.
        expectedSignals << QStringLiteral("%1: %2(\"%3\", %4, \"%5\")")
                               .arg(step.command, signal, step.id)
                               .arg(step.code)
                               .arg(step.msg);
    }
    // One more call is answered before the totals are read. D-Bus keeps one sender's messages in
    // order, so signals sent earlier come ahead of this reply.
    QVERIFY(fixture.sync());
    QCOMPARE(fixture.recorder().count(), expectedSignals.size());
    QCOMPARE(signalled, expectedSignals);
    QCOMPARE(fixture.service().log().split(QLatin1Char('\n')), expectedLog(logged));
}
