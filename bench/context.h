// What the benchmark's figures share in one run: its options, the work
// folder, the private bus, which services run here, the services started
// and the results.
#pragma once

#include "bus.h"
#include "fprintpeer.h"
#include "profile.h"
#include "results.h"
#include "service.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

struct Config
{
    int runs = 5;
    // Many short runs, the services taking turns: a machine shared with other
    // work disturbs them all alike.
    int callRuns = 10;
    double callSeconds = 0.5;
    uint32_t reports = 20000;
    uint32_t pacedReports = 200;
    int starts = 20;
    int signInRounds = 5;
    int signIns = 60;
    long memoryCalls = 100000;
    uint32_t memoryReports = 100000;
    double idleSeconds = 30;
    bool profile = true;
    bool profileOnly = false;
    uint32_t profileReports = 2000;
    bool keep = false;
    std::string fprintd = "/usr/libexec/fprintd";
};

inline const std::vector<std::string> headers
    = {"goodix-fpd", "Qt minimal", "sd-bus minimal", "fprintd"};
inline const std::vector<Ratio> ratios
    = {{"fpd / Qt", Fpd, QtMinimal}, {"fpd / fprintd", Fpd, Fprintd}};

// The columns of the bridge's table: the bridge with goodix-fpd behind it,
// and fprintd with its library's virtual device.
enum PeerColumn { Bridge, FprintdPeer, peerColumnCount };
const std::vector<std::string> peerHeaders
    = {"goodix-fprint-bridge + goodix-fpd", "fprintd (virtual device)"};
inline const std::vector<Ratio> peerRatios = {{"bridge / fprintd", Bridge, FprintdPeer}};

// The user who signs in, the print of the peer's virtual device and the
// finger both are enrolled as.
inline const char *const peerUser = "root";
inline const char *const virtualPrint = "bench-print";
inline const char *const peerFinger = "right-index-finger";

void progress(const std::string &text);
// Ends the children and the run.
[[noreturn]] void fatal(const std::string &text);
void writeFile(const std::string &path, const std::string &content);
void truncateFile(const std::string &path);

class Context
{
public:
    explicit Context(Config config);
    ~Context();

    ServiceSetup setup(Service service, bool largeRoot = false, bool debugOff = false) const;
    ServiceProcess &startInstance(
        Service service, const std::string &name, bool largeRoot = false, bool debugOff = false);
    void stopInstances();
    // Ends the run on an error, keeping the work folder.
    void check(bool ok, const std::string &error);

    Config config;
    std::string work;
    PrivateBus bus;
    NameWatch watch;
    Results results;
    std::array<bool, serviceCount> available {true, true, true, true};
    std::vector<std::string> absent = std::vector<std::string>(serviceCount);
    // The bridge beside fprintd: measured where both can run here.
    Results peer;
    bool peerAvailable = false;
    std::string peerNote;
    std::string pamFprintd;
    PolkitStandIn polkit;
    std::map<Service, std::unique_ptr<ServiceProcess>> instances;
    std::vector<Profile> profiles;
    std::string profileNote;
    std::string signInNote;
};

} // namespace bench
