// The control commands of Simulator.
#include "simulator.h"

#include "escape.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace goodixsim {

namespace {

// A command's reply "error <what>".
class CommandError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Must hold each name that is passed to takeReturnValue. A name outside the list is refused, since
// no call would ever look up its values.
const char *const functions[] = {
    "FpInit",
    "FpExit",
    "FpStartSession",
    "FpS3StartSession",
    "FpStopSession",
    "FpGetVersion",
    "FpAsyncEnrollFinger",
    "FpAsyncIdentifyFingerWithoutAccountinfo",
    "FpScanCancel",
    "FpStoreTemplate",
    "FpRefreshTemplates",
};

// The error message in deliverBurst spells out this limit, so change both together.
const size_t maxThreads = 64;

// Runs of blanks count as one separator and a trailing carriage return is dropped, so no word is
// empty. There is no quoting: a blank always ends a word.
std::vector<std::string> splitWords(const std::string &line)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (;;) {
        start = line.find_first_not_of(" \t\r", start);
        if (start == std::string::npos)
            return words;
        // For the last word end is npos. The length npos - start still covers the rest of the
        // line, and the next search from npos finds nothing and ends the loop.
        const size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end - start));
        start = end;
    }
}

// The whole word must be a number that fits the type: "12x" stops before the end, "256" is out of
// range for uint8_t, and "-1" is refused for unsigned types. A leading "+" is refused too.
template <typename Number>
Number parseNumber(const std::string &word)
{
    Number value {};
    const char *end = word.data() + word.size();
    const auto parsed = std::from_chars(word.data(), end, value);
    if (word.empty() || parsed.ec != std::errc() || parsed.ptr != end)
        throw CommandError("bad number: " + escapeText(word));
    return value;
}

std::string parseText(const std::string &word)
{
    std::string text;
    if (!unescapeText(word, &text))
        throw CommandError("bad escape: " + escapeText(word));
    return text;
}

RequestKind parseKindWord(const std::string &word)
{
    RequestKind kind;
    if (!parseKind(word, &kind))
        throw CommandError("unknown kind: " + escapeText(word));
    return kind;
}

// "KIND RESULT VALUE [text=TEXT] [type=N] [inline]" from words[1] on.
struct ReportWords
{
    RequestKind kind;
    goodix::_FpRequest request;
    bool inlineDelivery = false;
};

// Reads the arguments shared by "report" and "late", which passes inlineAllowed as false so that
// "inline" becomes an unknown option. Options come in any order, and a repeated one overrides the
// earlier: "type=1 type=2" gives 2.
ReportWords parseReport(const std::vector<std::string> &words, bool inlineAllowed)
{
    // The command name and the three required arguments make four words.
    if (words.size() < 4)
        throw CommandError("missing arguments");
    ReportWords report;
    report.kind = parseKindWord(words[1]);
    const auto result = parseNumber<int32_t>(words[2]);
    const auto value = parseNumber<uint32_t>(words[3]);
    std::string text;
    uint8_t type = 0;
    for (size_t i = 4; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word.compare(0, 5, "text=") == 0)
            text = parseText(word.substr(5));
        else if (word.compare(0, 5, "type=") == 0)
            type = parseNumber<uint8_t>(word.substr(5));
        else if (word == "inline" && inlineAllowed)
            report.inlineDelivery = true;
        else
            throw CommandError("unknown option: " + escapeText(word));
    }
    // Measured after unescaping, so the bytes that will be stored count, not the characters typed.
    // A text that fills the field exactly is accepted.
    if (text.size() > sizeof(report.request.matchedAccountinfo))
        throw CommandError("text longer than 256 bytes");
    report.request = makeRequest(type, result, value, text);
    return report;
}

// Both limits count the command name: "touch NAME [poor]" is 2 to 3 words.
void expectWordCount(const std::vector<std::string> &words, size_t min, size_t max)
{
    if (words.size() < min)
        throw CommandError("missing arguments");
    if (words.size() > max)
        throw CommandError("too many arguments");
}

} // namespace

const Simulator::Command Simulator::commands[] = {
    {"ping", "ping", &Simulator::ping},
    {"return", "return NAME V [V ...]", &Simulator::setReturnValues},
    {"version", "version TEXT", &Simulator::setVersion},
    {"touches", "touches N", &Simulator::setTouches},
    {"report", "report KIND RESULT VALUE [text=TEXT] [type=N] [inline]", &Simulator::queueReport},
    {"late", "late KIND RESULT VALUE [text=TEXT] [type=N]", &Simulator::deliverLate},
    {"burst", "burst KIND N RESULT VALUE [threads=T] [stamp]", &Simulator::deliverBurst},
    {"touch", "touch NAME [poor]", &Simulator::touch},
    {"pending", "pending", &Simulator::pending},
    {"storefile", "storefile success|always|never", &Simulator::setStoreFile},
    {"reset", "reset", &Simulator::reset},
    {"suspend", "suspend", &Simulator::suspend},
    {"resume", "resume", &Simulator::resume},
};

