// Figures of a running process read from /proc.
#pragma once

#include <cstdint>
#include <map>
#include <sys/types.h>

namespace bench {

// User plus system CPU time of all the process's threads, in seconds
// (/proc/PID/stat utime + stime, clock-tick resolution).
double cpuSeconds(pid_t pid);

struct Memory
{
    long residentKb = -1; // VmRSS
    long privateDirtyKb = -1; // Private_Dirty of smaps_rollup
};
Memory memory(pid_t pid);

// Voluntary plus involuntary context switches of each of the process's
// threads now, by thread id (empty if they cannot be read).
using ThreadSwitches = std::map<pid_t, long>;
ThreadSwitches threadSwitches(pid_t pid);
// The switches between two readings of one process: each thread's growth,
// and one for each thread that ended between them (its count is gone with
// it, so the sum is a lower bound then).
long switchesBetween(const ThreadSwitches &before, const ThreadSwitches &after);

int64_t monotonicNs();

} // namespace bench
