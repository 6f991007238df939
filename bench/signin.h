// Sign-in latency: from the touch to the user being signed in by a PAM
// module, beside the time from the touch to the VerifyStatus signal at a
// plain client of the service.
#pragma once

#include "service.h"

#include <string>
#include <vector>

namespace bench {

struct SignIn
{
    std::string user; // the id with the one enrolled finger
    std::string finger; // the simulated finger that matches it
    std::string simulatorDir;
};

// A plain client holds the claim for the user and, count times, starts an
// identification, touches and waits for the VerifyStatus that reports the
// match; latencies in microseconds from the touch to the signal.
bool signalLatencies(sd_bus *bus, const ServiceSetup &setup, const SignIn &signIn, int count,
    std::vector<double> *latencies, std::string *error);

// A PAM service for bench-pam-signin: one module and where its touch goes.
struct PamSignIn
{
    std::string user;
    std::string moduleLine; // "PATH [ARGUMENTS]"
    // Runs bench-pam-signin through this command (the daemon's sandbox, for
    // a module that reads its template root), or directly if empty.
    std::vector<std::string> wrapper;
    std::vector<std::string> touch; // bench-pam-signin's touch arguments
};

// Runs bench-pam-signin count times through a PAM service of that module
// alone, under pam_wrapper; latencies in microseconds from the touch to
// pam_authenticate's success. dir holds the PAM service and the log.
bool pamLatencies(const std::string &address, const PamSignIn &signIn, const std::string &dir,
    int count, std::vector<double> *latencies, std::string *error);

} // namespace bench
