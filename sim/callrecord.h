// The call record: one line per library call and per delivered report.
#pragma once

#include "delivery.h"

#include <initializer_list>
#include <string>

namespace goodixsim {

class CallRecord
{
public:
    // Appends to the file at path; until then (or if that fails) lines are
    // dropped.
    bool open(const std::string &path);

    // "function<TAB>field...<TAB>=result<TAB>t=thread"; fields must already
    // be escaped. The thread is the calling thread's kernel id.
    void writeCall(const char *function, std::initializer_list<std::string> fields, int result);
    // stamped: the line carries "ns=<CLOCK_MONOTONIC nanoseconds>" before
    // the thread, read as the line is written, just before the callback runs.
    void writeReport(const Delivery &delivery, bool inlineDelivery, bool stamped = false);

private:
    void writeLine(std::string line);

    int m_fd = -1;
};

} // namespace goodixsim
