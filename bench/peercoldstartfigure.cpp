#include "peercoldstartfigure.h"
#include "context.h"

#include "activation.h"
#include "peerfigures.h"
#include "workload.h"
#include <filesystem>

namespace bench {

// The first use of the API after boot: the bridge and goodix-fpd both
// started by the bus on demand (the bridge calls goodix-fpd), beside
// fprintd started by it, each through the same sandbox wrapper per process.
void measurePeerColdStart(Context &c)
{
    if (!c.peerAvailable)
        return;
    progress("cold start of the bridge and of fprintd: " + std::to_string(c.config.starts)
        + " first claims each");
    const std::string dir = c.work + "/activation-peer";
    const std::string root = c.work + "/root-small";
    const std::string run = dir + "/run";
    std::filesystem::create_directories(run);
    const ServiceSetup fpd = c.setup(Fpd);
    const std::string socket = dir + "/virtual-device";
    const ServiceSetup bridge = peerSetup(c, Bridge, root, run, "", socket);
    const ServiceSetup fprintd = peerSetup(c, FprintdPeer, "", "", "", socket);
    ActivationBus bus;
    std::string error;
    c.check(
        bus.start(dir, {fpd, bridge}, FPD_SANDBOX_PATH, root, &error, fprintd.environment), error);
    PolkitStandIn polkit;
    c.check(polkit.start(bus.address(), dir, bus.watch(), &error), error);
    for (int i = 0; i < c.config.starts; ++i) {
        // The wrapper alone, as each service is started (the bridge's with
        // the claim lock's folder as well).
        double wrapper = 0;
        double bridgeWrapper = 0;
        c.check(sandboxAloneMs(sandboxCommand(fpd), &wrapper, &error)
                && sandboxAloneMs(sandboxCommand(bridge), &bridgeWrapper, &error),
            error);
        for (const PeerColumn column : {Bridge, FprintdPeer}) {
            const ServiceSetup &started = column == Bridge ? bridge : fprintd;
            const std::vector<std::string> names = column == Bridge
                ? std::vector<std::string> {bridge.busName, fpd.busName}
                : std::vector<std::string> {fprintd.busName};
            double ms = 0;
            c.check(bus.use(started, &error) && bus.coldStart(names, claimAndRelease, &ms, &error),
                error);
            c.peer.add("cold", column, ms);
            c.peer.add("cold-net", column, ms - (column == Bridge ? bridgeWrapper : 0) - wrapper);
        }
        // The bridge alone, where something (a sign-in at the console, say)
        // has started the reader's service already.
        double ms = 0;
        c.check(bus.use(bridge, &error) && callList(bus.watch().bus(), fpd, "nobody", 0, &error)
                && bus.coldStart({bridge.busName}, claimAndRelease, &ms, &error)
                && bus.stopService(fpd.busName, &error),
            error);
        c.peer.add("cold-alone", Bridge, ms);
        c.peer.add("cold-alone-net", Bridge, ms - bridgeWrapper);
    }
}

} // namespace bench
