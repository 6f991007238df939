// goodix-bench: the fingerprint service measured side by side with a minimal
// Qt service, a minimal sd-bus service and fprintd, all on one private
// system-type bus in one run; then the fprintd-compatible bridge beside
// fprintd driving its library's virtual device, both reached by the
// desktops' own PAM module. Prints Markdown tables of medians and ratios.
//
//   goodix-bench [--quick] [--no-profile | --profile-only] [--keep] [--fprintd PATH]
#include "activation.h"
#include "bus.h"
#include "children.h"
#include "fprintpeer.h"
#include "procstat.h"
#include "profile.h"
#include "results.h"
#include "service.h"
#ifdef PAM_GOODIX_PATH
#include "signin.h"
#include "signinrecord.h"
#endif
#include "workload.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// The defaults are those of a full run; main() overwrites them from the command line before Bench
// takes its copy. Apart from the two memory totals, the counts are per round or per service, so
// the time a full run takes grows with their products.
struct Config
{
    // Counted bursts per service and log setting. measureReports starts counting at -1, so one
    // more burst is sent than is recorded: 5 here means 6 runs, the first of them a warm-up.
    int runs = 5;
    // Many short runs, the services taking turns: a machine shared with other
    // work disturbs them all alike.
    int callRuns = 10;
    // Length of one counted run. The warm-up run before it lasts a fifth of this, 0.1 s at the
    // default.
    double callSeconds = 0.5;
    // Size of one burst. The warm-up burst is a tenth of it by integer division, 2000 at the
    // default, so a value under 10 would warm up with no reports.
    uint32_t reports = 20000;
    uint32_t pacedReports = 200;
    // Rounds of the start-up test, of the cold start by activation and of the bridge's cold start;
    // the duration of all three follows this one number.
    int starts = 20;
    int signInRounds = 5;
    // Counted sign-ins per round and path. The turns through pam_fprintd make one more each, to
    // warm up, and drop it from the latencies.
    int signIns = 60;
    // A running total, not a count per snapshot: the memory figures are taken when 10000, 50000
    // and 100000 calls have been made.
    long memoryCalls = 100000;
    uint32_t memoryReports = 100000;
    // Used twice: once with all services idle side by side, and once each for the bridge and for
    // fprintd after their first turn of sign-ins. The tables print it cut to whole seconds.
    double idleSeconds = 30;
    bool profile = true;
    bool profileOnly = false;
    // The number of reports and also the number of calls in each callgrind run.
    uint32_t profileReports = 2000;
    bool keep = false;
    std::string fprintd = "/usr/libexec/fprintd";
};

// Indexed by Service, here and in m_absent and m_available, so the order has to stay that of the
// enumeration: Fpd, QtMinimal, SdBusMinimal, Fprintd.
const std::vector<std::string> headers = {"goodix-fpd", "Qt minimal", "sd-bus minimal", "fprintd"};
const std::vector<Ratio> ratios = {{"fpd / Qt", Fpd, QtMinimal}, {"fpd / fprintd", Fpd, Fprintd}};

// The columns of the bridge's table: the bridge with goodix-fpd behind it,
// and fprintd with its library's virtual device.
enum PeerColumn { Bridge, FprintdPeer, peerColumnCount };
// Indexed by PeerColumn; the same index selects the column in m_peer.
const std::vector<std::string> peerHeaders
    = {"goodix-fprint-bridge + goodix-fpd", "fprintd (virtual device)"};
const std::vector<Ratio> peerRatios = {{"bridge / fprintd", Bridge, FprintdPeer}};

// The user who signs in, the print of the peer's virtual device and the
// finger both are enrolled as.
const char *const peerUser = "root";
// The same name has to reach fprintd twice: when preparePeer enrolls the print and when
// signInThroughPeer presents it to the virtual device. With different names no sign-in would
// match.
const char *const virtualPrint = "bench-print";
const char *const peerFinger = "right-index-finger";

// Goes to standard error, so that standard output holds only the report and can be redirected into
// a Markdown file.
void progress(const std::string &text)
{
    std::cerr << "goodix-bench: " << text << std::endl;
}

// std::exit does not unwind the stack, so ~Bench does not run from here. The child processes are
// therefore ended explicitly first, and the work folder stays on disk with its logs.
[[noreturn]] void fatal(const std::string &text)
{
    terminateChildren();
    std::cerr << "goodix-bench: " << text << std::endl;
    std::exit(1);
}

// A file that cannot be opened leaves the stream in its failed state and turns the write into a
// no-op, so the single test after the write also reports a bad path. It ends the benchmark and
// does not return an error.
void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream file(path);
    file << content;
    if (!file)
        fatal("cannot write " + path);
}

// Empties the log in place: the file keeps its identity, so a service that has it open goes on
// writing to the same file. Deleting it instead would leave the service writing to a file without
// a name. A failure is ignored.
void truncateFile(const std::string &path)
{
    std::ofstream(path, std::ios::trunc);
}

// A template root with fingers enrolled for ids "ten" (10 fingers) and, if
// large, "thousand" (1000), in the simulator's template format.
void layOutRoot(const std::string &root, bool large)
{
    std::filesystem::create_directories(root);
    // The finger's name in the content carries the id as a prefix, so that the two ids never share
    // a finger. For i = 3 under "ten" the file is ten/finger-0003, with the lines
    // finger=ten-finger-0003 and id=ten.
    const auto enroll = [&root](const std::string &id, int fingers) {
        std::filesystem::create_directory(root + '/' + id);
        for (int i = 0; i < fingers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "finger-%04d", i);
            writeFile(root + '/' + id + '/' + name,
                "goodix-sim-template 1\nfinger=" + id + '-' + name + "\nid=" + id + '\n');
        }
    };
    // The id "nobody", which the unknown-id calls ask for, must not be enrolled in either root.
    enroll("ten", 10);
    if (large)
        enroll("thousand", 1000);
}

// Collects the conditions that make two runs comparable or not. It is called before any service
// starts, so that the load average shows the machine's other work and not the benchmark's own.
std::string machineLine()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The line has the form "model name", a tab, a colon, a space and the model, so the text
        // starts two characters after the colon. A processor whose cpuinfo has no such line is
        // printed as "unknown CPU".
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
    // The nested searches find the third space, which ends the three load averages. In "0.52 0.58
    // 0.59 1/467 12345" the spaces are at 4, 9 and 14, so the first 14 characters are kept. If the
    // file could not be read, the searches find nothing and the text stays empty.
    return "Machine: " + model + ", " + std::to_string(std::thread::hardware_concurrency())
        + " cores, Linux " + names.release + ", " + date + "; load average at the start "
        + load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

// Owns everything of one benchmark: the work folder, the private bus, the running services and the
// figures. run() is the single entry and is meant to be called once. The measuring methods store
// values under a string key and a column; the printing methods look up the same strings, so
// renaming a key takes a change in both places.
class Bench
{
public:
    explicit Bench(Config config)
        : m_config(std::move(config))
    { }

    // The order matters: services go before the bus they are connected to, and the folder goes
    // last because the logs and the bus's files lie in it. The test for an empty m_work covers a
    // Bench whose run() never made a folder.
    ~Bench()
    {
        m_instances.clear();
        m_bus.stop();
        if (!m_config.keep && !m_work.empty())
            std::filesystem::remove_all(m_work);
    }

