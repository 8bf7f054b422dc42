// statistics_chart.cpp - the counters as a horizontal bar chart in SVG.
#include "console/core/statistics_chart.h"

#include <algorithm>

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;

namespace {

// Turns the chosen counters into one SVG string. A fixed table of groups picks rows by name; a
// first pass over it finds the largest figure, and a second lays out headings and bars from top to
// bottom with a running y, gathering the same figures as words for the description. The height is
// known only after that second pass, so the svg element is put around the finished body at the
// end.
struct ChartGroup {
  const char* title;
  // Each name has to equal a row's name exactly, since the lookup compares whole strings; a name
  // that matches no row drops its bar without notice.
  std::vector<const char16_t*> rows;
};

const ChartGroup kGroups[] = {
    {"Mail processed", {u"Internal mail processed", u"External mail processed"}},
    {"Disclaimers added", {u"Internal disclaimers", u"External disclaimers"}},
    {"Failures", {u"Failed disclaimers"}},
    {"Exemptions by reason", {u"Exempt sender", u"Exempt mailer", u"Exempt recipient"}},
};

// Geometry, in user units.
constexpr int kWidth = 640;
constexpr int kLabelWidth = 200;
// The longest bar ends at 200 + 340 = 540, so 100 of the 640 units remain for the figure written
// after it.
constexpr int kBarSpace = 340;
constexpr int kRowHeight = 22;
constexpr int kBarHeight = 14;
constexpr int kGroupGap = 10;
constexpr int kTop = 34;

// Xml - text made safe inside SVG content and quoted attributes.
std::string Xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    // One pass over the input keeps the & of an inserted entity from being escaped again. Bytes of
    // multi-byte UTF-8 characters match no case and pass through unchanged.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Number(uint64_t value) { return pt::FormatString("%llu", static_cast<unsigned long long>(value)); }

}  // namespace

std::string StatisticsChartSvg(const std::vector<StatisticsRow>& rows) {
  auto find = [&](const char16_t* name) -> const StatisticsRow* {
    for (const StatisticsRow& row : rows) {
      if (row.name == name) return &row;
    }
    return nullptr;
  };
  // Starting at 1 keeps the division by largest defined when every counter is 0; the bars then
  // have width 0.
  uint64_t largest = 1;
  for (const ChartGroup& group : kGroups) {
    for (const char16_t* name : group.rows) {
      if (const StatisticsRow* row = find(name)) largest = std::max(largest, row->value);
    }
  }

  std::string body, words;
  int y = kTop;
  for (const ChartGroup& group : kGroups) {
    body += "<text font-weight=\"bold\" x=\"8\" y=\"" + std::to_string(y + 12) + "\">" + Xml(group.title) + "</text>\n";
    y += kRowHeight;
    for (const char16_t* name : group.rows) {
      const StatisticsRow* row = find(name);
      if (row == nullptr) continue;
      const std::string label = Xml(pt::Utf16ToUtf8(row->name));
      const std::string value = Number(row->value);
      // Floating point avoids the overflow that a large 64-bit count times 340 could cause. The
      // cast cuts off fractions: 100 against a largest of 300 gives 113. A small count may get no
      // visible bar, but its figure is still written.
      const auto width = static_cast<int>(static_cast<long double>(row->value) * kBarSpace / largest);
      body += "<text x=\"20\" y=\"" + std::to_string(y + 11) + "\">" + label + "</text>\n";
      body += "<rect class=\"bar\" data-row=\"" + label + "\" data-value=\"" + value + "\" x=\"" +
              std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(width) +
              "\" height=\"" + std::to_string(kBarHeight) + "\" fill=\"#1f5fa8\"><title>" + label + ": " + value + "</title></rect>\n";
      body += "<text fill=\"#5b6670\" x=\"" + std::to_string(kLabelWidth + width + 6) + "\" y=\"" +
              std::to_string(y + 11) + "\">" + value + "</text>\n";
      words += label + " " + value + "; ";
      y += kRowHeight;
    }
    y += kGroupGap;
  }
  // Takes off the "; " after the last figure; with no rows found there is nothing to cut.
  if (words.size() >= 2) words.resize(words.size() - 2);

  const std::string height = std::to_string(y + 4);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
         height + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + height +
         "\" aria-labelledby=\"chart-title chart-desc\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#1d2329\">\n"
         "<title id=\"chart-title\">Statistics chart</title>\n"
         "<desc id=\"chart-desc\">" + words + ".</desc>\n"
         "<text font-weight=\"bold\" x=\"8\" y=\"18\">Counters since the statistics were last cleared</text>\n" +
         body + "</svg>\n";
}

}  // namespace drelm::console
