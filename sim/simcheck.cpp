// Self-test of the simulated sensor library, without the daemon: calls the
// library functions directly, steers the simulator through its control
// socket and checks the callbacks and the call record. The slots run in
// order and build on each other, as the library keeps its state.
#include "fpgoodix.h"
#include "linesocket.h"

#include <QList>
#include <QObject>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using goodixsim::LineSocket;

// Failure messages show the whole text, record lines included.
namespace QTest {
template <>
char *toString(const std::string &text)
{
    return qstrdup(text.c_str());
}
} // namespace QTest

namespace {

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += "\n    " + line;
    return text;
}

// The kernel ids of this test's main thread and of the library's report
// thread, which the record names as t=main and t=report; t=other is any
// other thread.
pid_t mainThread;
pid_t reportThread;

const std::string onMain = "\tt=main";
const std::string onReport = "\tt=report";

// The text field of an @report line: the escaped text of rawSize bytes,
// followed by NULs up to the field's 256 bytes.
std::string textField(const std::string &escaped = std::string(), size_t rawSize = 0)
{
    std::string field = escaped;
    for (size_t i = rawSize; i < 256; ++i)
        field += "\\x00";
    return field;
}

std::string pointerText(FpRequestCallback callback)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(callback));
    return text;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream file(path, std::ios::binary);
    file << content;
    return bool(file);
}

bool makeDir(const std::string &path)
{
    return ::mkdir(path.c_str(), 0700) == 0;
}

// The call record lines written since the last look, with the thread
// field in names.
class Record
{
public:
    explicit Record(std::string path)
        : m_path(std::move(path))
    { }

    std::vector<std::string> take()
    {
        const std::string content = readFile(m_path);
        std::vector<std::string> lines;
        size_t end;
        while ((end = content.find('\n', m_offset)) != std::string::npos) {
            std::string line = content.substr(m_offset, end - m_offset);
            m_offset = end + 1;
            const size_t field = line.rfind("\tt=");
            if (field != std::string::npos) {
                const long thread = std::atol(line.c_str() + field + 3);
                line.resize(field);
                line += thread == mainThread ? onMain
                    : thread == reportThread ? onReport
                                             : "\tt=other";
            }
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string m_path;
    size_t m_offset = 0;
};

// One report as a callback received it.
struct Received
{
    std::string kind;
    int type;
    int result;
    uint32_t value;
    std::string text; // up to the NUL
    bool hasNul;
    pid_t thread;
    int depth; // FpAsyncEnrollFinger calls of this thread in progress
};

std::mutex receivedMutex;
std::condition_variable reportArrived;
std::vector<Received> received;
// What the requests that callbacks made themselves returned: the test
// checks them on its own thread, since QtTest's checks belong there.
QList<int> callbackRequests;

// Lets a callback tell whether it runs inside a FpAsyncEnrollFinger call of
// its own thread, i.e. was delivered inline.
thread_local int enrollCallsInProgress = 0;

int enroll(FpRequestCallback callback)
{
    ++enrollCallsInProgress;
    const int result = FpAsyncEnrollFinger(callback);
    --enrollCallsInProgress;
    return result;
}

void store(const char *kind, const goodix::_FpRequest *request)
{
    const char *text = request->matchedAccountinfo;
    const void *nul = std::memchr(text, '\0', sizeof(request->matchedAccountinfo));
    const size_t size
        = nul ? static_cast<const char *>(nul) - text : sizeof(request->matchedAccountinfo);
    std::lock_guard<std::mutex> lock(receivedMutex);
    received.push_back(
        {kind, request->requestType, request->RequestEnrollResult, request->enrollingProgress,
            std::string(text, size), nul != nullptr, ::gettid(), enrollCallsInProgress});
    // Under the lock: once the test sees the report it may exit and destroy
    // the condition variable.
    reportArrived.notify_all();
}

void storeCallbackRequest(int result)
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    callbackRequests.append(result);
}

QList<int> takeCallbackRequests()
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    QList<int> results;
    results.swap(callbackRequests);
    return results;
}

void identifyCallback(const goodix::_FpRequest *request)
{
    store("identify", request);
}

void enrollCallback(const goodix::_FpRequest *request)
{
    store("enroll", request);
}

