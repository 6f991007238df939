// Where a report's time goes in the fingerprint service: its instructions
// counted by callgrind while it turns a burst of reports into signals.
#pragma once

#include "service.h"

#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Profile
{
    bool debugOff = false;
    uint32_t reports = 0;
    double instructionsPerReport = 0;
    // Functions by their own instructions per report, most first.
    std::vector<std::pair<std::string, double>> top;
};

// Runs the service of setup under valgrind's callgrind, collecting only while
// it handles the reports; dir holds the instance's files.
bool profileReports(const ServiceSetup &setup, const std::string &address, const std::string &dir,
    NameWatch &watch, uint32_t reports, Profile *profile, std::string *error);

std::string profileTable(const Profile &profile);

} // namespace bench
