/*
 * Order statistics over a sorted copy of the values, so the caller's order is kept.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>

namespace bench {

Summary summarize(std::vector<double> values)
{
    Summary summary;
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    summary.valid = true;
    // With 4 sorted values this averages indexes 1 and 2; with 5 it takes index 2.
    summary.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    summary.min = values.front();
    summary.max = values.back();
    return summary;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For 10 values and p = 99, the rank is ceil(9.9) = 10, the largest value. p = 0 gives rank 0,
    // which is raised to 1, the smallest.
    const auto rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

} // namespace bench
