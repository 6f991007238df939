/*
 * Keeps repeated measurements by figure name and column number and renders them as a Markdown
 * table. Samples go in through add and are summarized anew at each query, so results can be read
 * at any point between additions. What was not measured travels as an invalid Summary or as NaN
 * and ends up as a dash or a given text in its cell, not as a zero.
 */
#include "results.h"

#include <cmath>
#include <cstdio>

namespace bench {

namespace {

std::string number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A missing median arrives as NaN and gives a dash, as does a zero denominator. Otherwise 3 over 2
// gives "1.50", whatever number of decimals the row itself has.
std::string ratio(double numerator, double denominator)
{
    if (std::isnan(numerator) || std::isnan(denominator) || denominator == 0)
        return "—";
    return number(numerator / denominator, 2);
}

} // namespace

// The first sample of a figure or column creates its entry; later ones are appended, duplicates
// included.
void Results::add(const std::string &figure, int column, double value)
{
    m_samples[figure][column].push_back(value);
}

Summary Results::get(const std::string &figure, int column) const
{
    // Uses find and not the index operator, which would insert an empty entry and can't be used on
    // a const map.
    const auto found = m_samples.find(figure);
    if (found == m_samples.end())
        return Summary();
    const auto samples = found->second.find(column);
    return samples == found->second.end() ? Summary() : summarize(samples->second);
}

size_t Results::count(const std::string &figure, int column) const
{
    const auto found = m_samples.find(figure);
    if (found == m_samples.end())
        return 0;
    const auto samples = found->second.find(column);
    return samples == found->second.end() ? 0 : samples->second.size();
}

double Results::median(const std::string &figure, int column) const
{
    const Summary summary = get(figure, column);
    return summary.valid ? summary.median : NAN;
}

std::string table(const Results &results, const std::vector<Row> &rows,
    const std::vector<std::string> &headers, const std::vector<std::string> &absent,
    const std::vector<Ratio> &ratios)
{
    std::string text = "| figure |";
    for (const std::string &header : headers)
        text += ' ' + header + " |";
    for (const Ratio &ratio : ratios)
        text += ' ' + ratio.header + " |";
    text += "\n|---|";
    for (size_t i = 0; i < headers.size() + ratios.size(); ++i)
        text += "---:|";
    text += '\n';
    for (const Row &row : rows) {
        text += "| " + row.label + " |";
        // The position of a header is the column number, so headers must be in the same order as
        // the columns given to add.
        for (size_t c = 0; c < headers.size(); ++c) {
            const int column = int(c);
            const Summary summary = results.get(row.figure, column);
            text += ' ';
            // absent may be shorter than headers; a column beyond its end, or with an empty text,
            // shows a dash. A single sample is shown alone, since its range would say nothing.
            // With one decimal, samples 11.9, 12.3 and 13.0 give "12.3 (11.9–13.0)".
            if (!summary.valid)
                text += c >= absent.size() || absent[c].empty() ? "—" : absent[c];
            else if (results.count(row.figure, column) == 1)
                text += number(summary.median, row.decimals);
            else
                text += number(summary.median, row.decimals) + " ("
                    + number(summary.min, row.decimals) + "–" + number(summary.max, row.decimals)
                    + ")";
            text += " |";
        }
        for (const Ratio &columns : ratios)
            text += ' '
                + ratio(results.median(row.figure, columns.numerator),
                    results.median(row.figure, columns.denominator))
                + " |";
        text += '\n';
    }
    return text;
}

} // namespace bench
