// The command-line client goodix-fp, run as a separate process against the
// real daemon on a private bus, with the simulated sensor driven from here.
#include "expectedtexts.h"
#include "filetree.h"
#include "replyoutcome.h"
#include "servicefixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The last line of status until a match has been seen, kept apart because the claimed status ends
// with it too.
const QString notSeenYet
    = QStringLiteral("Library names accounts: not seen yet (no match since the service started)\n");
const QString statusFree
    = QStringLiteral("Name: Goodix\nState: free\nType: 2\nCapability: 0\n") + notSeenYet;

// An exitCode of -1 means there was no ordinary exit: the client was killed, crashed or could not
// be waited for. It cannot be mistaken for a status goodix-fp returns.
struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Drops the one empty piece that a final line end leaves: "a\nb\n" gives two lines and "" gives
// none, while the blank line in "a\n\n" is kept.
QStringList linesOf(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Text that is no JSON object gives a warning with the text in it and an empty object, so the
// caller's comparison fails and the log says why.
QJsonObject parseObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", qPrintable(text));
    return document.object();
}

// A failure message: the step, then the value that came beside the one
// expected, each quoted so that blanks and line ends show.
QByteArray mismatch(const QByteArray &step, const char *what, const QString &actual,
    const QString &expected, const QString &context = QString())
{
    // JSON does the quoting: the text is put in an array and the two brackets are cut off, so a
    // line end shows as \n between quotes.
    const auto quoted = [](const QString &text) {
        return QString::fromLatin1(QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    };
    // One arg() call with all the values fills the markers in a single pass, so a %1 inside a
    // value is left as it is.
    QString message
        = QStringLiteral("%1: %2 %3, expected %4")
              .arg(QString::fromUtf8(step), QLatin1String(what), quoted(actual), quoted(expected));
    if (!context.isEmpty())
        message += QStringLiteral(" (standard error: %1)").arg(quoted(context));
    return message.toUtf8();
}

// What differs between a run of goodix-fp and the one expected, as a failure
// message; empty when nothing does.
QByteArray differences(const QStringList &arguments, const Result &result, int exitCode,
    const QString &out, const QString &err)
{
    const QByteArray what = arguments.join(QLatin1Char(' ')).toUtf8();
    // The exit code is compared first and reported with standard error, as a wrong code usually
    // has its explanation there. Only the first difference found is reported.
    if (result.exitCode != exitCode) {
        return mismatch(what, "exit code", QString::number(result.exitCode),
            QString::number(exitCode), result.err);
    }
    if (result.out != out)
        return mismatch(what, "standard output", result.out, out);
    if (result.err != err)
        return mismatch(what, "standard error", result.err, err);
    return QByteArray();
}

// What goodix-fp writes to standard error when the service refuses a call.
const QString outsideClaim
    = QStringLiteral("the reader is claimed by a client that does not use the claim lock");

// The whole of standard error for a refused command: the program's name, the text and one line
// end.
QString refusal(const QString &text)
{
    return QStringLiteral("goodix-fp: ") + text + QLatin1Char('\n');
}

// The name that goodix-fp is expected to use when it gets no --id. It is empty if the user
// database has no entry for this user.
QString userName()
{
    const struct passwd *entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// goodix-fp's environment: the private bus as the system bus. Under
// AddressSanitizer its leak reports get whole stacks, which the leak
// suppressions of Qt's own D-Bus losses need to match.
QProcessEnvironment clientEnvironment(const QString &busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Options the caller has set are kept and the new one is appended after a colon. Without
    // ASAN_OPTIONS the variable is not created.
    if (!asan.isEmpty())
        env.insert(
            QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":fast_unwind_on_malloc=0"));
    return env;
}

// goodix-fp running while the test drives the sensor: its standard output is
// read line by line as the lines come.
class RunningClient
{
public:
    // `command` as ServiceProcess::clientCommand() gives it.
    RunningClient(const QString &busAddress, const QStringList &command)
    {
        // The environment has to be set before start(), as a running process does not see later
        // changes.
        m_process.setProcessEnvironment(clientEnvironment(busAddress));
        m_process.start(command.first(), command.mid(1));
    }

    // A failing check returns from a test early, and this makes sure that its client does not run
    // on into the next one.
    ~RunningClient()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until standard output holds `count` lines; false if the client
    // ended or stalled before.
    bool waitForLines(int count)
    {
        while (lines().size() < count) {
            // The 30 s apply to each wait for more output, not to all of them together, so a slow
            // client that keeps printing is not cut off.
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(30000)) {
                // The client may have written its last lines just before it ended, so what is left
                // is read and counted before the answer is given.
                m_out += QString::fromUtf8(m_process.readAllStandardOutput());
                return lines().size() >= count;
            }
            m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        }
        return true;
    }

    QStringList lines() const { return linesOf(m_out); }
    // value() gives an empty string for an index outside the list, so this is fine to call before
    // any line has come.
    QString lastLine() const { return lines().value(lines().size() - 1); }

    // Call it only while the client runs: QProcess reports the process id 0 otherwise, and kill()
    // with 0 addresses the test's own process group.
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Valid only while the client runs, so a test that needs the id after a kill has to fetch it
    // first.
    qint64 processId() const { return m_process.processId(); }

    Result finish()
    {
        Result result;
        // If the wait fails, the result keeps its exitCode of -1 and empty texts, which no test
        // accepts as a good run.
        if (!m_process.waitForFinished(60000))
            return result;
        // Added to what waitForLines() has read already, so the result holds the output from the
        // first line on.
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        result.exitCode
            = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        result.out = m_out;
        result.err = QString::fromUtf8(m_process.readAllStandardError());
        return result;
    }

private:
    QProcess m_process;
    // Standard output read so far. lines() splits it afresh on each call, so a line that came in
    // two pieces is put together.
    QString m_out;
};

} // namespace

// The tests share one private bus, started once. Each test that needs the daemon starts it with
// QVERIFY_SERVICE_STARTS after preparing its files, and cleanup() stops it again, so claims and
// queued reports do not pass from one test to the next.
class TestClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void usageErrors_data();
    void usageErrors();
    void everyCommandHasHelp();
    void serviceNotRunning_data();
    void serviceNotRunning();
    void serviceNotStarted_data();
    void serviceNotStarted();
    void statusInWordsAndJson();
    void statusNamesTheHolder_data();
    void statusNamesTheHolder();
    void statusOfAHungService();
    void claimAndReleaseWithRefusals();
    void fingerCommands();
    void enrollFollowsTouchesThenVerifyMatches();
    void enrollOutcomeAndClaim_data();
    void enrollOutcomeAndClaim();
    void enrollReportsEveryStatus_data();
    void enrollReportsEveryStatus();
    void enrollDrawsBarOnTerminal();
    void serviceGoneWhileEnrolling();
    void stoppingEndsTheRequest_data();
    void stoppingEndsTheRequest();
    void underSudo_data();
    void underSudo();
    void secondIdEnrollmentNote_data();
    void secondIdEnrollmentNote();
    void verifyTwoIds_data();
    void verifyTwoIds();
    void verifyOutcomes_data();
    void verifyOutcomes();
    void monitorPrintsEverySignal();

