// statistics_chart.h - the statistics folder's counters drawn as a bar chart.
//
// For people who would rather look than read, the folder shows its counters as an SVG picture
// made here, on the server: mail processed, disclaimers added, failures and the exemptions by
// reason, each bar scaled to the largest of them and labelled with its row's name and figure.
// The chart holds no figure that is not in the rows, and it needs no script to be read: it is
// a plain SVG document with a title, a description that says every figure in words, and text
// labels.
#pragma once

#include <string>
#include <vector>

#include "console/core/statistics_view.h"

namespace drelm::console {

// StatisticsChartSvg - the chart of the counters among rows (the rows a chart group names that
// are missing are left out); every bar is a rect of class "bar" with data-row (the row's name)
// and data-value (its figure).
[[nodiscard]] std::string StatisticsChartSvg(const std::vector<StatisticsRow>& rows);

}  // namespace drelm::console