    void run();

private:
    ServiceSetup setup(Service service, bool largeRoot = false, bool debugOff = false) const;
    ServiceSetup peerSetup(PeerColumn column, const std::string &root, const std::string &run,
        const std::string &socket) const;
    void preparePeer();
    void measurePeerColdStart();
#ifdef PAM_GOODIX_PATH
    void signInThroughPeer(PeerColumn column, const std::string &root, const std::string &run,
        const std::string &simulatorDir, const ServiceProcess &fpd, bool first,
        std::vector<double> *latencies);
#endif
    void printPeerTable();
    ServiceProcess &startInstance(
        Service service, const std::string &name, bool largeRoot = false, bool debugOff = false);
    void stopInstances();
    void check(bool ok, const std::string &error);

    void measureStartUp();
    void measureColdStart();
    void measureIdleAndMemory();
    void measureCalls();
    void measureReports();
    void measureInstructions();
    void measureSignIn();
    void snapshotMemory(const std::string &when, Service service, pid_t pid);
    void sendReports(ServiceProcess &instance, Service service, uint32_t total);
    void printTable();
    void printGoals();
    void printProfiles();

    // A copy of its own and not const: check() turns keep on when something fails.
    Config m_config;
    // Empty until run() has made the folder. All paths handed to services, buses and logs are
    // built from it.
    std::string m_work;
    PrivateBus m_bus;
    // One long-lived connection to m_bus, opened after the bus has started. Besides watching names
    // it carries the calls whose effect has to last beyond one run, such as holdEnrollment.
    NameWatch m_watch;
    Results m_results;
    // Only the entry of Fprintd is ever cleared, in run(). The other three services must start or
    // the benchmark ends, so code may rely on an instance of Fpd being there.
    std::array<bool, serviceCount> m_available {true, true, true, true};
    // What the table prints in place of figures for a service that was not measured; empty for the
    // others. With --profile-only it stays empty even for fprintd.
    std::vector<std::string> m_absent = std::vector<std::string>(serviceCount);
    // The bridge beside fprintd: measured where both can run here.
    Results m_peer;
    bool m_peerAvailable = false;
    // The reason why the comparison was left out; printPeerTable prints it in place of the table.
    std::string m_peerNote;
    std::string m_pamFprintd;
    PolkitStandIn m_polkit;
    // At most one running instance per service, since two would compete for one bus name. Pointers
    // and references to an instance hold until its entry is erased or replaced.
    std::map<Service, std::unique_ptr<ServiceProcess>> m_instances;
    std::vector<Profile> m_profiles;
    std::string m_profileNote;
    std::string m_signInNote;
};