private:
    // Runs goodix-fp to its end. A test that has to act while the client waits uses RunningClient
    // instead.
    Result run(const QStringList &arguments, const QString &busAddress = QString());
    // goodix-fp with these arguments, in the daemon's view of the machine.
    QStringList fp(const QStringList &arguments);
    // The service's State, asked directly and not through goodix-fp: 1 while the device is free, 2
    // while it is claimed.
    int state();

    ServiceFixture m_fixture;
};

void TestClient::initTestCase()
{
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

// Runs after each test function and each data row, failed ones included. The bus is still there
// for the next test, since startBus() is called only once.
void TestClient::cleanup()
{
    m_fixture.stop();
}

Result TestClient::run(const QStringList &arguments, const QString &busAddress)
{
    // An empty address stands for the fixture's own bus. The tests without a bus, or with one that
    // starts the service itself, pass theirs.
    RunningClient client(
        busAddress.isEmpty() ? m_fixture.bus().address() : busAddress, fp(arguments));
    return client.finish();
}

QStringList TestClient::fp(const QStringList &arguments)
{
    return m_fixture.service().clientCommand(
        QStringList {QStringLiteral(GOODIX_FP_PATH)} + arguments);
}

int TestClient::state()
{
    ServiceFixture::Proxy &proxy = m_fixture.proxy();
    return proxy.state();
}

// Each row gives a command line and the first line of standard error expected for it.
void TestClient::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << QStringList() << "goodix-fp: no command given";
    QTest::newRow("unknown command")
        << QStringList {"frobnicate"} << "goodix-fp: unknown command 'frobnicate'";
    QTest::newRow("unknown option")
        << QStringList {"--bogus", "status"} << "goodix-fp: unknown option '--bogus'";
    QTest::newRow("missing arguments")
        << QStringList {"rename", "thumb"} << "goodix-fp: rename: missing NEWNAME";
    QTest::newRow("too many arguments")
        << QStringList {"list", "alice"} << "goodix-fp: list: too many arguments";
    // The id is given only with --id, so of two plain arguments the second is already one too many
    // for delete.
    QTest::newRow("id as an argument")
        << QStringList {"delete", "alice", "thumb"} << "goodix-fp: delete: too many arguments";
    QTest::newRow("option of another command") << QStringList {
        "list", "--timeout", "5"} << "goodix-fp: 'list' does not take the option '--timeout'";
    QTest::newRow("option without value")
        << QStringList {"enroll", "thumb", "--id"} << "goodix-fp: option '--id' needs a value";
    // The message names the accepted range as well as the text that was given.
    QTest::newRow("time-out not a number") << QStringList {"enroll", "--timeout=soon", "thumb"}
                                           << "goodix-fp: the time-out must be a number of "
                                              "seconds from 0 to 2000000, not 'soon'";
    QTest::newRow("count zero") << QStringList {"monitor", "--count", "0"}
                                << "goodix-fp: the count must be a positive number, not '0'";
    QTest::newRow("empty finger") << QStringList {"enroll", ""}
                                  << "goodix-fp: 'enroll' needs non-empty arguments";
    QTest::newRow("empty id") << QStringList {"verify", "--id", ""}
                              << "goodix-fp: the id must not be empty";
    // The "--id=" form has to be refused like an empty argument after "--id", not taken as if the
    // option were missing.
    QTest::newRow("empty id of release")
        << QStringList {"release", "--id="} << "goodix-fp: the id must not be empty";
    QTest::newRow("empty new name") << QStringList {"rename", "--id", "alice", "thumb", ""}
                                    << "goodix-fp: 'rename' needs non-empty arguments";
    QTest::newRow("help for no command")
        << QStringList {"help", "frobnicate"} << "goodix-fp: unknown command 'frobnicate'";
}

void TestClient::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    // No service is needed to refuse a command line.
    const Result result = run(arguments);
    // Status 2 is kept for command lines that cannot be understood. A refusal by the service gives
    // 1.
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QString());
    const QStringList lines = linesOf(result.err);
    // The error itself and one line that points to the help, both on standard error, so a script
    // reading standard output gets nothing.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), error);
    QVERIFY(lines.last().startsWith(QLatin1String("Try 'goodix-fp ")));
}

void TestClient::everyCommandHasHelp()
{
    // Neither the bus's service nor a claim is needed for help, so this test does not start the
    // daemon.
    const Result overall = run({QStringLiteral("--help")});
    QCOMPARE(overall.exitCode, 0);
    QVERIFY(overall.out.startsWith(QLatin1String("Usage: goodix-fp [--json] COMMAND")));
    // The exit statuses are documented where users look.
    for (const char *status :
        {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  130 "})
        QVERIFY2(overall.out.contains(QLatin1String(status)), status);
    // Every line fits a terminal.
    for (const QString &line : linesOf(overall.out))
        QVERIFY2(line.size() <= 80, qPrintable(line));
    QCOMPARE(run({QStringLiteral("help")}).out, overall.out);

    // Written out by hand, so a new command is checked here only once it is added to the list.
    const QStringList commands {"status", "enroll", "verify", "list", "rename", "delete",
        "delete-all", "claim", "release", "monitor", "reset-lockout", "help"};
    for (const QString &command : commands) {
        QVERIFY2(overall.out.contains(QStringLiteral("\n  ") + command), qPrintable(command));
        const Result help = run({QStringLiteral("help"), command});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith(QStringLiteral("Usage: goodix-fp ") + command),
            qPrintable(help.out));
        for (const QString &line : linesOf(help.out))
            QVERIFY2(line.size() <= 80, qPrintable(line));
        // The help for a command must be the same text however it is asked for: with the word
        // help, or with --help after or before the command.
        QCOMPARE(run({command, QStringLiteral("--help")}).out, help.out);
        QCOMPARE(run({QStringLiteral("--help"), command}).out, help.out);
    }
}

void TestClient::serviceNotRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withBus");

    // One command of each kind, since they reach the service in different ways: plain calls,
    // requests that take the claim first, and listening for signals.
    const QList<QStringList> commands {{"status"}, {"list"}, {"claim", "--id", "alice"},
        {"enroll", "thumb"}, {"verify"}, {"monitor"}};
    // addRow() formats the row's name, as in "list, no daemon".
    for (const QStringList &command : commands)
        QTest::addRow("%s, no daemon", qPrintable(command.first())) << command << true;
    QTest::newRow("status, no bus") << QStringList {"status"} << false;
    QTest::newRow("enroll, no bus") << QStringList {"enroll", "thumb"} << false;
}

void TestClient::serviceNotRunning()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withBus);

    QTemporaryDir dir;
    // The temporary folder is empty, so there is no socket at this address and connecting fails at
    // once.
    const QString address = withBus ? m_fixture.bus().address()
                                    : QStringLiteral("unix:path=") + dir.filePath("no-bus");
    // Makes sure that no daemon from an earlier test answers, which would make the test fail for a
    // misleading reason.
    QVERIFY(!m_fixture.bus().nameHasOwner(ServiceProcess::serviceName));
    const Result result = run(arguments, address);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QString());
    // Both cases share exit code 3 and the first words. Only the text in brackets tells a missing
    // bus from a missing daemon.
    QCOMPARE(result.err,
        withBus ? QStringLiteral("goodix-fp: the fingerprint service is not running\n")
                : QStringLiteral("goodix-fp: the fingerprint service is not running (cannot "
                                 "connect to the system bus)\n"));
}

