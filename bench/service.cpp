/*
 * Runs one service as a child process on a given bus and times its start. start() builds
 * environment and command, forks, reads the exec time from a pipe, waits for the bus name and then
 * repeats the listing call until it gives the expected entries. stop() ends the child and waits
 * for the name to be released, while a failed start and the destructor kill it at once. For a
 * sandboxed service the time comes from execStamped(), run inside the sandbox by the benchmark's
 * own program.
 */
#include "service.h"

#include "children.h"
#include "procstat.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

// The result points into the given strings, which must stay alive and unchanged until execve has
// used them. The closing null pointer is the end mark that execve requires.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The test for '=' right after the name keeps "PATH" from matching "PATH_EXTRA=1".
bool hasName(const std::string &entry, const std::string &name)
{
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0
        && entry[name.size()] == '=';
}

} // namespace

bool callList(
    sd_bus *bus, const ServiceSetup &setup, const char *id, size_t expected, std::string *error)
{
    sd_bus_error callFailure = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    int r = setup.listTakesId
        ? sd_bus_call_method(bus, setup.busName.c_str(), setup.objectPath.c_str(),
            setup.interface.c_str(), setup.listMethod.c_str(), &callFailure, &reply, "s", id)
        : sd_bus_call_method(bus, setup.busName.c_str(), setup.objectPath.c_str(),
            setup.interface.c_str(), setup.listMethod.c_str(), &callFailure, &reply, "");
    if (r < 0) {
        *error = setup.listMethod + ": " + callError(callFailure, r);
        sd_bus_error_free(&callFailure);
        return false;
    }
    const char contents[2] = {setup.listElement, '\0'};
    size_t count = 0;
    r = sd_bus_message_enter_container(reply, 'a', contents);
    const char *entry;
    // Reading gives a positive result per entry and 0 at the end of the array, so a negative r
    // afterwards means a malformed or unexpected reply, which fails just like a wrong count.
    while (r > 0 && (r = sd_bus_message_read_basic(reply, setup.listElement, &entry)) > 0)
        ++count;
    sd_bus_message_unref(reply);
    if (r < 0 || count != expected) {
        *error = setup.listMethod + ": " + std::to_string(count) + " entries instead of "
            + std::to_string(expected);
        return false;
    }
    return true;
}

ServiceProcess::ServiceProcess(ServiceSetup setup, std::string busAddress, std::string dir)
    : m_setup(std::move(setup))
    , m_busAddress(std::move(busAddress))
    , m_dir(std::move(dir))
{ }

ServiceProcess::~ServiceProcess()
{
    // The guard matters: m_pid is -1 while nothing runs, and kill with -1 would signal every
    // process the user may signal. The waitpid reaps the child so that no zombie stays behind.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        untrackChild(m_pid);
    }
}

std::string ServiceProcess::logTail() const
{
    std::ifstream file(logPath());
    std::stringstream text;
    text << file.rdbuf();
    const std::string log = text.str();
    return log.size() > 2000 ? log.substr(log.size() - 2000) : log;
}

// Puts the end of the log into the error, then kills and reaps a child that was already forked. It
// returns false in every case, so start() can return its result directly.
bool ServiceProcess::fail(std::string *error, const std::string &what)
{
    *error = m_setup.label + ": " + what + "; log " + logPath() + ":\n" + logTail();
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        untrackChild(m_pid);
        m_pid = -1;
    }
    return false;
}