// Only describes how a service is started and called, and starts nothing. largeRoot and debugOff
// have an effect on Fpd alone; the other services ignore them. The result is a fresh copy, which
// callers such as measureSignIn change for their own use.
ServiceSetup Bench::setup(Service service, bool largeRoot, bool debugOff) const
{
    ServiceSetup setup;
    setup.label = headers[service];
    setup.objectPath = "/finger";
    // Names as long as the service's: message sizes are alike too.
    setup.interface = "org.tarnel.Authenticate.Fingerprint.Simple";
    setup.listMethod = "ListFingers";
    setup.environment = {"QT_FORCE_STDERR_LOGGING=1"};
    // Keeps Qt logging settings of the shell that starts the benchmark from reaching the services,
    // where they would change how much is logged and so the figures.
    setup.unset = {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN"};
    switch (service) {
    case Fpd:
        setup.busName = setup.interface = "org.tarnel.Authenticate.Fingerprint.Goodix";
        setup.command = {GOODIX_FPD_PATH};
        setup.sandbox = FPD_SANDBOX_PATH;
        setup.sandboxRoot = m_work + (largeRoot ? "/root-large" : "/root-small");
        setup.simulator = true;
        if (debugOff)
            setup.environment.push_back("QT_LOGGING_RULES=default.debug=false");
        break;
    case QtMinimal:
        setup.busName = "org.tarnel.Authenticate.Fingerprint.QtMini";
        setup.command = {QT_SERVICE_PATH, setup.busName};
        break;
    case SdBusMinimal:
        setup.busName = "org.tarnel.Authenticate.Fingerprint.SdMini";
        setup.command = {SDBUS_SERVICE_PATH, setup.busName};
        break;
    case Fprintd:
        setup.busName = "net.reactivated.Fprint";
        setup.objectPath = "/net/reactivated/Fprint/Manager";
        setup.interface = "net.reactivated.Fprint.Manager";
        setup.listMethod = "GetDevices";
        // GetDevices takes no argument and returns an array of object paths, whose D-Bus type code
        // is 'o'. It stands in for ListFingers as a cheap call that fprintd can answer.
        setup.listTakesId = false;
        setup.listElement = 'o';
        setup.command = {m_config.fprintd, "-t"};
        break;
    // Not a service. It is listed, and there is no default branch, so that a compiler can warn
    // when a new Service has no case here.
    case serviceCount:
        break;
    }
    return setup;
}

// The second parameter must stay a reference. Callers write check(f(&error), error): the reference
// is bound to the variable, and its text is read only in here, after f has filled it. Taken by
// value, it could be copied before the call ran and the message would be empty.
void Bench::check(bool ok, const std::string &error)
{
    if (!ok) {
        m_config.keep = true;
        fatal(error + "\n(files kept in " + m_work + ")");
    }
}

// The instance enters the map only once it has started; a failure ends the benchmark before that.
// An older instance of the same service must have been stopped by then, or both would want the
// same bus name. The returned reference is valid until the entry is replaced or erased.
ServiceProcess &Bench::startInstance(
    Service service, const std::string &name, bool largeRoot, bool debugOff)
{
    // The name becomes the instance's folder in the work folder. Callers build it from the phase,
    // the service and, where needed, the round, so that one start does not reuse the files of
    // another.
    auto instance = std::make_unique<ServiceProcess>(
        setup(service, largeRoot, debugOff), m_bus.address(), m_work + '/' + name);
    std::string error;
    check(instance->start(m_watch, &error), error);
    m_instances[service] = std::move(instance);
    return *m_instances[service];
}

// Stops all services before any of the objects is destroyed. It is also what frees the bus names
// for the next phase.
void Bench::stopInstances()
{
    for (auto &entry : m_instances)
        entry.second->stop(m_watch);
    m_instances.clear();
}

// Sets up the shared parts, decides what can be measured here, measures and then prints.
// Everything is printed at the end except the line about the machine, so an early failure leaves
// no half-filled table.
void Bench::run()
{
    // Comes before the first child process, so that there is no moment at which an interrupt would
    // leave one behind.
    installInterruptCleanup();
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the six
    // X characters.
    char work[] = "/tmp/goodix-bench.XXXXXX";
    if (!mkdtemp(work))
        fatal("cannot make a work folder");
    m_work = work;
    layOutRoot(m_work + "/root-small", false);
    layOutRoot(m_work + "/root-large", true);
    std::cout << machineLine() << std::endl;

    std::string error;
    check(m_bus.start(m_work, &error), error);
    // The watch needs the address of the bus, which exists only once the bus has started.
    check(m_watch.open(m_bus.address(), &error), error);

    if (m_config.profileOnly) {
        // The callgrind runs leave fprintd out anyway, so neither a probe nor a note is needed.
        m_available[Fprintd] = false;
    } else if (geteuid() != 0) {
        m_available[Fprintd] = false;
        m_absent[Fprintd] = "n/a (needs root)";
    } else if (access(m_config.fprintd.c_str(), X_OK) != 0) {
        m_available[Fprintd] = false;
        m_absent[Fprintd] = "n/a (not installed)";
    } else {
        // A real start, because a program that is installed may still fail to run here. A failure
        // only empties fprintd's column; the other services' starts go through check() and would
        // end the benchmark.
        ServiceProcess probe(setup(Fprintd), m_bus.address(), m_work + "/fprintd-probe");
        if (!probe.start(m_watch, &error)) {
            m_available[Fprintd] = false;
            m_absent[Fprintd] = "n/a (does not start here)";
            progress(error);
        }
        probe.stop(m_watch);
    }
    // After the probe, because it depends on m_available[Fprintd], and before the measurements,
    // because measureColdStart and measureSignIn ask for m_peerAvailable.
    if (!m_config.profileOnly)
        preparePeer();

    if (!m_config.profileOnly) {
        measureStartUp();
        measureColdStart();
        measureIdleAndMemory();
        // Leaves its services running, with the large template root; measureReports takes them
        // over and stops them. The two calls have to stay next to each other in this order, and
        // measureSignIn must follow, since it starts goodix-fpd under the same bus name.
        measureCalls();
        measureReports();
        measureSignIn();
    }
    if (m_config.profile)
        measureInstructions();
    printTable();
    if (!m_config.profileOnly) {
        printGoals();
        printPeerTable();
    }
    printProfiles();
}

// Within a round the services start one after another and stay up until all have been timed, so
// each later one starts beside idle ones. Taking turns per round spreads a passing disturbance
// over all columns.
void Bench::measureStartUp()
{
    progress("start-up: " + std::to_string(m_config.starts) + " starts of each service");
    for (int i = 0; i < m_config.starts; ++i) {
        for (int s = 0; s < serviceCount; ++s) {
            if (!m_available[s])
                continue;
            ServiceProcess &instance
                = startInstance(Service(s), "start-" + std::to_string(s) + '-' + std::to_string(i));
            m_results.add("startup", Service(s), instance.startupMs());
        }
        stopInstances();
    }
}

// Uses an activation bus of its own, which knows how to start the services that are available. The
// sandbox wrapper is timed in the same rounds, so that its share of goodix-fpd's figure comes from
// the same conditions.
void Bench::measureColdStart()
{
    progress("cold start: " + std::to_string(m_config.starts)
        + " starts of each service by bus activation");
    // Filtered by m_available, as the loop below is: a service that is measured there must have
    // been made known to the bus here.
    std::vector<ServiceSetup> setups;
    for (int s = 0; s < serviceCount; ++s) {
        if (m_available[s])
            setups.push_back(setup(Service(s)));
    }
    const std::string root = m_work + "/root-small";
    ActivationBus bus;
    std::string error;
    check(bus.start(m_work + "/activation", setups, FPD_SANDBOX_PATH, root, &error), error);
    for (int i = 0; i < m_config.starts; ++i) {
        for (int s = 0; s < serviceCount; ++s) {
            if (!m_available[s])
                continue;
            double ms = 0;
            check(bus.coldStart(setup(Service(s)), &ms, &error), error);
            m_results.add("cold", Service(s), ms);
        }
        double ms = 0;
        check(sandboxAloneMs({FPD_SANDBOX_PATH, root}, &ms, &error), error);
        // Stored under Fpd because only goodix-fpd's setup among the four services uses the
        // wrapper. The other columns of this row stay without a value.
        m_results.add("cold-sandbox", Fpd, ms);
    }
    measurePeerColdStart();
}

// Stores two figures from one reading, "rss-" and "dirty-" plus the given text: when =
// "calls-warm" yields rss-calls-warm and dirty-calls-warm, the keys that printTable looks up.
void Bench::snapshotMemory(const std::string &when, Service service, pid_t pid)
{
    // The qualified name is needed: the new variable is already in scope in its own initializer
    // and hides the function of the same name.
    const Memory memory = bench::memory(pid);
    m_results.add("rss-" + when, service, double(memory.residentKb));
    m_results.add("dirty-" + when, service, double(memory.privateDirtyKb));
}

// Delivers total reports in bursts of at most 1000, each received in full
// before the next: no queue ever holds more than one burst, so that the
// warm-up reaches the deepest queue and later growth would be a leak.
void Bench::sendReports(ServiceProcess &instance, Service service, uint32_t total)
{
    const ReportSource source = service == Fpd ? ReportSource::Simulator : ReportSource::Baseline;
    while (total > 0) {
        // A total of 2500 is sent as 1000, 1000 and 500; a total of 0 sends nothing. The explicit
        // type makes std::min compare two values of the same type.
        const uint32_t count = std::min<uint32_t>(total, 1000);
        ReportRun run;
        std::string error;
        check(runReports(m_bus.address(), instance, source, count, false, &run, &error), error);
        total -= count;
        // The log of a service that writes one is not what is measured here.
        truncateFile(instance.logPath());
    }
}

// First all services idle side by side, so that they share the same seconds and disturbances; then
// one after another takes its calls and its reports. The reports come after all calls, so their
// memory figures include whatever the calls have left behind.
void Bench::measureIdleAndMemory()
{
    for (int s = 0; s < serviceCount; ++s) {
        if (m_available[s])
            startInstance(Service(s), "idle-" + std::to_string(s));
    }
    // Lets the work of starting settle, so that it counts neither as idle memory nor as idle
    // context switches.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The counts at the start of the idle time, indexed by Service; only the entries of running
    // services are filled and read.
    std::array<ThreadSwitches, serviceCount> switches;
    for (auto &entry : m_instances) {
        snapshotMemory("idle", entry.first, entry.second->pid());
        switches[entry.first] = threadSwitches(entry.second->pid());
    }
    progress("idle: " + std::to_string(int(m_config.idleSeconds))
        + " s with nothing to do, all services at once");
    std::this_thread::sleep_for(std::chrono::duration<double>(m_config.idleSeconds));
    for (auto &entry : m_instances) {
        m_results.add("idle-switches", entry.first,
            double(switchesBetween(switches[entry.first], threadSwitches(entry.second->pid()))));
    }

    // Snapshots after a tenth, after half (the end of the warm-up: growth
    // after it would be a leak) and after all of the calls, then the reports.
    const std::vector<std::pair<const char *, double>> points
        = {{"-early", 0.1}, {"-warm", 0.5}, {"", 1.0}};
    progress("memory: " + std::to_string(m_config.memoryCalls) + " calls and "
        + std::to_string(m_config.memoryReports) + " reports per service");
    for (auto &entry : m_instances) {
        const Service service = entry.first;
        ServiceProcess &instance = *entry.second;
        const ServiceSetup &setup = instance.setup();
        const Operation list = [&setup](sd_bus *bus, std::string *error) {
            return callList(bus, setup, "nobody", 0, error);
        };
        std::string error;
        long calls = 0;
        for (const auto &point : points) {
            // The points are running totals, so each run makes only the difference. With 100000
            // calls the targets are 10000, 50000 and 100000, and the runs make 10000, 40000 and
            // 50000 calls.
            const auto until = long(double(m_config.memoryCalls) * point.second);
            CallRun run;
            check(
                runCalls(m_bus.address(), instance.pid(), 1, 0, until - calls, list, &run, &error),
                error);
            calls = until;
            snapshotMemory(std::string("calls") + point.first, service, instance.pid());
        }
        // fprintd offers no source of reports to this benchmark, so its columns for memory after
        // reports stay empty.
        if (service == Fprintd)
            continue;
        // goodix-fpd passes reports on during an enrollment, so one is begun first, over m_watch's
        // connection, which stays open for the whole phase. The minimal services need no such
        // step.
        if (service == Fpd)
            check(holdEnrollment(m_watch.bus(), setup, &error), error);
        uint32_t reports = 0;
        for (const auto &point : points) {
            const auto until = uint32_t(double(m_config.memoryReports) * point.second);
            sendReports(instance, service, until - reports);
            reports = until;
            snapshotMemory(std::string("reports") + point.first, service, instance.pid());
        }
    }
    stopInstances();
}

// Starts the services with the large root, since the case "thousand" needs it. The order of the
// loops is case, clients, run, service: the innermost one lets the services take turns within each
// run.
void Bench::measureCalls()
{
    for (int s = 0; s < serviceCount; ++s) {
        if (m_available[s])
            startInstance(Service(s), "calls-" + std::to_string(s), true);
    }
    struct Case
    {
        // The middle part of the key. With 4 clients "ten" gives calls-ten-4-rate and
        // calls-ten-4-cpu; printTable spells these keys out.
        std::string figure;
        // Only goodix-fpd knows the enrolled ids and has a Claim method in this benchmark; the
        // unknown id is the one case all services can answer.
        bool fpdOnly;
        const char *id;
        size_t fingers;
        bool claimCycle;
    };
    // The fingers of "ten" and "thousand" have to agree with what layOutRoot enrolls. The claim
    // case has no id: its list operation is built as well but not called, so the null pointer is
    // not used.
    const std::vector<Case> cases = {
        {"unknown", false, "nobody", 0, false},
        {"ten", true, "ten", 10, false},
        {"thousand", true, "thousand", 1000, false},
        {"claim", true, nullptr, 0, true},
    };
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", m_config.callSeconds);
    progress("calls: " + std::to_string(m_config.callRuns) + " runs of " + seconds
        + " s per case, 1 and 4 clients");
    for (const Case &c : cases) {
        for (const int clients : {1, 4}) {
            // A claim is held by one id: concurrent cycles would refuse each other.
            if (c.claimCycle && clients > 1)
                continue;
            const std::string figure = "calls-" + c.figure + '-' + std::to_string(clients);
            for (int r = -1; r < m_config.callRuns; ++r) {
                for (auto &entry : m_instances) {
                    if (c.fpdOnly && entry.first != Fpd)
                        continue;
                    const ServiceSetup &setup = entry.second->setup();
                    const Operation list = [&setup, &c](sd_bus *bus, std::string *error) {
                        return callList(bus, setup, c.id, c.fingers, error);
                    };
                    // One cycle is two calls of the same method: the last argument 1 takes the
                    // claim and 0 gives it back. The second call is made only if the first
                    // succeeded, and the cycle fails if either does. The r in here is the result
                    // code and hides the run number outside.
                    const Operation claim = [&setup](sd_bus *bus, std::string *error) {
                        sd_bus_error failure = SD_BUS_ERROR_NULL;
                        int r = sd_bus_call_method(bus, setup.busName.c_str(),
                            setup.objectPath.c_str(), setup.interface.c_str(), "Claim", &failure,
                            nullptr, "sb", "bench", 1);
                        if (r >= 0)
                            r = sd_bus_call_method(bus, setup.busName.c_str(),
                                setup.objectPath.c_str(), setup.interface.c_str(), "Claim",
                                &failure, nullptr, "sb", "bench", 0);
                        if (r < 0)
                            *error = "Claim: " + callError(failure, r);
                        // Needed on both paths, as a filled sd_bus_error owns its strings; it
                        // comes after callError has read them.
                        sd_bus_error_free(&failure);
                        return r >= 0;
                    };
                    CallRun run;
                    std::string error;
                    // Run -1 warms up and is not counted.
                    check(runCalls(m_bus.address(), entry.second->pid(), clients,
                              r < 0 ? m_config.callSeconds / 5 : m_config.callSeconds, 0,
                              c.claimCycle ? claim : list, &run, &error),
                        error);
                    // The warm-up run has to succeed like the others, but its figures are dropped.
                    if (r >= 0) {
                        m_results.add(figure + "-rate", entry.first, run.perSecond);
                        m_results.add(figure + "-cpu", entry.first, run.cpuUsPerOperation);
                    }
                }
            }
            // The claim log grows with every cycle; it is not what is measured.
            truncateFile(m_instances[Fpd]->logPath());
        }
    }
}

// Works on the services that measureCalls left running. goodix-fpd is measured twice, first with
// its debug log and then, as a new process, without it; the minimal services run only in the
// second pass.
void Bench::measureReports()
{
    // It has no part in the reports, and the loops over m_instances below send to every entry.
    // Stopping it also keeps it from disturbing the others.
    if (m_instances.count(Fprintd)) {
        m_instances[Fprintd]->stop(m_watch);
        m_instances.erase(Fprintd);
    }
    progress("reports: " + std::to_string(m_config.runs) + " bursts of "
        + std::to_string(m_config.reports) + " and " + std::to_string(m_config.pacedReports)
        + " one at a time, debug log to a file, then debug output off");
    std::string error;
    for (const bool debugOff : {false, true}) {
        ServiceProcess *fpd = m_instances[Fpd].get();
        // The log setting is read from the environment at start, so it takes a new process. The
        // old one is stopped first to give up the bus name; startInstance then replaces its entry,
        // after which the old pointer is dangling and has to be set anew.
        if (debugOff) {
            fpd->stop(m_watch);
            fpd = &startInstance(Fpd, "reports-quiet", true, true);
        }
        // Repeated in each pass, because the enrollment lives in the process and the second pass
        // has a new one.
        check(holdEnrollment(m_watch.bus(), fpd->setup(), &error), error);
        // The quiet figures have the short keys, such as reports-rate; those with the log are
        // called reports-log-rate.
        const std::string prefix = debugOff ? "reports-" : "reports-log-";
        for (int r = -1; r < m_config.runs; ++r) {
            for (auto &entry : m_instances) {
                // The baselines are measured once, beside the quiet service.
                if (!debugOff && entry.first != Fpd)
                    continue;
                const ReportSource source
                    = entry.first == Fpd ? ReportSource::Simulator : ReportSource::Baseline;
                ReportRun burst;
                ReportRun paced;
                check(runReports(m_bus.address(), *entry.second, source,
                          r < 0 ? m_config.reports / 10 : m_config.reports, false, &burst, &error),
                    error);
                // The paced run sends each report on its own and so shows the latency without a
                // queue, where the burst shows it under load. It is not shortened in the warm-up.
                check(runReports(m_bus.address(), *entry.second, source, m_config.pacedReports,
                          true, &paced, &error),
                    error);
                truncateFile(entry.second->logPath());
                if (r < 0)
                    continue;
                m_results.add(prefix + "rate", entry.first, burst.perSecond);
                m_results.add(prefix + "median", entry.first, burst.medianUs);
                m_results.add(prefix + "p99", entry.first, burst.p99Us);
                m_results.add(prefix + "paced-median", entry.first, paced.medianUs);
                m_results.add(prefix + "paced-p99", entry.first, paced.p99Us);
            }
        }
    }
    stopInstances();
}

// Times the way from a touch to a plain client's signal, to success in pam_goodix and, where
// possible, to success in pam_fprintd. All paths take turns in each round against one and the same
// goodix-fpd process, so that they share its state and the machine's load.
void Bench::measureSignIn()
{
#ifdef PAM_GOODIX_PATH
    // The user's one finger is the only one enrolled: pam_goodix and the
    // bridge offer the finger only where no other id has one. It is named
    // as the desktops name a finger, so that the bridge lists it.
    const SignIn signIn {peerUser, "bench-finger", m_work + "/signin/sim"};
    // Three folders that the sandbox hands to the service: the templates, the run folder and the
    // kept folder. They are separate from the other phases' folders, since this root must hold no
    // other id.
    const std::string root = m_work + "/root-signin";
    const std::string run = m_work + "/signin-run";
    const std::string kept = m_work + "/signin-kept";
    std::filesystem::create_directories(root + '/' + peerUser);
    std::filesystem::create_directories(run);
    std::filesystem::create_directories(kept);
    // The user signed in with the password since the start, a moment ago:
    // the finger is offered.
    std::string recordError;
    check(SignInRecord(run + "/sign-in", kept + "/sign-in")
              .addPasswordSignIn(0, int64_t(std::time(nullptr)), &recordError),
        recordError);
    // The file's name is the finger as the desktops call it, while its content names bench-finger,
    // the finger that signIn touches at the simulator. The content has to agree with signIn, or no
    // touch would match.
    writeFile(root + '/' + peerUser + '/' + peerFinger,
        "goodix-sim-template 1\nfinger=bench-finger\nid=" + std::string(peerUser) + '\n');
    progress("sign-in: " + std::to_string(m_config.signInRounds) + " rounds of "
        + std::to_string(m_config.signIns) + " through pam_goodix and at a plain client"
        + (m_peerAvailable ? ", through pam_fprintd to the bridge and to fprintd" : ""));
    // A changed copy of the usual setup. It keeps the bus name, which is why no other goodix-fpd
    // may be running on m_bus at this point.
    ServiceSetup fpd = setup(Fpd);
    fpd.sandboxRoot = root;
    fpd.sandboxRun = run;
    fpd.sandboxKept = kept;
    fpd.environment.push_back("QT_LOGGING_RULES=default.debug=false");
    ServiceProcess instance(fpd, m_bus.address(), m_work + "/signin");
    std::string error;
    check(instance.start(m_watch, &error), error);
    const PamSignIn pamGoodix {peerUser, PAM_GOODIX_PATH, sandboxCommand(fpd),
        {"--simulator", signIn.simulatorDir, signIn.finger}};
    std::vector<double> signal;
    std::vector<double> pam;
    std::array<std::vector<double>, peerColumnCount> peer;
    for (int round = 0; round < m_config.signInRounds; ++round) {
        check(
            signalLatencies(m_watch.bus(), fpd, signIn, m_config.signIns, &signal, &error), error);
        check(pamLatencies(m_bus.address(), pamGoodix, m_work + "/signin/pam", m_config.signIns,
                  &pam, &error),
            error);
        if (m_peerAvailable) {
            // Both columns use the bus name net.reactivated.Fprint, so each turn starts its
            // service and ends it before the next. Only the first round also takes the memory and
            // idle figures, which cost extra waiting time.
            for (const PeerColumn column : {Bridge, FprintdPeer})
                signInThroughPeer(
                    column, root, run, signIn.simulatorDir, instance, round == 0, &peer[column]);
        }
        truncateFile(instance.logPath());
    }
    instance.stop(m_watch);
    m_results.add("signin-signal-median", Fpd, percentile(signal, 50));
    m_results.add("signin-signal-p99", Fpd, percentile(signal, 99));
    m_results.add("signin-pam-median", Fpd, percentile(pam, 50));
    m_results.add("signin-pam-p99", Fpd, percentile(pam, 99));
    // Each column gets one value, taken over the latencies of all rounds together: 5 rounds of 60
    // give 300 samples. A 99th percentile per round of 60 would be little more than the maximum.
    // Without the peer the loop ends at once and m_peer stays empty.
    for (int column = 0; m_peerAvailable && column < peerColumnCount; ++column) {
        m_peer.add("signin-median", column, percentile(peer[column], 50));
        m_peer.add("signin-p99", column, percentile(peer[column], 99));
    }
#else
    m_signInNote = "sign-in latency not measured: the PAM module pam_goodix is not built";
#endif
}

// Describes either of the two services that answer fprintd's API. They share bus name, object and
// interface, so the same client code measures both, but only one of them can run on a bus at a
// time. fprintd ignores root and run, and the bridge ignores socket.
ServiceSetup Bench::peerSetup(PeerColumn column, const std::string &root, const std::string &run,
    const std::string &socket) const
{
    ServiceSetup setup;
    setup.label = peerHeaders[column];
    setup.busName = "net.reactivated.Fprint";
    setup.objectPath = "/net/reactivated/Fprint/Manager";
    setup.interface = "net.reactivated.Fprint.Manager";
    setup.listMethod = "GetDevices";
    setup.listTakesId = false;
    setup.listElement = 'o';
    setup.listed = 1;
    setup.unset = {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN"};
    if (column == Bridge) {
        // As installed: its log at the default level, the reader's
        // service's lock folder of its own.
        setup.command = {GOODIX_FPRINT_BRIDGE_PATH};
        setup.sandbox = FPD_SANDBOX_PATH;
        setup.sandboxRoot = root;
        setup.sandboxRun = run;
        setup.environment = {"QT_FORCE_STDERR_LOGGING=1"};
    } else {
        setup.command = {m_config.fprintd, "-t"};
        // The state folder is the same in every setup made here, whichever socket is used: the
        // print that preparePeer enrolls is stored in it and must be found by each fprintd started
        // later.
        setup.environment
            = {"FP_VIRTUAL_DEVICE=" + socket, "STATE_DIRECTORY=" + m_work + "/peer/state"};
    }
    return setup;
}

// The bridge beside fprintd needs fprintd, Debian's pam_fprintd (unpacked
// from its package, never installed), the polkit stand-in and fprintd's
// own enrollment of the virtual device's print for the user.
void Bench::preparePeer()
{
#ifdef PAM_GOODIX_PATH
    // None of the failures in here ends the benchmark. Each leaves its reason in m_peerNote and
    // returns with m_peerAvailable still false, and the later peer steps are then skipped.
    if (!m_available[Fprintd]) {
        m_peerNote = "the bridge beside fprintd not measured: fprintd " + m_absent[Fprintd];
        return;
    }
    const std::string dir = m_work + "/peer";
    std::filesystem::create_directories(dir + "/state");
    const std::string fetch = "sh " FPRINT_PACKAGES_SCRIPT " " FPRINT_PACKAGES_DIR " >" + dir
        + "/fprint-packages.log 2>&1";
    if (std::system(fetch.c_str()) != 0) {
        m_peerNote = "the bridge beside fprintd not measured: Debian's libpam-fprintd could "
                     "not be fetched (log: "
            + dir + "/fprint-packages.log)";
        return;
    }
    // With an error code a missing folder gives an empty range and no exception; m_pamFprintd then
    // stays empty and the test after the loop reports it.
    std::error_code failed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
             std::string(FPRINT_PACKAGES_DIR) + "/root", failed)) {
        if (entry.path().filename() == "pam_fprintd.so")
            m_pamFprintd = entry.path();
    }
    if (m_pamFprintd.empty()) {
        m_peerNote
            = "the bridge beside fprintd not measured: no pam_fprintd.so in " FPRINT_PACKAGES_DIR;
        return;
    }
    std::string error;
    // Has to run before fprintd is asked to enroll, as fprintd asks polkit for permission. On
    // success it is left running for the sign-ins.
    if (!m_polkit.start(m_bus.address(), dir, m_watch, &error)) {
        m_peerNote = "the bridge beside fprintd not measured: " + error;
        return;
    }
    progress("the bridge beside fprintd: fprintd enrolls its virtual device's print for "
        + std::string(peerUser));
    const std::string socket = dir + "/virtual-device";
    ServiceProcess fprintd(
        peerSetup(FprintdPeer, "", "", socket), m_bus.address(), dir + "/enroll");
    // A libfprint built without its virtual devices lists none: fprintd
    // then answers without the device and cannot enroll.
    const bool enrolled = fprintd.start(m_watch, &error)
        && enrollWithVirtualDevice(
            m_watch.bus(), socket, peerUser, peerFinger, virtualPrint, &error);
    // Stopped whether or not the enrollment worked: the bus name has to be free for the turns that
    // follow. The print outlives the process in the state folder.
    fprintd.stop(m_watch);
    if (!enrolled) {
        m_peerNote = "the bridge beside fprintd not measured: fprintd with its library's virtual "
                     "device: "
            + error;
        m_polkit.stop();
        return;
    }
    m_peerAvailable = true;
#else
    m_peerNote = "the bridge beside fprintd not measured: the PAM module pam_goodix (and with "
                 "it the sign-in program) is not built";
#endif
}

