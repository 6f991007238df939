// Figures of a running process read from /proc.
#pragma once

#include <cstdint>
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

// Voluntary plus involuntary context switches summed over the threads the
// process has now; -1 if it cannot be read.
long contextSwitches(pid_t pid);

int64_t monotonicNs();

} // namespace bench