// Asks for the next report from inside an inline delivery, as a daemon
// handler may.
void reentrantCallback(const goodix::_FpRequest *request)
{
    store("enroll", request);
    if (enrollCallsInProgress > 0)
        storeCallbackRequest(enroll(reentrantCallback));
}

// Asks for the next capture from the report thread until the enrollment is
// complete. Stores last, so the request is pending again when the test sees
// the report.
void rearmingCallback(const goodix::_FpRequest *request)
{
    if (request->RequestEnrollResult != 1)
        storeCallbackRequest(FpAsyncEnrollFinger(rearmingCallback));
    store("enroll", request);
}

std::vector<Received> receivedSoFar()
{
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received;
}

size_t receivedCount()
{
    return receivedSoFar().size();
}

// A callback that holds up the report thread until the test lets it go.
class Gate
{
public:
    void waitUntilBlocked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_blocked; }))
            qFatal("the blocking callback never ran");
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    void block()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_blocked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked = false;
    bool m_open = false;
};

Gate gate;

void blockingCallback(const goodix::_FpRequest *request)
{
    gate.block();
    store("identify", request);
}

// Waits until count reports have arrived in all and returns them; the time
// limit only guards against a hang.
std::vector<Received> waitForReports(size_t count)
{
    std::unique_lock<std::mutex> lock(receivedMutex);
    if (!reportArrived.wait_for(
            lock, std::chrono::seconds(20), [count] { return received.size() >= count; }))
        qFatal("waited in vain for report %zu", count);
    return received;
}

class Control
{
public:
    explicit Control(const std::string &dir)
    {
        std::string error;
        const int fd = LineSocket::connectTo(dir + "/control", &error);
        if (fd < 0)
            qFatal("cannot reach the simulator: %s", error.c_str());
        m_socket = std::make_unique<LineSocket>(fd);
    }

    std::string operator()(const std::string &command)
    {
        std::string reply;
        if (!m_socket->writeLine(command)
            || m_socket->readLine(&reply) != LineSocket::ReadResult::Line)
            qFatal("no reply to %s", command.c_str());
        return reply;
    }

private:
    std::unique_ptr<LineSocket> m_socket;
};

FpConfig makeConfig(const std::string &templateDir, uint32_t reserved)
{
    FpConfig config;
    std::memset(&config, 0, sizeof(config));
    std::memcpy(config.templateDir, templateDir.data(),
        std::min(templateDir.size(), sizeof(config.templateDir)));
    config.reserved = reserved;
    return config;
}

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void scriptAndInit();
    void badCommands_data();
    void badCommands();
    void answersAfterBadCommands();
    void scriptedVersion();
    void versionLength_data();
    void versionLength();
    void versionRecord();
    void returnValues();
    void threadedReports();
    void inlineReports();
    void cancel();
    void bursts();
    void touchEnrollment();
    void identification();
    void scriptedEnrollment();
    void sleepLosesSession();
    void controlTool_data();
    void controlTool();
    void cleanup();
    void cleanupTestCase();

private:
    // Connected at first use: the simulator opens its socket at the first
    // library call.
    std::string control(const std::string &command);

    std::string m_dir;
    std::string m_templates;
    std::unique_ptr<Record> m_record;
    std::unique_ptr<Control> m_control;
    bool m_failed = false;
};

std::string TestSimulator::control(const std::string &command)
{
    if (!m_control)
        m_control = std::make_unique<Control>(m_dir);
    return (*m_control)(command);
}

void TestSimulator::initTestCase()
{
    char dirTemplate[] = "/tmp/simcheck-XXXXXX";
    QVERIFY2(::mkdtemp(dirTemplate), "cannot create a temporary folder");
    m_dir = dirTemplate;
    mainThread = ::gettid();
    m_templates = m_dir + "/templates";
    ::setenv("GOODIX_SIM_DIR", m_dir.c_str(), 1);

    // Applied before the first call is answered; a bad line does not stop
    // the lines after it.
    QVERIFY(writeFile(m_dir + "/script",
        "# start-up\n"
        "return FpInit -7 0\n"
        "\n"
        "bogus command\n"
        "version Sim\\sversion\\s2\n"));
    // A stale socket file is replaced.
    QVERIFY(writeFile(m_dir + "/control", ""));
    QVERIFY(makeDir(m_templates));
    QVERIFY(makeDir(m_templates + "/user0"));
    QVERIFY(writeFile(
        m_templates + "/user0/carol.tpl", "goodix-sim-template 1\nfinger=carol\nid=user0\n"));
    // Neither a template nor in an id folder: not loaded.
    QVERIFY(writeFile(m_templates + "/user0/notes.txt", "finger=zed\nid=user0\n"));
    QVERIFY(writeFile(m_templates + "/loose.tpl", "goodix-sim-template 1\nfinger=zed\nid=loose\n"));
    m_record = std::make_unique<Record>(m_dir + "/calls");
}

