// Instructions counted by callgrind: per report and per call for the
// service and its baselines, and where a report's instructions go in the
// fingerprint service.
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
    double ownPerReport = 0;
    // Functions by their own instructions per report, most first.
    std::vector<std::pair<std::string, double>> top;
};

// What a service is given to do while callgrind counts.
enum class Workload {
    // Reports turned into signals: the simulator's burst for the service
    // (which then holds an enrollment), the baselines' Burst.
    Reports,
    // ListFingers of an unknown id (the baselines' empty listing), one
    // client, back to back.
    UnknownIdCalls,
};

struct Count
{
    uint32_t operations = 0;
    // All of the service's instructions while it worked, per operation.
    double perOperation = 0;
    // The same without the thread that makes the reports (the sensor
    // library's delivery thread, the Qt baseline's worker): the service's
    // own work. Equal to perOperation where no such thread exists.
    double ownPerOperation = 0;
};

// Runs the service of setup under valgrind's callgrind, collecting only while
// it does the work; dir holds the instance's files. sourceMarker names the
// function that runs the report source's thread ("" if there is none).
bool countInstructions(const ServiceSetup &setup, const std::string &address,
    const std::string &dir, NameWatch &watch, Workload workload, uint32_t operations,
    const std::string &sourceMarker, Count *count, std::string *error, Profile *profile = nullptr);

std::string profileTable(const Profile &profile);

} // namespace bench