void TestClient::serviceNotStarted_data()
{
    QTest::addColumn<QString>("script"); // empty: the activation file names a missing program
    // The start of the explanation only. What follows in two of the rows depends on paths, so the
    // test looks for this text and does not compare whole messages.
    QTest::addColumn<QString>("cause");

    // 127 is the status the dynamic loader exits with when a library is missing, so a script can
    // stand in for such a daemon.
    QTest::newRow("a library missing")
        << "exit 127"
        << "  likely cause: the daemon cannot load a library it needs, most often the sensor\n"
           "  library libfpgoodix.so (to see which: ldd ";
    // With an empty script no program is written, and the activation file then names something
    // that does not exist.
    QTest::newRow("daemon missing")
        << QString()
        << "  likely cause: the service is not completely installed: its bus activation file\n"
           "  or the daemon ";
    // In a shell $$ is the shell's own process id, so the script ends itself with the signal of a
    // crash.
    QTest::newRow("crash") << "kill -SEGV $$"
                           << "  likely cause: the daemon crashed while starting\n";
    QTest::newRow("failure") << "exit 1"
                             << "  likely cause: the daemon failed while starting\n";
}

void TestClient::serviceNotStarted()
{
    QFETCH(QString, script);
    QFETCH(QString, cause);

    // A bus that starts the service on the first call, with a program that
    // fails the way a broken installation does.
    QTemporaryDir services;
    QVERIFY(services.isValid());
    // The program and the activation file share a folder that is removed with the test.
    const QString program = services.filePath(QStringLiteral("goodix-fpd"));
    if (!script.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script.toUtf8() + '\n');
        file.close();
        // Without the execute permission the bus could not run the program, and each row would end
        // like the one with the daemon missing.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The bus looks for activation files by service name, and the Name line in the file has to
    // give the same name.
    QFile activation(services.filePath(ServiceProcess::serviceName + QStringLiteral(".service")));
    QVERIFY(activation.open(QIODevice::WriteOnly));
    activation.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                         .arg(ServiceProcess::serviceName, program)
                         .toUtf8());
    activation.close();
    // The fixture's bus has no activation file for the service, so this test starts a bus of its
    // own on the prepared folder.
    TestBus bus;
    QVERIFY2(bus.start(services.path()), qPrintable(bus.errorString()));

    for (const QStringList &arguments : {QStringList {"status"}, QStringList {"list"}}) {
        const Result result = run(arguments, bus.address());
        // Carries the client's standard error into each failure message, as the row's name alone
        // does not say what was printed.
        const QByteArray what = arguments.join(' ').toUtf8() + ": " + result.err.toUtf8();
        QVERIFY2(result.exitCode == 3,
            mismatch(what, "exit code", QString::number(result.exitCode), QStringLiteral("3")));
        QVERIFY2(result.out.isEmpty(), mismatch(what, "standard output", result.out, QString()));
        QVERIFY2(result.err.startsWith(
                     QLatin1String("goodix-fp: the fingerprint service could not be started (")),
            what);
        // The line end in front demands that the cause starts a line of its own below the first
        // message.
        QVERIFY2(result.err.contains(QLatin1Char('\n') + cause), what);
        QVERIFY2(result.err.contains(QLatin1String("\n  its log: ")), what);
    }
}

void TestClient::statusInWordsAndJson()
{
    QVERIFY_SERVICE_STARTS(m_fixture);

    const Result free = run({QStringLiteral("status")});
    QCOMPARE(free.exitCode, 0);
    QCOMPARE(free.out, statusFree);
    QCOMPARE(free.err, QString());

    // The claim command calls the service without taking the claim lock, which is why status
    // describes this claim as made outside it.
    QCOMPARE(run({"claim", "--id", "alice"}).exitCode, 0);
    const Result claimed = run({QStringLiteral("status")});
    QCOMPARE(claimed.out,
        QStringLiteral("Name: Goodix\nState: claimed\nType: 2\nCapability: 0\n"
                       "Claimed by: \"alice\" (not through the claim lock: its maker gives it "
                       "back, or goodix-fp release --id ID)\n")
            + notSeenYet);

    // --json before or after the command.
    const QJsonObject expected {{"name", "Goodix"}, {"state", "claimed"}, {"type", 2},
        {"capability", 0}, {"accountNaming", "unknown"},
        {"claim", QJsonObject {{"id", "alice"}, {"maker", "outside the claim lock"}}}};
    for (const QStringList &arguments :
        {QStringList {"--json", "status"}, QStringList {"status", "--json"}}) {
        const Result json = run(arguments);
        QCOMPARE(json.exitCode, 0);
        // The documents are compared as objects, so the order of the keys and the blanks do not
        // matter.
        QCOMPARE(parseObject(json.out), expected);
    }
}

void TestClient::statusNamesTheHolder_data()
{
    // How the claim is held: by a running `goodix-fp verify`, by one killed
    // while it waited, or by a root program calling the service itself.
    QTest::addColumn<QString>("holder");
    // Used only in the rows where goodix-fp made the claim. The plain caller has no process on
    // record.
    QTest::addColumn<QString>("claimedBy"); // %1: the holder's process
    QTest::addColumn<QString>("maker"); // in the JSON document

    QTest::newRow("a running verification") << "running"
                                            << "\"alice\" (goodix-fp, process %1)"
                                            << "running";
    QTest::newRow("a killed verification")
        << "killed"
        << "\"alice\" (its maker, goodix-fp, process %1, is gone: the next sign-in gives it "
           "back)"
        << "gone";
    QTest::newRow("a plain root caller")
        << "bus"
        << "\"alice\" (not through the claim lock: its maker gives it back, or "
           "goodix-fp release --id ID)"
        << "outside the claim lock";
}

