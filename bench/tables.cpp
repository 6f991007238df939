/*
 * Prints the benchmark's medians as tables and judges them against limits, only reading the
 * Context. printTable and printPeerTable pair result keys with labels and leave the layout to
 * table(); a key has to match the one its measurement stored, as "startup" does in measureStartUp.
 * printGoals and the end of printPeerTable reduce medians to a value and a limit and print "met",
 * "NOT met" or "n/a". A median that was not measured is NaN, which passes through the divisions
 * and ends as "n/a". printProfiles adds one table per profile and the notes that are set.
 */
#include "tables.h"
#include "context.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace bench {

void printTable(const Context &c)
{
    // Scales a configured total and drops the fraction, so the labels below follow the
    // configuration. With memoryCalls at 25 the three labels read 25, 2 (from 2.5) and 12 (from
    // 12.5).
    const auto count = [](long total, double share) { return std::to_string(long(total * share)); };
    const std::string calls = count(c.config.memoryCalls, 1);
    const std::string earlyCalls = count(c.config.memoryCalls, 0.1);
    const std::string warmCalls = count(c.config.memoryCalls, 0.5);
    const std::string reports = count(c.config.memoryReports, 1);
    const std::string earlyReports = count(c.config.memoryReports, 0.1);
    const std::string warmReports = count(c.config.memoryReports, 0.5);
    // Kept apart from the other rows because both paths below print them: alone for a profile-only
    // run, and at the end of the full table otherwise. A label that starts with "…" continues the
    // row before it, so such pairs have to stay together and in order.
    const std::vector<Row> instructionRows = {
        {"instr-report",
            "Instructions per report, debug output off (callgrind; without the report source's "
            "thread)",
            0},
        {"instr-report-all", "… with the report source's thread", 0},
        {"instr-report-log",
            "Instructions per report, debug log to a file (without the source's thread)", 0},
        {"instr-report-log-all", "… with the report source's thread", 0},
        {"instr-call", "Instructions per call, ListFingers of an unknown id (callgrind)", 0},
    };
    // Returning here keeps the rows of the other measurements out of a profile-only run's table.
    if (c.config.profileOnly) {
        std::cout << '\n' << table(c.results, instructionRows, headers, c.absent, ratios);
        return;
    }
    // Not const, because the instruction rows are appended before printing. The order here is the
    // order of the printed table. The memory rows take their early, warm-up and final counts from
    // the strings made above, at 10%, 50% and 100% of the configured total.
    std::vector<Row> rows = {
        {"calls-unknown-1-rate", "ListFingers, unknown id, 1 client: calls/s", 0},
        {"calls-unknown-1-cpu", "… service CPU per call, µs", 1},
        {"calls-unknown-4-rate", "ListFingers, unknown id, 4 clients: calls/s", 0},
        {"calls-unknown-4-cpu", "… service CPU per call, µs", 1},
        {"calls-ten-1-rate", "ListFingers, 10 fingers, 1 client: calls/s", 0},
        {"calls-ten-1-cpu", "… service CPU per call, µs", 1},
        {"calls-ten-4-rate", "ListFingers, 10 fingers, 4 clients: calls/s", 0},
        {"calls-ten-4-cpu", "… service CPU per call, µs", 1},
        {"calls-thousand-1-rate", "ListFingers, 1000 fingers, 1 client: calls/s", 0},
        {"calls-thousand-1-cpu", "… service CPU per call, µs", 1},
        {"calls-thousand-4-rate", "ListFingers, 1000 fingers, 4 clients: calls/s", 0},
        {"calls-thousand-4-cpu", "… service CPU per call, µs", 1},
        {"calls-claim-1-rate", "Claim + release, 1 client: cycles/s", 0},
        {"calls-claim-1-cpu", "… service CPU per cycle, µs", 1},
        {"reports-rate", "Reports → signals, debug output off: signals/s", 0},
        {"reports-median", "… burst latency median, µs", 0},
        {"reports-p99", "… burst latency 99th percentile, µs", 0},
        {"reports-paced-median", "… one report at a time: latency median, µs", 0},
        {"reports-paced-p99", "… one report at a time: latency 99th percentile, µs", 0},
        {"reports-log-rate", "Reports → signals, debug log to a file: signals/s", 0},
        {"reports-log-median", "… burst latency median, µs", 0},
        {"reports-log-p99", "… burst latency 99th percentile, µs", 0},
        {"reports-log-paced-median", "… one report at a time: latency median, µs", 0},
        {"reports-log-paced-p99", "… one report at a time: latency 99th percentile, µs", 0},
        {"startup", "Start-up, exec to answering: ms", 1},
        {"cold", "Cold start by bus activation, first call to its reply: ms", 1},
        {"signin-pam-median", "Sign-in, touch → pam_authenticate success (pam_goodix): median, µs",
            0},
        {"signin-pam-p99", "… 99th percentile, µs", 0},
        {"signin-signal-median", "Touch → VerifyStatus at a plain client: median, µs", 0},
        {"signin-signal-p99", "… 99th percentile, µs", 0},
        {"cold-sandbox", "… of that the sandbox wrapper alone (around /bin/true): ms", 1},
        {"rss-idle", "VmRSS idle: kB", 0},
        {"dirty-idle", "Private_Dirty idle: kB", 0},
        {"rss-calls-early", "VmRSS after " + earlyCalls + " calls: kB", 0},
        {"rss-calls-warm", "VmRSS after " + warmCalls + " calls (warm-up): kB", 0},
        {"rss-calls", "VmRSS after " + calls + " calls: kB", 0},
        {"dirty-calls-warm", "Private_Dirty after " + warmCalls + " calls (warm-up): kB", 0},
        {"dirty-calls", "Private_Dirty after " + calls + " calls: kB", 0},
        {"rss-reports-early", "VmRSS after " + earlyReports + " reports: kB", 0},
        {"rss-reports-warm", "VmRSS after " + warmReports + " reports (warm-up): kB", 0},
        {"rss-reports", "VmRSS after " + reports + " reports: kB", 0},
        {"dirty-reports-warm", "Private_Dirty after " + warmReports + " reports (warm-up): kB", 0},
        {"dirty-reports", "Private_Dirty after " + reports + " reports: kB", 0},
        {"idle-switches",
            "Context switches in " + std::to_string(int(c.config.idleSeconds)) + " s idle", 0},
    };
    // Appended last, so the instruction counts close the full table.
    rows.insert(rows.end(), instructionRows.begin(), instructionRows.end());
    std::cout << '\n' << table(c.results, rows, headers, c.absent, ratios);
}