void TestSimulator::scriptAndInit()
{
    const FpConfig config = makeConfig(m_templates, 7);
    QCOMPARE(FpInit(config), -7);
    QCOMPARE(FpInit(config), 0);
    // The whole field, NULs included.
    const std::string dirField = textField(m_templates, m_templates.size());
    QCOMPARE(joined(m_record->take()),
        joined({"FpInit\t" + dirField + "\t7\t=-7" + onMain,
            "FpInit\t" + dirField + "\t7\t=0" + onMain}));
}

void TestSimulator::badCommands_data()
{
    QTest::addColumn<QByteArray>("command");
    const char *const commands[] = {
        "",
        "nosuch",
        "ping extra",
        "return FpNothing 1",
        "return FpInit",
        "return FpInit one",
        "return FpInit 99999999999",
        "version",
        "version bad\\q",
        "touches 0",
        "touches -1",
        "report",
        "report enroll 1",
        "report verify 1 1",
        "report enroll 1 -1",
        "report enroll 1 4294967296",
        "report enroll 1 1 type=256",
        "report enroll 1 1 text=\\x4",
        "report enroll 1 1 text=a\\",
        "report enroll 1 1 bogus",
        "late enroll 1 1 inline",
        "late enroll 1 1",
        "burst identify 1 1 1",
        "burst enroll 0 1 1",
        "burst enroll 2 1 1 threads=0",
        "burst enroll 2 1 1 threads=65",
        "burst enroll 2 1 1 stamped",
        "burst enroll 2 1 1 stamp threads=1 stamp",
        "touch",
        "touch alice rough",
        "pending now",
    };
    for (const char *command : commands)
        QTest::newRow(*command ? command : "empty line") << QByteArray(command);
    QTest::newRow("text of 257 bytes")
        << QByteArray("report enroll 1 1 text=") + QByteArray(257, 'x');
}

void TestSimulator::badCommands()
{
    QFETCH(QByteArray, command);
    const std::string reply = control(command.toStdString());
    QVERIFY2(reply.compare(0, 6, "error ") == 0,
        ("\"" + command.toStdString() + "\" was accepted: " + reply).c_str());
}

void TestSimulator::answersAfterBadCommands()
{
    QCOMPARE(control("ping"), "ok");
}

void TestSimulator::scriptedVersion()
{
    char buffer[80];
    std::memset(buffer, '#', sizeof(buffer));
    QCOMPARE(FpGetVersion(buffer), 0);
    QCOMPARE(std::string(buffer), "Sim version 2"); // set by the script after a bad line
    QCOMPARE(buffer[14], '#');
}

void TestSimulator::versionLength_data()
{
    // 72 bytes at most: a NUL only fits after a text of up to 71 bytes.
    QTest::addColumn<int>("length");
    QTest::newRow("71, NUL-terminated") << 71;
    QTest::newRow("72, field full") << 72;
    QTest::newRow("100, cut at 72") << 100;
}

void TestSimulator::versionLength()
{
    QFETCH(int, length);
    char buffer[80];
    QCOMPARE(control("version " + std::string(length, 'v')), "ok");
    std::memset(buffer, '#', sizeof(buffer));
    QCOMPARE(FpGetVersion(buffer), 0);
    const size_t written = std::min(length, 72);
    QCOMPARE(std::string(buffer, written), std::string(written, 'v'));
    QCOMPARE(buffer[71], length == 71 ? '\0' : 'v');
    QCOMPARE(buffer[72], '#');
}

