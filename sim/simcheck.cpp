// Self-test of the simulated sensor library, without the daemon: calls the
// library functions directly, steers the simulator through its control
// socket and checks the callbacks and the call record.
//
// Usage: simcheck PATH-OF-goodix-sim-ctl
#include "fpgoodix.h"
#include "linesocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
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

namespace {

// Callbacks check too, on library threads.
std::atomic<int> failures {0};

void check(bool ok, const char *what, int line)
{
    if (!ok) {
        ++failures;
        std::cerr << "simcheck.cpp:" << line << ": check failed: " << what << '\n';
    }
}

template <typename Actual, typename Expected>
void checkEqual(const Actual &actual, const Expected &expected, const char *what, int line)
{
    if (actual == expected)
        return;
    ++failures;
    std::cerr << "simcheck.cpp:" << line << ": " << what << "\n  actual:   " << actual
              << "\n  expected: " << expected << '\n';
}

[[noreturn]] void fatal(const std::string &message)
{
    std::cerr << "simcheck: " << message << '\n';
    std::exit(1);
}

#define CHECK(condition) check((condition), #condition, __LINE__)
#define CHECK_EQ(actual, expected) checkEqual((actual), (expected), #actual, __LINE__)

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

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream file(path, std::ios::binary);
    file << content;
    if (!file)
        fatal("cannot write " + path);
}

void makeDir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) != 0)
        fatal("cannot create " + path);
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
        CHECK_EQ(enroll(reentrantCallback), 0);
}

