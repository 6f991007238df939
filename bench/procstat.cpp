/*
 * Reads snapshots of a process from its text files under /proc and turns them into numbers. Memory
 * and switch counts go through one line parser, field, while CPU time comes from the single-line
 * stat file, which has no names to search for. A figure that can't be read comes back as -1 or is
 * left out, so a process that has gone yields a value and not an error. Switch counts are running
 * totals, so a caller takes one reading before the work and one after and hands both to
 * switchesBetween.
 */
#include "procstat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace bench {

namespace {

std::string procPath(pid_t pid, const char *entry)
{
    return "/proc/" + std::to_string(pid) + '/' + entry;
}

// The number after "NAME:" in a "NAME: value ..." file, or -1.
long field(const std::string &path, const char *name)
{
    std::ifstream file(path);
    const size_t length = std::strlen(name);
    std::string line;
    while (std::getline(file, line)) {
        // The match starts at column 0 and needs the colon right after the name, so
        // "voluntary_ctxt_switches" doesn't pick up the "nonvoluntary_ctxt_switches" line.
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    }
    return -1;
}

} // namespace

double cpuSeconds(pid_t pid)
{
    std::ifstream file(procPath(pid, "stat"));
    std::string text;
    std::getline(file, text);
    // The command name may hold spaces and parentheses: count fields after
    // its closing parenthesis; utime and stime are fields 14 and 15.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    const char *cursor = text.c_str() + close + 1;
    unsigned long long ticks = 0;
    // On entry to each pass the cursor stands on the space before the field. With 100 ticks a
    // second, a utime of 250 and a stime of 50 give 3.0 seconds.
    for (int fieldNumber = 3; fieldNumber <= 15; ++fieldNumber) {
        while (*cursor == ' ')
            ++cursor;
        if (fieldNumber >= 14)
            ticks += std::strtoull(cursor, nullptr, 10);
        cursor = std::strchr(cursor, ' ');
        if (!cursor)
            return -1;
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

Memory memory(pid_t pid)
{
    Memory result;
    result.residentKb = field(procPath(pid, "status"), "VmRSS");
    result.privateDirtyKb = field(procPath(pid, "smaps_rollup"), "Private_Dirty");
    return result;
}

ThreadSwitches threadSwitches(pid_t pid)
{
    ThreadSwitches switches;
    const std::string tasks = procPath(pid, "task");
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return switches;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string status = tasks + '/' + entry->d_name + "/status";
        const long voluntary = field(status, "voluntary_ctxt_switches");
        const long involuntary = field(status, "nonvoluntary_ctxt_switches");
        // A thread can end between the directory listing and the reading of its status. Its fields
        // are then -1, and it is left out, not entered with a false count.
        if (voluntary >= 0 && involuntary >= 0)
            switches[pid_t(std::atol(entry->d_name))] = voluntary + involuntary;
    }
    closedir(dir);
    return switches;
}

long switchesBetween(const ThreadSwitches &before, const ThreadSwitches &after)
{
    long sum = 0;
    for (const auto &thread : after) {
        const auto earlier = before.find(thread.first);
        // A thread missing from the first reading started in between, so its whole count is new.
        // With before {10: 5, 11: 7} and after {10: 9, 12: 3} the result is 4 + 3 for the growth
        // and 1 for thread 11, which is 8.
        sum += thread.second - (earlier == before.end() ? 0 : earlier->second);
    }
    // A thread that ended meanwhile took its count with it; it woke at
    // least to end.
    for (const auto &thread : before)
        sum += after.count(thread.first) ? 0 : 1;
    return sum;
}

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace bench
