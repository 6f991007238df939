// Sign-in latency: from the simulated touch to the user being signed in by
// pam_goodix, beside the time from the touch to the VerifyStatus signal at a
// plain client of the same service.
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

// Runs bench-pam-signin count times through a PAM service of pam_goodix
// alone, under pam_wrapper, in the service's sandbox (the module reads the
// template root); latencies in microseconds from the touch to
// pam_authenticate's success. dir holds the PAM service and the log.
bool pamLatencies(const std::string &address, const ServiceSetup &setup, const SignIn &signIn,
    const std::string &dir, int count, std::vector<double> *latencies, std::string *error);

} // namespace bench
