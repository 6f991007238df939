// What the daemon writes and sends, checked against the plain formulation
// of the same output: every log line as qInfo()/qDebug() streams would give
// it under the same logging rules and message pattern, every status text as
// QJsonDocument makes it, every listing as QDir gives it. The daemon takes
// shorter roads to that output; this is where it must come out the same.
#include "fpgoodix.h"
#include "replyoutcome.h"
#include "requestdump.h"
#include "servicefixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTest>

#include <climits>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Proxy = ServiceFixture::Proxy;

// Used for rows that give no pattern, and put back by cleanup(). The category part expands only
// for categories other than "default", so an ordinary line is just its message.
const QString defaultPattern = QStringLiteral("%{if-category}%{category}: %{endif}%{message}");

// Every context field, the type and the category show in each line.
const QString fullPattern
    = QStringLiteral("%{type}|%{category}|%{file}|%{line}|%{function}|"
                     "%{if-debug}D%{endif}%{if-info}I%{endif}%{if-category}C%{endif}|%{message}");

// The lines Qt's default handler writes for the messages made inside
// capture(), under the rules and pattern in force in this process.
QStringList capturedLines;

// Qt drops a message whose category and type the filter rules disable before any handler runs. A
// disabled line is therefore absent from the list, not present as an empty entry.
void captureLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Formatting happens here, with the pattern set at this moment, so qSetMessagePattern() has to
    // be called before the message is streamed.
    capturedLines << qFormatLogMessage(type, context, message);
}

