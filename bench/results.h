// The figures of one run: repeated samples per figure and column, and the
// table that shows them side by side.
#pragma once

#include "stats.h"

#include <map>
#include <string>
#include <vector>

namespace bench {

// The columns of the main table.
enum Service { Fpd, QtMinimal, SdBusMinimal, Fprintd, serviceCount };

class Results
{
public:
    void add(const std::string &figure, int column, double value);
    Summary get(const std::string &figure, int column) const;
    size_t count(const std::string &figure, int column) const;
    // Median of the figure in the column, or NaN if it was not measured.
    double median(const std::string &figure, int column) const;

private:
    std::map<std::string, std::map<int, std::vector<double>>> m_samples;
};

struct Row
{
    std::string figure; // key in Results
    std::string label;
    int decimals;
};

// A column of ratios: the median of one column over another's, per row.
struct Ratio
{
    std::string header;
    int numerator;
    int denominator;
};

// A Markdown table: one column per header (median, with min-max when
// repeated), then the ratio columns. absent[c] is what column c shows where
// it was not measured at all.
std::string table(const Results &results, const std::vector<Row> &rows,
    const std::vector<std::string> &headers, const std::vector<std::string> &absent,
    const std::vector<Ratio> &ratios);

} // namespace bench
