/*
 * Counts instructions per report and per call for the services other than fprintd, each count in a
 * folder of its own. Unlike the timed calls and cold starts, a failed count does not end the
 * benchmark: it leaves a note and returns, and the figures already added stay.
 */
#include "instructionsfigure.h"
#include "context.h"

#include "profile.h"

namespace bench {

// Callgrind's counts do not depend on the machine's load: the processor
// work behind each report and call, as information beside the timed figures.
void measureInstructions(Context &c)
{
    const uint32_t count = c.config.profileReports;
    progress("instructions: each service under callgrind, " + std::to_string(count)
        + " reports and " + std::to_string(count) + " calls");
    std::string error;
    // The function that runs each service's report source on its own thread.
    const std::array<std::string, serviceCount> sources
        = {"deliverBurst", "Burst(unsigned int, unsigned int)::{lambda", "", ""};
    for (int s = 0; s < serviceCount; ++s) {
        if (s == Fprintd)
            continue;
        const Service service = Service(s);
        for (const bool debugOff : {true, false}) {
            // Turning debug output off changes the setup of Fpd alone, so a second pass would only
            // repeat the count for the others. Fpd gets two report counts, quiet and then logging,
            // and two profiles in that order.
            if (!debugOff && service != Fpd)
                continue;
            Count counted;
            Profile profile;
            const std::string dir
                = c.work + "/count-reports-" + std::to_string(s) + (debugOff ? "-quiet" : "-log");
            if (!countInstructions(c.setup(service, false, debugOff), c.bus.address(), dir, c.watch,
                    Workload::Reports, count, sources[s], &counted, &error,
                    service == Fpd ? &profile : nullptr)) {
                c.profileNote = "instructions not counted: " + error;
                return;
            }
            // A quiet pass adds instr-report and instr-report-all, a logging pass instr-report-log
            // and instr-report-log-all.
            const std::string figure = debugOff ? "instr-report" : "instr-report-log";
            c.results.add(figure, service, counted.ownPerOperation);
            c.results.add(figure + "-all", service, counted.perOperation);
            if (service == Fpd)
                c.profiles.push_back(profile);
        }
        Count counted;
        // Calls are counted once per service, with debug output not turned off, since debugOff
        // keeps its default of false.
        if (!countInstructions(c.setup(service), c.bus.address(),
                c.work + "/count-calls-" + std::to_string(s), c.watch, Workload::UnknownIdCalls,
                count, "", &counted, &error)) {
            c.profileNote = "instructions not counted: " + error;
            return;
        }
        c.results.add("instr-call", service, counted.perOperation);
    }
}

} // namespace bench