// Redirects this process's Qt messages into capturedLines for as long as the object lives. The
// handler is process-wide, so the object's scope should hold nothing but the statements that make
// the reference lines.
class Capture
{
public:
    // qInstallMessageHandler() returns the handler it replaces, so installing and remembering are
    // one step.
    Capture()
        : m_previous(qInstallMessageHandler(captureLine))
    { }
    ~Capture() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

// toJson() without an argument gives the indented form, which ends in a newline. An empty object
// becomes an opening brace, a newline, a closing brace and a newline, so the line breaks are part
// of the text compared.
QString statusText(const QJsonObject &detail)
{
    return QString::fromUtf8(QJsonDocument(detail).toJson());
}

// QJsonObject keeps its keys sorted, so "progress" comes before "subcode" in the text whatever the
// order of the initializer. enrollText(0, 40) has the line "progress": 40, first and "subcode": 0
// second.
QString enrollText(int subcode, int progress)
{
    return statusText(
        QJsonObject {{QStringLiteral("subcode"), subcode}, {QStringLiteral("progress"), progress}});
}

QString verifyText(int subcode)
{
    return statusText(QJsonObject {{QStringLiteral("subcode"), subcode}});
}

// The signal the status table gives for a report.
StatusRecorder::Status expectedStatus(
    const QByteArray &kind, int result, uint value, const QString &id)
{
    StatusRecorder::Status status;
    status.id = id;
    // Any kind other than "enroll" falls through to the VerifyStatus table below.
    if (kind == "enroll") {
        status.signal = QStringLiteral("EnrollStatus");
        switch (result) {
        case 1:
            status.code = 0;
            status.msg = statusText(QJsonObject());
            break;
        case 2:
            // The progress is 0 here whatever value the report carries: the row "late enroll 2 50"
            // expects 0, not 50.
            status.code = 1;
            status.msg = enrollText(0, 0);
            break;
        case 3:
            status.code = 2;
            // Only the low byte counts: 255 stays 255, 256 becomes 0, and 74565 (0x12345) becomes
            // 0x45, which is 69.
            status.msg = enrollText(0, int(value & 0xff));
            break;
        case 105:
            status.code = 3;
            status.msg = enrollText(2, 0);
            break;
        default:
            // Takes in 0, negative results and both ends of the int range. The value is dropped,
            // so even 4294967295 is reported as progress 0.
            status.code = 3;
            status.msg = enrollText(5, 0);
            break;
        }
        return status;
    }
    status.signal = QStringLiteral("VerifyStatus");
    switch (result) {
    case 2:
    case 104:
        status.code = 0;
        status.msg = statusText(QJsonObject());
        break;
    case 1:
        status.code = 1;
        status.msg = verifyText(2);
        break;
    default:
        status.code = 3;
        status.msg = verifyText(4);
        break;
    }
    return status;
}

// Makes a status readable in a failed comparison. The line breaks of the JSON text show as %0A,
// while spaces, braces, quotes, colons and commas stay as they are. The encoded text is
// substituted last, so no later arg() can take its percent signs for place markers.
QString describe(const StatusRecorder::Status &status)
{
    return QStringLiteral("%1(\"%2\", %3, \"%4\")")
        .arg(status.signal, status.id)
        .arg(status.code)
        .arg(QString::fromLatin1(status.msg.toUtf8().toPercentEncoding(" {}\":,")));
}

// The daemon's log as the streams write it, replayed from the call record:
// each library call it logs with the value the library returned, and each
// report with its begin line, its dump and its type.
QStringList referenceLog(const QList<SimulatorControl::Call> &calls)
{
    // Restores the previous handler on return, after the result has been copied from
    // capturedLines. The filter rules and the pattern must already be set when this function is
    // called, as they decide which lines appear and how.
    const Capture capture;
    capturedLines.clear();
    for (const SimulatorControl::Call &call : calls) {
        const int result = call.result.toInt();
        if (call.name == QLatin1String("FpInit")) {
            // The stream puts a space between its items, and this text ends in one of its own, so
            // a result of 0 gives two spaces before the number. The "[FpStopSession]" text further
            // down has no trailing space and gives one.
            qInfo() << "[FpInit] " << result;
        } else if (call.name == QLatin1String("FpAsyncEnrollFinger")) {
            qInfo() << "[FpAsyncEnrollFinger] " << result;
        } else if (call.name == QLatin1String("FpStoreTemplate")) {
            qInfo() << "[FpStoreTemplate] " << result;
        } else if (call.name == QLatin1String("FpStopSession")) {
            qInfo() << "[FpStopSession]" << result;
        } else if (call.name == QLatin1String("@report")) {
            goodix::_FpRequest request;
            // Clears the whole structure, so that fields the record doesn't set, and the rest of
            // the text buffer, are zero in the dump instead of leftover stack contents.
            std::memset(&request, 0, sizeof request);
            request.requestType = uint8_t(call.args.at(1).toUInt());
            request.RequestEnrollResult = call.args.at(2).toInt();
            request.enrollingProgress = call.args.at(3).toUInt();
            // The copy is cut to the size of the field. A text that fills it leaves no terminating
            // NUL, so the field can't be treated as a C string.
            std::memcpy(request.matchedAccountinfo, call.args.at(4).constData(),
                std::min(sizeof request.matchedAccountinfo, size_t(call.args.at(4).size())));
            qInfo() << "----- begin -----";
            // The dump is the one debug message among info messages. With debug off, the begin and
            // type lines of a report remain and its dump disappears.
            qDebug() << request;
            if (call.args.at(0) == "enroll") {
                // The "complete" line that may follow depends on the result being 1, and
                // identification reports have no counterpart to it.
                qInfo() << "[Type] Enroll";
                if (request.RequestEnrollResult == 1)
                    qInfo() << "[Enroll]: complete.";
            } else {
                qInfo() << "[Type] Verify";
            }
        }
    }
    return capturedLines;
}

// The first line where the two differ: its number, the actual and the
// expected line; empty if they are the same.
QStringList firstDifference(const QStringList &actual, const QStringList &expected)
{
    for (int i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const QString got = actual.value(i, QStringLiteral("<none>"));
        const QString want = expected.value(i, QStringLiteral("<none>"));
        if (got != want)
            return {QStringLiteral("line %1").arg(i + 1), got, want};
    }
    return {};
}

// Hidden is created exactly like File. What hides it is the leading dot in the name that the row
// supplies.
enum class Entry {
    File,
    Hidden,
    Directory,
    LinkToFile,
    LinkToDirectory,
    BrokenLink,
    Fifo,
    LinkToFifo
};

// The tree for one listing row. An entry with an empty name describes what the id itself is in the
// service's root; a named entry lies in the id's directory. No entries means that nothing is
// created for the id.
struct Layout
{
    QString id;
    QList<QPair<QString, Entry>> entries;
};

// Creates one entry and returns false if any step fails. The link kinds call this function again
// to make their target beside the link, under the link's name plus a suffix, so one entry can
// leave two in the directory.
bool makeEntry(const QString &directory, const QString &name, Entry kind)
{
    const QString path = directory + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    // Link targets are relative: the daemon sees the tree at another path.
    switch (kind) {
    case Entry::File:
    case Entry::Hidden: {
        QFile file(path);
        // 8 is the length of "template", so a short write counts as a failure.
        return file.open(QIODevice::WriteOnly) && file.write("template") == 8;
    }
    case Entry::Directory:
        return QDir().mkdir(path);
    case Entry::LinkToFile:
        // The target comes first, and the link is attempted only if that worked. The bare name
        // suffices as link target because both are in the same directory.
        return makeEntry(directory, name + QStringLiteral(".target"), Entry::File)
            && ::symlink(QFile::encodeName(name + QStringLiteral(".target")).constData(),
                   native.constData())
            == 0;
    case Entry::LinkToDirectory:
        return makeEntry(directory, name + QStringLiteral(".d"), Entry::Directory)
            && ::symlink(
                   QFile::encodeName(name + QStringLiteral(".d")).constData(), native.constData())
            == 0;
    case Entry::BrokenLink:
        return ::symlink("nowhere", native.constData()) == 0;
    case Entry::Fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case Entry::LinkToFifo:
        return makeEntry(directory, name + QStringLiteral(".fifo"), Entry::Fifo)
            && ::symlink(QFile::encodeName(name + QStringLiteral(".fifo")).constData(),
                   native.constData())
            == 0;
    }
    // Reached only with a value outside the enumeration, as each case above returns.
    return false;
}

} // namespace

