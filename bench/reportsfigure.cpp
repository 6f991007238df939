/*
 * Measures how fast and how promptly the services turn reports into D-Bus signals, in two passes.
 * The first drives the Fpd instance alone while it logs debug output; the second replaces it with
 * a quiet instance and drives every instance left in the map. Each pass stores its samples in
 * c.results under its own prefix.
 */
#include "reportsfigure.h"
#include "context.h"

#include "workload.h"

namespace bench {

void measureReports(Context &c)
{
    // Below, each instance other than Fpd is driven as a Baseline source, so Fprintd has to leave
    // the map first.
    if (c.instances.count(Fprintd)) {
        c.instances[Fprintd]->stop(c.watch);
        c.instances.erase(Fprintd);
    }
    progress("reports: " + std::to_string(c.config.runs) + " bursts of "
        + std::to_string(c.config.reports) + " and " + std::to_string(c.config.pacedReports)
        + " one at a time, debug log to a file, then debug output off");
    std::string error;
    for (const bool debugOff : {false, true}) {
        ServiceProcess *fpd = c.instances[Fpd].get();
        if (debugOff) {
            fpd->stop(c.watch);
            fpd = &c.startInstance(Fpd, "reports-quiet", true, true);
        }
        c.check(holdEnrollment(c.watch.bus(), fpd->setup(), &error), error);
        const std::string prefix = debugOff ? "reports-" : "reports-log-";
        // Round -1 is a warm-up with a tenth of the burst, and its figures are dropped. With 5
        // runs and 1000 reports, one burst of 100 precedes five recorded ones of 1000.
        for (int r = -1; r < c.config.runs; ++r) {
            for (auto &entry : c.instances) {
                // The baselines are measured once, beside the quiet service.
                if (!debugOff && entry.first != Fpd)
                    continue;
                const ReportSource source
                    = entry.first == Fpd ? ReportSource::Simulator : ReportSource::Baseline;
                ReportRun burst;
                ReportRun paced;
                c.check(
                    runReports(c.bus.address(), *entry.second, source,
                        r < 0 ? c.config.reports / 10 : c.config.reports, false, &burst, &error),
                    error);
                c.check(runReports(c.bus.address(), *entry.second, source, c.config.pacedReports,
                            true, &paced, &error),
                    error);
                // The service holds its log open with O_APPEND, so after the cut it writes on from
                // the new end.
                truncateFile(entry.second->logPath());
                if (r < 0)
                    continue;
                c.results.add(prefix + "rate", entry.first, burst.perSecond);
                c.results.add(prefix + "median", entry.first, burst.medianUs);
                c.results.add(prefix + "p99", entry.first, burst.p99Us);
                c.results.add(prefix + "paced-median", entry.first, paced.medianUs);
                c.results.add(prefix + "paced-p99", entry.first, paced.p99Us);
            }
        }
    }
    c.stopInstances();
}

} // namespace bench
