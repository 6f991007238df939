// goodix-bench: the fingerprint service measured side by side with a minimal
// Qt service, a minimal sd-bus service and fprintd, all on one private
// system-type bus in one run; then the fprintd-compatible bridge beside
// fprintd driving its library's virtual device, both reached by the
// desktops' own PAM module. Prints Markdown tables of medians and ratios.
//
//   goodix-bench [--quick] [--no-profile | --profile-only] [--keep] [--fprintd PATH]
#include "callsfigure.h"
#include "children.h"
#include "coldstartfigure.h"
#include "context.h"
#include "idlememoryfigure.h"
#include "instructionsfigure.h"
#include "peercoldstartfigure.h"
#include "peerfigures.h"
#include "reportsfigure.h"
#include "signinfigure.h"
#include "startupfigure.h"
#include "tables.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// A template root with fingers enrolled for ids "ten" (10 fingers) and, if
// large, "thousand" (1000), in the simulator's template format.
void layOutRoot(const std::string &root, bool large)
{
    std::filesystem::create_directories(root);
    const auto enroll = [&root](const std::string &id, int fingers) {
        std::filesystem::create_directory(root + '/' + id);
        for (int i = 0; i < fingers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "finger-%04d", i);
            writeFile(root + '/' + id + '/' + name,
                "goodix-sim-template 1\nfinger=" + id + '-' + name + "\nid=" + id + '\n');
        }
    };
    enroll("ten", 10);
    if (large)
        enroll("thousand", 1000);
}

std::string machineLine()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 10, "model name") == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    utsname names;
    uname(&names);
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return "Machine: " + model + ", " + std::to_string(std::thread::hardware_concurrency())
        + " cores, Linux " + names.release + ", " + date + "; load average at the start "
        + load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

// The figures in order, then the tables. The driver's only work: each
// figure's measurement lives in its own file.
void run(Config config)
{
    Context c(std::move(config));
    installInterruptCleanup();
    char work[] = "/tmp/goodix-bench.XXXXXX";
    if (!mkdtemp(work))
        fatal("cannot make a work folder");
    c.work = work;
    layOutRoot(c.work + "/root-small", false);
    layOutRoot(c.work + "/root-large", true);
    std::cout << machineLine() << std::endl;

    std::string error;
    c.check(c.bus.start(c.work, &error), error);
    c.check(c.watch.open(c.bus.address(), &error), error);

    if (c.config.profileOnly) {
        c.available[Fprintd] = false;
    } else if (geteuid() != 0) {
        c.available[Fprintd] = false;
        c.absent[Fprintd] = "n/a (needs root)";
    } else if (access(c.config.fprintd.c_str(), X_OK) != 0) {
        c.available[Fprintd] = false;
        c.absent[Fprintd] = "n/a (not installed)";
    } else {
        ServiceProcess probe(c.setup(Fprintd), c.bus.address(), c.work + "/fprintd-probe");
        if (!probe.start(c.watch, &error)) {
            c.available[Fprintd] = false;
            c.absent[Fprintd] = "n/a (does not start here)";
            progress(error);
        }
        probe.stop(c.watch);
    }

    if (!c.config.profileOnly) {
        preparePeer(c);
        measureStartUp(c);
        measureColdStart(c);
        measurePeerColdStart(c);
        measureIdleAndMemory(c);
        measureCalls(c);
        measureReports(c);
        measureSignIn(c);
    }
    if (c.config.profile)
        measureInstructions(c);
    printTable(c);
    if (!c.config.profileOnly) {
        printGoals(c);
        printPeerTable(c);
    }
    printProfiles(c);
}

void usage()
{
    std::cerr << "usage: goodix-bench [--quick] [--no-profile | --profile-only] [--keep]\n"
                 "                    [--fprintd PATH]\n"
                 "  --quick         small counts (a check that it runs, not figures)\n"
                 "  --no-profile    skip the callgrind profile of the reports\n"
                 "  --profile-only  only the callgrind profile of the reports\n"
                 "  --keep          keep the work folder (logs, call records)\n"
                 "  --fprintd       fprintd's program (default /usr/libexec/fprintd)\n";
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 4 && std::strcmp(argv[1], "--exec-stamp") == 0)
        execStamped(std::atoi(argv[2]), argv + 3);

    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--quick") {
            config.runs = 3;
            config.callRuns = 3;
            config.callSeconds = 0.1;
            config.reports = 1000;
            config.pacedReports = 20;
            config.starts = 3;
            config.signInRounds = 2;
            config.signIns = 5;
            config.memoryCalls = 2000;
            config.memoryReports = 2000;
            config.idleSeconds = 1;
            config.profile = false;
        } else if (option == "--no-profile") {
            config.profile = false;
        } else if (option == "--profile-only") {
            config.profileOnly = true;
        } else if (option == "--keep") {
            config.keep = true;
        } else if (option == "--fprintd" && i + 1 < argc) {
            config.fprintd = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    run(config);
    return 0;
}