// Serves both the startup script and the control server. The caller must not hold m_mutex, because
// the handlers lock it themselves.
std::string Simulator::execute(const std::string &line)
{
    const Words words = splitWords(line);
    if (words.empty())
        return "error empty command";
    const auto command = std::find_if(std::begin(commands), std::end(commands),
        [&](const Command &c) { return words[0] == c.name; });
    if (command == std::end(commands))
        return "error unknown command: " + escapeText(words[0]);
    try {
        return (this->*command->run)(words);
    } catch (const CommandError &e) {
        // This handler must precede the one for std::exception, its base class, or the usage would
        // never be added. Other failures, such as a thread that cannot start, have nothing to do
        // with the arguments and are returned without it.
        return std::string("error ") + e.what() + " (usage: " + command->usage + ")";
    } catch (const std::exception &e) {
        return std::string("error ") + e.what();
    }
}

std::string Simulator::ping(const Words &words)
{
    expectWordCount(words, 1, 1);
    return "ok";
}

std::string Simulator::setReturnValues(const Words &words)
{
    // Passing the actual count as the maximum leaves the number of values unlimited.
    expectWordCount(words, 3, words.size());
    const auto function = std::find(std::begin(functions), std::end(functions), words[1]);
    if (function == std::end(functions))
        throw CommandError("unknown function: " + escapeText(words[1]));
    std::deque<int> values;
    for (size_t i = 2; i < words.size(); ++i)
        values.push_back(parseNumber<int>(words[i]));

    // Parsing is finished before the lock is taken, so a bad number anywhere in the list leaves
    // the old values in force. The new list replaces the old one, including values not yet used.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_returnValues[*function] = std::move(values);
    return "ok";
}

std::string Simulator::setVersion(const Words &words)
{
    // The length is not checked here; getVersion cuts the text to its buffer size.
    expectWordCount(words, 2, 2);
    std::string version = parseText(words[1]);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = std::move(version);
    return "ok";
}

std::string Simulator::setTouches(const Words &words)
{
    expectWordCount(words, 2, 2);
    const auto touches = parseNumber<uint32_t>(words[1]);
    // enrollCapture divides by m_touches, so zero must never be stored.
    if (touches == 0)
        throw CommandError("an enrollment needs at least one touch");

    std::lock_guard<std::mutex> lock(m_mutex);
    // Captures already made are kept. With two of five done, "touches 3" makes the next accepted
    // capture the last.
    m_touches = touches;
    return "ok";
}

// Answers an open request at once, or keeps the report for a later call of its kind.
std::string Simulator::queueReport(const Words &words)
{
    const ReportWords report = parseReport(words, true);

    std::lock_guard<std::mutex> lock(m_mutex);
    KindState &kindState = state(report.kind);
    // An inline report answers a call while it runs, so it always waits for
    // the next one; and reports keep their order.
    if (report.inlineDelivery || !kindState.pending || !kindState.queued.empty()) {
        // A plain report can land here while a request is open, if an inline one is already
        // waiting. It queues behind that one, and the open request stays pending.
        kindState.queued.push_back({report.request, report.inlineDelivery});
        return "ok queued";
    }
    // A queued report gets this step when asyncRequest takes it, so each report is noted once, at
    // the time it is used.
    noteScriptedAnswer(report.kind, report.request);
    answer(report.kind, report.request);
    return "ok answered";
}

// Sends a report that no request is waiting for. It uses lastCallback, which outlives answers,
// cancels and resets, and leaves the pending state as it is.
std::string Simulator::deliverLate(const Words &words)
{
    const ReportWords report = parseReport(words, false);

    std::lock_guard<std::mutex> lock(m_mutex);
    const FpRequestCallback callback = state(report.kind).lastCallback;
    if (!callback)
        throw CommandError(std::string("no ") + kindName(report.kind) + " callback yet");
    m_reports.post({report.kind, callback, report.request, false});
    return "ok";
}

