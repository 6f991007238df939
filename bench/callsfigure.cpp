/*
 * Measures how many operations per second the services complete and what CPU time each operation
 * costs them. The available services are started once and stay up for all cases; every case is
 * then run with one client and, except for the claim cycle, with four. Within a round the services
 * take turns, and each counted run adds one rate and one CPU sample to the results. An error ends
 * the whole benchmark through Context::check.
 */
#include "callsfigure.h"
#include "context.h"

#include "workload.h"
#include <cstdio>

namespace bench {

void measureCalls(Context &c)
{
    // The last argument asks for the large template root, which changes the setup of Fpd alone.
    for (int s = 0; s < serviceCount; ++s) {
        if (c.available[s])
            c.startInstance(Service(s), "calls-" + std::to_string(s), true);
    }
    struct Case
    {
        // Middle part of the result names: "ten" with 4 clients gives calls-ten-4-rate and
        // calls-ten-4-cpu.
        std::string figure;
        bool fpdOnly;
        // Null in the claim row, whose operation never reads it.
        const char *id;
        size_t fingers;
        bool claimCycle;
    };
    const std::vector<Case> cases = {
        {"unknown", false, "nobody", 0, false},
        {"ten", true, "ten", 10, false},
        {"thousand", true, "thousand", 1000, false},
        {"claim", true, nullptr, 0, true},
    };
    // Formatted by hand because std::to_string would print 0.5 as 0.500000.
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", c.config.callSeconds);
    progress("calls: " + std::to_string(c.config.callRuns) + " runs of " + seconds
        + " s per case, 1 and 4 clients");
    for (const Case &row : cases) {
        for (const int clients : {1, 4}) {
            // A claim is held by one id: concurrent cycles would refuse each other.
            if (row.claimCycle && clients > 1)
                continue;
            const std::string figure = "calls-" + row.figure + '-' + std::to_string(clients);
            // With 10 runs, r goes from -1 to 9: eleven rounds, the first a fifth as long (0.1 s
            // instead of 0.5 s).
            for (int r = -1; r < c.config.callRuns; ++r) {
                for (auto &entry : c.instances) {
                    if (row.fpdOnly && entry.first != Fpd)
                        continue;
                    const ServiceSetup &setup = entry.second->setup();
                    const Operation list = [&setup, &row](sd_bus *bus, std::string *error) {
                        return callList(bus, setup, row.id, row.fingers, error);
                    };
                    // One operation here is two calls, Claim with true and then with false for the
                    // same id, so the figures count cycles and not single calls. The second is
                    // sent only if the first succeeded.
                    const Operation claim = [&setup](sd_bus *bus, std::string *error) {
                        sd_bus_error failure = SD_BUS_ERROR_NULL;
                        // This r is the result of the call and hides the run number r outside the
                        // lambda.
                        int r = sd_bus_call_method(bus, setup.busName.c_str(),
                            setup.objectPath.c_str(), setup.interface.c_str(), "Claim", &failure,
                            nullptr, "sb", "bench", 1);
                        if (r >= 0)
                            r = sd_bus_call_method(bus, setup.busName.c_str(),
                                setup.objectPath.c_str(), setup.interface.c_str(), "Claim",
                                &failure, nullptr, "sb", "bench", 0);
                        if (r < 0)
                            *error = "Claim: " + callError(failure, r);
                        sd_bus_error_free(&failure);
                        return r >= 0;
                    };
                    CallRun run;
                    std::string error;
                    // Run -1 warms up and is not counted.
                    c.check(runCalls(c.bus.address(), entry.second->pid(), clients,
                                r < 0 ? c.config.callSeconds / 5 : c.config.callSeconds, 0,
                                row.claimCycle ? claim : list, &run, &error),
                        error);
                    if (r >= 0) {
                        c.results.add(figure + "-rate", entry.first, run.perSecond);
                        c.results.add(figure + "-cpu", entry.first, run.cpuUsPerOperation);
                    }
                }
            }
            // The claim log grows with every cycle; it is not what is measured.
            truncateFile(c.instances[Fpd]->logPath());
        }
    }
}

} // namespace bench
