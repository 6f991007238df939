#include "idlememoryfigure.h"
#include "context.h"

#include "procstat.h"
#include "workload.h"
#include <chrono>
#include <thread>

namespace bench {

namespace {

void snapshotMemory(Context &c, const std::string &when, Service service, pid_t pid)
{
    const Memory memory = bench::memory(pid);
    c.results.add("rss-" + when, service, double(memory.residentKb));
    c.results.add("dirty-" + when, service, double(memory.privateDirtyKb));
}

// Delivers total reports in bursts of at most 1000, each received in full
// before the next: no queue ever holds more than one burst, so that the
// warm-up reaches the deepest queue and later growth would be a leak.
void sendReports(Context &c, ServiceProcess &instance, Service service, uint32_t total)
{
    const ReportSource source = service == Fpd ? ReportSource::Simulator : ReportSource::Baseline;
    while (total > 0) {
        const uint32_t count = std::min<uint32_t>(total, 1000);
        ReportRun run;
        std::string error;
        c.check(runReports(c.bus.address(), instance, source, count, false, &run, &error), error);
        total -= count;
        // The log of a service that writes one is not what is measured here.
        truncateFile(instance.logPath());
    }
}

} // namespace

void measureIdleAndMemory(Context &c)
{
    for (int s = 0; s < serviceCount; ++s) {
        if (c.available[s])
            c.startInstance(Service(s), "idle-" + std::to_string(s));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::array<ThreadSwitches, serviceCount> switches;
    for (auto &entry : c.instances) {
        snapshotMemory(c, "idle", entry.first, entry.second->pid());
        switches[entry.first] = threadSwitches(entry.second->pid());
    }
    progress("idle: " + std::to_string(int(c.config.idleSeconds))
        + " s with nothing to do, all services at once");
    std::this_thread::sleep_for(std::chrono::duration<double>(c.config.idleSeconds));
    for (auto &entry : c.instances) {
        c.results.add("idle-switches", entry.first,
            double(switchesBetween(switches[entry.first], threadSwitches(entry.second->pid()))));
    }

    // Snapshots after a tenth, after half (the end of the warm-up: growth
    // after it would be a leak) and after all of the calls, then the reports.
    const std::vector<std::pair<const char *, double>> points
        = {{"-early", 0.1}, {"-warm", 0.5}, {"", 1.0}};
    progress("memory: " + std::to_string(c.config.memoryCalls) + " calls and "
        + std::to_string(c.config.memoryReports) + " reports per service");
    for (auto &entry : c.instances) {
        const Service service = entry.first;
        ServiceProcess &instance = *entry.second;
        const ServiceSetup &setup = instance.setup();
        const Operation list = [&setup](sd_bus *bus, std::string *error) {
            return callList(bus, setup, "nobody", 0, error);
        };
        std::string error;
        long calls = 0;
        for (const auto &point : points) {
            const auto until = long(double(c.config.memoryCalls) * point.second);
            CallRun run;
            c.check(
                runCalls(c.bus.address(), instance.pid(), 1, 0, until - calls, list, &run, &error),
                error);
            calls = until;
            snapshotMemory(c, std::string("calls") + point.first, service, instance.pid());
        }
        if (service == Fprintd)
            continue;
        if (service == Fpd)
            c.check(holdEnrollment(c.watch.bus(), setup, &error), error);
        uint32_t reports = 0;
        for (const auto &point : points) {
            const auto until = uint32_t(double(c.config.memoryReports) * point.second);
            sendReports(c, instance, service, until - reports);
            reports = until;
            snapshotMemory(c, std::string("reports") + point.first, service, instance.pid());
        }
    }
    c.stopInstances();
}

} // namespace bench