#ifdef PAM_GOODIX_PATH
// One turn of sign-ins through pam_fprintd: the bridge (with the running
// goodix-fpd behind it) or fprintd takes the API's name, signs the user in
// once to warm up and then count times, and is ended again. The first turn
// also measures the service idle, after its start and after its sign-ins.
void Bench::signInThroughPeer(PeerColumn column, const std::string &root, const std::string &run,
    const std::string &simulatorDir, const ServiceProcess &fpd, bool first,
    std::vector<double> *latencies)
{
    // Also names the folder for the logs; each later round uses the same one again for its column.
    const std::string name = column == Bridge ? "bridge" : "fprintd";
    const std::string dir = m_work + "/peer/" + name;
    const std::string socket = m_work + "/peer/virtual-device";
    ServiceProcess service(peerSetup(column, root, run, socket), m_bus.address(), dir);
    std::string error;
    check(service.start(m_watch, &error), error);
    // Waits a second before reading, so that the work just done has settled. Called as "fresh" and
    // "used", it yields the keys rss-fresh, dirty-fresh, rss-used and dirty-used.
    const auto snapshot = [&](const std::string &when) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Memory memory = bench::memory(service.pid());
        m_peer.add("rss-" + when, column, double(memory.residentKb));
        m_peer.add("dirty-" + when, column, double(memory.privateDirtyKb));
        // The reader's service behind the bridge has run every sign-in of
        // the rounds so far: the pair only after the turn's sign-ins.
        if (column == Bridge && when == "used")
            m_peer.add("dirty-used-stack", column,
                double(memory.privateDirtyKb + bench::memory(fpd.pid()).privateDirtyKb));
    };
    if (first)
        snapshot("fresh");
    // With max-tries=1 pam_fprintd does not ask again after a mismatch, so no latency can hide a
    // second attempt, and timeout=10 bounds the wait for a touch. The last list tells the helper
    // where to touch: the simulator's folder for the bridge, the virtual device's socket for
    // fprintd.
    const PamSignIn pam {peerUser, m_pamFprintd + " max-tries=1 timeout=10", {},
        column == Bridge
            ? std::vector<std::string> {"--simulator", simulatorDir, "bench-finger",
                "--finger-needed"}
            : std::vector<std::string> {"--virtual", socket, virtualPrint, "--finger-needed"}};
    std::vector<double> got;
    check(pamLatencies(m_bus.address(), pam, dir + "/pam", m_config.signIns + 1, &got, &error),
        error);
    // Drops the warm-up: with 60 sign-ins 61 are made and the last 60 are appended. The vector
    // belongs to the caller and gathers the latencies of all rounds.
    latencies->insert(latencies->end(), got.begin() + 1, got.end());
    if (first) {
        snapshot("used");
        // Read after the "used" snapshot, whose second of waiting keeps the end of the last
        // sign-in out of the idle count.
        const ThreadSwitches before = threadSwitches(service.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(m_config.idleSeconds));
        m_peer.add("idle-switches", column,
            double(switchesBetween(before, threadSwitches(service.pid()))));
    }
    service.stop(m_watch);
}
#endif

