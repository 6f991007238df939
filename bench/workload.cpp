/*
 * Generates load on a service and turns what comes back into rates and latencies. runCalls() lines
 * up client threads behind a start gate and divides the finished operations by the elapsed time
 * and the service's CPU time. runReports() uses two threads: a Subscriber receives signals on its
 * own connection while the calling thread has a Trigger cause them. Once the receiving thread is
 * joined, receipt i is paired with the time report i was made. With the simulator that time comes
 * from its call record and an enrollment must already be held; with a baseline it travels inside
 * the signal.
 */
#include "workload.h"

#include "controlsocket.h"
#include "procstat.h"
#include "stats.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

constexpr char claimedId[] = "bench";
// A subscriber that hears nothing for this long gives up.
constexpr int64_t silenceNs = 30000000000;

// One signal as it arrived. Its position in m_receipts is the number of the report it has to
// belong to.
struct Receipt
{
    int64_t at;
    int64_t stamp; // Baseline: when the report was made
    int32_t code;
    int progress; // Simulator: from the status text
    bool idMatches;
};

// Collects EnrollStatus signals. run() is meant for a thread of its own and is the only user of
// the bus connection after subscribe(); waitFor() and stop() are for the controlling thread.
class Subscriber
{
public:
    Subscriber(ReportSource source, uint32_t count)
        : m_source(source)
        , m_count(count)
    {
        // received() never stores more than count entries, so the vector does not reallocate while
        // signals are being timed.
        m_receipts.reserve(count);
    }

    ~Subscriber()
    {
        // The slot is dropped before the connection it is registered on.
        sd_bus_slot_unref(m_slot);
        sd_bus_flush_close_unref(m_bus);
    }

    // Connected and matching before it returns, so that no signal is missed.
    bool subscribe(const std::string &address, const ServiceSetup &setup, std::string *error)
    {
        m_bus = connectTo(address, error);
        if (!m_bus)
            return false;
        const int r
            = sd_bus_match_signal(m_bus, &m_slot, setup.busName.c_str(), setup.objectPath.c_str(),
                setup.interface.c_str(), "EnrollStatus", &Subscriber::received, this);
        if (r < 0) {
            *error = std::string("cannot subscribe: ") + std::strerror(-r);
            return false;
        }
        return true;
    }

    // Receives until every signal is in, or silence.
    void run()
    {
        int64_t lastProgress = monotonicNs();
        size_t received = 0;
        while (received < m_count && !m_stop) {
            // Called without m_mutex, because it may run received() on this thread, which locks
            // that same non-recursive mutex.
            const int r = sd_bus_process(m_bus, nullptr);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (r < 0)
                    m_failure = std::string("subscriber: ") + std::strerror(-r);
                // Also ends the loop for a failure set by received() or by a waitFor() that timed
                // out.
                if (!m_failure.empty())
                    break;
                if (m_receipts.size() != received) {
                    received = m_receipts.size();
                    lastProgress = monotonicNs();
                }
                // The silence is counted from the last stored receipt, not from the start, so a
                // long run may take more than 30 s in total as long as signals keep coming.
                if (r == 0 && monotonicNs() - lastProgress > silenceNs) {
                    m_failure = "only " + std::to_string(received) + " of "
                        + std::to_string(m_count) + " signals arrived";
                    m_changed.notify_all();
                    break;
                }
            }
            // Waits unlocked: waitFor() must get in between.
            if (r == 0)
                sd_bus_wait(m_bus, 100000);
        }
    }

    // From another thread: ends run() within its next wait.
    void stop() { m_stop = true; }

    // From another thread: waits until count signals are in; false on a
    // failure or after a silence.
    bool waitFor(size_t count)
    {
        // count is cumulative: the paced run passes i + 1 after starting report i. A timeout sets
        // m_failure, which makes run() stop as well.
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool arrived = m_changed.wait_for(lock, std::chrono::nanoseconds(silenceNs),
            [&] { return m_receipts.size() >= count || !m_failure.empty(); });
        if (!arrived)
            m_failure = "signal " + std::to_string(count - 1) + " did not arrive";
        return m_failure.empty();
    }

    // Hands out the vector without locking; runReports() reads it after joining the receiving
    // thread.
    const std::vector<Receipt> &receipts() const { return m_receipts; }
    const std::string &failure() const { return m_failure; }

