/*
 * Sets up a private bus that starts services on demand, and times the first use of services that
 * are not running. start() writes an activation file for each service before it starts the bus,
 * then opens the name watch on the bus's address. coldStart() refuses names the watch shows as
 * owned, times the first use and then ends the services, so that the next measurement can start
 * cold too. A separate function times the sandbox wrapper around a program that does nothing.
 */
#include "activation.h"

#include "children.h"
#include "procstat.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace bench {

bool ActivationBus::start(const std::string &dir, const std::vector<ServiceSetup> &setups,
    const std::string &sandbox, const std::string &sandboxRoot, std::string *error,
    const std::vector<std::string> &environment)
{
    // These members are set before the loop below, because writeActivationFile() reads them.
    m_services = dir + "/services";
    m_sandbox = sandbox;
    m_sandboxRoot = sandboxRoot;
    mkdir(dir.c_str(), 0700);
    mkdir(m_services.c_str(), 0700);
    mkdir((dir + "/sim").c_str(), 0700);
    for (const ServiceSetup &setup : setups) {
        if (!writeActivationFile(setup, error))
            return false;
    }
    // What every started service finds in its environment: the bus as its
    // system bus, the simulator's folder, the log on standard error.
    std::vector<std::string> settings = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/bus",
        "GOODIX_SIM_DIR=" + dir + "/sim", "QT_FORCE_STDERR_LOGGING=1"};
    settings.insert(settings.end(), environment.begin(), environment.end());
    // The two logging variables are taken out of the inherited environment, so the benchmark's own
    // values do not reach the services. The watch comes second because the address is known only
    // once the bus has started.
    return m_bus.start(dir, error, m_services, settings, {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN"})
        && m_watch.open(m_bus.address(), error);
}

bool ActivationBus::writeActivationFile(const ServiceSetup &setup, std::string *error)
{
    // Works on a copy: a setup with a sandbox of its own keeps it and its root, any other gets the
    // pair given to start().
    ServiceSetup wrapped = setup;
    if (wrapped.sandbox.empty()) {
        wrapped.sandbox = m_sandbox;
        wrapped.sandboxRoot = m_sandboxRoot;
    }
    // The arguments are joined by single spaces without quoting, so each must be free of blanks;
    // pop_back() drops the last space.
    std::string exec;
    for (const std::string &argument : sandboxCommand(wrapped))
        exec += argument + ' ';
    for (const std::string &argument : setup.command)
        exec += argument + ' ';
    exec.pop_back();
    std::ofstream file(m_services + '/' + setup.busName + ".service");
    file << "[D-BUS Service]\nName=" << setup.busName << "\nExec=" << exec << '\n';
    // This also catches a file that could not be opened.
    if (!file) {
        *error = "cannot write the activation file of " + setup.label;
        return false;
    }
    return true;
}

bool ActivationBus::use(const ServiceSetup &setup, std::string *error)
{
    if (!writeActivationFile(setup, error))
        return false;
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(m_watch.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ReloadConfig", &failure, nullptr, "");
    // callError() copies the text into a string, so the error can be freed right after.
    if (r < 0)
        *error = "ReloadConfig: " + callError(failure, r);
    sd_bus_error_free(&failure);
    return r >= 0;
}

bool ActivationBus::coldStart(const ServiceSetup &setup, double *ms, std::string *error)
{
    return coldStart(
        {setup.busName},
        [&setup](sd_bus *bus, std::string *failure) {
            return callList(bus, setup, "nobody", 0, failure);
        },
        ms, error);
}

bool ActivationBus::coldStart(const std::vector<std::string> &names, const Operation &firstUse,
    double *ms, std::string *error)
{
    for (const std::string &name : names) {
        if (m_watch.isOwned(name)) {
            *error = name + " is already running";
            return false;
        }
    }
    // The time covers all of firstUse, including the bus starting the services, but not their end
    // below. It is taken in nanoseconds: 2500000 of them give 2.5 ms.
    const int64_t sent = monotonicNs();
    if (!firstUse(m_watch.bus(), error))
        return false;
    *ms = double(monotonicNs() - sent) / 1e6;
    for (const std::string &name : names) {
        if (!stopService(name, error))
            return false;
    }
    return true;
}

bool ActivationBus::stopService(const std::string &name, std::string *error)
{
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int r = sd_bus_call_method(m_watch.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixProcessID", &failure, &reply, "s", name.c_str());
    uint32_t pid = 0;
    if (r >= 0)
        r = sd_bus_message_read(reply, "u", &pid);
    // Unref accepts null, so a failed call needs no branch of its own.
    sd_bus_message_unref(reply);
    if (r < 0 || pid == 0) {
        *error = "no process for " + name + ": " + callError(failure, r);
        sd_bus_error_free(&failure);
        return false;
    }
    kill(pid_t(pid), SIGTERM);
    if (!m_watch.waitReleased(name, 5000000000)) {
        kill(pid_t(pid), SIGKILL);
        m_watch.waitReleased(name, 5000000000);
    }
    // The bus reaps it; the next start must not overlap its end.
    const int64_t deadline = monotonicNs() + 5000000000;
    // Signal 0 sends nothing and only tells whether the pid exists. An ended process still counts
    // until it is reaped, so this polls every millisecond for that, for at most five seconds.
    while (kill(pid_t(pid), 0) == 0 && monotonicNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

bool sandboxAloneMs(const std::vector<std::string> &wrapper, double *ms, std::string *error)
{
    std::vector<std::string> command = wrapper;
    command.push_back("/bin/true");
    // The pointers lead into the strings of command, which must not change from here on. execv
    // does not search PATH, so the wrapper has to begin with a path; an empty wrapper runs
    // /bin/true directly.
    std::vector<char *> argv;
    for (std::string &argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int64_t started = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers copied from the parent; the parent sees
        // 127 and reports a failure.
        _exit(127);
    }
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    trackChild(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    untrackChild(pid);
    *ms = double(monotonicNs() - started) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "the sandbox wrapper failed";
        return false;
    }
    return true;
}

} // namespace bench
