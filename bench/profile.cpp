#include "profile.h"

#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr size_t topCount = 12;

std::string findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + '/' + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

// Runs a shell command to its end, its output (both streams) kept; true if
// it exited with 0.
bool runCommand(const std::string &command, std::string *output)
{
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double parseCount(const std::string &text)
{
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != ',')
            break;
    }
    return digits.empty() ? -1 : std::strtod(digits.c_str(), nullptr);
}

// "N (P%)  file:function [object]" lines of callgrind_annotate, self cost.
void parseAnnotation(const std::string &text, Profile *profile)
{
    std::stringstream lines(text);
    std::string line;
    double total = 0;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] < '0' || line[start] > '9')
            continue;
        const double count = parseCount(line.substr(start));
        const size_t nameStart = line.find(")  ");
        if (count < 0 || nameStart == std::string::npos)
            continue;
        std::string name = line.substr(nameStart + 3);
        if (name.find("PROGRAM TOTALS") != std::string::npos) {
            total = count;
            continue;
        }
        const size_t object = name.rfind(" [");
        if (object != std::string::npos)
            name.resize(object);
        // Drop the source file: "???:" or a path, which holds no colon.
        if (name.compare(0, 4, "???:") == 0 || name[0] == '.' || name[0] == '/')
            name.erase(0, name.find(':') + 1);
        if (profile->top.size() < topCount)
            profile->top.emplace_back(name, count / profile->reports);
    }
    profile->instructionsPerReport = total / profile->reports;
}

} // namespace

bool profileReports(const ServiceSetup &setup, const std::string &address, const std::string &dir,
    NameWatch &watch, uint32_t reports, Profile *profile, std::string *error)
{
    const std::string valgrind = findProgram("valgrind");
    const std::string control = findProgram("callgrind_control");
    const std::string annotate = findProgram("callgrind_annotate");
    if (valgrind.empty() || control.empty() || annotate.empty()) {
        *error = "valgrind is not installed";
        return false;
    }
    profile->debugOff = std::find(setup.environment.begin(), setup.environment.end(),
                            "QT_LOGGING_RULES=default.debug=false")
        != setup.environment.end();
    profile->reports = reports;
    const std::string output = dir + "/callgrind.out";
    ServiceSetup profiled = setup;
    profiled.command.insert(profiled.command.begin(),
        {valgrind, "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + output});
    ServiceProcess instance(profiled, address, dir);
    if (!instance.start(watch, error, 300000000000))
        return false;
    const std::string pid = std::to_string(instance.pid());
    std::string ignored;
    ReportRun run;
    const bool measured = holdEnrollment(watch.bus(), setup, error)
        && runCommand(control + " -i on " + pid, &ignored)
        && runReports(address, instance, ReportSource::Simulator, reports, false, &run, error)
        && runCommand(control + " -i off " + pid, &ignored);
    // Its last dump, at exit, holds what was collected.
    instance.stop(watch);
    if (!measured) {
        if (error->empty())
            *error = "callgrind_control failed";
        return false;
    }
    std::string annotation;
    if (!runCommand(annotate + " --inclusive=no " + output, &annotation)) {
        *error = "callgrind_annotate failed";
        return false;
    }
    parseAnnotation(annotation, profile);
    return !profile->top.empty();
}

std::string profileTable(const Profile &profile)
{
    char line[512];
    std::snprintf(line, sizeof line,
        "goodix-fpd, debug output %s: %.0f instructions per report (callgrind, %u reports)\n\n"
        "| function (own instructions) | per report | share |\n|---|---:|---:|\n",
        profile.debugOff ? "off" : "on (log to a file)", profile.instructionsPerReport,
        profile.reports);
    std::string text = line;
    for (const auto &entry : profile.top) {
        std::string name = entry.first;
        // Keep the cell readable: the table needs no escaped pipes.
        for (char &c : name) {
            if (c == '|')
                c = '/';
        }
        std::snprintf(line, sizeof line, "| `%s` | %.0f | %.1f%% |\n", name.c_str(), entry.second,
            100.0 * entry.second / profile.instructionsPerReport);
        text += line;
    }
    return text;
}

} // namespace bench