void TestClient::statusNamesTheHolder()
{
    QFETCH(QString, holder);
    QFETCH(QString, claimedBy);
    QFETCH(QString, maker);

    QVERIFY(FileTree::make(m_fixture.service().root(),
        {QStringLiteral("alice/thumb=goodix-sim-template 1\nfinger=alice-thumb\nid=alice\n")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    qint64 pid = 0;
    RunningClient verify(m_fixture.bus().address(), fp({"verify", "--id", "alice"}));
    if (holder == QLatin1String("bus")) {
        QCOMPARE(replyOutcome(m_fixture.proxy().Claim(QStringLiteral("alice"), true)), QString());
    } else {
        QVERIFY(verify.waitForLines(1));
        // Waits until the identification has reached the sensor, so that the kill hits a client
        // which is truly waiting for a touch.
        QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
        // Fetched before the kill, because QProcess no longer knows the id of a process that has
        // ended.
        pid = verify.processId();
        if (holder == QLatin1String("killed")) {
            verify.signal(SIGKILL);
            // Waits for the killed client to be gone. Until then status could still find it alive
            // and call the claim a running one.
            verify.finish();
        }
    }
    // The claim is still there in each row. The service does not drop it when the client that made
    // it dies.
    QCOMPARE(state(), 2);

    const Result words = run({QStringLiteral("status")});
    QCOMPARE(words.exitCode, 0);
    QCOMPARE(words.err, QString());
    // filter() keeps the lines with this text, so the comparison also fails if the holder is named
    // twice or not at all.
    QCOMPARE(linesOf(words.out).filter(QStringLiteral("Claimed by: ")),
        QStringList {QStringLiteral("Claimed by: ")
            + (claimedBy.contains(QLatin1String("%1")) ? claimedBy.arg(pid) : claimedBy)});
    const Result json = run({QStringLiteral("status"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QJsonObject claim {{"id", "alice"}, {"maker", maker}};
    // A program and a process are known only through the claim lock's record, so for the plain
    // caller both keys must be absent.
    if (holder != QLatin1String("bus")) {
        claim.insert(QStringLiteral("program"), QStringLiteral("goodix-fp"));
        claim.insert(QStringLiteral("pid"), int(pid));
    }
    QCOMPARE(parseObject(json.out).value(QStringLiteral("claim")).toObject(), claim);

    if (holder == QLatin1String("killed")) {
        // As status says: the next one gives the claim back.
        RunningClient again(m_fixture.bus().address(), fp({"verify", "--id", "alice"}));
        QVERIFY(again.waitForLines(1));
        // The match names alice, the id being verified, so the second client ends with a match
        // after clearing up the first one's claim.
        QVERIFY(m_fixture.simulator().ok(QStringLiteral("report identify 2 0 text=alice")));
        const Result next = again.finish();
        QCOMPARE(next.exitCode, 0);
        QVERIFY2(next.err.contains(QLatin1String("gave back")), qPrintable(next.err));
    }
}

// A stopped service holds no client for the bus's 25 s: status says that it
// does not answer, and who holds the claim lock, within its own few seconds.
void TestClient::statusOfAHungService()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    // This client takes the claim lock before the service is stopped, so there is a holder for
    // status to name.
    RunningClient verify(m_fixture.bus().address(), fp({"verify", "--id", "alice"}));
    QVERIFY(verify.waitForLines(1));
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    const pid_t service = pid_t(m_fixture.service().pid());
    // A stopped process keeps its connection to the bus, so the service still counts as present
    // and calls to it simply get no reply.
    QVERIFY(::kill(service, SIGSTOP) == 0);
    QElapsedTimer timer;
    timer.start();
    const Result result = run({QStringLiteral("status")});
    const qint64 elapsed = timer.elapsed();
    // Resumed before any result is checked: a failing check returns at once and would leave
    // cleanup() with a daemon that cannot react.
    QVERIFY(::kill(service, SIGCONT) == 0);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QString());
    // The holder comes from the lock's record, which can be read without the service.
    QCOMPARE(result.err,
        QStringLiteral("goodix-fp: the fingerprint service does not answer; the claim lock is "
                       "held by goodix-fp, process %1, for \"alice\"\n")
            .arg(verify.processId()));
    // Far below the bus's 25 s, with room for a loaded machine.
    QVERIFY2(elapsed < 15000, qPrintable(QString::number(elapsed)));
}

void TestClient::claimAndReleaseWithRefusals()
{
    QVERIFY_SERVICE_STARTS(m_fixture);

    // The steps run in order against one daemon, and each starts from the state the one before
    // left. The claim for alice in the first step is what bob is refused for in the third.
    const struct
    {
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
        // State after the step, 2 for claimed and 1 for free. It shows that a refused command
        // changed nothing.
        int stateAfter;
    } steps[] = {
        {{"claim", "--id", "alice"}, 0, "claimed for alice\n", "", 2},
        // Claiming again for the holder is no refusal.
        {{"claim", "--id=alice"}, 0, "claimed for alice\n", "", 2},
        {{"claim", "--id", "bob"}, 1, "", refusal(expected::claimHeldElsewhere), 2},
        {{"release", "--id", "bob"}, 1, "", refusal(expected::claimHeldElsewhere), 2},
        // Without --id: the user running the command, who does not hold it.
        {{"release"}, 1, "", refusal(expected::claimHeldElsewhere), 2},
        // A claim made outside the claim lock is respected, whoever asks.
        {{"enroll", "--id", "bob", "thumb"}, 1, "", refusal(outsideClaim), 2},
        {{"verify", "--id", "alice"}, 1, "", refusal(outsideClaim), 2},
        {{"--id", "alice", "release"}, 0, "released by alice\n", "", 1},
        {{"release", "--id", "alice"}, 1, "", refusal(expected::claimHeldElsewhere), 1},
        {{"claim"}, 0, QStringLiteral("claimed for %1\n").arg(userName()), "", 2},
        {{"release"}, 0, QStringLiteral("released by %1\n").arg(userName()), "", 1},
    };
    // Each step is a separate run of goodix-fp, so a claim made with the claim command has to
    // outlast the process that made it.
    for (const auto &step : steps) {
        const QByteArray problem
            = differences(step.arguments, run(step.arguments), step.exitCode, step.out, step.err);
        QVERIFY2(problem.isEmpty(), problem.constData());
        const int stateAfter = state();
        QVERIFY2(stateAfter == step.stateAfter,
            mismatch(step.arguments.join(' ').toUtf8(), "State after it",
                QString::number(stateAfter), QString::number(step.stateAfter)));
    }
    // The refused enrollment never reached the sensor.
    QVERIFY(!m_fixture.simulator().callNames().contains(QStringLiteral("FpAsyncEnrollFinger")));

    const Result json = run({"claim", "--json", "--id", "carol"});
    QCOMPARE(json.exitCode, 0);
    // The whole object is compared, so a key that is added or dropped fails the test.
    QCOMPARE(parseObject(json.out),
        (QJsonObject {{"command", "claim"}, {"id", "carol"}, {"claimed", true}}));
}

void TestClient::fingerCommands()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    const QDir root(m_fixture.service().root());
    QVERIFY(root.mkdir(QStringLiteral("alice")));
    // Empty files are enough here: list shows the file names, and no finger is matched in this
    // test.
    for (const char *finger : {"thumb", "index"}) {
        QFile file(root.filePath(QStringLiteral("alice/") + QLatin1String(finger)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // Each step works on what the one before left. After thumb is renamed to little, renaming
    // thumb again fails as unknown, and the refused name "a/b" leaves little where it was, as the
    // next list shows.
    const struct
    {
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
    } steps[] = {
        {{"list", "--id", "alice"}, 0, "index\nthumb\n", ""},
        {{"list", "--id", "bob"}, 0, "", ""},
        {{"rename", "--id", "alice", "thumb", "little"}, 0, "renamed thumb to little\n", ""},
        {{"rename", "--id", "alice", "thumb", "ring"}, 1, "",
            refusal(expected::renameUnknownFinger)},
        {{"rename", "little", "a/b", "--id", "alice"}, 1, "", refusal(expected::renameFailed)},
        {{"--id=alice", "list"}, 0, "index\nlittle\n", ""},
        {{"delete", "--id", "alice", "index"}, 0, "deleted index\n", ""},
        {{"delete", "--id", "alice", "index"}, 1, "", refusal(expected::deleteFingerFailed)},
        {{"list", "--id", "alice"}, 0, "little\n", ""},
        {{"delete-all", "--id", "alice"}, 0, "deleted every finger of alice\n", ""},
        {{"list", "--id", "alice"}, 0, "", ""},
    };
    for (const auto &step : steps) {
        const QByteArray problem
            = differences(step.arguments, run(step.arguments), step.exitCode, step.out, step.err);
        QVERIFY2(problem.isEmpty(), problem.constData());
    }
    // The service acted on the real files.
    QCOMPARE(QDir(root.filePath(QStringLiteral("alice")))
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());

    // This works only if delete-all left alice's folder in place, as opening the file does not
    // make the folder.
    QFile file(root.filePath(QStringLiteral("alice/middle")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const Result list = run({"--json", "list", "--id", "alice"});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(
        parseObject(list.out), (QJsonObject {{"id", "alice"}, {"fingers", QJsonArray {"middle"}}}));
    const Result rename = run({"rename", "--id", "alice", "middle", "ring", "--json"});
    QCOMPARE(rename.exitCode, 0);
    // The JSON answer repeats the request, with both names and the id, so a script need not
    // remember what it asked for.
    QCOMPARE(parseObject(rename.out),
        (QJsonObject {
            {"command", "rename"}, {"id", "alice"}, {"finger", "middle"}, {"newName", "ring"}}));
}

void TestClient::enrollFollowsTouchesThenVerifyMatches()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    const QString user = userName();
    // With an empty name the expected texts below would be wrong for a reason that has nothing to
    // do with goodix-fp.
    QVERIFY(!user.isEmpty());

    // No --id: the finger is enrolled for the user running the command.
    RunningClient enroll(
        m_fixture.bus().address(), fp({QStringLiteral("enroll"), QStringLiteral("thumb")}));
    // The first line shows that the enrollment was started. A touch sent before that could come
    // before the service asks for one.
    QVERIFY(enroll.waitForLines(1));
    QCOMPARE(
        enroll.lastLine(), QStringLiteral("enrolling thumb for %1: touch the sensor").arg(user));
    QCOMPARE(state(), 2);

    // Each touch waits for the line of the one before, so the service has
    // asked for the next capture.
    const struct
    {
        const char *touch;
        // The one line expected for the touch. A good touch of the thumb adds 20%, while a poor
        // one or another finger adds nothing. The fifth good touch prints "enrolled" in place of
        // 100%.
        const char *line;
    } touches[] = {
        {"touch thumb", "progress 20%"},
        {"touch thumb poor", "poor capture, touch again"},
        {"touch thumb", "progress 40%"},
        {"touch index", "poor capture, touch again"},
        {"touch thumb", "progress 60%"},
        {"touch thumb", "progress 80%"},
        {"touch thumb", "enrolled"},
    };
    // Starts with the line already checked, so that the count to wait for and the final comparison
    // cover the whole output.
    QStringList expected = enroll.lines();
    for (const auto &touch : touches) {
        QVERIFY2(simulator.ok(QLatin1String(touch.touch)), touch.touch);
        expected << QLatin1String(touch.line);
        // The wait is for the total number of lines, which grows by one for each touch.
        QVERIFY2(enroll.waitForLines(expected.size()), touch.touch);
    }
    const Result enrolled = enroll.finish();
    QCOMPARE(enrolled.exitCode, 0);
    QCOMPARE(linesOf(enrolled.out), expected);
    QCOMPARE(enrolled.err, QString());
    // The command made the claim, so it released it.
    QCOMPARE(state(), 1);
    // Nor for list.
    QCOMPARE(run({QStringLiteral("list")}).out, QStringLiteral("thumb\n"));

    // Uses the thumb enrolled above, with a new client for each entry. A poor touch does not end
    // the run: it prints "try again", and the next touch decides.
    const struct
    {
        QStringList touches;
        QStringList lines;
        int exitCode;
    } verifications[] = {
        {{"touch thumb"}, {"match"}, 0},
        {{"touch index"}, {"no match"}, 4},
        {{"touch thumb poor", "touch thumb"}, {"try again", "match"}, 0},
    };
    for (const auto &verification : verifications) {
        RunningClient verify(m_fixture.bus().address(), fp({QStringLiteral("verify")}));
        QVERIFY(verify.waitForLines(1));
        QCOMPARE(verify.lastLine(), QStringLiteral("identifying: touch the sensor"));
        int count = 1;
        for (const QString &touch : verification.touches) {
            QVERIFY(simulator.ok(touch));
            QVERIFY(verify.waitForLines(++count));
        }
        const Result verified = verify.finish();
        QCOMPARE(verified.exitCode, verification.exitCode);
        QCOMPARE(linesOf(verified.out).mid(1), verification.lines);
    }
}

void TestClient::enrollOutcomeAndClaim_data()
{
    QTest::addColumn<QString>("holder");
    // One or more simulator commands separated by "; ", sent in this order before the client
    // starts.
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("err");
    // The client gives back a claim it made itself, so the device ends free (1). A claim made by
    // others stays (2).
    QTest::addColumn<int>("stateAfter");

    const QString started = "enrolling thumb for alice: touch the sensor";
    QTest::newRow("free, enrolled")
        << ""
        << "report enroll 1 100" << 0 << QStringList {started, "enrolled"} << "" << 1;
    // The request ran but left no finger, which gives 4. Status 1 is for a request that was
    // refused before it began.
    QTest::newRow("free, no template")
        << ""
        << "report enroll 2 0" << 4 << QStringList {started, "ended without a template"} << "" << 1;
    // The id's own claim, made with `goodix-fp claim`, is not borrowed:
    // whoever made it may be scanning.
    QTest::newRow("own claim made outside the lock")
        << "alice"
        << "report enroll 1 100" << 1 << QStringList() << refusal(outsideClaim) << 2;
    // The sensor reports success here and storing fails afterwards. The client must not print
    // "enrolled" for a template that was not kept.
    QTest::newRow("free, the library could not store")
        << ""
        << "return FpStoreTemplate -1; report enroll 1 100" << 4
        << QStringList {started, "ended without a template"} << "" << 1;
}

void TestClient::enrollOutcomeAndClaim()
{
    QFETCH(QString, holder);
    QFETCH(QString, report);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(QString, err);
    QFETCH(int, stateAfter);

    QVERIFY_SERVICE_STARTS(m_fixture);
    // An empty holder means the device stays free. Otherwise the claim is made with the claim
    // command, outside the claim lock.
    if (!holder.isEmpty())
        QCOMPARE(run({QStringLiteral("claim"), QStringLiteral("--id"), holder}).exitCode, 0);
    // Queued before the client starts, the report answers the enrollment
    // request at once: only a client subscribed before Enroll sees it.
    for (const QString &command : report.split(QStringLiteral("; ")))
        QVERIFY(m_fixture.simulator().ok(command));

    const Result result = run({"enroll", "thumb", "--id", "alice"});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(linesOf(result.out), lines);
    QCOMPARE(result.err, err);
    // Checked after the client has ended, as that is when a claim left behind would show.
    QCOMPARE(state(), stateAfter);
}

// The same reports are played for both forms of output, so the lines and the JSON events can be
// held against each other.
void TestClient::enrollReportsEveryStatus_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("lines") << false;
    QTest::newRow("json") << true;
}

void TestClient::enrollReportsEveryStatus()
{
    QFETCH(bool, json);

    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    // 105 is a poor capture (subcode 2), 7 any other failure (subcode 5);
    // each makes the service ask for the next capture, which takes the next
    // queued report.
    for (const char *report : {"report enroll 105 0", "report enroll 7 0", "report enroll 3 50",
             "report enroll 3 300", "report enroll 1 100"})
        QVERIFY(simulator.ok(QLatin1String(report)));

    QStringList arguments {"enroll", "--id", "alice", "thumb"};
    if (json)
        arguments.prepend(QStringLiteral("--json"));
    const Result result = run(arguments);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.err, QString());
    const QStringList lines = linesOf(result.out);
    if (!json) {
        // The progress of 300 arrives as 44, which is 300 less 256, so the number shown can go
        // down from 50%.
        QCOMPARE(lines,
            (QStringList {"enrolling thumb for alice: touch the sensor",
                "poor capture, touch again", "touch again", "progress 50%", "progress 44%",
                "enrolled"}));
        return;
    }
    // One line for the start and one for each of the five reports.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(parseObject(lines.at(0)),
        (QJsonObject {{"event", "started"}, {"id", "alice"}, {"finger", "thumb"}}));
    const struct
    {
        int code;
        const char *event;
        // Compared whole, so the final event must come with an empty detail object.
        QJsonObject detail;
    } expected[] = {
        {3, "retry", {{"progress", 0}, {"subcode", 2}}},
        {3, "retry", {{"progress", 0}, {"subcode", 5}}},
        {2, "progress", {{"progress", 50}, {"subcode", 0}}},
        {2, "progress", {{"progress", 44}, {"subcode", 0}}},
        {0, "enrolled", {}},
    };
    for (int i = 0; i < 5; ++i) {
        const QJsonObject event = parseObject(lines.at(i + 1));
        QCOMPARE(event.value("signal").toString(), QStringLiteral("EnrollStatus"));
        QCOMPARE(event.value("id").toString(), QStringLiteral("alice"));
        // The default of -1 matters: a missing code would otherwise read as 0, which is the code
        // for "enrolled".
        QCOMPARE(event.value("code").toInt(-1), expected[i].code);
        QCOMPARE(event.value("event").toString(), QLatin1String(expected[i].event));
        QCOMPARE(event.value("detail").toObject(), expected[i].detail);
    }
}

void TestClient::enrollDrawsBarOnTerminal()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    // All reports are queued in advance, so the client runs to its end without the test having to
    // act in between.
    for (const char *report : {"report enroll 3 50", "report enroll 105 0", "report enroll 1 100"})
        QVERIFY(simulator.ok(QLatin1String(report)));

    // The test reads this end of a pseudo-terminal while the client writes to the other. O_NOCTTY
    // keeps it from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    // Both calls are required before the other end can be opened.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    // ptsname() may reuse its buffer, so the name is copied into a byte array at once.
    const QByteArray terminalPath = ptsname(master);
    // Kept open here until the output has been read, so the client's exit is not the last close of
    // the terminal.
    const int terminal = ::open(terminalPath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(terminal >= 0);
    // Raw: the bytes arrive as written, without "\n" becoming "\r\n".
    struct termios attributes;
    QVERIFY(tcgetattr(terminal, &attributes) == 0);
    cfmakeraw(&attributes);
    QVERIFY(tcsetattr(terminal, TCSANOW, &attributes) == 0);

    QProcess client;
    client.setProcessEnvironment(clientEnvironment(m_fixture.bus().address()));
    // Standard output has to be a terminal for the bar to be drawn. Through a pipe the client
    // prints plain lines, as the other tests expect.
    client.setStandardOutputFile(QString::fromLocal8Bit(terminalPath));
    const QStringList command = fp({"enroll", "--id", "alice", "thumb"});
    client.start(command.first(), command.mid(1));
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(client.exitCode(), 0);

    QByteArray output;
    // The client has ended, so all its output is waiting. Since the test still holds the other end
    // open, a blocking read would hang after the last byte. This way read() fails instead and the
    // loop ends.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t count; (count = ::read(master, buffer, sizeof buffer)) > 0;)
        output.append(buffer, int(count));
    ::close(terminal);
    ::close(master);

    // One bar, redrawn in place, closed by the final line.
    const QByteArray half = QByteArray(15, '#') + QByteArray(15, '-');
    // "\r\033[K" goes back to the start of the line and clears it. The bar has 30 places, so 50%
    // is 15 of each sign. The poor capture redraws the same bar with a note after it, and only the
    // full bar ends with a line end.
    QCOMPARE(output,
        QByteArray("enrolling thumb for alice: touch the sensor\n"
                   "\r\033[K["
            + half
            + "]  50%"
              "\r\033[K["
            + half
            + "]  50%  poor capture, touch again"
              "\r\033[K["
            + QByteArray(30, '#')
            + "] 100%\n"
              "enrolled\n"));
}

// The daemon going away has to end a client that is waiting for a touch. It gives the same status
// and text as a daemon that never ran.
void TestClient::serviceGoneWhileEnrolling()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    RunningClient enroll(m_fixture.bus().address(), fp({"enroll", "--id", "alice", "thumb"}));
    QVERIFY(enroll.waitForLines(1));
    m_fixture.service().stop();
    const Result result = enroll.finish();
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.err, QStringLiteral("goodix-fp: the fingerprint service is not running\n"));
}

void TestClient::stoppingEndsTheRequest_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A signal is sent only for a value other than 0. With 0 the client's own --timeout has to end
    // it.
    QTest::addColumn<int>("signalNumber"); // 0: the time-out stops it
    QTest::addColumn<QString>("pending"); // what the simulator has pending meanwhile
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    const QString enrollStarted = QStringLiteral("ok enroll=1 identify=0");
    const QString verifyStarted = QStringLiteral("ok enroll=0 identify=1");
    QTest::newRow("enroll, SIGINT")
        << QStringList {"enroll", "--id", "alice", "thumb"} << int(SIGINT) << enrollStarted << 130
        << "goodix-fp: interrupted; the enrollment was stopped\n";
    QTest::newRow("enroll, SIGTERM")
        << QStringList {"enroll", "thumb", "--id", "alice"} << int(SIGTERM) << enrollStarted << 130
        << "goodix-fp: interrupted; the enrollment was stopped\n";
    // A closed terminal: the enrollment must not outlive its client.
    QTest::newRow("enroll, SIGHUP")
        << QStringList {"enroll", "--id", "bob", "thumb"} << int(SIGHUP) << enrollStarted << 130
        << "goodix-fp: interrupted; the enrollment was stopped\n";
    // The pending column is left empty because it is not read in the time-out rows. The request
    // might end while the test asks.
    QTest::newRow("enroll, time-out")
        << QStringList {"enroll", "--timeout", "1", "--id", "alice", "thumb"} << 0 << QString() << 5
        << "goodix-fp: timed out after 1 s; the enrollment was stopped\n";
    // There is no --id in this row, so the identification is for the user who runs the test.
    QTest::newRow("verify, SIGINT") << QStringList {"verify"} << int(SIGINT) << verifyStarted << 130
                                    << "goodix-fp: interrupted; the identification was stopped\n";
    QTest::newRow("verify, time-out")
        << QStringList {"verify", "--timeout=1"} << 0 << QString() << 5
        << "goodix-fp: timed out after 1 s; the identification was stopped\n";
}

void TestClient::stoppingEndsTheRequest()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signalNumber);
    QFETCH(QString, pending);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();

    RunningClient client(m_fixture.bus().address(), fp(arguments));
    // The opening line shows that the request was started, so the signal finds something to stop.
    QVERIFY(client.waitForLines(1));
    if (signalNumber) {
        // Proves that a request of the right kind is pending at the sensor. Without this, the
        // check for nothing pending at the end would also pass if none had ever started.
        QCOMPARE(simulator.command(QStringLiteral("pending")), pending);
        client.signal(signalNumber);
    }
    const Result result = client.finish();
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.err, error);
    // Only the opening line is on standard output. The reason for stopping goes to standard error.
    QCOMPARE(linesOf(result.out).size(), 1);

    // The request was cancelled at the sensor, and a claim the client made
    // was released after that.
    QCOMPARE(
        simulator.command(QStringLiteral("pending")), QStringLiteral("ok enroll=0 identify=0"));
    const QStringList calls = simulator.callNames();
    QVERIFY2(calls.contains(QStringLiteral("FpScanCancel")), qPrintable(calls.join(' ')));
    // lastIndexOf() gives -1 for a call that was not made, so a missing FpStopSession fails here
    // too, as the cancel was found at 0 or later.
    QVERIFY2(calls.lastIndexOf(QStringLiteral("FpStopSession"))
            > calls.lastIndexOf(QStringLiteral("FpScanCancel")),
        qPrintable(calls.join(' ')));
    QCOMPARE(state(), 1);
}