void TestSimulator::versionRecord()
{
    QCOMPARE(joined(m_record->take()),
        joined({"FpGetVersion\tSim version 2\t=0" + onMain,
            "FpGetVersion\t" + std::string(71, 'v') + "\t=0" + onMain,
            "FpGetVersion\t" + std::string(72, 'v') + "\t=0" + onMain,
            "FpGetVersion\t" + std::string(72, 'v') + "\t=0" + onMain}));
}

void TestSimulator::returnValues()
{
    QCOMPARE(control("return FpStartSession 1 -2 3"), "ok");
    QCOMPARE(control("return FpGetVersion -1"), "ok");
    for (int expected : {1, -2, 3, 3})
        QCOMPARE(FpStartSession(), expected);
    // A failing call has no effect: nothing is written.
    char buffer[8] = "#######";
    QCOMPARE(FpGetVersion(buffer), -1);
    QCOMPARE(std::string(buffer), "#######");
    QCOMPARE(FpS3StartSession(), 0);

    QCOMPARE(control("reset"), "ok");
    QCOMPARE(FpStartSession(), 0);
    QCOMPARE(joined(m_record->take()),
        joined({"FpStartSession\t=1" + onMain, "FpStartSession\t=-2" + onMain,
            "FpStartSession\t=3" + onMain, "FpStartSession\t=3" + onMain,
            "FpGetVersion\t\t=-1" + onMain, "FpS3StartSession\t=0" + onMain,
            "FpStartSession\t=0" + onMain}));
}

void TestSimulator::threadedReports()
{
    const std::string identifyAddress = pointerText(identifyCallback);

    // Answered at once when a request is pending; escapes decoded.
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    QCOMPARE(control("pending"), "ok enroll=0 identify=1");
    QCOMPARE(control("report identify 2 4 text=a\\sb\\tc\\\\d\\x01 type=7"), "ok answered");
    Received report = waitForReports(1).back();
    QCOMPARE(report.kind, "identify");
    QCOMPARE(report.type, 7);
    QCOMPARE(report.result, 2);
    QCOMPARE(report.value, 4u);
    QCOMPARE(report.text, std::string("a b\tc\\d\x01"));
    QVERIFY2(report.thread != mainThread,
        ("delivered on the main thread " + std::to_string(mainThread)).c_str());
    reportThread = report.thread;
    QCOMPARE(control("pending"), "ok enroll=0 identify=0");

    // Queued until the next request; a 256-byte text has no NUL.
    const std::string fullText = std::string(255, 'x') + 'y';
    QCOMPARE(control("report identify 2 9 text=" + fullText), "ok queued");
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    report = waitForReports(2).back();
    QCOMPARE(report.text, fullText);
    QCOMPARE(report.hasNul, false);
    QCOMPARE(control("pending"), "ok enroll=0 identify=0");

    QCOMPARE(joined(m_record->take()),
        joined({"FpAsyncIdentifyFingerWithoutAccountinfo\t" + identifyAddress + "\t=0" + onMain,
            "@report\tidentify\t7\t2\t4\t" + textField("a b\\tc\\\\d\\x01", 8) + "\tthread"
                + onReport,
            "FpAsyncIdentifyFingerWithoutAccountinfo\t" + identifyAddress + "\t=0" + onMain,
            "@report\tidentify\t0\t2\t9\t" + fullText + "\tthread" + onReport}));
}