private:
    static int received(sd_bus_message *message, void *self, sd_bus_error *)
    {
        auto *subscriber = static_cast<Subscriber *>(self);
        // The time is taken first, before parsing and locking can add to the latency. Progress
        // starts at -1, which matches no report, so a text without a progress field fails the
        // order check later.
        Receipt receipt {monotonicNs(), 0, 0, -1, false};
        const char *id = nullptr;
        const char *text = nullptr;
        const bool read = sd_bus_message_read(message, "sis", &id, &receipt.code, &text) > 0;
        std::lock_guard<std::mutex> lock(subscriber->m_mutex);
        // Waiters wake here but cannot test their condition until the lock is released, when the
        // receipt or failure below is in place.
        subscriber->m_changed.notify_all();
        if (!read) {
            subscriber->m_failure = "a signal that is not (sis)";
            return 0;
        }
        if (subscriber->m_source == ReportSource::Simulator) {
            receipt.idMatches = std::strcmp(id, claimedId) == 0;
            // The searched text is 12 characters long, so atoi() starts right at the number:
            // "progress": 37 gives 37.
            if (const char *progress = std::strstr(text, "\"progress\": "))
                receipt.progress = std::atoi(progress + 12);
        } else {
            receipt.idMatches = true;
            // A baseline sends the time the report was made as a decimal number in place of the
            // id, so there is no id to compare.
            receipt.stamp = std::strtoll(id, nullptr, 10);
        }
        if (subscriber->m_receipts.size() < subscriber->m_count)
            subscriber->m_receipts.push_back(receipt);
        else
            subscriber->m_failure = "more signals than reports";
        return 0;
    }

    ReportSource m_source;
    uint32_t m_count;
    sd_bus *m_bus = nullptr;
    sd_bus_slot *m_slot = nullptr;
    std::mutex m_mutex; // m_receipts and m_failure, between run() and waitFor()
    std::condition_variable m_changed;
    std::vector<Receipt> m_receipts;
    std::string m_failure;
    std::atomic<bool> m_stop {false};
};

// The ns= times of the stamped @report lines in the call record, in order.
std::vector<int64_t> reportStamps(const std::string &path)
{
    std::vector<int64_t> stamps;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, 8, "@report\t") != 0)
            continue;
        // A line without the field is skipped; the result is then shorter than the number of
        // reports, which runReports() rejects.
        const size_t field = line.rfind("\tns=");
        if (field != std::string::npos)
            stamps.push_back(std::strtoll(line.c_str() + field + 4, nullptr, 10));
    }
    return stamps;
}

} // namespace