// The goals are the figures a person notices: the sign-in, the first call
// after boot, the memory and the wake-ups of the idle service. Each is
// printed beside its peer's figure; the rest of the table is information.
void printGoals(const Context &c)
{
    // A goal is met when value <= limit. That form also covers "context switches while idle = 0":
    // with a limit of 0, and a count that is never negative, only 0 meets it.
    struct Goal
    {
        std::string text;
        double value; // NaN: not measured
        double limit; // the value is at most this
        std::string beside; // the figures the value comes from, and the peer's
    };
    // goodix-fpd's median over the other service's: 120 against 100 gives 1.2, which misses a
    // limit of 1.1. If either median is NaN the quotient is NaN too, so the goal reads "n/a"
    // without a check here.
    const auto ratio = [&c](const std::string &figure, Service other) {
        return c.results.median(figure, Fpd) / c.results.median(figure, other);
    };
    // Formats one median with its unit: 12.34 with one decimal and " ms" gives "12.3 ms". For a
    // service without the figure it gives the reason kept in c.absent, or a dash when there is
    // none, so the text beside a goal still explains a missing number.
    const auto measured
        = [&c](const std::string &figure, Service service, const char *unit, int decimals) {
              const double median = c.results.median(figure, service);
              if (std::isnan(median))
                  return c.absent[service].empty() ? std::string("—") : c.absent[service];
              // snprintf is given the buffer's size, so an overlong text is cut to fit and still
              // terminated.
              char text[64];
              // The "*" in the format takes its precision from decimals, which has to be an int
              // and come before the median.
              std::snprintf(text, sizeof text, "%.*f%s", decimals, median, unit);
              return std::string(text);
          };
    // goodix-fpd's figure, the other service's and the peer's.
    const auto beside = [&](const std::string &figure, Service other, const char *unit,
                            int decimals) {
        const auto named = [&](Service service) {
            return headers[service] + ' ' + measured(figure, service, unit, decimals);
        };
        // Fprintd closes the list as the peer. When it is also the service compared with, the
        // middle entry is dropped so that it isn't named twice: the "cold" goal lists three
        // services, the "idle-switches" goal two.
        return named(Fpd) + (other == Fprintd ? "" : ", " + named(other)) + ", " + named(Fprintd);
    };
    // The first goal divides two medians of goodix-fpd itself, so it shows what the PAM path adds
    // to the bare signal: 3000 µs against 2000 µs gives 1.5, just met. The peer's sign-in time is
    // added to the text only when the peer was available, and it has no part in the verdict. The
    // other ratios compare goodix-fpd with another service, and the last goal uses the plain
    // count.
    const std::vector<Goal> goals = {
        {"sign-in (touch → PAM success) / touch → signal at a plain client, median ≤ 1.5",
            c.results.median("signin-pam-median", Fpd)
                / c.results.median("signin-signal-median", Fpd),
            1.5,
            "sign-in " + measured("signin-pam-median", Fpd, " µs", 0) + ", touch → signal "
                + measured("signin-signal-median", Fpd, " µs", 0)
                + (c.peerAvailable ? "; fprintd's PAM module with fprintd "
                            + std::to_string(long(c.peer.median("signin-median", FprintdPeer)))
                            + " µs"
                                   : std::string())},
        {"cold start by bus activation / Qt minimal ≤ 1.1", ratio("cold", QtMinimal), 1.1,
            beside("cold", QtMinimal, " ms", 1)},
        {"Private_Dirty idle / Qt minimal ≤ 1.1", ratio("dirty-idle", QtMinimal), 1.1,
            beside("dirty-idle", QtMinimal, " kB", 0)},
        {"Private_Dirty idle / fprintd ≤ 0.8", ratio("dirty-idle", Fprintd), 0.8,
            beside("dirty-idle", Fprintd, " kB", 0)},
        {"context switches while idle = 0", c.results.median("idle-switches", Fpd), 0,
            beside("idle-switches", Fprintd, "", 0)},
    };
    std::cout << "\nGoals (goodix-fpd):\n";
    for (const Goal &goal : goals) {
        // These defaults are what an unmeasured goal prints: a dash for the value and "n/a" for
        // the verdict.
        std::string verdict = "n/a";
        char value[32] = "—";
        // NaN has to be caught before the comparison: NaN <= limit is false, so a goal that was
        // never measured would otherwise read "NOT met".
        if (!std::isnan(goal.value)) {
            std::snprintf(value, sizeof value, "%.2f", goal.value);
            // Compares the full value, not the two decimals printed: 1.104 against a limit of 1.1
            // shows as 1.10 and is still "NOT met".
            verdict = goal.value <= goal.limit ? "met" : "NOT met";
        }
        std::cout << "- " << goal.text << ": " << value << " — " << verdict << " (" << goal.beside
                  << ")\n";
    }
}