// The rows set the user taken from sudo against an explicit --id. The note about it goes to
// standard error, so standard output stays the same for scripts.
void TestClient::underSudo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString forAlice = "goodix-fp: for alice, who ran sudo (--id root means root)\n";
    QTest::newRow("enroll without --id: the user who ran sudo")
        << QStringList {"enroll", "thumb"}
        << "enrolling thumb for alice: touch the sensor\nenrolled\n"
        << forAlice;
    QTest::newRow("--id root means root")
        << QStringList {"enroll", "--id", "root", "thumb"}
        << "enrolling thumb for root: touch the sensor\nenrolled\n"
        << "";
    // alice has no fingers here, so the list is empty, but the note still says whose list it is.
    QTest::newRow("list without --id") << QStringList {"list"} << "" << forAlice;
    QTest::newRow("a command without an id says nothing")
        << QStringList {"status"} << statusFree << "";
}

void TestClient::underSudo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QVERIFY_SERVICE_STARTS(m_fixture);
    // The list and status rows do not touch the sensor, so a report is queued only for an
    // enrollment.
    if (arguments.first() == QLatin1String("enroll"))
        QVERIFY(m_fixture.simulator().ok(QStringLiteral("report enroll 1 100")));
    // RunningClient sets the environment itself and starts at once, which leaves no place for
    // another variable, so the process is set up by hand.
    QProcess client;
    QProcessEnvironment env = clientEnvironment(m_fixture.bus().address());
    // sudo sets this variable to the name of the user who called it. Setting it here imitates that
    // without running sudo.
    env.insert(QStringLiteral("SUDO_USER"), QStringLiteral("alice"));
    client.setProcessEnvironment(env);
    const QStringList command = fp(arguments);
    client.start(command.first(), command.mid(1));
    QVERIFY(client.waitForFinished(60000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()), out);
    QCOMPARE(QString::fromUtf8(client.readAllStandardError()), err);
}