// The first use of the API after boot: the bridge and goodix-fpd both
// started by the bus on demand (the bridge calls goodix-fpd), beside
// fprintd started by it, each through the same sandbox wrapper per process.
void Bench::measurePeerColdStart()
{
    if (!m_peerAvailable)
        return;
    progress("cold start of the bridge and of fprintd: " + std::to_string(m_config.starts)
        + " first claims each");
    const std::string dir = m_work + "/activation-peer";
    // The small template root is enough: the clients here claim and release but do not sign in.
    const std::string root = m_work + "/root-small";
    const std::string run = dir + "/run";
    std::filesystem::create_directories(run);
    const ServiceSetup fpd = setup(Fpd);
    const std::string socket = dir + "/virtual-device";
    const ServiceSetup bridge = peerSetup(Bridge, root, run, socket);
    // Describes the same bus name as the bridge's setup. The bus can start only one program for a
    // name, so bus.use() chooses between the two before each measurement.
    const ServiceSetup fprintd = peerSetup(FprintdPeer, "", "", socket);
    ActivationBus bus;
    std::string error;
    check(
        bus.start(dir, {fpd, bridge}, FPD_SANDBOX_PATH, root, &error, fprintd.environment), error);
    PolkitStandIn polkit;
    check(polkit.start(bus.address(), dir, bus.watch(), &error), error);
    for (int i = 0; i < m_config.starts; ++i) {
        // The wrapper alone, as each service is started (the bridge's with
        // the claim lock's folder as well).
        double wrapper = 0;
        double bridgeWrapper = 0;
        // Measured anew in each round, so that what is subtracted below was timed under the same
        // load as the cold starts beside it.
        check(sandboxAloneMs(sandboxCommand(fpd), &wrapper, &error)
                && sandboxAloneMs(sandboxCommand(bridge), &bridgeWrapper, &error),
            error);
        for (const PeerColumn column : {Bridge, FprintdPeer}) {
            const ServiceSetup &started = column == Bridge ? bridge : fprintd;
            // The names of all processes that one first use starts. The bridge's list includes
            // goodix-fpd, which the bridge calls in turn, so that both have to start for each
            // sample.
            const std::vector<std::string> names = column == Bridge
                ? std::vector<std::string> {bridge.busName, fpd.busName}
                : std::vector<std::string> {fprintd.busName};
            double ms = 0;
            check(bus.use(started, &error) && bus.coldStart(names, claimAndRelease, &ms, &error),
                error);
            m_peer.add("cold", column, ms);
            // The bridge's start runs through two wrappers, fprintd's through one. If the bridge
            // took 90 ms and the wrappers 20 and 15 ms, 90 - 20 - 15 = 55 ms is stored; fprintd at
            // 60 ms gives 60 - 15 = 45 ms.
            m_peer.add("cold-net", column, ms - (column == Bridge ? bridgeWrapper : 0) - wrapper);
        }
        // The bridge alone, where something (a sign-in at the console, say)
        // has started the reader's service already.
        double ms = 0;
        // The order of the chain is the measurement: the list call makes the bus start goodix-fpd
        // before the clock runs, then only the bridge starts cold, and at last goodix-fpd is
        // stopped so that the next round begins without it. A failing step skips the rest.
        check(bus.use(bridge, &error) && callList(bus.watch().bus(), fpd, "nobody", 0, &error)
                && bus.coldStart({bridge.busName}, claimAndRelease, &ms, &error)
                && bus.stopService(fpd.busName, &error),
            error);
        m_peer.add("cold-alone", Bridge, ms);
        // Only the bridge's own wrapper is taken off, because goodix-fpd's start lies before the
        // timed part.
        m_peer.add("cold-alone-net", Bridge, ms - bridgeWrapper);
    }
}

