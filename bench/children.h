// The processes the benchmark started, so that an interrupted run ends them
// (by their process ids) instead of leaving them behind.
#pragma once

#include <sys/types.h>

namespace bench {

void trackChild(pid_t pid);
void untrackChild(pid_t pid);
// Terminates a tracked child, waits for its end and forgets it; sets *pid
// to -1. Nothing if *pid is not a child's.
void endChild(pid_t *pid);
// Terminates every tracked child (for a run that stops on an error).
void terminateChildren();
// On SIGINT or SIGTERM: terminate the tracked children and exit.
void installInterruptCleanup();

} // namespace bench