void TestClient::secondIdEnrollmentNote_data()
{
    // What the service has seen of the library: nothing yet, a match naming
    // an id (bob's), or a match naming nobody.
    QTest::addColumn<QString>("seen");
    QTest::addColumn<bool>("bobEnrolled");
    // Whether alice is already enrolled, so that the new finger does not add another id.
    QTest::addColumn<bool>("aliceHadFingers");
    QTest::addColumn<QString>("err");

    // The cautious note, for when no match has yet shown whether the library names anyone.
    const QString mayRefuse = QStringLiteral(
        "goodix-fp: the id \"bob\" has fingers too: each id's finger signs in only that id; if "
        "the sensor library names nobody with a match, every match will be refused (goodix-fp "
        "status shows what it does)\n");
    // The definite note, for when a match has been seen that named nobody.
    const QString refuses = QStringLiteral(
        "goodix-fp: the id \"bob\" has fingers too, and the sensor library names nobody with a "
        "match: every finger match is refused while more than one id has fingers\n");
    QTest::newRow("second id, nothing seen yet") << "" << true << false << mayRefuse;
    QTest::newRow("second id, the library names nobody") << "nobody" << true << false << refuses;
    // A library that names the account of a match can keep the two ids apart, so there is nothing
    // to warn of.
    QTest::newRow("second id, the library names accounts") << "bob" << true << false << "";
    QTest::newRow("alone") << "" << false << false << "";
    QTest::newRow("alone, the library names nobody") << "nobody" << false << false << "";
    // alice had fingers before, so this enrollment makes nothing worse and a mere possibility is
    // not repeated. The next row shows that a certain refusal still is.
    QTest::newRow("another finger, nothing seen yet") << "" << true << true << "";
    QTest::newRow("another finger, the library names nobody")
        << "nobody" << true << true << refuses;
}