void printPeerTable(const Context &c)
{
    // Without the peer there are no figures to set side by side, so at most the note is printed
    // and both the table and its goals are left out.
    if (!c.peerAvailable) {
        if (!c.peerNote.empty())
            std::cout << '\n' << c.peerNote << '\n';
        return;
    }
    // The labels count one sign-in more than configured: with signIns at 20 they read "after 21
    // sign-ins".
    const std::string signIns = std::to_string(c.config.signIns + 1);
    // Cut to whole seconds for the label, so 2.5 reads "2".
    const std::string idle = std::to_string(int(c.config.idleSeconds));
    // These keys are looked up in c.peer, not c.results. Some, such as "cold" and "idle-switches",
    // exist in both sets and stand for different measurements. As in the first table, a "…" label
    // continues the row above it.
    const std::vector<Row> rows = {
        {"signin-median", "Sign-in, touch → pam_fprintd success: median, µs", 0},
        {"signin-p99", "… 99th percentile, µs", 0},
        {"cold", "Cold start by bus activation, first GetDefaultDevice + Claim + Release: ms", 1},
        {"cold-net", "… less the sandbox wrapper of each process started: ms", 1},
        {"cold-alone", "… the bridge alone, goodix-fpd already running: ms", 1},
        {"cold-alone-net", "… the bridge alone, less the sandbox wrapper: ms", 1},
        {"rss-fresh", "VmRSS idle after its start: kB", 0},
        {"dirty-fresh", "Private_Dirty idle after its start: kB", 0},
        {"rss-used", "VmRSS idle after " + signIns + " sign-ins: kB", 0},
        {"dirty-used", "Private_Dirty idle after " + signIns + " sign-ins: kB", 0},
        {"dirty-used-stack", "… with goodix-fpd's: kB", 0},
        {"idle-switches", "Context switches in " + idle + " s idle after the sign-ins", 0},
    };
    // The empty braces stand where printTable passes c.absent, so this table gets no reasons for
    // missing figures.
    std::cout << "\nThe fprintd-compatible bridge beside fprintd (pam_fprintd "
                 "from Debian's package as the client, polkit stand-in for both):\n\n"
              << table(c.peer, rows, peerHeaders, {}, peerRatios);

    // The bridge's figure over fprintd's, the latter by default the same.
    const auto ratio = [&c](const std::string &figure, std::string peerFigure = {}) {
        // A second key lets the two sides use different figures: ratio("cold-alone-net",
        // "cold-net") sets the bridge started alone against fprintd's whole cold start. An empty
        // peerFigure means the same key on both sides.
        return c.peer.median(figure, Bridge)
            / c.peer.median(peerFigure.empty() ? figure : peerFigure, FprintdPeer);
    };
    // Has to be given the same pair of keys as ratio() for the same goal, or the text would show
    // other numbers than those the value came from.
    const auto beside
        = [&c](const std::string &figure, const char *unit, std::string peerFigure = {}) {
              char text[160];
              std::snprintf(text, sizeof text, "bridge %.1f%s, fprintd %.1f%s",
                  c.peer.median(figure, Bridge), unit,
                  c.peer.median(peerFigure.empty() ? figure : peerFigure, FprintdPeer), unit);
              return std::string(text);
          };
    struct Goal
    {
        std::string text;
        double value;
        double limit; // the value is at most this
        std::string beside;
    };
    // Four goals are ratios with a limit of 1, so the bridge may cost at most what fprintd does.
    // The last compares counts directly, with fprintd's own median as its limit: 3 switches
    // against 5 prints 3.00 and is met. The pam_goodix time comes from c.results and is there for
    // information only.
    const std::vector<Goal> goals = {
        {"sign-in through pam_fprintd (touch → success), median / fprintd's ≤ 1",
            ratio("signin-median"), 1,
            beside("signin-median", " µs") + "; pam_goodix "
                + std::to_string(long(c.results.median("signin-pam-median", Fpd))) + " µs"},
        {"cold start by activation, both started, less the wrapper / fprintd's ≤ 1",
            ratio("cold-net"), 1, beside("cold-net", " ms")},
        {"cold start by activation, the bridge alone, less the wrapper / fprintd's ≤ 1",
            ratio("cold-alone-net", "cold-net"), 1, beside("cold-alone-net", " ms", "cold-net")},
        {"Private_Dirty idle after sign-ins / fprintd's ≤ 1", ratio("dirty-used"), 1,
            beside("dirty-used", " kB")},
        {"context switches while idle ≤ fprintd's", c.peer.median("idle-switches", Bridge),
            c.peer.median("idle-switches", FprintdPeer), beside("idle-switches", "")},
    };
    std::cout << "\nGoals (the bridge beside fprintd):\n";
    for (const Goal &goal : goals) {
        char value[32] = "—";
        std::string verdict = "n/a";
        // The limit is checked as well, because the last goal's limit is itself a measured median
        // and can be NaN.
        if (!std::isnan(goal.value) && !std::isnan(goal.limit)) {
            std::snprintf(value, sizeof value, "%.2f", goal.value);
            verdict = goal.value <= goal.limit ? "met" : "NOT met";
        }
        std::cout << "- " << goal.text << ": " << value << " — " << verdict << " (" << goal.beside
                  << ")\n";
    }
}

void printProfiles(const Context &c)
{
    // Every table and note begins with a line break, which sets it off from whatever was printed
    // before; an empty note prints nothing, not even that blank line.
    for (const Profile &profile : c.profiles)
        std::cout << '\n' << profileTable(profile);
    if (!c.profileNote.empty())
        std::cout << '\n' << c.profileNote << '\n';
    if (!c.signInNote.empty())
        std::cout << '\n' << c.signInNote << '\n';
}

} // namespace bench