void TestSimulator::inlineReports()
{
    // The first two answer inline and the callback asks again from inside
    // the call; the third goes to the report thread and ends the recursion.
    // Even with a request pending: the call an inline report answers has to
    // be still running.
    QCOMPARE(FpAsyncEnrollFinger(enrollCallback), 0);
    QCOMPARE(control("report enroll 3 10 inline"), "ok queued");
    QCOMPARE(control("report enroll 3 20 inline"), "ok queued");
    QCOMPARE(control("report enroll 3 30"), "ok queued");
    const size_t before = receivedCount();
    QCOMPARE(enroll(reentrantCallback), 0);
    const std::vector<Received> all = waitForReports(before + 3);
    const std::vector<Received> reports(all.begin() + static_cast<long>(before), all.end());
    QCOMPARE(reports.size(), size_t(3));
    for (size_t i = 0; i < reports.size(); ++i) {
        QCOMPARE(reports[i].value, 10 * (i + 1));
        // Inline ones come inside the call that asked, on this thread.
        QCOMPARE(reports[i].depth, i < 2 ? int(i) + 1 : 0);
        QCOMPARE(reports[i].thread, i < 2 ? mainThread : reportThread);
    }
    // The callback's own two requests, from inside the inline deliveries.
    QCOMPARE(takeCallbackRequests(), QList<int>({0, 0}));
    QCOMPARE(control("pending"), "ok enroll=0 identify=0");

    // The threaded line may come anywhere after the innermost call's line.
    std::vector<std::string> lines = m_record->take();
    const std::string call
        = "FpAsyncEnrollFinger\t" + pointerText(reentrantCallback) + "\t=0" + onMain;
    const std::string threaded
        = "@report\tenroll\t0\t3\t30\t" + textField() + "\tthread" + onReport;
    const auto threadedLine = std::find(lines.begin(), lines.end(), threaded);
    QVERIFY2(threadedLine != lines.end() && threadedLine - lines.begin() > 3,
        ("the threaded line is missing or too early:" + joined(lines)).c_str());
    lines.erase(std::remove(lines.begin(), lines.end(), threaded), lines.end());
    QCOMPARE(joined(lines),
        joined({"FpAsyncEnrollFinger\t" + pointerText(enrollCallback) + "\t=0" + onMain,
            "@report\tenroll\t0\t3\t10\t" + textField() + "\tinline" + onMain,
            "@report\tenroll\t0\t3\t20\t" + textField() + "\tinline" + onMain, call, call, call}));
}

void TestSimulator::cancel()
{
    const size_t before = receivedCount();
    const std::string enrollCall
        = "FpAsyncEnrollFinger\t" + pointerText(enrollCallback) + "\t=0" + onMain;
    QCOMPARE(FpAsyncEnrollFinger(enrollCallback), 0);
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(blockingCallback), 0);
    QCOMPARE(control("pending"), "ok enroll=1 identify=1");
    QCOMPARE(FpScanCancel(), 0);
    QCOMPARE(control("pending"), "ok enroll=0 identify=0");
    QCOMPARE(control("report enroll 3 50"), "ok queued");
    QCOMPARE(control("reset"), "ok");
    // The queued report is gone, so this request stays pending.
    QCOMPARE(FpAsyncEnrollFinger(enrollCallback), 0);
    QCOMPARE(control("pending"), "ok enroll=1 identify=0");

    // An answer still waiting for the report thread is dropped too; a late
    // report to the blocking callback holds the thread up meanwhile.
    QCOMPARE(control("late identify 0 1"), "ok");
    gate.waitUntilBlocked();
    const std::string touched = control("touch alice poor");
    const int cancelled = FpScanCancel();
    gate.open();
    QCOMPARE(touched, "ok enroll");
    QCOMPARE(cancelled, 0);

    // Nothing else reaches a callback before this late report.
    QCOMPARE(control("late enroll 7 8 text=gone"), "ok");
    const std::vector<Received> all = waitForReports(before + 2);
    QCOMPARE(all.size(), before + 2);
    QCOMPARE(all[before].kind, "identify");
    QCOMPARE(all[before].value, 1u);
    QCOMPARE(all[before + 1].kind, "enroll");
    QCOMPARE(all[before + 1].result, 7);
    QCOMPARE(all[before + 1].value, 8u);
    QCOMPARE(all[before + 1].text, "gone");

    QCOMPARE(joined(m_record->take()),
        joined({enrollCall,
            "FpAsyncIdentifyFingerWithoutAccountinfo\t" + pointerText(blockingCallback) + "\t=0"
                + onMain,
            "FpScanCancel\t=0" + onMain, enrollCall,
            "@report\tidentify\t0\t0\t1\t" + textField() + "\tthread" + onReport,
            "FpScanCancel\t=0" + onMain,
            "@report\tenroll\t0\t7\t8\t" + textField("gone", 4) + "\tthread" + onReport}));
}