bool runCalls(const std::string &address, pid_t service, int clients, double seconds, long count,
    const Operation &operation, CallRun *result, std::string *error)
{
    std::mutex startMutex;
    std::condition_variable startChanged;
    int ready = 0;
    bool go = false;
    std::atomic<long> remaining {count};
    std::atomic<long> done {0};
    std::mutex failureMutex;
    std::string failure;
    int64_t deadline = 0;

    // The body of each client thread. It captures the locals above by reference, which holds
    // because all threads are joined before runCalls() returns.
    const auto client = [&] {
        std::string problem;
        sd_bus *bus = connectTo(address, &problem);
        {
            std::unique_lock<std::mutex> lock(startMutex);
            // Counted even if the connection failed, or the main thread would wait for this client
            // forever.
            ++ready;
            startChanged.notify_all();
            startChanged.wait(lock, [&] { return go; });
        }
        long mine = 0;
        while (bus && problem.empty()) {
            // Each client takes a ticket before it calls. With count = 3, fetch_sub() returns 3, 2
            // and 1 for three operations, and whoever gets 0 or less stops. In timed mode, an
            // operation already running at the deadline is finished and counted.
            if (count > 0 ? remaining.fetch_sub(1) <= 0 : monotonicNs() >= deadline)
                break;
            if (operation(bus, &problem))
                ++mine;
        }
        // Kept in a local until now, so that the clients do not contend for a shared counter
        // during the measurement.
        done += mine;
        sd_bus_flush_close_unref(bus);
        if (!problem.empty()) {
            std::lock_guard<std::mutex> lock(failureMutex);
            // A failure stops only its own client; the others run on to their limit. If several
            // fail, the last one to get here is reported.
            failure = problem;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(client);
    std::unique_lock<std::mutex> lock(startMutex);
    startChanged.wait(lock, [&] { return ready == clients; });
    // All clients are connected and waiting now, so connection setup stays out of both the CPU and
    // the wall time.
    const double cpuBefore = cpuSeconds(service);
    const int64_t start = monotonicNs();
    // Written under the lock before go is set, so every client sees it when it wakes.
    deadline = start + int64_t(seconds * 1e9);
    go = true;
    startChanged.notify_all();
    lock.unlock();
    for (std::thread &thread : threads)
        thread.join();
    const int64_t end = monotonicNs();
    const double cpuAfter = cpuSeconds(service);

    if (!failure.empty()) {
        *error = failure;
        return false;
    }
    result->perSecond = double(done) / (double(end - start) / 1e9);
    // For example, 0.5 s of CPU time over 10000 operations gives 50 microseconds each.
    result->cpuUsPerOperation = done ? (cpuAfter - cpuBefore) * 1e6 / double(done) : 0;
    return true;
}

// The enrollment is left running on success. The id claimed here is the one received() expects in
// simulator signals. Enroll is tried only if Claim succeeded, so failure describes whichever call
// went wrong.
bool holdEnrollment(sd_bus *bus, const ServiceSetup &setup, std::string *error)
{
    const char *id = claimedId;
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, setup.busName.c_str(), setup.objectPath.c_str(),
        setup.interface.c_str(), "Claim", &failure, nullptr, "sb", id, 1);
    if (r >= 0)
        r = sd_bus_call_method(bus, setup.busName.c_str(), setup.objectPath.c_str(),
            setup.interface.c_str(), "Enroll", &failure, nullptr, "ss", id, "thumb");
    if (r < 0) {
        *error = "cannot start an enrollment: " + callError(failure, r);
        sd_bus_error_free(&failure);
        return false;
    }
    return true;
}

// reply is dereferenced and must not be null. It keeps the whole answer, so a caller can test more
// than the "ok" prefix, as signalLatencies() does.
bool simulatorCommand(const std::string &dir, const std::string &line, std::string *reply)
{
    return sendControlLine(dir + "/control", line, reply) && reply->compare(0, 2, "ok") == 0;
}

namespace {

// Starts reports first, first + 1, ... first + count - 1 at the service.
class Trigger
{
public:
    Trigger(const std::string &address, const ServiceProcess &service, ReportSource source)
        : m_service(service)
        , m_source(source)
    {
        // A connection apart from the subscriber's, since that one is in use on another thread. A
        // failed connection is kept in m_failure until start() can report it.
        if (source == ReportSource::Baseline)
            m_bus = connectTo(address, &m_failure);
    }

    ~Trigger() { sd_bus_flush_close_unref(m_bus); }

    bool start(uint32_t first, uint32_t count, std::string *error)
    {
        // Report 5 alone is requested as "burst enroll 1 3 5 stamp"; first makes the numbering
        // continue across the single bursts of a paced run.
        if (m_source == ReportSource::Simulator) {
            std::string reply;
            if (simulatorCommand(m_service.simulatorDir(),
                    "burst enroll " + std::to_string(count) + " 3 " + std::to_string(first)
                        + " stamp",
                    &reply))
                return true;
            *error = "simulator: " + reply;
            return false;
        }
        if (!m_bus) {
            *error = m_failure;
            return false;
        }
        const ServiceSetup &setup = m_service.setup();
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(m_bus, setup.busName.c_str(), setup.objectPath.c_str(),
            setup.interface.c_str(), "Burst", &failure, nullptr, "uu", first, count);
        if (r < 0)
            *error = "Burst: " + callError(failure, r);
        sd_bus_error_free(&failure);
        return r >= 0;
    }

private:
    // Held by reference: the service has to outlive the trigger.
    const ServiceProcess &m_service;
    ReportSource m_source;
    sd_bus *m_bus = nullptr;
    std::string m_failure;
};

} // namespace

bool runReports(const std::string &address, const ServiceProcess &service, ReportSource source,
    uint32_t count, bool paced, ReportRun *result, std::string *error)
{
    const ServiceSetup &setup = service.setup();
    const std::string record = service.simulatorDir() + "/calls";
    if (source == ReportSource::Simulator) {
        // Only this run's lines in the record; truncated, as the library
        // keeps appending to the file it opened.
        const int fd = open(record.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
    }
    // Subscribed before anything is triggered, and declared before the thread that uses it.
    Subscriber subscriber(source, count);
    if (!subscriber.subscribe(address, setup, error))
        return false;
    std::thread receiving([&subscriber] { subscriber.run(); });
    Trigger trigger(address, service, source);
    bool triggered = true;
    if (!paced) {
        triggered = trigger.start(0, count, error);
    } else {
        for (uint32_t i = 0; i < count && triggered; ++i) {
            triggered = trigger.start(i, 1, error);
            if (triggered && !subscriber.waitFor(i + 1)) {
                *error = setup.label + ": " + subscriber.failure();
                triggered = false;
            }
        }
    }
    // Without this, the join below would last until the subscriber's silence limit. The join is
    // needed on the failure path too, as destroying a joinable std::thread terminates the program.
    if (!triggered)
        subscriber.stop();
    receiving.join();
    if (!triggered)
        return false;
    if (!subscriber.failure().empty()) {
        *error = setup.label + ": " + subscriber.failure();
        return false;
    }

    // A run that ended without a failure holds exactly count receipts, so indexes 0 to count - 1
    // are valid.
    const std::vector<Receipt> &receipts = subscriber.receipts();
    std::vector<int64_t> stamps;
    if (source == ReportSource::Simulator) {
        stamps = reportStamps(record);
        if (stamps.size() != count) {
            *error = "the call record holds " + std::to_string(stamps.size()) + " of "
                + std::to_string(count) + " stamped reports";
            return false;
        }
    }
    std::vector<double> latencies;
    latencies.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Receipt &receipt = receipts[i];
        // The simulator's progress carries only the low 8 bits of the report number: report 300
        // must show 44. A baseline sends the full number as its code.
        const bool inOrder = source == ReportSource::Simulator
            ? receipt.code == 2 && receipt.progress == int(i & 0xff)
            : receipt.code == int32_t(i);
        if (!inOrder || !receipt.idMatches) {
            *error = setup.label + ": signal " + std::to_string(i) + " is not report "
                + std::to_string(i) + "'s";
            return false;
        }
        if (source == ReportSource::Baseline)
            stamps.push_back(receipt.stamp);
        // The stamp and the receipt time must come from the same monotonic clock for this
        // difference to mean anything.
        latencies.push_back(double(receipt.at - stamps[i]) / 1e3);
    }
    // 1000 reports with 20 ms between the first stamp and the last receipt give 50000 per second.
    result->perSecond = double(count) / (double(receipts.back().at - stamps.front()) / 1e9);
    // Has to come before the next line, which moves the latencies away.
    result->p99Us = percentile(latencies, 99);
    result->medianUs = summarize(std::move(latencies)).median;
    return true;
}

} // namespace bench
