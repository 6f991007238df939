// A service under measurement: how to start it and how to call it, and one
// running instance of it.
#pragma once

#include "bus.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct ServiceSetup
{
    std::string label;
    std::string busName;
    std::string objectPath;
    std::string interface;
    // The call measured against the others: an "as" or "ao" listing, with
    // one "s" argument if listTakesId.
    std::string listMethod;
    bool listTakesId = true;
    char listElement = 's';
    // Entries of that listing (with the id "") once the service is up.
    size_t listed = 0;

    // Absolute path first.
    std::vector<std::string> command;
    // If set: run through fpd-sandbox with this folder as /var/lib/goodix
    // and, if sandboxRun is set too, that folder as /run/goodix-fpd, and if
    // sandboxKept is, that one as /var/lib/goodix-fpd (the sign-in record).
    std::string sandbox;
    std::string sandboxRoot;
    std::string sandboxRun;
    std::string sandboxKept;
    // NAME=VALUE on top of the benchmark's environment (and the bus address).
    std::vector<std::string> environment;
    // Names removed from the environment.
    std::vector<std::string> unset;
    // Gets a simulator folder of its own (GOODIX_SIM_DIR).
    bool simulator = false;
};

// Calls the setup's listing method with id and checks that the reply holds
// expected entries; false with error set otherwise.
bool callList(
    sd_bus *bus, const ServiceSetup &setup, const char *id, size_t expected, std::string *error);

class ServiceProcess
{
public:
    // dir: a folder for this instance (log, simulator), made if missing.
    ServiceProcess(ServiceSetup setup, std::string busAddress, std::string dir);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // Starts it and waits until its name is owned and its object answers the
    // listing call; the time from its exec to that answer is startupMs().
    bool start(NameWatch &watch, std::string *error, int64_t timeoutNs = 20000000000);
    // Terminates it and waits until its name is free again.
    void stop(NameWatch &watch);

    const ServiceSetup &setup() const { return m_setup; }
    pid_t pid() const { return m_pid; }
    double startupMs() const { return m_startupMs; }
    std::string simulatorDir() const { return m_dir + "/sim"; }
    std::string logPath() const { return m_dir + "/log"; }
    std::string logTail() const;

private:
    bool fail(std::string *error, const std::string &what);

    ServiceSetup m_setup;
    std::string m_busAddress;
    std::string m_dir;
    pid_t m_pid = -1;
    double m_startupMs = 0;
};

// The sandbox wrapper's command line for the setup, before the program.
std::vector<std::string> sandboxCommand(const ServiceSetup &setup);

// Runs PROGRAM with its arguments after writing CLOCK_MONOTONIC (8 bytes) to
// fd: how the start of a sandboxed service is timed from its own exec.
[[noreturn]] void execStamped(int fd, char **command);

} // namespace bench