// Prints the note about the missing comparison, or the table followed by the goals. Both come from
// m_peer; the one figure from m_results is pam_goodix's median, which exists whenever the peer was
// measured, since both need the same PAM build.
void Bench::printPeerTable()
{
    if (!m_peerAvailable) {
        if (!m_peerNote.empty())
            std::cout << '\n' << m_peerNote << '\n';
        return;
    }
    // One more than configured, because the warm-up sign-in also leaves its traces in the
    // service's memory.
    const std::string signIns = std::to_string(m_config.signIns + 1);
    const std::string idle = std::to_string(int(m_config.idleSeconds));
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
    std::cout << "\nThe fprintd-compatible bridge beside fprintd (pam_fprintd "
                 "from Debian's package as the client, polkit stand-in for both):\n\n"
              << table(m_peer, rows, peerHeaders, {}, peerRatios);

    // The bridge's figure over fprintd's, the latter by default the same.
    const auto ratio = [this](const std::string &figure, std::string peerFigure = {}) {
        return m_peer.median(figure, Bridge)
            / m_peer.median(peerFigure.empty() ? figure : peerFigure, FprintdPeer);
    };
    const auto beside
        = [this](const std::string &figure, const char *unit, std::string peerFigure = {}) {
              char text[160];
              std::snprintf(text, sizeof text, "bridge %.1f%s, fprintd %.1f%s",
                  m_peer.median(figure, Bridge), unit,
                  m_peer.median(peerFigure.empty() ? figure : peerFigure, FprintdPeer), unit);
              return std::string(text);
          };
    struct Goal
    {
        std::string text;
        double value;
        double limit; // the value is at most this
        std::string beside;
    };
    // Four goals are ratios with the limit 1. The context switches are compared as counts, because
    // fprintd may have none and a ratio would then divide by zero.
    const std::vector<Goal> goals = {
        {"sign-in through pam_fprintd (touch → success), median / fprintd's ≤ 1",
            ratio("signin-median"), 1,
            beside("signin-median", " µs") + "; pam_goodix "
                + std::to_string(long(m_results.median("signin-pam-median", Fpd))) + " µs"},
        {"cold start by activation, both started, less the wrapper / fprintd's ≤ 1",
            ratio("cold-net"), 1, beside("cold-net", " ms")},
        {"cold start by activation, the bridge alone, less the wrapper / fprintd's ≤ 1",
            ratio("cold-alone-net", "cold-net"), 1, beside("cold-alone-net", " ms", "cold-net")},
        {"Private_Dirty idle after sign-ins / fprintd's ≤ 1", ratio("dirty-used"), 1,
            beside("dirty-used", " kB")},
        {"context switches while idle ≤ fprintd's", m_peer.median("idle-switches", Bridge),
            m_peer.median("idle-switches", FprintdPeer), beside("idle-switches", "")},
    };
    std::cout << "\nGoals (the bridge beside fprintd):\n";
    for (const Goal &goal : goals) {
        char value[32] = "—";
        std::string verdict = "n/a";
        // Both sides are tested, since the limit can be a measured figure too. The verdict uses
        // the unrounded value: 1.004 is printed as 1.00 and still counts as not met.
        if (!std::isnan(goal.value) && !std::isnan(goal.limit)) {
            std::snprintf(value, sizeof value, "%.2f", goal.value);
            verdict = goal.value <= goal.limit ? "met" : "NOT met";
        }
        std::cout << "- " << goal.text << ": " << value << " — " << verdict << " (" << goal.beside
                  << ")\n";
    }
}

