#include "callrecord.h"

#include "escape.h"

#include <cerrno>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace goodixsim {

namespace {

std::string threadField()
{
    return "\tt=" + std::to_string(::gettid());
}

} // namespace

bool CallRecord::open(const std::string &path)
{
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return m_fd >= 0;
}

void CallRecord::writeCall(
    const char *function, std::initializer_list<std::string> fields, int result)
{
    std::string line = function;
    for (const std::string &field : fields)
        line += '\t' + field;
    line += "\t=" + std::to_string(result);
    line += threadField();
    writeLine(std::move(line));
}

void CallRecord::writeReport(const Delivery &delivery, bool inlineDelivery, bool stamped)
{
    const goodix::_FpRequest &request = delivery.request;
    std::string line = "@report\t";
    line += kindName(delivery.kind);
    line += '\t' + std::to_string(request.requestType);
    line += '\t' + std::to_string(request.RequestEnrollResult);
    line += '\t' + std::to_string(request.enrollingProgress);
    line += '\t' + escapeText(request.matchedAccountinfo, sizeof(request.matchedAccountinfo));
    line += inlineDelivery ? "\tinline" : "\tthread";
    if (stamped) {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        line += "\tns=" + std::to_string(int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    }
    line += threadField();
    writeLine(std::move(line));
}

void CallRecord::writeLine(std::string line)
{
    if (m_fd < 0)
        return;
    line += '\n';
    // One write(2) on an O_APPEND descriptor per line: lines written by
    // different threads never interleave. A short write to a regular file
    // only happens when the disk is full, where a retry would not help.
    ssize_t written;
    do {
        written = ::write(m_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
}

} // namespace goodixsim