// Lets QTest store a Layout in a data column and QFETCH read it back. The macro has to stand
// outside any namespace and before the first addColumn<Layout>().
Q_DECLARE_METATYPE(Layout)

class TestOutputIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void reportsUnderLoggingSetups_data();
    void reportsUnderLoggingSetups();
    void listings_data();
    void listings();

private:
    // Shared by all rows of both tests: the bus is started once in initTestCase(), while cleanup()
    // calls stop() after each row.
    ServiceFixture m_fixture;
};

void TestOutputIdentity::initTestCase()
{
    // This process formats the reference lines: its own settings must come
    // from the test alone.
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_MESSAGE_PATTERN");
    QVERIFY2(m_fixture.startBus(), qPrintable(m_fixture.errorString()));
}

// Runs after each data row. Filter rules and pattern are process-wide, so without the reset the
// settings of one row would carry over to the next.
void TestOutputIdentity::cleanup()
{
    m_fixture.stop();
    QLoggingCategory::setFilterRules(QString());
    qSetMessagePattern(defaultPattern);
}

// An empty field leaves the matching environment variable out of the service's options. Rules are
// separated by semicolons, as QT_LOGGING_RULES takes them.
void TestOutputIdentity::reportsUnderLoggingSetups_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("Qt's defaults") << QString() << QString();
    QTest::newRow("debug off") << QStringLiteral("default.debug=false") << QString();
    QTest::newRow("info off, debug on") << QStringLiteral("default.info=false") << QString();
    // Both message types of the reference are disabled here, so the reference is empty and the log
    // has to be empty too.
    QTest::newRow("all off") << QStringLiteral("*.debug=false;*.info=false") << QString();
    // Of several matching rules the last one wins, so this row must log the dumps again.
    QTest::newRow("debug off, then on again")
        << QStringLiteral("default.debug=false;default.debug=true") << QString();
    // "qt.*" doesn't match the category "default", in which the reference lines are made, so
    // nothing is filtered.
    QTest::newRow("other category off") << QStringLiteral("qt.*.debug=false") << QString();
    QTest::newRow("full pattern") << QString() << fullPattern;
    QTest::newRow("full pattern, debug off")
        << QStringLiteral("default.debug=false") << fullPattern;
    QTest::newRow("message only") << QString() << QStringLiteral("%{message}");
}

