/*
 * Starts a private dbus-daemon, connects sd-bus clients to it and follows who owns which name.
 * start() prepares configuration, environment and arguments, forks the daemon and waits for the
 * address it prints, which clients then connect to. NameWatch fills its map from a signal callback
 * that runs when messages are processed, as the loop in waitFor() does. isOwned() by itself
 * processes nothing and answers from the signals handled so far.
 */
#include "bus.h"

#include "children.h"
#include "procstat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// Whether a child of ours has ended, leaving it to be waited for.
bool hasEnded(pid_t pid)
{
    siginfo_t info;
    info.si_pid = 0;
    // WNOWAIT leaves the child to be reaped by its owner. With WNOHANG the call also returns 0
    // when nothing has ended, and then si_pid is still 0. A failing call, as for a child already
    // reaped, counts as ended.
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

} // namespace

PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::start(const std::string &dir, std::string *error, const std::string &serviceDir,
    const std::vector<std::string> &environment, const std::vector<std::string> &unset)
{
    const std::string addressArgument = "--address=unix:path=" + dir + "/bus";
    // The shared configuration, with the folder of activatable services if
    // there is one.
    std::string configPath = PRIVATE_BUS_CONFIG;
    if (!serviceDir.empty()) {
        configPath = dir + "/bus.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the daemon reads it.
        std::ofstream(configPath) << "<!DOCTYPE busconfig PUBLIC "
                                     "\"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                     " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                     "busconfig.dtd\">\n<busconfig>\n  <include>" PRIVATE_BUS_CONFIG
                                     "</include>\n  <servicedir>"
                                  << serviceDir << "</servicedir>\n</busconfig>\n";
    }
    // The bus's environment, made before the fork: the child makes only
    // async-signal-safe calls.
    std::vector<std::string> settings;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool keep = true;
        // Compares names up to and including the '=': the setting "DIR=/a" drops an inherited
        // "DIR=/b" but keeps "DIRS=/b". Each setting therefore needs its '='.
        for (const std::string &setting : environment)
            keep = keep
                && text.compare(0, setting.find('=') + 1, setting, 0, setting.find('=') + 1) != 0;
        for (const std::string &name : unset)
            keep = keep && text.compare(0, name.size() + 1, name + '=') != 0;
        if (keep)
            settings.push_back(text);
    }
    settings.insert(settings.end(), environment.begin(), environment.end());
    // The pointers lead into settings, which must not grow or change after this.
    std::vector<char *> envp;
    for (std::string &setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    const std::string configArgument = "--config-file=" + configPath;
    std::vector<char *> argv
        = {const_cast<char *>("dbus-daemon"), const_cast<char *>(configArgument.c_str()),
            const_cast<char *>(addressArgument.c_str()), const_cast<char *>("--nofork"),
            const_cast<char *>("--nopidfile"), const_cast<char *>("--print-address=1"), nullptr};

    int out[2];
    // Close-on-exec shuts both ends in the daemon; the copy dup2 makes as descriptor 1 does not
    // have the flag and stays open for the address.
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string log = dir + "/bus.log";
    m_pid = fork();
    if (m_pid == 0) {
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (logFile < 0)
            _exit(127);
        dup2(out[1], 1);
        dup2(logFile, 2);
        execvpe("dbus-daemon", argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, the read below would never see the end of the pipe if the
    // daemon failed to start.
    close(out[1]);
    if (m_pid < 0) {
        close(out[0]);
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    trackChild(m_pid);
    std::string line;
    char c;
    // Blocks until the daemon has printed a whole line or its end of the pipe is closed.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    // No text means the daemon ended, or never ran, without giving an address.
    if (line.empty()) {
        *error = "dbus-daemon did not start";
        stop();
        return false;
    }
    m_address = line;
    return true;
}

void PrivateBus::stop()
{
    endChild(&m_pid);
}

sd_bus *connectTo(const std::string &address, std::string *error)
{
    sd_bus *bus = nullptr;
    // Each step runs only if the ones before it succeeded, so r keeps the first error, a negative
    // errno value.
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, address.c_str());
    // Marks the peer as a message bus, so that starting the connection also registers it there and
    // gets it a unique name.
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r < 0) {
        *error = std::string("cannot connect to the bus: ") + std::strerror(-r);
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

std::string callError(const sd_bus_error &error, int r)
{
    // r matters only when the error has no name; sd-bus returns negative errno values, hence the
    // change of sign.
    if (error.name)
        return std::string(error.name) + ": " + (error.message ? error.message : "");
    return std::strerror(-r);
}

NameWatch::~NameWatch()
{
    sd_bus_flush_close_unref(m_bus);
}

bool NameWatch::open(const std::string &address, std::string *error)
{
    m_bus = connectTo(address, error);
    if (!m_bus)
        return false;
    // With no slot asked for, the match lives as long as the connection. The callback gets this
    // pointer, so the object must not move while it watches.
    const int r
        = sd_bus_match_signal(m_bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameOwnerChanged", &NameWatch::changed, this);
    if (r < 0) {
        *error = std::string("cannot watch bus names: ") + std::strerror(-r);
        return false;
    }
    return true;
}

int NameWatch::changed(sd_bus_message *message, void *self, sd_bus_error *)
{
    const char *name = nullptr;
    const char *oldOwner = nullptr;
    const char *newOwner = nullptr;
    // A released name arrives with an empty new owner; its entry stays in the map, and isOwned()
    // takes the empty text for no owner.
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) > 0)
        static_cast<NameWatch *>(self)->m_owners[name] = newOwner;
    return 0;
}

bool NameWatch::isOwned(const std::string &name) const
{
    // A name without any signal so far counts as free, so the watch must be open before the
    // services it follows start.
    const auto owner = m_owners.find(name);
    return owner != m_owners.end() && !owner->second.empty();
}

bool NameWatch::waitOwned(const std::string &name, pid_t pid, int64_t timeoutNs)
{
    return waitFor(name, true, pid, timeoutNs);
}

bool NameWatch::waitReleased(const std::string &name, int64_t timeoutNs)
{
    return waitFor(name, false, -1, timeoutNs);
}

bool NameWatch::waitFor(const std::string &name, bool owned, pid_t pid, int64_t timeoutNs)
{
    const int64_t deadline = monotonicNs() + timeoutNs;
    while (isOwned(name) != owned) {
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0)
            return false;
        // A message was handled, so the condition is tested again at once, before any waiting.
        if (r > 0)
            continue;
        // Reached only when no message is left to handle. The wait below is capped at 100000000
        // ns, passed to sd-bus as 100000 microseconds, so the process is looked at again about
        // every tenth of a second.
        const int64_t now = monotonicNs();
        if (now >= deadline || (pid > 0 && hasEnded(pid)))
            return false;
        // Short waits, so that a service that dies is noticed.
        sd_bus_wait(m_bus, uint64_t(std::min<int64_t>(deadline - now, 100000000) / 1000));
    }
    return true;
}

} // namespace bench
