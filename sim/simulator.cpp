#include "simulator.h"

#include "escape.h"
#include "fpresults.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>

namespace goodixsim {

namespace {

const char defaultDir[] = "/run/goodix-sim";
// FpGetVersion's buffer size.
const size_t versionSize = 72;

// The name is also the key into m_returnValues, so it must equal the entry in the functions list
// that the "return" command checks.
const char *requestFunction(RequestKind kind)
{
    return kind == RequestKind::Enroll ? "FpAsyncEnrollFinger"
                                       : "FpAsyncIdentifyFingerWithoutAccountinfo";
}

// A NUL-terminated text in a fixed-size field, or all of it without a NUL.
std::string fieldText(const char *field, size_t size)
{
    // The search stops at size, so a field filled to its last byte is not read past its end.
    const void *nul = std::memchr(field, '\0', size);
    return std::string(field, nul ? static_cast<const char *>(nul) - field : size);
}

std::string pointerText(FpRequestCallback callback)
{
    // Room for "0x", the 16 digits of a 64-bit address and the NUL, 19 bytes in all.
    char text[32];
    std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(callback));
    return text;
}

// Threads inherit the signal mask of their creator. The library's threads
// block every signal, so that process signals reach the daemon's own
// threads, e.g. a signalfd it sets up only after the first library call.
class AllSignalsBlocked
{
public:
    // Changes the mask of the calling thread only, so the object must be destroyed on the thread
    // that made it.
    AllSignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_previous);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous;
};

} // namespace

Simulator &Simulator::instance()
{
    // Threads that race to make the first call wait here until start() has returned. start() must
    // therefore not reach instance() itself.
    static Simulator *const simulator = [] {
        auto *created = new Simulator;
        const char *dir = std::getenv("GOODIX_SIM_DIR");
        // An empty GOODIX_SIM_DIR counts as unset.
        created->start(dir && *dir ? dir : defaultDir);
        return created;
    }();
    return *simulator;
}

// A failure is printed on stderr and does not reach the caller of the library. If the report
// thread cannot start, the exception skips the control server as well.
void Simulator::start(const std::string &dir)
{
    // Creates the last path component only, so the parent must exist. A directory left by an
    // earlier run is reused.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        std::fprintf(
            stderr, "goodix-sim: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    if (!m_record.open(dir + "/calls"))
        std::fprintf(
            stderr, "goodix-sim: cannot open %s/calls: %s\n", dir.c_str(), std::strerror(errno));
    // Runs before any client can connect and before any request, so the script can queue reports
    // and set values, but "late" and "burst" still find no callback and "touch" finds nothing
    // pending.
    runScript(dir + "/script");

    // Must come before both thread starts, because a thread copies the mask at its creation.
    AllSignalsBlocked blocked;
    std::string error;
    try {
        m_reports.start();
        if (!m_control.listen(
                dir + "/control", [this](const std::string &line) { return execute(line); },
                &error))
            std::fprintf(stderr, "goodix-sim: %s\n", error.c_str());
    } catch (const std::system_error &e) {
        std::fprintf(stderr, "goodix-sim: cannot start a thread: %s\n", e.what());
    }
}

void Simulator::runScript(const std::string &path)
{
    // With no script file the first getline fails and the loop ends without a message.
    std::ifstream script(path);
    std::string line;
    // Counts blank and comment lines too, so that the number in a message is the line's place in
    // the file.
    for (int number = 1; std::getline(script, line); ++number) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        const std::string reply = execute(line);
        // A failed line is reported and the script goes on with the next one.
        if (reply.compare(0, 5, "error") == 0)
            std::fprintf(stderr, "goodix-sim: %s:%d: %s\n", path.c_str(), number, reply.c_str());
    }
}

// After "return FpInit 5 0" the first FpInit gets 5 and later ones get 0. A function without an
// entry gets 0. front() is valid because setReturnValues stores at least one value and the last
// one is never popped.
int Simulator::takeReturnValue(const char *function)
{
    const auto found = m_returnValues.find(function);
    if (found == m_returnValues.end())
        return 0;
    std::deque<int> &values = found->second;
    const int value = values.front();
    // The last value repeats.
    if (values.size() > 1)
        values.pop_front();
    return value;
}

