// The figures of one run: repeated samples per figure and service, and the
// table that shows them side by side.
#pragma once

#include "stats.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace bench {

enum Service { Fpd, QtMinimal, SdBusMinimal, Fprintd, serviceCount };

class Results
{
public:
    void add(const std::string &figure, Service service, double value);
    Summary get(const std::string &figure, Service service) const;
    size_t count(const std::string &figure, Service service) const;
    // Median of the figure for the service, or NaN if it was not measured.
    double median(const std::string &figure, Service service) const;

private:
    std::map<std::string, std::array<std::vector<double>, serviceCount>> m_samples;
};

struct Row
{
    std::string figure; // key in Results
    std::string label;
    int decimals;
};

// A Markdown table: one column per service (median, with min-max when
// repeated), then goodix-fpd's ratio to the minimal Qt service and to
// fprintd. absent[s] is what a column shows for a service that was not run.
std::string table(const Results &results, const std::vector<Row> &rows,
    const std::array<std::string, serviceCount> &headers,
    const std::array<std::string, serviceCount> &absent);

} // namespace bench