// timeoutNs applies twice, first to the wait for the name and then to the wait for an answer, so
// with 20 s the two together may take about 40 s.
bool ServiceProcess::start(NameWatch &watch, std::string *error, int64_t timeoutNs)
{
    mkdir(m_dir.c_str(), 0700);
    if (m_setup.simulator)
        mkdir(simulatorDir().c_str(), 0700);

    std::vector<std::string> environment;
    // An inherited variable is left out if it is set again below, since with two entries of one
    // name a lookup usually finds the first. For "QT_LOGGING_RULES=default.debug=false" the name
    // ends at the first '='.
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool keep = !hasName(text, "DBUS_SYSTEM_BUS_ADDRESS") && !hasName(text, "GOODIX_SIM_DIR");
        for (const std::string &name : m_setup.unset)
            keep = keep && !hasName(text, name);
        for (const std::string &added : m_setup.environment)
            keep = keep && !hasName(text, added.substr(0, added.find('=')));
        if (keep)
            environment.push_back(text);
    }
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + m_busAddress);
    if (m_setup.simulator)
        environment.push_back("GOODIX_SIM_DIR=" + simulatorDir());
    environment.insert(environment.end(), m_setup.environment.begin(), m_setup.environment.end());

    // The pipe brings the exec time back to the parent. With O_CLOEXEC neither end leaks into the
    // service, or into another child that executes a program.
    int stampPipe[2];
    if (pipe2(stampPipe, O_CLOEXEC) != 0)
        return fail(error, std::string("pipe: ") + std::strerror(errno));
    std::vector<std::string> arguments;
    if (!m_setup.sandbox.empty()) {
        char self[4096];
        // readlink adds no terminating zero, so the path is built from the returned length.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return fail(error, "cannot find the benchmark's own program");
        arguments = sandboxCommand(m_setup);
        arguments.insert(arguments.end(),
            {std::string(self, size_t(length)), "--exec-stamp", std::to_string(stampPipe[1])});
    }
    arguments.insert(arguments.end(), m_setup.command.begin(), m_setup.command.end());
    // All strings and pointer arrays are made before the fork, because the child may not allocate
    // memory if another thread held the allocator's lock at that moment.
    std::vector<char *> argv = pointers(arguments);
    std::vector<char *> envp = pointers(environment);
    const std::string log = logPath();

    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here on.
        const int devNull = open("/dev/null", O_RDWR);
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (devNull < 0 || logFile < 0)
            _exit(127);
        // Standard output is discarded; only standard error reaches the log.
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(logFile, 2);
        if (!m_setup.sandbox.empty()) {
            // The stamp is written by the benchmark's own program, run by
            // fpd-sandbox just before the service.
            fcntl(stampPipe[1], F_SETFD, 0);
        } else {
            const int64_t stamp = monotonicNs();
            if (write(stampPipe[1], &stamp, sizeof stamp) != sizeof stamp)
                _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent has to close its own write end, or the read below would never see the end of the
    // pipe when the child exits without writing a stamp.
    close(stampPipe[1]);
    if (m_pid < 0) {
        close(stampPipe[0]);
        return fail(error, std::string("fork: ") + std::strerror(errno));
    }
    trackChild(m_pid);
    int64_t execNs = 0;
    const ssize_t got = read(stampPipe[0], &execNs, sizeof execNs);
    close(stampPipe[0]);
    if (got != sizeof execNs)
        return fail(error, "did not start");

    if (!watch.waitOwned(m_setup.busName, m_pid, timeoutNs))
        return fail(error, "did not take its bus name " + m_setup.busName);
    std::string callFailure;
    const int64_t deadline = monotonicNs() + timeoutNs;
    // Owning the name does not yet prove that the object answers, so the call is repeated every
    // millisecond. That pause also bounds how finely the startup time is resolved.
    while (!callList(watch.bus(), m_setup, "", m_setup.listed, &callFailure)) {
        if (monotonicNs() > deadline)
            return fail(error, "its object does not answer: " + callFailure);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_startupMs = double(monotonicNs() - execNs) / 1e6;
    return true;
}

void ServiceProcess::stop(NameWatch &watch)
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    int waited = 0;
    // The child is polled every 10 ms. At the 1000th poll, after about 10 s, SIGKILL is sent once,
    // and the loop goes on until the child is reaped.
    while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (++waited == 1000)
            kill(m_pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    untrackChild(m_pid);
    m_pid = -1;
    // The next instance must not find the name still taken by this one.
    watch.waitReleased(m_setup.busName, 5000000000);
}

// Options come first and the root folder last, so that the caller can append the program to run.
// Root "/r" and run folder "/u" without a kept folder give: sandbox, --run, /u, /r. Without a
// sandbox the list is empty and the program runs directly.
std::vector<std::string> sandboxCommand(const ServiceSetup &setup)
{
    if (setup.sandbox.empty())
        return {};
    std::vector<std::string> command {setup.sandbox};
    if (!setup.sandboxRun.empty())
        command.insert(command.end(), {"--run", setup.sandboxRun});
    if (!setup.sandboxKept.empty())
        command.insert(command.end(), {"--kept", setup.sandboxKept});
    command.push_back(setup.sandboxRoot);
    return command;
}

void execStamped(int fd, char **command)
{
    // The descriptor had to survive the exec of the sandbox, so start() cleared its close-on-exec
    // flag. It is set again here to keep the pipe out of the service.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const int64_t stamp = monotonicNs();
    if (write(fd, &stamp, sizeof stamp) == sizeof stamp)
        execv(command[0], command);
    _exit(127);
}

} // namespace bench
