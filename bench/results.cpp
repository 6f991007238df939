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

std::string ratio(double numerator, double denominator)
{
    if (std::isnan(numerator) || std::isnan(denominator) || denominator == 0)
        return "—";
    return number(numerator / denominator, 2);
}

} // namespace

void Results::add(const std::string &figure, Service service, double value)
{
    m_samples[figure][service].push_back(value);
}

Summary Results::get(const std::string &figure, Service service) const
{
    const auto found = m_samples.find(figure);
    return found == m_samples.end() ? Summary() : summarize(found->second[service]);
}

size_t Results::count(const std::string &figure, Service service) const
{
    const auto found = m_samples.find(figure);
    return found == m_samples.end() ? 0 : found->second[service].size();
}

double Results::median(const std::string &figure, Service service) const
{
    const Summary summary = get(figure, service);
    return summary.valid ? summary.median : NAN;
}

std::string table(const Results &results, const std::vector<Row> &rows,
    const std::array<std::string, serviceCount> &headers,
    const std::array<std::string, serviceCount> &absent)
{
    std::string text = "| figure |";
    for (const std::string &header : headers)
        text += ' ' + header + " |";
    text += " fpd / Qt | fpd / fprintd |\n|---|";
    for (int i = 0; i < serviceCount + 2; ++i)
        text += "---:|";
    text += '\n';
    for (const Row &row : rows) {
        text += "| " + row.label + " |";
        for (int s = 0; s < serviceCount; ++s) {
            const Summary summary = results.get(row.figure, Service(s));
            text += ' ';
            if (!summary.valid)
                text += absent[s].empty() ? "—" : absent[s];
            else if (results.count(row.figure, Service(s)) == 1)
                text += number(summary.median, row.decimals);
            else
                text += number(summary.median, row.decimals) + " ("
                    + number(summary.min, row.decimals) + "–" + number(summary.max, row.decimals)
                    + ")";
            text += " |";
        }
        const double fpd = results.median(row.figure, Fpd);
        text += ' ' + ratio(fpd, results.median(row.figure, QtMinimal)) + " | "
            + ratio(fpd, results.median(row.figure, Fprintd)) + " |\n";
    }
    return text;
}

} // namespace bench