// Closes the open request and leaves the callback to the report thread. The final true marks the
// delivery as an answer, where deliverLate and deliverBurst pass false.
void Simulator::answer(RequestKind kind, const goodix::_FpRequest &request)
{
    KindState &kindState = state(kind);
    kindState.pending = false;
    m_reports.post({kind, kindState.pendingCallback, request, true});
}

// A scripted success completes an enrollment without any touch, so that FpStoreTemplate has a
// finger to write. Once loaded, that template is matched by touching the finger named "scripted".
void Simulator::noteScriptedAnswer(RequestKind kind, const goodix::_FpRequest &request)
{
    if (kind == RequestKind::Enroll && request.RequestEnrollResult == 1)
        completeEnrollment("scripted");
}

// Zeroing m_captures lets the next enrollment start with any finger. The enrolled finger stays
// until another enrollment completes; dropRequests leaves it alone, so it can still be stored
// after a cancel.
void Simulator::completeEnrollment(const std::string &finger)
{
    m_enrolled = true;
    m_enrolledFinger = finger;
    m_captures = 0;
}

// Queued reports and lastCallback survive: after a cancel the next request still takes from the
// queue, and "late" still has a callback.
void Simulator::dropRequests()
{
    for (KindState &kindState : m_kinds)
        kindState.pending = false;
    m_captures = 0;
    m_reports.dropAnswers();
}

// With five touches, the first four accepted captures report 20, 40, 60 and 80, and the fifth
// reports Complete with 100.
goodix::_FpRequest Simulator::enrollCapture(const std::string &finger, bool poor)
{
    // The product is taken in 64 bits because 100 * m_captures would overflow 32 bits from
    // 42949673 captures on. The division rounds down: one of three touches gives 33.
    const auto progress
        = [this] { return static_cast<uint32_t>(uint64_t(100) * m_captures / m_touches); };
    // Another finger in the middle of an enrollment counts as a poor capture: the progress is
    // repeated and nothing is added.
    if (poor || (m_captures > 0 && finger != m_enrollingFinger))
        return makeRequest(0, goodix::EnrollResult::PoorCapture, progress(), std::string());
    if (m_captures == 0)
        m_enrollingFinger = finger;
    // Not a test for equality, because "touches" can lower m_touches during an enrollment: after
    // four captures, "touches 2" lets the next one complete it.
    if (++m_captures >= m_touches) {
        completeEnrollment(finger);
        return makeRequest(0, goodix::EnrollResult::Complete, 100, std::string());
    }
    return makeRequest(0, goodix::EnrollResult::Progress, progress(), std::string());
}

// A match carries the template's position in the loaded set and its id, so the index is valid only
// until the next load.
goodix::_FpRequest Simulator::identifyCapture(const std::string &finger, bool poor) const
{
    // A poor capture is a result without a meaning of its own.
    if (poor)
        return makeRequest(0, 0, 0, std::string());
    const int index = m_templates.find(finger);
    if (index < 0)
        return makeRequest(0, goodix::IdentifyResult::NoMatch, 0, std::string());
    return makeRequest(
        0, goodix::IdentifyResult::Match, static_cast<uint32_t>(index), m_templates.at(index).id);
}

int Simulator::init(const FpConfig &config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int result = takeReturnValue("FpInit");
    // A scripted failure keeps the directory and templates of the last successful call.
    if (result == 0) {
        m_templateDir = fieldText(config.templateDir, sizeof(config.templateDir));
        m_templates.load(m_templateDir);
    }
    // The whole field, so that the record shows what follows the NUL too.
    m_record.writeCall("FpInit",
        {escapeText(config.templateDir, sizeof(config.templateDir)),
            std::to_string(config.reserved)},
        result);
    return result;
}

int Simulator::plainCall(const char *function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int result = takeReturnValue(function);
    m_record.writeCall(function, {}, result);
    return result;
}