void TestClient::secondIdEnrollmentNote()
{
    QFETCH(QString, seen);
    QFETCH(bool, bobEnrolled);
    QFETCH(bool, aliceHadFingers);
    QFETCH(QString, err);

    // bob's folder exists in each row, and without a finger in it he must not count as a second
    // id.
    QStringList tree {QStringLiteral("bob/")};
    if (bobEnrolled)
        tree << QStringLiteral("bob/ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n");
    if (aliceHadFingers)
        tree << QStringLiteral("alice/thumb=goodix-sim-template 1\nfinger=alice-thumb\nid=alice\n");
    QVERIFY(FileTree::make(m_fixture.service().root(), tree));
    QVERIFY_SERVICE_STARTS(m_fixture);
    if (!seen.isEmpty()) {
        // A match while nobody holds the claim tells the service what the
        // library names.
        QCOMPARE(replyOutcome(m_fixture.proxy().Verify(QString())), QString());
        // Without the text part, the simulated match names nobody.
        QVERIFY(m_fixture.simulator().ok(QStringLiteral("report identify 2 0")
            + (seen == QLatin1String("nobody") ? QString() : QStringLiteral(" text=") + seen)));
        // Waits for the signal of that match, so the service has taken it in before the enrollment
        // asks what is known.
        QVERIFY(m_fixture.recorder().waitForCount(1));
    }
    QVERIFY(m_fixture.simulator().ok(QStringLiteral("report enroll 1 100")));
    const Result result = run({"enroll", "--id", "alice", "index"});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, QStringLiteral("enrolling index for alice: touch the sensor\nenrolled\n"));
    QCOMPARE(result.err, err);
}

void TestClient::verifyTwoIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("finger"); // whose finger touches the sensor
    // With "named" a match carries the account of the finger, with "nobody" it carries none.
    QTest::addColumn<QString>("accounts"); // what the simulated library names with a match
    QTest::addColumn<int>("exitCode");

    QTest::newRow("alice, her finger") << "alice"
                                       << "alice"
                                       << "named" << 0;
    // The sensor does find a match here, but it names bob, so the verification for alice has to
    // answer with no match.
    QTest::newRow("alice, bob's finger") << "alice"
                                         << "bob"
                                         << "named" << 4;
    QTest::newRow("bob, his finger") << "bob"
                                     << "bob"
                                     << "named" << 0;
    QTest::newRow("bob, alice's finger") << "bob"
                                         << "alice"
                                         << "named" << 4;
    // With two ids enrolled and no name given, the match cannot be tied to alice, so even her own
    // finger is refused.
    QTest::newRow("names nobody: alice, her finger") << "alice"
                                                     << "alice"
                                                     << "nobody" << 4;
    QTest::newRow("names nobody: bob, his finger") << "bob"
                                                   << "bob"
                                                   << "nobody" << 4;
}

