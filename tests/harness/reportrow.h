#pragma once

#include <QString>

class ServiceFixture;

// One row of a table of library reports: a report of one kind and what the
// service must make of it.
struct ReportRow
{
    QString kind; // "enroll" or "identify", as the simulator names it
    int result = 0;
    uint value = 0;
    int code = -1; // of the status signal
    QString msg;
    bool restarts = false; // the service asks the library again
};

// Delivers the report to the request the test has made (one so far) and
// checks the one status signal it gives, the next request made before that
// signal, and the log. Fails the running test on the first difference.
void checkReportRow(ServiceFixture &fixture, const ReportRow &row);