void TestSimulator::bursts()
{
    // The reply comes after the last delivery.
    size_t before = receivedCount();
    QCOMPARE(control("burst identify 10 0 100"), "ok");
    std::vector<Received> all = receivedSoFar();
    QCOMPARE(all.size(), before + 10);
    for (size_t i = before; i < all.size(); ++i)
        QCOMPARE(all[i].value, 100 + (i - before));

    before = all.size();
    QCOMPARE(control("burst identify 30 0 1000 threads=3"), "ok");
    all = receivedSoFar();
    QCOMPARE(all.size(), before + 30);
    std::map<pid_t, std::vector<uint32_t>> byThread;
    for (size_t i = before; i < all.size(); ++i)
        byThread[all[i].thread].push_back(all[i].value);
    QCOMPARE(byThread.size(), size_t(3));
    std::set<uint32_t> values;
    for (const auto &entry : byThread) {
        QVERIFY2(entry.first != mainThread && entry.first != reportThread,
            ("delivered on thread " + std::to_string(entry.first) + ", main "
                + std::to_string(mainThread) + ", report " + std::to_string(reportThread))
                .c_str());
        QCOMPARE(entry.second.size(), size_t(10));
        for (size_t i = 1; i < entry.second.size(); ++i)
            QCOMPARE(entry.second[i], entry.second[i - 1] + 3);
        values.insert(entry.second.begin(), entry.second.end());
    }
    const std::string range = values.empty()
        ? std::string("none")
        : std::to_string(*values.begin()) + ".." + std::to_string(*values.rbegin());
    QVERIFY2(values.size() == 30 && *values.begin() == 1000 && *values.rbegin() == 1029,
        (std::to_string(values.size()) + " values in " + range + ", expected 30 in 1000..1029")
            .c_str());

    const std::vector<std::string> lines = m_record->take();
    QCOMPARE(lines.size(), size_t(40));
    for (size_t i = 0; i < std::min<size_t>(lines.size(), 10); ++i)
        QCOMPARE(lines[i],
            "@report\tidentify\t0\t0\t" + std::to_string(100 + i) + '\t' + textField()
                + "\tthread\tt=other");

    // A stamped burst adds the delivery time before the thread field; on one
    // thread the times never go back.
    before = receivedCount();
    QCOMPARE(control("burst identify 5 0 7 stamp"), "ok");
    QCOMPARE(receivedCount(), before + 5);
    const std::vector<std::string> stamped = m_record->take();
    QCOMPARE(stamped.size(), size_t(5));
    long long previous = 0;
    for (size_t i = 0; i < stamped.size(); ++i) {
        const std::string head = "@report\tidentify\t0\t0\t" + std::to_string(7 + i) + '\t'
            + textField() + "\tthread\tns=";
        QCOMPARE(stamped[i].substr(0, head.size()), head);
        const std::string rest = stamped[i].substr(std::min(head.size(), stamped[i].size()));
        const size_t digits = rest.find_first_not_of("0123456789");
        QVERIFY2(digits != 0 && digits != std::string::npos && rest.substr(digits) == "\tt=other",
            ("after the head: \"" + rest + "\", expected digits and \"\\tt=other\"").c_str());
        const long long stamp = std::atoll(rest.c_str());
        QVERIFY2(stamp >= previous,
            ("stamp " + std::to_string(stamp) + " before the previous " + std::to_string(previous))
                .c_str());
        previous = stamp;
    }
}

