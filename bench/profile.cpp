/*
 * Measures how many instructions a service spends per operation by running it under valgrind's
 * callgrind. countInstructions starts the service with counting off, warms it up, switches
 * counting on around one workload, and stops the service so that the counts are written to a file.
 * callgrind_annotate then turns that file into text twice, once by own and once by inclusive cost,
 * and parseAnnotation reads both. The results are divided by the number of operations, and
 * profileTable formats the per-function part as Markdown.
 */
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

// Returns the first executable match in PATH order, or an empty string, which the caller takes as
// "not installed".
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
    // The redirection applies to the last command of the string, which is enough for the single
    // commands run here. Output is appended, so the caller passes an empty string if it wants this
    // command's text alone.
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

// Skips thousands separators and stops at the first other character: "1,234,567 (45.6%)" gives
// 1234567. Text without a leading number gives -1, which parseAnnotation uses to drop the line.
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

// "N (P%)  file:function [object]" lines of callgrind_annotate: the program
// total and each function's count with its name, most first.
double parseAnnotation(
    const std::string &text, std::vector<std::pair<std::string, double>> *functions)
{
    std::stringstream lines(text);
    std::string line;
    double total = 0;
    while (std::getline(lines, line)) {
        // Counts may be padded on the left, so the first character after the spaces decides.
        // Headings and rulers don't start with a digit and are skipped.
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] < '0' || line[start] > '9')
            continue;
        const double count = parseCount(line.substr(start));
        // The two spaces after the closing parenthesis separate the percentage from the name. A
        // line that starts with a digit but lacks them is no cost line.
        const size_t nameStart = line.find(")  ");
        if (count < 0 || nameStart == std::string::npos)
            continue;
        std::string name = line.substr(nameStart + 3);
        if (name.find("PROGRAM TOTALS") != std::string::npos) {
            total = count;
            continue;
        }
        // Searching from the end removes just the object, even if the function name has a bracket
        // of its own. "./a.cpp:run(int) [/usr/bin/x]" becomes "./a.cpp:run(int)" here and
        // "run(int)" below.
        const size_t object = name.rfind(" [");
        if (object != std::string::npos)
            name.resize(object);
        // Drop the source file: "???:" or a path, which holds no colon.
        if (name.compare(0, 4, "???:") == 0 || name[0] == '.' || name[0] == '/')
            name.erase(0, name.find(':') + 1);
        functions->emplace_back(name, count);
    }
    // Stays 0 if no total line was found, which countInstructions reports as an error.
    return total;
}

// Does the same work for the warm-up and for the counted run, so that the second finds the service
// in the state the first left it in. The unknown id must produce an empty list: callList fails on
// a single entry.
bool runWorkload(const std::string &address, const ServiceProcess &instance, Workload workload,
    uint32_t operations, std::string *error)
{
    const ServiceSetup &setup = instance.setup();
    if (workload == Workload::UnknownIdCalls) {
        const Operation list = [&setup](sd_bus *bus, std::string *failure) {
            return callList(bus, setup, "nobody", 0, failure);
        };
        CallRun run;
        return runCalls(address, instance.pid(), 1, 0, operations, list, &run, error);
    }
    ReportRun run;
    return runReports(address, instance,
        setup.simulator ? ReportSource::Simulator : ReportSource::Baseline, operations, false, &run,
        error);
}

} // namespace

