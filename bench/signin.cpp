/*
 * Two ways of timing a sign-in, both appending microseconds to the caller's vector.
 * signalLatencies() works on one bus connection: it subscribes, claims, then repeats verify, touch
 * and wait, pumping the bus itself so that its callback runs on the same thread. pamLatencies()
 * writes a PAM configuration, runs a helper program through the shell and reads one latency per
 * output line. Either one stops with error set at the first failure, and samples appended before
 * that stay in the vector.
 */
#include "signin.h"

#include "procstat.h"
#include "workload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace bench {

namespace {

constexpr int64_t signalTimeoutNs = 10000000000;

struct Match
{
    bool received = false;
    int32_t code = -1;
};

// Called from sd_bus_process() in the loop below. A body that does not parse as "sis" leaves
// received false, so the loop keeps waiting.
int verifyStatus(sd_bus_message *message, void *data, sd_bus_error *)
{
    auto *match = static_cast<Match *>(data);
    const char *id = nullptr;
    const char *msg = nullptr;
    if (sd_bus_message_read(message, "sis", &id, &match->code, &msg) > 0)
        match->received = true;
    return 0;
}

// The variadic arguments must agree with signature: "s" takes text alone, with flag left negative,
// while "sb" needs flag as 0 or 1. error is written only when the call fails.
bool call(sd_bus *bus, const ServiceSetup &setup, const char *method, const char *signature,
    std::string *error, const char *text, int flag = -1)
{
    sd_bus_error failure = SD_BUS_ERROR_NULL;
    const int r = flag < 0
        ? sd_bus_call_method(bus, setup.busName.c_str(), setup.objectPath.c_str(),
            setup.interface.c_str(), method, &failure, nullptr, signature, text)
        : sd_bus_call_method(bus, setup.busName.c_str(), setup.objectPath.c_str(),
            setup.interface.c_str(), method, &failure, nullptr, signature, text, flag);
    if (r < 0)
        *error = std::string(method) + ": " + callError(failure, r);
    sd_bus_error_free(&failure);
    return r >= 0;
}

} // namespace

bool signalLatencies(sd_bus *bus, const ServiceSetup &setup, const SignIn &signIn, int count,
    std::vector<double> *latencies, std::string *error)
{
    Match match;
    sd_bus_slot *slot = nullptr;
    int r = sd_bus_match_signal(bus, &slot, setup.busName.c_str(), setup.objectPath.c_str(),
        setup.interface.c_str(), "VerifyStatus", verifyStatus, &match);
    if (r < 0) {
        *error = std::string("cannot subscribe: ") + std::strerror(-r);
        return false;
    }
    bool ok = call(bus, setup, "Claim", "sb", error, signIn.user.c_str(), 1);
    for (int i = 0; ok && i < count; ++i) {
        // Cleared before Verify, so that the result of the previous round cannot end this round's
        // wait.
        match = Match();
        ok = call(bus, setup, "Verify", "s", error, "");
        if (!ok)
            break;
        // Taken before the command is sent, so the latency includes the round trip to the
        // simulator.
        const int64_t touched = monotonicNs();
        std::string reply;
        if (!simulatorCommand(signIn.simulatorDir, "touch " + signIn.finger, &reply)
            || reply != "ok identify") {
            *error = "touch: " + reply;
            ok = false;
            break;
        }
        while (!match.received && monotonicNs() - touched < signalTimeoutNs) {
            r = sd_bus_process(bus, nullptr);
            if (r < 0)
                break;
            // Nothing was left to process: sleeps until traffic arrives, at most 100 ms, so that
            // the timeout above is still checked.
            if (r == 0)
                sd_bus_wait(bus, 100000);
        }
        const int64_t signalled = monotonicNs();
        if (!match.received || match.code != 0) {
            *error = match.received ? "VerifyStatus code " + std::to_string(match.code)
                                    : std::string("no VerifyStatus after the touch");
            ok = false;
            break;
        }
        latencies->push_back(double(signalled - touched) / 1e3);
    }
    // The claim is given up after a failed round too; a separate string keeps the first error from
    // being overwritten.
    std::string ignored;
    call(bus, setup, "Claim", "sb", &ignored, signIn.user.c_str(), 0);
    // The slot's callback writes to match on this stack frame, so it has to go before the return.
    sd_bus_slot_unref(slot);
    return ok;
}

bool pamLatencies(const std::string &address, const PamSignIn &signIn, const std::string &dir,
    int count, std::vector<double> *latencies, std::string *error)
{
    mkdir(dir.c_str(), 0700);
    // The module alone; "other" is libpam's fallback, looked for if absent.
    std::ofstream(dir + "/goodix-bench") << "auth required " << signIn.moduleLine << '\n';
    std::ofstream(dir + "/other");
    const std::string log = dir + "/log";
    // Every part is a path or a word of the benchmark's own: no quoting
    // beyond the bus address's.
    std::string command = "DBUS_SYSTEM_BUS_ADDRESS='" + address + "'";
    for (const std::string &part : signIn.wrapper)
        command += ' ' + part;
    command += " env LD_PRELOAD=libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=" + dir
        + " " BENCH_PAM_SIGNIN_PATH " goodix-bench " + signIn.user + ' ' + std::to_string(count);
    for (const std::string &part : signIn.touch)
        command += ' ' + part;
    command += " 2>>" + log;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *error = "cannot run bench-pam-signin";
        return false;
    }
    char line[64];
    size_t got = 0;
    // Reads to the end of output before pclose() collects the exit status; a clean exit with too
    // few lines still counts as a failure.
    while (std::fgets(line, sizeof line, pipe)) {
        latencies->push_back(std::strtod(line, nullptr));
        ++got;
    }
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != size_t(count)) {
        // The error carries the log's last 2000 bytes at most: a log of 5000 is quoted from offset
        // 3000, one of 500 from its start.
        std::ifstream file(log);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        *error = "bench-pam-signin: " + std::to_string(got) + " of " + std::to_string(count)
            + " sign-ins; " + log + ":\n"
            + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
        return false;
    }
    return true;
}

} // namespace bench