// Sends a table of reports one by one, checks the signal for each, then rebuilds the whole log
// from the simulator's call record under the same rules and pattern and compares it as one text.
void TestOutputIdentity::reportsUnderLoggingSetups()
{
    QFETCH(QString, rules);
    QFETCH(QString, pattern);

    ServiceProcess &service = m_fixture.service();
    ServiceProcess::Options options;
    // Results of every sign, so that the logged numbers vary; the last one
    // repeats and leaves the enrollment request in place.
    options.simulatorScript = QStringList {
        QStringLiteral("return FpAsyncEnrollFinger 0 -5 2147483647 -2147483648 1 0")};
    if (!rules.isEmpty())
        options.environment << QStringLiteral("QT_LOGGING_RULES=") + rules;
    if (!pattern.isEmpty())
        options.environment << QStringLiteral("QT_MESSAGE_PATTERN=") + pattern;
    QVERIFY_SERVICE_STARTS(m_fixture, options);
    SimulatorControl &simulator = m_fixture.simulator();
    Proxy &proxy = m_fixture.proxy();
    StatusRecorder &recorder = m_fixture.recorder();

    const QString alice = QStringLiteral("alice");
    QCOMPARE(replyOutcome(proxy.Enroll(alice, QStringLiteral("thumb"))), QString());
    QCOMPARE(replyOutcome(proxy.Verify(QString())), QString());

    // kind, result and value repeat what the command text says, because expectedStatus() works
    // from them. Change both together.
    struct Report
    {
        const char *command; // simulator command
        QByteArray kind;
        int result;
        uint value;
        bool released; // sent after the claim is given back
    };
    // The escape is four characters here, a backslash and x01, put in at index 100. Read as a
    // single byte it brings the 255 x characters to the 256 bytes counted below.
    const QByteArray longText = QByteArray(255, 'x').insert(100, "\\x01");
    // The order matters: the claim is given back once, before the first released row, and isn't
    // taken again, so released rows must stay at the end.
    const QList<Report> reports = {
        {"late enroll 3 0", "enroll", 3, 0, false},
        {"late enroll 3 40", "enroll", 3, 40, false},
        {"late enroll 3 255 type=255", "enroll", 3, 255, false},
        {"late enroll 3 256", "enroll", 3, 256, false},
        {"late enroll 3 74565 text=\"quoted\"\\sand\\\\back\\x01\\xc3\\xa9", "enroll", 3, 74565,
            false},
        {"late enroll 105 9", "enroll", 105, 9, false},
        {"late enroll 0 7", "enroll", 0, 7, false},
        {"late enroll -1 7 type=7", "enroll", -1, 7, false},
        {"late enroll -2147483648 0", "enroll", INT_MIN, 0, false},
        {"late enroll 2147483647 4294967295", "enroll", INT_MAX, UINT_MAX, false},
        {"late enroll 2 50", "enroll", 2, 50, false},
        {"late identify 2 3 text=alice", "identify", 2, 3, false},
        {"late identify 104 0", "identify", 104, 0, false},
        {"late identify 1 0", "identify", 1, 0, false},
        {"late identify 0 0", "identify", 0, 0, false},
        {"late identify -7 1", "identify", -7, 1, false},
        {"report enroll 1 100", "enroll", 1, 100, false},
        {"late identify 1 0", "identify", 1, 0, true},
        {"late enroll 3 40", "enroll", 3, 40, true},
    };
    QList<StatusRecorder::Status> expected;
    bool released = false;
    for (const Report &report : reports) {
        if (report.released && !released) {
            QCOMPARE(replyOutcome(proxy.Claim(alice, false)), QString());
            released = true;
        }
        const QString command = QString::fromLatin1(report.command);
        QVERIFY_SIMULATOR(simulator, command);
        expected << expectedStatus(
            report.kind, report.result, report.value, report.released ? QString() : alice);
        // Waiting for each signal before sending the next report keeps the received list in table
        // order, and a missing signal is tied to its command.
        QVERIFY2(recorder.waitForCount(expected.size()),
            qPrintable(QStringLiteral("no signal for %1").arg(command)));
    }
    // A 256-byte text without a NUL: the dump prints all of it.
    QVERIFY_SIMULATOR(simulator, QStringLiteral("late identify 1 0 text=") + longText);
    expected << expectedStatus("identify", 1, 0, QString());
    QVERIFY(recorder.waitForCount(expected.size()));
    // A method round trip: nothing is still on its way.
    QCOMPARE(replyOutcome(proxy.ListFingers(alice)), QString());

    const QList<StatusRecorder::Status> received = recorder.statuses();
    // Catches surplus signals, and ends the test on a mismatch, so that at(i) below stays within
    // range.
    QCOMPARE(received.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(describe(received.at(i)), describe(expected.at(i)));

    // setFilterRules() wants one rule per line where the environment variable uses semicolons.
    // replace() changes its string in place, hence the copy.
    QLoggingCategory::setFilterRules(QString(rules).replace(QLatin1Char(';'), QLatin1Char('\n')));
    qSetMessagePattern(pattern.isEmpty() ? defaultPattern : pattern);
    // Each message is one write of its formatted text and a newline; the
    // dump's message holds newlines of its own.
    QString reference;
    for (const QString &message : referenceLog(simulator.calls()))
        reference += message + QLatin1Char('\n');
    const QString log = service.log();
    // Serves the failure message; the comparison of the full texts below is what decides. Both
    // texts are split the same way, so the empty piece after a final newline appears on both
    // sides.
    const QStringList difference
        = firstDifference(log.split(QLatin1Char('\n')), reference.split(QLatin1Char('\n')));
    // value() gives an empty string when no difference was found, where at() would be out of
    // range.
    QVERIFY2(difference.isEmpty() && log == reference,
        qPrintable(difference.value(0) + QStringLiteral(" of the log: ") + difference.value(1)
            + QStringLiteral("\n expected: ") + difference.value(2)));
    // The table reaches every kind of line.
    QVERIFY(simulator.callNames().contains(QStringLiteral("FpStoreTemplate")));
    QStringList results;
    for (const SimulatorControl::Call &call : simulator.calls()) {
        if (call.name == QLatin1String("FpAsyncEnrollFinger"))
            results << call.result;
    }
    // Five distinct results can only appear if FpAsyncEnrollFinger was called at least five times,
    // so this also proves that the script was used up to its 1.
    for (const char *result : {"0", "-5", "2147483647", "-2147483648", "1"})
        QVERIFY2(
            results.contains(QLatin1String(result)), qPrintable(results.join(QLatin1Char(' '))));
}

void TestOutputIdentity::listings_data()
{
    QTest::addColumn<Layout>("layout");

    const auto files = [](const QStringList &names) {
        QList<QPair<QString, Entry>> entries;
        for (const QString &name : names)
            entries << qMakePair(name, Entry::File);
        return entries;
    };
    QTest::newRow("unknown id") << Layout {QStringLiteral("nobody"), {}};
    QTest::newRow("no name") << Layout {QString(), {}};
    // Expects an empty list, not the contents of the directory above the root.
    QTest::newRow("parent") << Layout {QStringLiteral(".."), {}};
    QTest::newRow("empty id directory")
        << Layout {QStringLiteral("empty"), {{QString(), Entry::Directory}}};
    QTest::newRow("one finger") << Layout {QStringLiteral("one"), files({QStringLiteral("thumb")})};
    // Alpha, alpha and ALPHA are equal when case is ignored, as in QDir's default name order, and
    // so are B and b. Such ties are where two sorts can disagree.
    QTest::newRow("case and ties") << Layout {QStringLiteral("ties"),
        files({QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma"),
            QStringLiteral("alpha"), QStringLiteral("ALPHA"), QStringLiteral("B"),
            QStringLiteral("b"), QStringLiteral("a b"), QStringLiteral("a-b"),
            QStringLiteral("A_b"), QStringLiteral("10"), QStringLiteral("9")})};
    QStringList many;
    for (int i = 0; i < 24; ++i) {
        const QString name = QStringLiteral("finger-%1").arg(i % 8);
        // Gives eight numbers in three spellings each: i = 3, 11 and 19 yield finger-3, FINGER-3
        // and Finger-3, a three-way tie.
        many << (i < 8 ? name : i < 16 ? name.toUpper() : QStringLiteral("Finger-%1").arg(i % 8));
    }
    QTest::newRow("more than an insertion sort, ties")
        << Layout {QStringLiteral("many"), files(many)};
    // Ties spread over a longer list, whose sort partitions before it inserts.
    QStringList spread;
    const QStringList cases
        = {QStringLiteral("ab"), QStringLiteral("AB"), QStringLiteral("Ab"), QStringLiteral("aB")};
    for (int i = 0; i < 61; ++i)
        spread << cases.at((i * 7) % 4) + QString::number((i * 5) % 13);
    // The spelling repeats every 4 steps and the number every 13, so the names repeat after 52: i
    // = 0 and i = 52 both give ab0. That leaves 52 of the 61. Duplicates would name the same file
    // twice and break the size check at the end of listings().
    spread.removeDuplicates();
    QTest::newRow("long list, ties") << Layout {QStringLiteral("spread"), files(spread)};
    // Ä and ä, Ω and ω differ in case alone, ß becomes two letters under full case folding, and
    // the emoji takes two UTF-16 units.
    QTest::newRow("beyond ASCII") << Layout {QStringLiteral("unicode"),
        files({QStringLiteral("Äpfel"), QStringLiteral("äpfel"), QStringLiteral("Zebra"),
            QStringLiteral("ß"), QStringLiteral("SS"), QStringLiteral("İstanbul"),
            QStringLiteral("istanbul"), QStringLiteral("Ǆ"), QStringLiteral("ǆ"),
            QStringLiteral("Ω"), QStringLiteral("ω"), QStringLiteral("😀"), QStringLiteral("ﬀ")})};
    // QDir::Files without Hidden or System leaves link, link.target and thumb. The second is the
    // helper file that makeEntry() creates for the link. Directories, pipes, the broken link and
    // the links to a directory or pipe drop out.
    QTest::newRow("only files and links to files") << Layout {QStringLiteral("mixed"),
        {{QStringLiteral("thumb"), Entry::File}, {QStringLiteral(".hidden"), Entry::Hidden},
            {QStringLiteral("sub"), Entry::Directory}, {QStringLiteral("link"), Entry::LinkToFile},
            {QStringLiteral("dirlink"), Entry::LinkToDirectory},
            {QStringLiteral("broken"), Entry::BrokenLink}, {QStringLiteral("pipe"), Entry::Fifo},
            {QStringLiteral("pipelink"), Entry::LinkToFifo}}};
    QTest::newRow("id directory is a link")
        << Layout {QStringLiteral("linked"), {{QString(), Entry::LinkToDirectory}}};
    // The path exists but isn't a directory, so QDir finds no entries in it.
    QTest::newRow("id is a file") << Layout {QStringLiteral("plain"), {{QString(), Entry::File}}};
    QTest::newRow("id is a broken link")
        << Layout {QStringLiteral("dangling"), {{QString(), Entry::BrokenLink}}};
    QTest::newRow("id is a fifo") << Layout {QStringLiteral("fifo"), {{QString(), Entry::Fifo}}};
}

// Builds the tree, starts the service and compares ListFingers with what QDir lists for the same
// directory, order included.
void TestOutputIdentity::listings()
{
    QFETCH(Layout, layout);

    ServiceProcess &service = m_fixture.service();
    // The id itself when the entry has no name, else an entry in it.
    for (const auto &entry : layout.entries) {
        if (entry.first.isEmpty()) {
            QVERIFY(makeEntry(service.root(), layout.id, entry.second));
        } else {
            const QString directory = service.root() + QLatin1Char('/') + layout.id;
            // mkpath() also succeeds if the directory already exists, so it can run for each
            // entry.
            QVERIFY(QDir().mkpath(directory));
            QVERIFY2(makeEntry(directory, entry.first, entry.second), qPrintable(entry.first));
        }
    }
    // makeEntry() has created linked.d as the link's target, so files put there must show up when
    // the listing goes through the link.
    if (layout.id == QLatin1String("linked")) {
        QVERIFY(makeEntry(
            service.root() + QStringLiteral("/linked.d"), QStringLiteral("b"), Entry::File));
        QVERIFY(makeEntry(
            service.root() + QStringLiteral("/linked.d"), QStringLiteral("A"), Entry::File));
    }
    QVERIFY_SERVICE_STARTS(m_fixture);
    Proxy &proxy = m_fixture.proxy();

    QDBusPendingReply<QStringList> reply = proxy.ListFingers(layout.id);
    // An unknown or unusable id has to get the same outcome as a good one, with an empty list as
    // its value.
    QCOMPARE(replyOutcome(reply), QString());
    // A name that is not one path component names nothing.
    const bool single = !layout.id.isEmpty() && layout.id != QLatin1String("..");
    // An empty id would make this path the root itself and ".." its parent, and QDir would list
    // either, so both cases bypass it.
    const QStringList expected = single ? QDir(service.root() + QLatin1Char('/') + layout.id)
                                              .entryList(QDir::Files | QDir::NoDotAndDotDot)
                                        : QStringList();
    QCOMPARE(reply.value(), expected);
    // Guards the tie rows: on a file system that ignores case, names would collapse into one file
    // and the comparison above would pass without testing any ties.
    if (layout.id == QLatin1String("ties") || layout.id == QLatin1String("many")
        || layout.id == QLatin1String("spread"))
        QCOMPARE(expected.size(), layout.entries.size());
}

// Creates a QCoreApplication, which gives the event loop without needing a display. The moc
// include after it is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOutputIdentity)
#include "tst_outputidentity.moc"