void TestSimulator::touchEnrollment()
{
    struct Touch
    {
        const char *command;
        int result;
        uint32_t progress;
    };
    const Touch touches[] = {
        {"touch alice", 3, 20},
        {"touch alice poor", 105, 20},
        {"touch bob", 105, 20},
        {"touch alice", 3, 40},
        {"touch alice", 3, 60},
        {"touch alice", 3, 80},
        {"touch alice", 1, 100},
    };
    // Asked again from the report thread, except at first and after the cancel.
    const std::string call = "FpAsyncEnrollFinger\t" + pointerText(rearmingCallback) + "\t=0";
    size_t count = receivedCount();
    // A cancel ends carol's enrollment, so alice's starts afresh.
    QCOMPARE(FpAsyncEnrollFinger(rearmingCallback), 0);
    QCOMPARE(control("touch carol"), "ok enroll");
    QCOMPARE(waitForReports(++count).back().value, 20u);
    QCOMPARE(FpScanCancel(), 0);
    std::vector<std::string> expectedLines
        = {call + onMain, "@report\tenroll\t0\t3\t20\t" + textField() + "\tthread" + onReport,
            call + onReport, "FpScanCancel\t=0" + onMain, call + onMain};
    QList<int> expectedRequests = {0};
    QCOMPARE(FpAsyncEnrollFinger(rearmingCallback), 0);
    for (const Touch &touch : touches) {
        QCOMPARE(control(touch.command), "ok enroll");
        const Received report = waitForReports(++count).back();
        QVERIFY2(report.result == touch.result && report.value == touch.progress,
            (std::string(touch.command) + " reported " + std::to_string(report.result) + '/'
                + std::to_string(report.value) + ", expected " + std::to_string(touch.result) + '/'
                + std::to_string(touch.progress))
                .c_str());
        expectedLines.push_back("@report\tenroll\t0\t" + std::to_string(touch.result) + '\t'
            + std::to_string(touch.progress) + '\t' + textField() + "\tthread" + onReport);
        if (touch.result != 1) {
            expectedLines.push_back(call + onReport);
            expectedRequests.append(0);
        }
    }
    // Completed and not asked again.
    QCOMPARE(control("touch alice"), "ok idle");
    QCOMPARE(takeCallbackRequests(), expectedRequests);
    QCOMPARE(joined(m_record->take()), joined(expectedLines));

    const std::string stored = m_templates + "/user1/alice.tpl";
    QVERIFY(makeDir(m_templates + "/user1"));
    QCOMPARE(FpStoreTemplate(stored.c_str(), "user1"), 0);
    QCOMPARE(readFile(stored), "goodix-sim-template 1\nfinger=alice\nid=user1\n");
    const std::string missing = m_templates + "/nobody/x.tpl";
    QCOMPARE(FpStoreTemplate(missing.c_str(), "u"), -1);
    const std::string refused = m_templates + "/user1/refused.tpl";
    QCOMPARE(control("return FpStoreTemplate -3"), "ok");
    QCOMPARE(FpStoreTemplate(refused.c_str(), "u"), -3);
    QCOMPARE(::access(refused.c_str(), F_OK), -1);
    QCOMPARE(control("reset"), "ok");
    QCOMPARE(joined(m_record->take()),
        joined({"FpStoreTemplate\t" + stored + "\tuser1\t=0" + onMain,
            "FpStoreTemplate\t" + missing + "\tu\t=-1" + onMain,
            "FpStoreTemplate\t" + refused + "\tu\t=-3" + onMain}));
}

void TestSimulator::identification()
{
    struct Touch
    {
        const char *command;
        int result;
        uint32_t matchIndex;
        const char *id;
    };
    // Before the refresh only carol's template, loaded by FpInit, is known.
    // After it, sorted by path: user0/carol.tpl, user1/alice.tpl.
    const Touch touches[] = {
        {"touch alice", 1, 0, ""},
        {"touch alice", 2, 1, "user1"},
        {"touch carol", 2, 0, "user0"},
        {"touch zed", 1, 0, ""},
        {"touch alice poor", 0, 0, ""},
    };
    std::vector<std::string> expectedLines;
    size_t count = receivedCount();
    for (const Touch &touch : touches) {
        if (&touch == &touches[1]) {
            QCOMPARE(FpRefreshTemplates(), 0);
            expectedLines.push_back("FpRefreshTemplates\t=0" + onMain);
        }
        QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
        QCOMPARE(control(touch.command), "ok identify");
        const Received report = waitForReports(++count).back();
        QCOMPARE(report.kind, "identify");
        QCOMPARE(report.result, touch.result);
        QCOMPARE(report.value, touch.matchIndex);
        QCOMPARE(report.text, touch.id);
        expectedLines.push_back("FpAsyncIdentifyFingerWithoutAccountinfo\t"
            + pointerText(identifyCallback) + "\t=0" + onMain);
        expectedLines.push_back("@report\tidentify\t0\t" + std::to_string(touch.result) + '\t'
            + std::to_string(touch.matchIndex) + '\t' + textField(touch.id, std::strlen(touch.id))
            + "\tthread" + onReport);
    }
    QCOMPARE(joined(m_record->take()), joined(expectedLines));
}