// Calls the callback directly from threads of its own, past the report thread and the queue. With
// "burst KIND 10 0 100 threads=3" the first thread delivers 100, 103, 106 and 109, the second 101,
// 104 and 107, the third 102, 105 and 108.
std::string Simulator::deliverBurst(const Words &words)
{
    // Five required words, the command name included, and up to two options.
    expectWordCount(words, 5, 7);
    const RequestKind kind = parseKindWord(words[1]);
    const auto count = parseNumber<uint32_t>(words[2]);
    const auto result = parseNumber<int32_t>(words[3]);
    const auto value = parseNumber<uint32_t>(words[4]);
    size_t threadCount = 1;
    bool stamped = false;
    for (size_t i = 5; i < words.size(); ++i) {
        if (words[i].compare(0, 8, "threads=") == 0)
            threadCount = parseNumber<size_t>(words[i].substr(8));
        else if (words[i] == "stamp")
            stamped = true;
        else
            throw CommandError("unknown option: " + escapeText(words[i]));
    }
    if (count == 0 || threadCount == 0 || threadCount > maxThreads)
        throw CommandError("N must be at least 1 and T between 1 and 64");

    FpRequestCallback callback;
    {
        // Held only to read the callback. The callbacks may call the library, which takes m_mutex,
        // so holding it until the joins below would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = state(kind).lastCallback;
    }
    if (!callback)
        throw CommandError(std::string("no ") + kindName(kind) + " callback yet");

    // Report i carries VALUE + i and goes to thread i % T, so each thread
    // counts up and together they deliver every value once.
    const auto deliverShare = [=](uint32_t first, uint32_t step) {
        // The counter is 64 bits wide because a 32-bit one could wrap past a count near the 32-bit
        // maximum and never end the loop.
        for (uint64_t i = first; i < count; i += step) {
            // The sum wraps to 32 bits: VALUE 4294967295 is followed by 0.
            const auto reportValue = static_cast<uint32_t>(value + i);
            const Delivery delivery {
                kind, callback, makeRequest(0, result, reportValue, std::string()), false};
            // Recorded first, so the report's line precedes those of calls its callback makes.
            m_record.writeReport(delivery, false, stamped);
            delivery.invoke();
        }
    };
    // No more threads than reports: three reports with "threads=8" use three threads.
    const auto step = static_cast<uint32_t>(std::min<size_t>(threadCount, count));
    std::vector<std::thread> threads;
    try {
        for (uint32_t first = 0; first < step; ++first)
            threads.emplace_back(deliverShare, first, step);
    } catch (const std::system_error &) {
        // Destroying a joinable std::thread ends the process, so the threads already started are
        // joined before the exception goes on to execute(). Their shares are still delivered.
        for (std::thread &thread : threads)
            thread.join();
        throw;
    }
    // The reply tells the client that every report has been delivered.
    for (std::thread &thread : threads)
        thread.join();
    return "ok";
}

std::string Simulator::touch(const Words &words)
{
    expectWordCount(words, 2, 3);
    const std::string finger = parseText(words[1]);
    if (finger.empty())
        throw CommandError("empty finger name");
    const bool poor = words.size() == 3;
    if (poor && words[2] != "poor")
        throw CommandError("unknown option: " + escapeText(words[2]));

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sessionLost)
        return "ok nosession";
    if (state(RequestKind::Enroll).pending) {
        answer(RequestKind::Enroll, enrollCapture(finger, poor));
        return "ok enroll";
    }
    if (state(RequestKind::Identify).pending) {
        answer(RequestKind::Identify, identifyCapture(finger, poor));
        return "ok identify";
    }
    return "ok idle";
}

// Shows open requests only. Queued reports do not count, nor do answers posted but not yet
// delivered.
std::string Simulator::pending(const Words &words)
{
    expectWordCount(words, 1, 1);

    std::lock_guard<std::mutex> lock(m_mutex);
    return std::string("ok enroll=") + (state(RequestKind::Enroll).pending ? "1" : "0")
        + " identify=" + (state(RequestKind::Identify).pending ? "1" : "0");
}

std::string Simulator::setStoreFile(const Words &words)
{
    expectWordCount(words, 2, 2);
    // Has a value wherever the code below uses it, since the last branch throws.
    StoreFile mode;
    if (words[1] == "success")
        mode = StoreFile::OnSuccess;
    else if (words[1] == "always")
        mode = StoreFile::Always;
    else if (words[1] == "never")
        mode = StoreFile::Never;
    else
        throw CommandError("unknown mode: " + escapeText(words[1]));

    std::lock_guard<std::mutex> lock(m_mutex);
    m_storeFile = mode;
    return "ok";
}

std::string Simulator::reset(const Words &words)
{
    expectWordCount(words, 1, 1);

    std::lock_guard<std::mutex> lock(m_mutex);
    for (KindState &kindState : m_kinds)
        kindState.queued.clear();
    m_returnValues.clear();
    m_storeFile = StoreFile::OnSuccess;
    dropRequests();
    m_powered = true;
    m_sessionLost = false;
    return "ok";
}

std::string Simulator::suspend(const Words &words)
{
    expectWordCount(words, 1, 1);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_powered = false;
    m_sessionLost = true;
    // The sensor forgets what it was asked, and no report follows for it.
    dropRequests();
    return "ok";
}

std::string Simulator::resume(const Words &words)
{
    expectWordCount(words, 1, 1);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_powered = true;
    return "ok";
}

} // namespace goodixsim
