// Medians, extremes and percentiles of repeated measurements.
#pragma once

#include <vector>

namespace bench {

struct Summary
{
    bool valid = false;
    double median = 0;
    double min = 0;
    double max = 0;
};

Summary summarize(std::vector<double> values);

// The p-th percentile (0 to 100) by the nearest-rank method.
double percentile(std::vector<double> values, double p);

} // namespace bench