int Simulator::startSession(const char *function)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int result = takeReturnValue(function);
    if (result == 0 && !m_powered)
        result = -1;
    if (result == 0 && m_sessionLost) {
        // Whatever was asked of the lost session went with it.
        dropRequests();
        m_sessionLost = false;
    }
    m_record.writeCall(function, {}, result);
    return result;
}

// The caller's buffer must hold versionSize bytes. A text of 71 bytes gets a NUL as the 72nd; one
// of 72 or more fills the buffer without a NUL. On failure the buffer stays untouched and the
// record shows an empty text.
int Simulator::getVersion(char *version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int result = takeReturnValue("FpGetVersion");
    std::string written;
    if (result == 0 && version) {
        written = m_version.substr(0, versionSize);
        std::memcpy(version, written.data(), written.size());
        if (written.size() < versionSize)
            version[written.size()] = '\0';
    }
    m_record.writeCall("FpGetVersion", {escapeText(written)}, result);
    return result;
}

int Simulator::asyncRequest(RequestKind kind, FpRequestCallback callback)
{
    const char *function = requestFunction(kind);
    std::unique_lock<std::mutex> lock(m_mutex);
    const int result = takeReturnValue(function);
    KindState &kindState = state(kind);
    // A failed call changes neither an earlier pending request nor the queue. A successful one
    // replaces the callback of a request still pending.
    if (result == 0) {
        kindState.pending = true;
        kindState.pendingCallback = callback;
        kindState.lastCallback = callback;
    }
    if (result != 0 || kindState.queued.empty()) {
        m_record.writeCall(function, {pointerText(callback)}, result);
        return result;
    }

    // Copied, since pop_front destroys the element and the inline path uses the report after
    // giving up the lock.
    const QueuedReport report = kindState.queued.front();
    kindState.queued.pop_front();
    noteScriptedAnswer(kind, report.request);
    if (!report.inlineDelivery) {
        // This call's line goes first: the report thread may deliver as
        // soon as the answer is posted.
        m_record.writeCall(function, {pointerText(callback)}, result);
        answer(kind, report.request);
        return result;
    }

    kindState.pending = false;
    // m_mutex is not recursive, so a callback that calls the library would deadlock if it were
    // still held. kindState must not be used from here on.
    lock.unlock();
    // The callback may call this function again, which may answer inline
    // from the queue in turn; the queue running dry ends the recursion.
    const Delivery delivery {kind, callback, report.request, true};
    m_record.writeReport(delivery, true);
    delivery.invoke();
    // Written after the callback returns, so calls made inside the callback appear between the
    // report's line and this one.
    m_record.writeCall(function, {pointerText(callback)}, result);
    return result;
}

int Simulator::scanCancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int result = takeReturnValue("FpScanCancel");
    // A scripted failure leaves the requests pending, as if no cancel had been made.
    if (result == 0)
        dropRequests();
    m_record.writeCall("FpScanCancel", {}, result);
    return result;
}

int Simulator::storeTemplate(const char *path, const char *id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int result = takeReturnValue("FpStoreTemplate");
    // By default only a successful call writes; "storefile" lets a test part
    // the file from the result, as a real library may.
    const bool write
        = m_storeFile == StoreFile::Always || (m_storeFile == StoreFile::OnSuccess && result == 0);
    // With "always" and a scripted 3 the file is written and 3 returned. With "never" and 0 the
    // call reports success without a file.
    if (write) {
        const bool written
            = path && id && m_enrolled && TemplateSet::store(path, {m_enrolledFinger, id});
        // Only a success turns into -1, so a scripted error code reaches the caller unchanged.
        if (!written && result == 0)
            result = -1;
    }
    // A null argument is recorded as an empty text, because std::string cannot be built from null.
    m_record.writeCall(
        "FpStoreTemplate", {escapeText(path ? path : ""), escapeText(id ? id : "")}, result);
    return result;
}

// A template written by storeTemplate can match only after this call or a successful init has
// loaded it.
int Simulator::refreshTemplates()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int result = takeReturnValue("FpRefreshTemplates");
    if (result == 0)
        m_templates.load(m_templateDir);
    m_record.writeCall("FpRefreshTemplates", {}, result);
    return result;
}

} // namespace goodixsim