// Callgrind's counts do not depend on the machine's load: the processor
// work behind each report and call, as information beside the timed figures.
void Bench::measureInstructions()
{
    // One number serves both workloads, so that reports and calls are averaged over equally many
    // operations.
    const uint32_t count = m_config.profileReports;
    progress("instructions: each service under callgrind, " + std::to_string(count)
        + " reports and " + std::to_string(count) + " calls");
    std::string error;
    // The function that runs each service's report source on its own thread.
    const std::array<std::string, serviceCount> sources
        = {"deliverBurst", "Burst(unsigned int, unsigned int)::{lambda", "", ""};
    for (int s = 0; s < serviceCount; ++s) {
        // Has neither a source of reports nor a ListFingers method to count.
        if (s == Fprintd)
            continue;
        const Service service = Service(s);
        // The minimal services are counted once; goodix-fpd also with its debug log, under keys of
        // its own and with a second profile.
        for (const bool debugOff : {true, false}) {
            if (!debugOff && service != Fpd)
                continue;
            Count counted;
            Profile profile;
            const std::string dir
                = m_work + "/count-reports-" + std::to_string(s) + (debugOff ? "-quiet" : "-log");
            if (!countInstructions(setup(service, false, debugOff), m_bus.address(), dir, m_watch,
                    Workload::Reports, count, sources[s], &counted, &error,
                    service == Fpd ? &profile : nullptr)) {
                // Callgrind may be absent or fail here, so this is no reason to end the benchmark:
                // the figures counted so far stay in the table and the note is printed after it.
                m_profileNote = "instructions not counted: " + error;
                return;
            }
            const std::string figure = debugOff ? "instr-report" : "instr-report-log";
            // Two views of one run: without the thread that produces the reports, which is the
            // benchmark's work and not the service's, and with it.
            m_results.add(figure, service, counted.ownPerOperation);
            m_results.add(figure + "-all", service, counted.perOperation);
            if (service == Fpd)
                m_profiles.push_back(profile);
        }
        Count counted;
        if (!countInstructions(setup(service), m_bus.address(),
                m_work + "/count-calls-" + std::to_string(s), m_watch, Workload::UnknownIdCalls,
                count, "", &counted, &error)) {
            m_profileNote = "instructions not counted: " + error;
            return;
        }
        m_results.add("instr-call", service, counted.perOperation);
    }
}

