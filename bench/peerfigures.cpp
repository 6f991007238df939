#include "peerfigures.h"
#include "context.h"

#include "procstat.h"
#include "workload.h"
#include <filesystem>
#include <thread>
#ifdef PAM_GOODIX_PATH
#include "signin.h"
#endif

namespace bench {

ServiceSetup peerSetup(const Context &c, PeerColumn column, const std::string &root,
    const std::string &run, const std::string &kept, const std::string &socket)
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
        setup.sandboxKept = kept;
        setup.environment = {"QT_FORCE_STDERR_LOGGING=1"};
    } else {
        setup.command = {c.config.fprintd, "-t"};
        setup.environment
            = {"FP_VIRTUAL_DEVICE=" + socket, "STATE_DIRECTORY=" + c.work + "/peer/state"};
    }
    return setup;
}

// The bridge beside fprintd needs fprintd, Debian's pam_fprintd (unpacked
// from its package, never installed), the polkit stand-in and fprintd's
// own enrollment of the virtual device's print for the user.
void preparePeer(Context &c)
{
#ifdef PAM_GOODIX_PATH
    if (!c.available[Fprintd]) {
        c.peerNote = "the bridge beside fprintd not measured: fprintd " + c.absent[Fprintd];
        return;
    }
    const std::string dir = c.work + "/peer";
    std::filesystem::create_directories(dir + "/state");
    const std::string fetch = "sh " FPRINT_PACKAGES_SCRIPT " " FPRINT_PACKAGES_DIR " >" + dir
        + "/fprint-packages.log 2>&1";
    if (std::system(fetch.c_str()) != 0) {
        c.peerNote = "the bridge beside fprintd not measured: Debian's libpam-fprintd could "
                     "not be fetched (log: "
            + dir + "/fprint-packages.log)";
        return;
    }
    std::error_code failed;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
             std::string(FPRINT_PACKAGES_DIR) + "/root", failed)) {
        if (entry.path().filename() == "pam_fprintd.so")
            c.pamFprintd = entry.path();
    }
    if (c.pamFprintd.empty()) {
        c.peerNote
            = "the bridge beside fprintd not measured: no pam_fprintd.so in " FPRINT_PACKAGES_DIR;
        return;
    }
    std::string error;
    if (!c.polkit.start(c.bus.address(), dir, c.watch, &error)) {
        c.peerNote = "the bridge beside fprintd not measured: " + error;
        return;
    }
    progress("the bridge beside fprintd: fprintd enrolls its virtual device's print for "
        + std::string(peerUser));
    const std::string socket = dir + "/virtual-device";
    ServiceProcess fprintd(
        peerSetup(c, FprintdPeer, "", "", "", socket), c.bus.address(), dir + "/enroll");
    // A libfprint built without its virtual devices lists none: fprintd
    // then answers without the device and cannot enroll.
    const bool enrolled = fprintd.start(c.watch, &error)
        && enrollWithVirtualDevice(
            c.watch.bus(), socket, peerUser, peerFinger, virtualPrint, &error);
    fprintd.stop(c.watch);
    if (!enrolled) {
        c.peerNote = "the bridge beside fprintd not measured: fprintd with its library's virtual "
                     "device: "
            + error;
        c.polkit.stop();
        return;
    }
    c.peerAvailable = true;
#else
    c.peerNote = "the bridge beside fprintd not measured: the PAM module pam_goodix (and with "
                 "it the sign-in program) is not built";
#endif
}

#ifdef PAM_GOODIX_PATH
// One turn of sign-ins through pam_fprintd: the bridge (with the running
// goodix-fpd behind it) or fprintd takes the API's name, signs the user in
// once to warm up and then count times, and is ended again. The first turn
// also measures the service idle, after its start and after its sign-ins.
void signInThroughPeer(Context &c, PeerColumn column, const std::string &root,
    const std::string &run, const std::string &kept, const std::string &simulatorDir,
    const ServiceProcess &fpd, bool first, std::vector<double> *latencies)
{
    const std::string name = column == Bridge ? "bridge" : "fprintd";
    const std::string dir = c.work + "/peer/" + name;
    const std::string socket = c.work + "/peer/virtual-device";
    ServiceProcess service(peerSetup(c, column, root, run, kept, socket), c.bus.address(), dir);
    std::string error;
    c.check(service.start(c.watch, &error), error);
    const auto snapshot = [&](const std::string &when) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Memory memory = bench::memory(service.pid());
        c.peer.add("rss-" + when, column, double(memory.residentKb));
        c.peer.add("dirty-" + when, column, double(memory.privateDirtyKb));
        // The reader's service behind the bridge has run every sign-in of
        // the rounds so far: the pair only after the turn's sign-ins.
        if (column == Bridge && when == "used")
            c.peer.add("dirty-used-stack", column,
                double(memory.privateDirtyKb + bench::memory(fpd.pid()).privateDirtyKb));
    };
    if (first)
        snapshot("fresh");
    const PamSignIn pam {peerUser, c.pamFprintd + " max-tries=1 timeout=10", {},
        column == Bridge
            ? std::vector<std::string> {"--simulator", simulatorDir, "bench-finger",
                "--finger-needed"}
            : std::vector<std::string> {"--virtual", socket, virtualPrint, "--finger-needed"}};
    std::vector<double> got;
    c.check(pamLatencies(c.bus.address(), pam, dir + "/pam", c.config.signIns + 1, &got, &error),
        error);
    latencies->insert(latencies->end(), got.begin() + 1, got.end());
    if (first) {
        snapshot("used");
        const ThreadSwitches before = threadSwitches(service.pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(c.config.idleSeconds));
        c.peer.add("idle-switches", column,
            double(switchesBetween(before, threadSwitches(service.pid()))));
    }
    service.stop(c.watch);
}
#endif

} // namespace bench