void TestClient::verifyTwoIds()
{
    QFETCH(QString, id);
    QFETCH(QString, finger);
    QFETCH(QString, accounts);
    QFETCH(int, exitCode);

    // The finger= line in each file is the name that the touch command below uses, so "touch
    // bob-ring" matches bob's template.
    QVERIFY(FileTree::make(m_fixture.service().root(),
        {QStringLiteral("alice/thumb=goodix-sim-template 1\nfinger=alice-thumb\nid=alice\n"),
            QStringLiteral("bob/ring=goodix-sim-template 1\nfinger=bob-ring\nid=bob\n")}));
    QVERIFY_SERVICE_STARTS(m_fixture);
    QVERIFY(m_fixture.simulator().ok(QStringLiteral("accounts ") + accounts));
    RunningClient verify(m_fixture.bus().address(), fp({"verify", "--id", id}));
    // The touch must come after the identification has reached the sensor, so the test waits for
    // it to be pending.
    QVERIFY(m_fixture.simulator().waitForPending(QStringLiteral("ok enroll=0 identify=1")));
    QVERIFY(m_fixture.simulator().ok(QStringLiteral("touch ") + finger
        + (finger == QLatin1String("alice") ? "-thumb" : "-ring")));
    const Result result = verify.finish();
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(linesOf(result.out).value(1),
        exitCode == 0 ? QStringLiteral("match") : QStringLiteral("no match"));
    QCOMPARE(result.err, QString());
}

void TestClient::verifyOutcomes_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");

    const QStringList verify {"verify", "--id", "alice"};
    QTest::newRow("match") << "" << QStringList {"report identify 2 0"} << verify << 0
                           << QStringList {"match"};
    QTest::newRow("no match") << "" << QStringList {"report identify 1 0"} << verify << 4
                              << QStringList {"no match"};
    // A first number of 0 means that the finger could not be judged. The client then waits for
    // another answer, and the 1 ends it with no match.
    QTest::newRow("retries, then no match")
        << "" << QStringList {"report identify 0 0", "report identify 0 0", "report identify 1 0"}
        << verify << 4 << QStringList {"try again", "try again", "no match"};
    // A claim made outside the claim lock, even the id's own, is respected:
    // its maker may be waiting for the same touch.
    QTest::newRow("alice holds the claim")
        << "alice" << QStringList {"report identify 2 0"} << verify << 1 << QStringList();
    // The queued match is there to be ignored: a client that scanned despite bob's claim would
    // print it and end with 0.
    QTest::newRow("bob holds the claim")
        << "bob" << QStringList {"report identify 2 0"} << verify << 1 << QStringList();
}

void TestClient::verifyOutcomes()
{
    QFETCH(QString, holder);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);

    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();
    if (!holder.isEmpty())
        QCOMPARE(run({QStringLiteral("claim"), QStringLiteral("--id"), holder}).exitCode, 0);
    // Queued before the client starts, so each identification request is answered as soon as it is
    // made.
    for (const QString &report : reports)
        QVERIFY(simulator.ok(report));

    const Result result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    if (!holder.isEmpty()) {
        QCOMPARE(result.out, QString());
        QCOMPARE(result.err, refusal(outsideClaim));
        // The refusal comes before any scan, so the sensor was never asked to identify a finger.
        QVERIFY(!simulator.callNames().contains(
            QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo")));
        // The claim of the other maker is untouched by the refused client.
        QCOMPARE(state(), 2);
        return;
    }
    QCOMPARE(linesOf(result.out), QStringList {"identifying: touch the sensor"} + lines);
    // Every queued report was taken: the retries restarted identification.
    QCOMPARE(simulator.callNames().count(QStringLiteral("FpAsyncIdentifyFingerWithoutAccountinfo")),
        reports.size());
    // The client made its own claim for this and gave it back, whatever the outcome was.
    QCOMPARE(state(), 1);
}

void TestClient::monitorPrintsEverySignal()
{
    QVERIFY_SERVICE_STARTS(m_fixture);
    SimulatorControl &simulator = m_fixture.simulator();

    // Three monitors listen at the same time: two end after three signals, in words and in JSON,
    // and one has no end of its own.
    RunningClient text(m_fixture.bus().address(), fp({"monitor", "--count", "3"}));
    RunningClient json(m_fixture.bus().address(), fp({"--json", "monitor", "--count=3"}));
    RunningClient endless(m_fixture.bus().address(), fp({"monitor"}));
    // Signals are not kept for later listeners, so all three have to report that they are
    // listening before the first one is caused.
    QVERIFY(text.waitForLines(1));
    QVERIFY(json.waitForLines(1));
    QVERIFY(endless.waitForLines(1));
    QCOMPARE(text.lastLine(), QStringLiteral("monitoring the status signals"));
    QCOMPARE(parseObject(json.lastLine()), (QJsonObject {{"event", "started"}}));

    ServiceFixture::Proxy &proxy = m_fixture.proxy();
    // Waiting for the reply makes sure that the request has been accepted before the simulator is
    // told to answer it. The empty id comes back in the signal.
    proxy.Verify(QString()).waitForFinished();
    QVERIFY(simulator.ok("report identify 1 0"));
    QVERIFY(text.waitForLines(2));
    proxy.Enroll(QStringLiteral("alice"), QStringLiteral("thumb")).waitForFinished();
    QVERIFY(simulator.ok("report enroll 3 40"));
    // One signal at a time is caused and seen, which fixes the order in which the lines appear.
    QVERIFY(text.waitForLines(3));
    QVERIFY(simulator.ok("report enroll 105 0"));

    const Result textResult = text.finish();
    QCOMPARE(textResult.exitCode, 0);
    // Each line gives the signal, the id, the code with its meaning and the detail as JSON. The
    // opening line is left out of the comparison.
    QCOMPARE(linesOf(textResult.out).mid(1),
        (QStringList {R"(VerifyStatus id="" code=1 (no match) {"subcode":2})",
            R"(EnrollStatus id="alice" code=2 (progress 40%) {"progress":40,"subcode":0})",
            R"(EnrollStatus id="alice" code=3 (poor capture, touch again) {"progress":0,"subcode":2})"}));

    const Result jsonResult = json.finish();
    QCOMPARE(jsonResult.exitCode, 0);
    const QStringList jsonLines = linesOf(jsonResult.out);
    // The start event and the three signals: --count counts signals only, not the opening line.
    QCOMPARE(jsonLines.size(), 4);
    QCOMPARE(parseObject(jsonLines.at(1)),
        (QJsonObject {{"signal", "VerifyStatus"}, {"id", ""}, {"code", 1}, {"event", "no-match"},
            {"text", "no match"}, {"detail", QJsonObject {{"subcode", 2}}}}));
    QCOMPARE(parseObject(jsonLines.at(2)).value("detail").toObject(),
        (QJsonObject {{"progress", 40}, {"subcode", 0}}));
    QCOMPARE(parseObject(jsonLines.at(3)).value("event").toString(), QStringLiteral("retry"));

    // Without a count it runs until interrupted, which is its ordinary end.
    QVERIFY(endless.waitForLines(4));
    // The same signal ends an enrollment with 130. Here it is the usual way to stop, so the status
    // is 0.
    endless.signal(SIGINT);
    const Result endlessResult = endless.finish();
    QCOMPARE(endlessResult.exitCode, 0);
    // The monitor without a count printed the same lines, so a count changes only when it ends.
    QCOMPARE(linesOf(endlessResult.out).mid(1), linesOf(textResult.out).mid(1));
}

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
