// The measured work: method calls from concurrent clients, and bursts of
// reports that the service turns into signals at a subscriber.
#pragma once

#include "service.h"

#include <cstdint>
#include <string>

namespace bench {

struct CallRun
{
    double perSecond = 0;
    // The service's CPU time (all threads) per operation.
    double cpuUsPerOperation = 0;
};

// clients threads, each on a connection of its own, repeat the operation
// back to back: for seconds if count is 0, else count times in all.
bool runCalls(const std::string &address, pid_t service, int clients, double seconds, long count,
    const Operation &operation, CallRun *result, std::string *error);

enum class ReportSource {
    // The simulated sensor's "burst enroll N 3 FIRST stamp", the service
    // holding an enrollment: EnrollStatus(claimed id, 2, text with progress
    // i & 0xff).
    Simulator,
    // The baselines' Burst(FIRST, N): EnrollStatus(made-at time, i, text).
    Baseline,
};

struct ReportRun
{
    double perSecond = 0; // from the first report made to the last signal received
    double medianUs = 0; // latency from the report to its receipt
    double p99Us = 0;
};

// Has the service claim the device for the benchmark's id and start an
// enrollment, so that the simulator has its report callback.
bool holdEnrollment(sd_bus *bus, const ServiceSetup &setup, std::string *error);

// Delivers count reports, back to back or (paced) each after the signal of
// the one before, and receives their signals on a subscriber of its own;
// fails unless each arrives once and in order.
bool runReports(const std::string &address, const ServiceProcess &service, ReportSource source,
    uint32_t count, bool paced, ReportRun *result, std::string *error);

// One control command to the simulator in dir; true if it answered "ok...".
bool simulatorCommand(const std::string &dir, const std::string &line, std::string *reply);

} // namespace bench