// Asks for the next capture from the report thread until the enrollment is
// complete. Stores last, so the request is pending again when the test sees
// the report.
void rearmingCallback(const goodix::_FpRequest *request)
{
    if (request->RequestEnrollResult != 1)
        CHECK_EQ(FpAsyncEnrollFinger(rearmingCallback), 0);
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
            fatal("the blocking callback never ran");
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
        fatal("waited in vain for report " + std::to_string(count));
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
            fatal(error);
        m_socket = std::make_unique<LineSocket>(fd);
    }

    std::string operator()(const std::string &command)
    {
        std::string reply;
        if (!m_socket->writeLine(command)
            || m_socket->readLine(&reply) != LineSocket::ReadResult::Line)
            fatal("no reply to " + command);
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

void checkScriptAndInit(Record &record, const std::string &templates)
{
    const FpConfig config = makeConfig(templates, 7);
    CHECK_EQ(FpInit(config), -7);
    CHECK_EQ(FpInit(config), 0);
    // The whole field, NULs included.
    const std::string dirField = textField(templates, templates.size());
    CHECK_EQ(joined(record.take()),
        joined({"FpInit\t" + dirField + "\t7\t=-7" + onMain,
            "FpInit\t" + dirField + "\t7\t=0" + onMain}));
}

void checkBadCommands(Control &control)
{
    const std::string longText(257, 'x');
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
    for (const char *command : commands) {
        const std::string reply = control(command);
        if (reply.compare(0, 6, "error ") != 0) {
            ++failures;
            std::cerr << "simcheck: \"" << command << "\" was accepted: " << reply << '\n';
        }
    }
    CHECK_EQ(control("report enroll 1 1 text=" + longText).compare(0, 6, "error "), 0);
    CHECK_EQ(control("ping"), "ok");
}

void checkVersion(Control &control, Record &record)
{
    char buffer[80];
    std::memset(buffer, '#', sizeof(buffer));
    CHECK_EQ(FpGetVersion(buffer), 0);
    CHECK_EQ(std::string(buffer), "Sim version 2"); // set by the script after a bad line
    CHECK_EQ(buffer[14], '#');

    // 72 bytes at most: a NUL only fits after a text of up to 71 bytes.
    for (size_t length : {71, 72, 100}) {
        CHECK_EQ(control("version " + std::string(length, 'v')), "ok");
        std::memset(buffer, '#', sizeof(buffer));
        CHECK_EQ(FpGetVersion(buffer), 0);
        const size_t written = std::min<size_t>(length, 72);
        CHECK_EQ(std::string(buffer, written), std::string(written, 'v'));
        CHECK_EQ(buffer[71], length == 71 ? '\0' : 'v');
        CHECK_EQ(buffer[72], '#');
    }
    CHECK_EQ(joined(record.take()),
        joined({"FpGetVersion\tSim version 2\t=0" + onMain,
            "FpGetVersion\t" + std::string(71, 'v') + "\t=0" + onMain,
            "FpGetVersion\t" + std::string(72, 'v') + "\t=0" + onMain,
            "FpGetVersion\t" + std::string(72, 'v') + "\t=0" + onMain}));
}

void checkReturnValues(Control &control, Record &record)
{
    CHECK_EQ(control("return FpStartSession 1 -2 3"), "ok");
    CHECK_EQ(control("return FpGetVersion -1"), "ok");
    for (int expected : {1, -2, 3, 3})
        CHECK_EQ(FpStartSession(), expected);
    // A failing call has no effect: nothing is written.
    char buffer[8] = "#######";
    CHECK_EQ(FpGetVersion(buffer), -1);
    CHECK_EQ(std::string(buffer), "#######");
    CHECK_EQ(FpS3StartSession(), 0);

    CHECK_EQ(control("reset"), "ok");
    CHECK_EQ(FpStartSession(), 0);
    CHECK_EQ(joined(record.take()),
        joined({"FpStartSession\t=1" + onMain, "FpStartSession\t=-2" + onMain,
            "FpStartSession\t=3" + onMain, "FpStartSession\t=3" + onMain,
            "FpGetVersion\t\t=-1" + onMain, "FpS3StartSession\t=0" + onMain,
            "FpStartSession\t=0" + onMain}));
}

void checkThreadedReports(Control &control, Record &record)
{
    const std::string identifyAddress = pointerText(identifyCallback);

    // Answered at once when a request is pending; escapes decoded.
    CHECK_EQ(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    CHECK_EQ(control("pending"), "ok enroll=0 identify=1");
    CHECK_EQ(control("report identify 2 4 text=a\\sb\\tc\\\\d\\x01 type=7"), "ok answered");
    Received report = waitForReports(1).back();
    CHECK_EQ(report.kind, "identify");
    CHECK_EQ(report.type, 7);
    CHECK_EQ(report.result, 2);
    CHECK_EQ(report.value, 4u);
    CHECK_EQ(report.text, std::string("a b\tc\\d\x01"));
    CHECK(report.thread != mainThread);
    reportThread = report.thread;
    CHECK_EQ(control("pending"), "ok enroll=0 identify=0");

    // Queued until the next request; a 256-byte text has no NUL.
    const std::string fullText = std::string(255, 'x') + 'y';
    CHECK_EQ(control("report identify 2 9 text=" + fullText), "ok queued");
    CHECK_EQ(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
    report = waitForReports(2).back();
    CHECK_EQ(report.text, fullText);
    CHECK(!report.hasNul);
    CHECK_EQ(control("pending"), "ok enroll=0 identify=0");

    CHECK_EQ(joined(record.take()),
        joined({"FpAsyncIdentifyFingerWithoutAccountinfo\t" + identifyAddress + "\t=0" + onMain,
            "@report\tidentify\t7\t2\t4\t" + textField("a b\\tc\\\\d\\x01", 8) + "\tthread"
                + onReport,
            "FpAsyncIdentifyFingerWithoutAccountinfo\t" + identifyAddress + "\t=0" + onMain,
            "@report\tidentify\t0\t2\t9\t" + fullText + "\tthread" + onReport}));
}

void checkInlineReports(Control &control, Record &record)
{
    // The first two answer inline and the callback asks again from inside
    // the call; the third goes to the report thread and ends the recursion.
    // Even with a request pending: the call an inline report answers has to
    // be still running.
    CHECK_EQ(FpAsyncEnrollFinger(enrollCallback), 0);
    CHECK_EQ(control("report enroll 3 10 inline"), "ok queued");
    CHECK_EQ(control("report enroll 3 20 inline"), "ok queued");
    CHECK_EQ(control("report enroll 3 30"), "ok queued");
    const size_t before = receivedCount();
    CHECK_EQ(enroll(reentrantCallback), 0);
    const std::vector<Received> all = waitForReports(before + 3);
    const std::vector<Received> reports(all.begin() + static_cast<long>(before), all.end());
    CHECK_EQ(reports.size(), 3u);
    for (size_t i = 0; i < reports.size(); ++i) {
        CHECK_EQ(reports[i].value, 10 * (i + 1));
        // Inline ones come inside the call that asked, on this thread.
        CHECK_EQ(reports[i].depth, i < 2 ? int(i) + 1 : 0);
        CHECK_EQ(reports[i].thread, i < 2 ? mainThread : reportThread);
    }
    CHECK_EQ(control("pending"), "ok enroll=0 identify=0");

    // The threaded line may come anywhere after the innermost call's line.
    std::vector<std::string> lines = record.take();
    const std::string call
        = "FpAsyncEnrollFinger\t" + pointerText(reentrantCallback) + "\t=0" + onMain;
    const std::string threaded
        = "@report\tenroll\t0\t3\t30\t" + textField() + "\tthread" + onReport;
    const auto threadedLine = std::find(lines.begin(), lines.end(), threaded);
    CHECK(threadedLine != lines.end() && threadedLine - lines.begin() > 3);
    lines.erase(std::remove(lines.begin(), lines.end(), threaded), lines.end());
    CHECK_EQ(joined(lines),
        joined({"FpAsyncEnrollFinger\t" + pointerText(enrollCallback) + "\t=0" + onMain,
            "@report\tenroll\t0\t3\t10\t" + textField() + "\tinline" + onMain,
            "@report\tenroll\t0\t3\t20\t" + textField() + "\tinline" + onMain, call, call, call}));
}

void checkCancel(Control &control, Record &record)
{
    const size_t before = receivedCount();
    const std::string enrollCall
        = "FpAsyncEnrollFinger\t" + pointerText(enrollCallback) + "\t=0" + onMain;
    CHECK_EQ(FpAsyncEnrollFinger(enrollCallback), 0);
    CHECK_EQ(FpAsyncIdentifyFingerWithoutAccountinfo(blockingCallback), 0);
    CHECK_EQ(control("pending"), "ok enroll=1 identify=1");
    CHECK_EQ(FpScanCancel(), 0);
    CHECK_EQ(control("pending"), "ok enroll=0 identify=0");
    CHECK_EQ(control("report enroll 3 50"), "ok queued");
    CHECK_EQ(control("reset"), "ok");
    // The queued report is gone, so this request stays pending.
    CHECK_EQ(FpAsyncEnrollFinger(enrollCallback), 0);
    CHECK_EQ(control("pending"), "ok enroll=1 identify=0");

    // An answer still waiting for the report thread is dropped too; a late
    // report to the blocking callback holds the thread up meanwhile.
    CHECK_EQ(control("late identify 0 1"), "ok");
    gate.waitUntilBlocked();
    CHECK_EQ(control("touch alice poor"), "ok enroll");
    CHECK_EQ(FpScanCancel(), 0);
    gate.open();

    // Nothing else reaches a callback before this late report.
    CHECK_EQ(control("late enroll 7 8 text=gone"), "ok");
    const std::vector<Received> all = waitForReports(before + 2);
    CHECK_EQ(all.size(), before + 2);
    CHECK_EQ(all[before].kind, "identify");
    CHECK_EQ(all[before].value, 1u);
    CHECK_EQ(all[before + 1].kind, "enroll");
    CHECK_EQ(all[before + 1].result, 7);
    CHECK_EQ(all[before + 1].value, 8u);
    CHECK_EQ(all[before + 1].text, "gone");

    CHECK_EQ(joined(record.take()),
        joined({enrollCall,
            "FpAsyncIdentifyFingerWithoutAccountinfo\t" + pointerText(blockingCallback) + "\t=0"
                + onMain,
            "FpScanCancel\t=0" + onMain, enrollCall,
            "@report\tidentify\t0\t0\t1\t" + textField() + "\tthread" + onReport,
            "FpScanCancel\t=0" + onMain,
            "@report\tenroll\t0\t7\t8\t" + textField("gone", 4) + "\tthread" + onReport}));
}

void checkBursts(Control &control, Record &record)
{
    // The reply comes after the last delivery.
    size_t before = receivedCount();
    CHECK_EQ(control("burst identify 10 0 100"), "ok");
    std::vector<Received> all = receivedSoFar();
    CHECK_EQ(all.size(), before + 10);
    for (size_t i = before; i < all.size(); ++i)
        CHECK_EQ(all[i].value, 100 + (i - before));

    before = all.size();
    CHECK_EQ(control("burst identify 30 0 1000 threads=3"), "ok");
    all = receivedSoFar();
    CHECK_EQ(all.size(), before + 30);
    std::map<pid_t, std::vector<uint32_t>> byThread;
    for (size_t i = before; i < all.size(); ++i)
        byThread[all[i].thread].push_back(all[i].value);
    CHECK_EQ(byThread.size(), 3u);
    std::set<uint32_t> values;
    for (const auto &entry : byThread) {
        CHECK(entry.first != mainThread && entry.first != reportThread);
        CHECK_EQ(entry.second.size(), 10u);
        for (size_t i = 1; i < entry.second.size(); ++i)
            CHECK_EQ(entry.second[i], entry.second[i - 1] + 3);
        values.insert(entry.second.begin(), entry.second.end());
    }
    CHECK(values.size() == 30 && *values.begin() == 1000 && *values.rbegin() == 1029);

    const std::vector<std::string> lines = record.take();
    CHECK_EQ(lines.size(), 40u);
    for (size_t i = 0; i < std::min<size_t>(lines.size(), 10); ++i)
        CHECK_EQ(lines[i],
            "@report\tidentify\t0\t0\t" + std::to_string(100 + i) + '\t' + textField()
                + "\tthread\tt=other");

    // A stamped burst adds the delivery time before the thread field; on one
    // thread the times never go back.
    before = receivedCount();
    CHECK_EQ(control("burst identify 5 0 7 stamp"), "ok");
    CHECK_EQ(receivedCount(), before + 5);
    const std::vector<std::string> stamped = record.take();
    CHECK_EQ(stamped.size(), 5u);
    long long previous = 0;
    for (size_t i = 0; i < stamped.size(); ++i) {
        const std::string head = "@report\tidentify\t0\t0\t" + std::to_string(7 + i) + '\t'
            + textField() + "\tthread\tns=";
        CHECK_EQ(stamped[i].substr(0, head.size()), head);
        const std::string rest = stamped[i].substr(std::min(head.size(), stamped[i].size()));
        const size_t digits = rest.find_first_not_of("0123456789");
        CHECK(digits != 0 && digits != std::string::npos && rest.substr(digits) == "\tt=other");
        const long long stamp = std::atoll(rest.c_str());
        CHECK(stamp >= previous);
        previous = stamp;
    }
}

void checkTouchEnrollment(Control &control, Record &record, const std::string &templates)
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
    CHECK_EQ(FpAsyncEnrollFinger(rearmingCallback), 0);
    CHECK_EQ(control("touch carol"), "ok enroll");
    CHECK_EQ(waitForReports(++count).back().value, 20u);
    CHECK_EQ(FpScanCancel(), 0);
    std::vector<std::string> expectedLines
        = {call + onMain, "@report\tenroll\t0\t3\t20\t" + textField() + "\tthread" + onReport,
            call + onReport, "FpScanCancel\t=0" + onMain, call + onMain};
    CHECK_EQ(FpAsyncEnrollFinger(rearmingCallback), 0);
    for (const Touch &touch : touches) {
        CHECK_EQ(control(touch.command), "ok enroll");
        const Received report = waitForReports(++count).back();
        if (report.result != touch.result || report.value != touch.progress) {
            ++failures;
            std::cerr << "simcheck: " << touch.command << " reported " << report.result << '/'
                      << report.value << ", expected " << touch.result << '/' << touch.progress
                      << '\n';
        }
        expectedLines.push_back("@report\tenroll\t0\t" + std::to_string(touch.result) + '\t'
            + std::to_string(touch.progress) + '\t' + textField() + "\tthread" + onReport);
        if (touch.result != 1)
            expectedLines.push_back(call + onReport);
    }
    // Completed and not asked again.
    CHECK_EQ(control("touch alice"), "ok idle");
    CHECK_EQ(joined(record.take()), joined(expectedLines));

    const std::string stored = templates + "/user1/alice.tpl";
    makeDir(templates + "/user1");
    CHECK_EQ(FpStoreTemplate(stored.c_str(), "user1"), 0);
    CHECK_EQ(readFile(stored), "goodix-sim-template 1\nfinger=alice\nid=user1\n");
    const std::string missing = templates + "/nobody/x.tpl";
    CHECK_EQ(FpStoreTemplate(missing.c_str(), "u"), -1);
    const std::string refused = templates + "/user1/refused.tpl";
    CHECK_EQ(control("return FpStoreTemplate -3"), "ok");
    CHECK_EQ(FpStoreTemplate(refused.c_str(), "u"), -3);
    CHECK_EQ(::access(refused.c_str(), F_OK), -1);
    CHECK_EQ(control("reset"), "ok");
    CHECK_EQ(joined(record.take()),
        joined({"FpStoreTemplate\t" + stored + "\tuser1\t=0" + onMain,
            "FpStoreTemplate\t" + missing + "\tu\t=-1" + onMain,
            "FpStoreTemplate\t" + refused + "\tu\t=-3" + onMain}));
}

void checkIdentification(Control &control, Record &record)
{
    struct Touch
    {
        const char *command;
        int result;
        uint32_t matchIndex;
        const char *id;
    };
    // Before the refresh only carol's template, loaded by FpInit, is known.
    const Touch beforeRefresh = {"touch alice", 1, 0, ""};
    // Sorted by path: user0/carol.tpl, user1/alice.tpl.
    const Touch afterRefresh[] = {
        {"touch alice", 2, 1, "user1"},
        {"touch carol", 2, 0, "user0"},
        {"touch zed", 1, 0, ""},
        {"touch alice poor", 0, 0, ""},
    };
    std::vector<std::string> expectedLines;
    size_t count = receivedCount();
    const auto identify = [&](const Touch &touch) {
        CHECK_EQ(FpAsyncIdentifyFingerWithoutAccountinfo(identifyCallback), 0);
        CHECK_EQ(control(touch.command), "ok identify");
        const Received report = waitForReports(++count).back();
        CHECK_EQ(report.kind, "identify");
        CHECK_EQ(report.result, touch.result);
        CHECK_EQ(report.value, touch.matchIndex);
        CHECK_EQ(report.text, touch.id);
        expectedLines.push_back("FpAsyncIdentifyFingerWithoutAccountinfo\t"
            + pointerText(identifyCallback) + "\t=0" + onMain);
        expectedLines.push_back("@report\tidentify\t0\t" + std::to_string(touch.result) + '\t'
            + std::to_string(touch.matchIndex) + '\t' + textField(touch.id, std::strlen(touch.id))
            + "\tthread" + onReport);
    };
    identify(beforeRefresh);
    CHECK_EQ(FpRefreshTemplates(), 0);
    expectedLines.push_back("FpRefreshTemplates\t=0" + onMain);
    for (const Touch &touch : afterRefresh)
        identify(touch);
    CHECK_EQ(joined(record.take()), joined(expectedLines));
}

void checkScriptedEnrollment(Control &control, const std::string &templates)
{
    CHECK_EQ(control("report enroll 1 100"), "ok queued");
    const size_t count = receivedCount();
    CHECK_EQ(FpAsyncEnrollFinger(enrollCallback), 0);
    CHECK_EQ(waitForReports(count + 1).back().result, 1);
    const std::string stored = templates + "/user1/scripted.tpl";
    CHECK_EQ(FpStoreTemplate(stored.c_str(), "user1"), 0);
    CHECK_EQ(readFile(stored), "goodix-sim-template 1\nfinger=scripted\nid=user1\n");
}

void checkControlTool(const std::string &tool, const std::string &dir)
{
    struct Case
    {
        std::string arguments;
        int status;
        const char *output;
    };
    const Case cases[] = {
        {"--dir " + dir + " ping", 0, "ok\n"},
        {"--dir=" + dir + " touch nobody", 0, "ok idle\n"},
        {"--dir " + dir + " nosuch", 1, "error unknown command: nosuch\n"},
        {"--dir " + dir + "/absent ping", 2, ""},
    };
    for (const Case &c : cases) {
        FILE *pipe = ::popen((tool + ' ' + c.arguments + " 2>/dev/null").c_str(), "r");
        if (!pipe)
            fatal("cannot run " + tool);
        std::string output;
        char chunk[256];
        size_t count;
        while ((count = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
            output.append(chunk, count);
        const int status = ::pclose(pipe);
        CHECK_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
        CHECK_EQ(output, c.output);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        fatal("usage: simcheck PATH-OF-goodix-sim-ctl");

    char dirTemplate[] = "/tmp/simcheck-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        fatal("cannot create a temporary folder");
    const std::string dir = dirTemplate;
    mainThread = ::gettid();
    const std::string templates = dir + "/templates";
    ::setenv("GOODIX_SIM_DIR", dir.c_str(), 1);

    // Applied before the first call is answered; a bad line does not stop
    // the lines after it.
    writeFile(dir + "/script",
        "# start-up\n"
        "return FpInit -7 0\n"
        "\n"
        "bogus command\n"
        "version Sim\\sversion\\s2\n");
    // A stale socket file is replaced.
    writeFile(dir + "/control", "");
    makeDir(templates);
    makeDir(templates + "/user0");
    writeFile(templates + "/user0/carol.tpl", "goodix-sim-template 1\nfinger=carol\nid=user0\n");
    // Neither a template nor in an id folder: not loaded.
    writeFile(templates + "/user0/notes.txt", "finger=zed\nid=user0\n");
    writeFile(templates + "/loose.tpl", "goodix-sim-template 1\nfinger=zed\nid=loose\n");

    Record record(dir + "/calls");
    checkScriptAndInit(record, templates);
    Control control(dir);
    checkBadCommands(control);
    checkVersion(control, record);
    checkReturnValues(control, record);
    checkThreadedReports(control, record);
    checkInlineReports(control, record);
    checkCancel(control, record);
    checkBursts(control, record);
    checkTouchEnrollment(control, record, templates);
    checkIdentification(control, record);
    checkScriptedEnrollment(control, templates);
    checkControlTool(argv[1], dir);

    if (failures > 0) {
        std::cerr << "simcheck: " << failures << " check(s) failed; folder kept: " << dir << '\n';
        return 1;
    }
    std::filesystem::remove_all(dir);
    std::cout << "simcheck: all checks passed\n";
    return 0;
}