// Turns the stored figures into rows. Each row names a key, its label and the number of decimals;
// a row whose key was never filled has no figure to show. With --profile-only the table consists
// of the instruction rows alone.
void Bench::printTable()
{
    // Cuts to whole numbers in the same way as measureIdleAndMemory, so that the labels give the
    // counts really reached: 2000 calls with --quick are labelled 200, 1000 and 2000.
    const auto count = [](long total, double share) { return std::to_string(long(total * share)); };
    const std::string calls = count(m_config.memoryCalls, 1);
    const std::string earlyCalls = count(m_config.memoryCalls, 0.1);
    const std::string warmCalls = count(m_config.memoryCalls, 0.5);
    const std::string reports = count(m_config.memoryReports, 1);
    const std::string earlyReports = count(m_config.memoryReports, 0.1);
    const std::string warmReports = count(m_config.memoryReports, 0.5);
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
    if (m_config.profileOnly) {
        std::cout << '\n' << table(m_results, instructionRows, headers, m_absent, ratios);
        return;
    }
    // The keys repeat the strings that the measuring methods put together, so a new case or client
    // count there needs its rows here to be seen.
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
            "Context switches in " + std::to_string(int(m_config.idleSeconds)) + " s idle", 0},
    };
    rows.insert(rows.end(), instructionRows.begin(), instructionRows.end());
    std::cout << '\n' << table(m_results, rows, headers, m_absent, ratios);
}

void Bench::printProfiles()
{
    for (const Profile &profile : m_profiles)
        std::cout << '\n' << profileTable(profile);
    if (!m_profileNote.empty())
        std::cout << '\n' << m_profileNote << '\n';
    if (!m_signInNote.empty())
        std::cout << '\n' << m_signInNote << '\n';
}

// The goals are the figures a person notices: the sign-in, the first call
// after boot, the memory and the wake-ups of the idle service. Each is
// printed beside its peer's figure; the rest of the table is information.
void Bench::printGoals()
{
    struct Goal
    {
        std::string text;
        double value; // NaN: not measured
        double limit; // the value is at most this
        std::string beside; // the figures the value comes from, and the peer's
    };
    // goodix-fpd is the numerator, so smaller is better in all the goals. If the other service was
    // not measured, the NaN of its median makes the whole ratio NaN.
    const auto ratio = [this](const std::string &figure, Service other) {
        return m_results.median(figure, Fpd) / m_results.median(figure, other);
    };
    const auto measured
        = [this](const std::string &figure, Service service, const char *unit, int decimals) {
              const double median = m_results.median(figure, service);
              // A column without a figure shows the reason from m_absent, such as "n/a (needs
              // root)", or a dash if there is none.
              if (std::isnan(median))
                  return m_absent[service].empty() ? std::string("—") : m_absent[service];
              char text[64];
              std::snprintf(text, sizeof text, "%.*f%s", decimals, median, unit);
              return std::string(text);
          };
    // goodix-fpd's figure, the other service's and the peer's.
    const auto beside = [&](const std::string &figure, Service other, const char *unit,
                            int decimals) {
        const auto named = [&](Service service) {
            return headers[service] + ' ' + measured(figure, service, unit, decimals);
        };
        // fprintd's figure always closes the list. Where it is itself the service compared with,
        // the middle entry is left out so that it does not appear twice.
        return named(Fpd) + (other == Fprintd ? "" : ", " + named(other)) + ", " + named(Fprintd);
    };
    // The context switches are held against 0 as a plain count. The sign-in goal compares two
    // figures of goodix-fpd itself, so it shows what the PAM path adds to the bare signal.
    const std::vector<Goal> goals = {
        {"sign-in (touch → PAM success) / touch → signal at a plain client, median ≤ 1.5",
            m_results.median("signin-pam-median", Fpd)
                / m_results.median("signin-signal-median", Fpd),
            1.5,
            "sign-in " + measured("signin-pam-median", Fpd, " µs", 0) + ", touch → signal "
                + measured("signin-signal-median", Fpd, " µs", 0)
                + (m_peerAvailable ? "; fprintd's PAM module with fprintd "
                            + std::to_string(long(m_peer.median("signin-median", FprintdPeer)))
                            + " µs"
                                   : std::string())},
        {"cold start by bus activation / Qt minimal ≤ 1.1", ratio("cold", QtMinimal), 1.1,
            beside("cold", QtMinimal, " ms", 1)},
        {"Private_Dirty idle / Qt minimal ≤ 1.1", ratio("dirty-idle", QtMinimal), 1.1,
            beside("dirty-idle", QtMinimal, " kB", 0)},
        {"Private_Dirty idle / fprintd ≤ 0.8", ratio("dirty-idle", Fprintd), 0.8,
            beside("dirty-idle", Fprintd, " kB", 0)},
        {"context switches while idle = 0", m_results.median("idle-switches", Fpd), 0,
            beside("idle-switches", Fprintd, "", 0)},
    };
    std::cout << "\nGoals (goodix-fpd):\n";
    for (const Goal &goal : goals) {
        std::string verdict = "n/a";
        char value[32] = "—";
        // NaN has to be sorted out first: a comparison with it is false, which would read as "NOT
        // met" for a goal that was never measured. The limits here are constants and need no such
        // test.
        if (!std::isnan(goal.value)) {
            std::snprintf(value, sizeof value, "%.2f", goal.value);
            verdict = goal.value <= goal.limit ? "met" : "NOT met";
        }
        std::cout << "- " << goal.text << ": " << value << " — " << verdict << " (" << goal.beside
                  << ")\n";
    }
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
    // The program can also be started in this second role, where it runs another program given
    // after a number. This is tested before the options, because the loop below would refuse the
    // word. At least four arguments ensure that a program is named, and argv + 3 ends with a null
    // pointer as argv does.
    if (argc >= 4 && std::strcmp(argv[1], "--exec-stamp") == 0)
        execStamped(std::atoi(argv[2]), argv + 3);

    Config config;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Sets small counts one by one, profiling off included. Options take effect from left to
        // right, so a later one may change what this one has set.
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
            // Takes the next argument as its value and steps over it. Without a value the
            // condition above is false, and the option ends in the usage text with status 2.
            config.fprintd = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    // The temporary is destroyed at the end of this statement, so the services are stopped and the
    // work folder is removed before main returns.
    Bench(config).run();
    return 0;
}
