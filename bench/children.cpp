/*
 * Keeps the ids of started processes in a fixed table of atomic slots, 0 meaning free, so that
 * normal code and the signal handler share it without a lock. trackChild fills a slot, endChild
 * and untrackChild empty it, and terminateChildren signals what is left.
 */
#include "children.h"

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// A fixed table: the signal handler may only read plain memory.
constexpr int maxChildren = 64;
std::atomic<pid_t> children[maxChildren];

void interrupted(int)
{
    terminateChildren();
    // _exit runs no destructors or exit handlers, which a signal handler must not run.
    _exit(130);
}

} // namespace

void terminateChildren()
{
    for (auto &child : children) {
        const pid_t pid = child.load();
        // kill with pid 0 would signal the whole process group, so free slots are skipped.
        if (pid > 0)
            kill(pid, SIGTERM);
    }
}

void endChild(pid_t *pid)
{
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    // Forgotten only after the wait: an interrupt during it still finds the child in the table.
    untrackChild(*pid);
    *pid = -1;
}

void trackChild(pid_t pid)
{
    for (auto &child : children) {
        pid_t free = 0;
        if (child.compare_exchange_strong(free, pid))
            return;
    }
}

void untrackChild(pid_t pid)
{
    for (auto &child : children) {
        pid_t expected = pid;
        if (child.compare_exchange_strong(expected, 0))
            return;
    }
}

void installInterruptCleanup()
{
    struct sigaction action = {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace bench