// Returns false with a message in *error. *count and *profile are written only after the last
// check has passed, so a failure leaves them as they were. operations is a divisor and must be
// above 0, and *error should be empty on entry, because its emptiness later tells which step
// failed.
bool countInstructions(const ServiceSetup &setup, const std::string &address,
    const std::string &dir, NameWatch &watch, Workload workload, uint32_t operations,
    const std::string &sourceMarker, Count *count, std::string *error, Profile *profile)
{
    const std::string valgrind = findProgram("valgrind");
    const std::string control = findProgram("callgrind_control");
    const std::string annotate = findProgram("callgrind_annotate");
    if (valgrind.empty() || control.empty() || annotate.empty()) {
        *error = "valgrind is not installed";
        return false;
    }
    const std::string output = dir + "/callgrind.out";
    ServiceSetup counted = setup;
    // The service's own command follows valgrind's options as the program to run. With
    // instrumentation off at the start, startup costs stay out of the counts.
    counted.command.insert(counted.command.begin(),
        {valgrind, "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + output});
    ServiceProcess instance(counted, address, dir);
    // Allows 300 seconds for each of start's two waits, since a program runs many times slower
    // under valgrind.
    if (!instance.start(watch, error, 300000000000))
        return false;
    const std::string pid = std::to_string(instance.pid());
    std::string ignored;
    // Only the simulator's reports need an enrollment held first; other cases count as prepared at
    // once. The chain below stops at the first failure, so counting is never switched on for a
    // service that failed its warm-up. The warm-up is half the operations but at least 300: 1000
    // gives 500, and 400 gives 300.
    const bool prepared = workload != Workload::Reports || !setup.simulator
        || holdEnrollment(watch.bus(), setup, error);
    // Counted in the steady state: a warm-up first, which for the service
    // also makes every status text that the counted reports will need.
    const bool measured = prepared
        && runWorkload(address, instance, workload, std::max<uint32_t>(operations / 2, 300), error)
        && runCommand(control + " -i on " + pid, &ignored)
        && runWorkload(address, instance, workload, operations, error)
        && runCommand(control + " -i off " + pid, &ignored);
    // Its last dump, at exit, holds what was collected.
    instance.stop(watch);
    // Checked only after the stop, so the service is ended on both paths. runCommand puts its
    // output in ignored, so a failed callgrind_control leaves *error empty and gets its message
    // here.
    if (!measured) {
        if (error->empty())
            *error = "callgrind_control failed";
        return false;
    }
    // Own costs give the total and the function list. Inclusive costs, which contain the callees,
    // are needed only to find what the report source's thread spent.
    std::string self;
    std::string inclusive;
    if (!runCommand(annotate + " --inclusive=no " + output, &self)
        || !runCommand(annotate + " --inclusive=yes " + output, &inclusive)) {
        *error = "callgrind_annotate failed";
        return false;
    }
    std::vector<std::pair<std::string, double>> functions;
    const double total = parseAnnotation(self, &functions);
    std::vector<std::pair<std::string, double>> inclusiveFunctions;
    parseAnnotation(inclusive, &inclusiveFunctions);
    double source = 0;
    if (!sourceMarker.empty()) {
        for (const auto &function : inclusiveFunctions) {
            // Several functions can match the marker and call one another, so their inclusive
            // counts overlap. The largest is taken, not the sum: matches of 900 and 870 give 900.
            if (function.first.find(sourceMarker) != std::string::npos)
                source = std::max(source, function.second);
        }
        if (source == 0) {
            *error = "no function " + sourceMarker + " in the profile of " + setup.label;
            return false;
        }
    }
    if (total <= 0) {
        *error = "no instructions counted for " + setup.label;
        return false;
    }
    count->operations = operations;
    count->perOperation = total / operations;
    // With a total of 5,000,000, a source of 2,000,000 and 1000 operations, each operation costs
    // 5000 instructions, 3000 of them the service's own. Without a marker source is 0 and both
    // figures are equal.
    count->ownPerOperation = (total - source) / operations;
    if (profile) {
        profile->debugOff = std::find(setup.environment.begin(), setup.environment.end(),
                                "QT_LOGGING_RULES=default.debug=false")
            != setup.environment.end();
        profile->reports = operations;
        profile->instructionsPerReport = count->perOperation;
        profile->ownPerReport = count->ownPerOperation;
        // Nothing is sorted here: the list keeps callgrind_annotate's order, most expensive first,
        // and is cut after topCount entries.
        for (size_t i = 0; i < functions.size() && i < topCount; ++i)
            profile->top.emplace_back(functions[i].first, functions[i].second / operations);
    }
    return true;
}

// The share is taken from the whole count per report, delivery thread included: a function with
// 250 of 5000 instructions shows 5.0%. As only the top functions are listed, the shares need not
// add up to 100.
std::string profileTable(const Profile &profile)
{
    char line[512];
    std::snprintf(line, sizeof line,
        "goodix-fpd, debug output %s: %.0f instructions per report (callgrind, %u reports), "
        "%.0f without the library's delivery thread\n\n"
        "| function (own instructions) | per report | share |\n|---|---:|---:|\n",
        profile.debugOff ? "off" : "on (log to a file)", profile.instructionsPerReport,
        profile.reports, profile.ownPerReport);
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