void TestSimulator::scriptedEnrollment()
{
    QCOMPARE(control("report enroll 1 100"), "ok queued");
    const size_t count = receivedCount();
    QCOMPARE(FpAsyncEnrollFinger(enrollCallback), 0);
    QCOMPARE(waitForReports(count + 1).back().result, 1);
    const std::string stored = m_templates + "/user1/scripted.tpl";
    QCOMPARE(FpStoreTemplate(stored.c_str(), "user1"), 0);
    QCOMPARE(readFile(stored), "goodix-sim-template 1\nfinger=scripted\nid=user1\n");
}

void TestSimulator::sleepLosesSession()
{
    const std::string identifyCall = "FpAsyncIdentifyFingerWithoutAccountinfo\t"
        + pointerText(identifyCallback) + "\t=0" + onMain;
    QCOMPARE(control("reset"), "ok");
    m_record->take();
    QCOMPARE(FpStartSession(), 0);
    QCOMPARE(FpAsyncEnrollFinger(enrollCallback), 0);
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    // The sleep takes what was asked with it; without power no session starts.
    QCOMPARE(control("suspend"), "ok");
    QCOMPARE(control("pending"), "ok enroll=0 identify=0");
    QCOMPARE(FpStartSession(), -1);
    QCOMPARE(FpS3StartSession(), -1);
    QCOMPARE(control("resume"), "ok");
    // Powered again, but the session before the sleep is gone: a request
    // made now is taken and never answered.
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    QCOMPARE(control("touch zed"), "ok nosession");
    QCOMPARE(control("pending"), "ok enroll=0 identify=1");
    // A new session starts with nothing asked of it; then touches count.
    QCOMPARE(FpS3StartSession(), 0);
    QCOMPARE(control("pending"), "ok enroll=0 identify=0");
    const size_t count = receivedCount();
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    QCOMPARE(control("touch zed"), "ok identify");
    QCOMPARE(waitForReports(count + 1).back().result, 1);
    QCOMPARE(joined(m_record->take()),
        joined({"FpStartSession\t=0" + onMain,
            "FpAsyncEnrollFinger\t" + pointerText(enrollCallback) + "\t=0" + onMain, identifyCall,
            "FpStartSession\t=-1" + onMain, "FpS3StartSession\t=-1" + onMain, identifyCall,
            "FpS3StartSession\t=0" + onMain, identifyCall,
            "@report\tidentify\t0\t1\t0\t" + textField() + "\tthread" + onReport}));

    // reset brings power and a session back too.
    QCOMPARE(control("suspend"), "ok");
    QCOMPARE(control("reset"), "ok");
    QCOMPARE(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    QCOMPARE(control("touch zed"), "ok identify");
    QCOMPARE(waitForReports(count + 2).back().result, 1);
    m_record->take();
}

void TestSimulator::controlTool_data()
{
    QTest::addColumn<QByteArray>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("output");
    const QByteArray dir = QByteArray::fromStdString(m_dir);
    QTest::newRow("ping") << "--dir " + dir + " ping" << 0 << QByteArray("ok\n");
    QTest::newRow("--dir=, idle") << "--dir=" + dir + " touch nobody" << 0
                                  << QByteArray("ok idle\n");
    QTest::newRow("refused command")
        << "--dir " + dir + " nosuch" << 1 << QByteArray("error unknown command: nosuch\n");
    QTest::newRow("no simulator") << "--dir " + dir + "/absent ping" << 2 << QByteArray();
}

void TestSimulator::controlTool()
{
    QFETCH(QByteArray, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, output);
    const std::string command = GOODIX_SIM_CTL_PATH " " + arguments.toStdString() + " 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    QVERIFY2(pipe, ("cannot run " + command).c_str());
    std::string printed;
    char chunk[256];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        printed.append(chunk, count);
    const int exit = ::pclose(pipe);
    QCOMPARE(WIFEXITED(exit) ? WEXITSTATUS(exit) : -1, status);
    QCOMPARE(printed, output.toStdString());
}

void TestSimulator::cleanup()
{
    if (QTest::currentTestFailed())
        m_failed = true;
}

void TestSimulator::cleanupTestCase()
{
    if (m_dir.empty())
        return;
    if (m_failed) {
        qWarning("folder kept: %s", m_dir.c_str());
        return;
    }
    std::filesystem::remove_all(m_dir);
}

QTEST_GUILESS_MAIN(TestSimulator)

#include "simcheck.moc"
