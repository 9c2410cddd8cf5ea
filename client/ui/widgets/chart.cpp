/*
 * Draws bar or line charts as a tree of SVG virtual nodes. niceScale picks a value axis with round
 * ticks that always includes zero. chart() maps values to heights through that axis, then adds the
 * title, grid, category labels, a baseline, one group of marks per series and, for several series,
 * a legend. chartSummary turns the same data into text that becomes the image's aria-label.
 * formatDecimal is the shared number formatter.
 */
#include "ui/widgets/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/a11y.h"

namespace qm::ui {

// A non-finite value gives "0". The decimals are clamped to 0..10. Trailing zeros are stripped
// only when there is a decimal point. For example, 3.5 with 2 decimals prints "3.50" and becomes
// "3.5", while -0.001 prints "-0.00", then "-0", then "0".
std::string formatDecimal(double value, int decimals) {
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 10), value);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

namespace {

// The "nice" number (1, 2, 5 or 10 times a power of ten) closest to `value`
// (round) or the smallest not below it.
double niceNumber(double value, bool round) {
  // `value` must be positive for log10. For example, 2.5 has power 1 and fraction 2.5, so it
  // rounds to 2, and the ceiling is 5.
  const double exponent = std::floor(std::log10(value));
  const double power = std::pow(10.0, exponent);
  const double fraction = value / power;
  double nice = 10;
  if (round) {
    nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
  } else {
    nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
  }
  return nice * power;
}

// Missing or non-finite values count as 0, both for the axis range and for the marks.
double valueAt(const ChartSeries& series, std::size_t index) {
  if (index >= series.values.size() || !std::isfinite(series.values[index])) return 0;
  return series.values[index];
}

// Coordinates are written with at most two decimals.
std::string number(double value) { return formatDecimal(value, 2); }

std::string formatted(const ChartProps& props, double value) {
  return props.formatValue ? props.formatValue(value) : formatDecimal(value, 2);
}

}  // namespace

// For example, low 0, high 12 and 5 ticks give a rough step of 12/4 = 3, which rounds to 5. min is
// 0 and max is ceil(12/5)*5 = 15, so the ticks are 0, 5, 10, 15. The tick list is capped at 101
// entries.
AxisScale niceScale(double low, double high, int targetTicks) {
  if (!std::isfinite(low)) low = 0;
  if (!std::isfinite(high)) high = 0;
  // Zero is always inside the range, so bars grow from a baseline within the plot.
  low = std::min(low, 0.0);
  high = std::max(high, 0.0);
  // An all-zero range becomes [0, 1], so the step is positive and the division below is well
  // defined.
  if (high - low <= 0) high = low + 1;
  targetTicks = std::max(2, targetTicks);
  const double step = niceNumber((high - low) / (targetTicks - 1), true);
  AxisScale scale;
  scale.step = step;
  scale.min = std::floor(low / step) * step;
  scale.max = std::ceil(high / step) * step;
  // Ticks by index, not by repeated addition, so that they land on round values.
  const int count = static_cast<int>(std::lround((scale.max - scale.min) / step));
  for (int i = 0; i <= count && i <= 100; ++i) scale.ticks.push_back(scale.min + step * i);
  return scale;
}

// Values come from valueAt, so missing ones read as 0. The series name is prefixed only when there
// is more than one series.
std::string chartSummary(const ChartProps& props) {
  std::string summary = props.title.empty() ? std::string("Chart") : props.title;
  summary += props.kind == ChartKind::kBar ? ", bar chart." : ", line chart.";
  const bool named = props.series.size() > 1;
  for (const ChartSeries& series : props.series) {
    summary += ' ';
    if (named) summary += series.name + ": ";
    for (std::size_t i = 0; i < props.categories.size(); ++i) {
      if (i > 0) summary += ", ";
      summary += props.categories[i] + ' ' + formatted(props, valueAt(series, i));
    }
    summary += '.';
  }
  if (props.categories.empty() || props.series.empty()) summary += " No data.";
  return summary;
}

// The top margin is larger when there are several series, which leaves room for the legend row.
VNode chart(const ChartProps& props) {
  // Room for the title above, tick labels on the left, category labels below.
  const double left = 52, right = 16, top = props.series.size() > 1 ? 52 : 36, bottom = 32;
  const double plotWidth = std::max(1.0, props.width - left - right);
  const double plotHeight = std::max(1.0, props.height - top - bottom);

  // Both bounds start at 0, and only values at category indexes are read; extra values beyond the
  // categories are ignored.
  double low = 0, high = 0;
  for (const ChartSeries& series : props.series) {
    for (std::size_t i = 0; i < props.categories.size(); ++i) {
      low = std::min(low, valueAt(series, i));
      high = std::max(high, valueAt(series, i));
    }
  }
  const AxisScale scale = niceScale(low, high);
  // Maps scale.min to the bottom of the plot and scale.max to its top. With the defaults (top 36,
  // plot height 192) and a 0..15 scale, a value of 5 lands at 36 + 192*(2/3) = 164.
  auto yOf = [&](double value) {
    return top + plotHeight * (1 - (value - scale.min) / (scale.max - scale.min));
  };

  Children parts;
  // The title text node is emitted even when the title is empty.
  parts.push_back(
      svgText({cls("qm-chart__title"), attr("x", number(left)), attr("y", "20")}, props.title));

  // Value axis: grid lines and labels at each tick.
  Children grid;
  for (double tick : scale.ticks) {
    const std::string y = number(yOf(tick));
    grid.push_back(line({cls("qm-chart__grid"), cls("qm-chart__grid--zero", tick == 0),
                         attr("x1", number(left)), attr("x2", number(left + plotWidth)),
                         attr("y1", y), attr("y2", y)}));
    grid.push_back(svgText({cls("qm-chart__tick"), attr("x", number(left - 8)), attr("y", y),
                            attr("text-anchor", "end"), attr("dominant-baseline", "middle")},
                           formatted(props, tick)));
  }
  parts.push_back(g({cls("qm-chart__axis"), cls("qm-chart__axis--y")}, std::move(grid)));

  const std::size_t categories = props.categories.size();
  // With no categories, one band spans the whole plot width.
  const double band = categories ? plotWidth / static_cast<double>(categories) : plotWidth;
  Children labels;
  for (std::size_t i = 0; i < categories; ++i) {
    labels.push_back(svgText(
        {cls("qm-chart__label"), attr("x", number(left + band * (static_cast<double>(i) + 0.5))),
         attr("y", number(top + plotHeight + 20)), attr("text-anchor", "middle")},
        props.categories[i]));
  }
  parts.push_back(g({cls("qm-chart__axis"), cls("qm-chart__axis--x")}, std::move(labels)));
  // The zero line; it always lies within the plot because the scale includes 0.
  parts.push_back(line({cls("qm-chart__baseline"), attr("x1", number(left)),
                        attr("x2", number(left + plotWidth)), attr("y1", number(yOf(0))),
                        attr("y2", number(yOf(0)))}));

  const std::size_t seriesCount = props.series.size();
  for (std::size_t s = 0; s < seriesCount; ++s) {
    const ChartSeries& series = props.series[s];
    // Colour classes repeat every six series.
    const std::string seriesClass = "qm-chart__series-" + std::to_string(s % 6);
    Children marks;
    if (props.kind == ChartKind::kBar) {
      // Bars of one category side by side in 80% of its band.
      const double barWidth = band * 0.8 / static_cast<double>(seriesCount);
      for (std::size_t i = 0; i < categories; ++i) {
        const double value = valueAt(series, i);
        const double x =
            left + band * static_cast<double>(i) + band * 0.1 + barWidth * static_cast<double>(s);
        // A positive bar's top is at its value and a negative bar's top is at zero. The height is
        // the distance to zero either way, so negative bars hang down.
        const double y = yOf(std::max(value, 0.0));
        const double height = std::abs(yOf(value) - yOf(0));
        marks.push_back(
            rect({cls("qm-chart__bar"), attr("x", number(x)), attr("y", number(y)),
                  attr("width", number(barWidth)), attr("height", number(height)),
                  attr("data-value", formatDecimal(value, 6))},
                 {el("title", {}, props.categories[i] + ": " + formatted(props, value))}));
      }
    } else {
      std::string points;
      for (std::size_t i = 0; i < categories; ++i) {
        const double value = valueAt(series, i);
        const std::string x = number(left + band * (static_cast<double>(i) + 0.5));
        const std::string y = number(yOf(value));
        if (!points.empty()) points += ' ';
        points += x + ',' + y;
        marks.push_back(
            circle({cls("qm-chart__point"), attr("cx", x), attr("cy", y), attr("r", "3.5"),
                    attr("data-value", formatDecimal(value, 6))},
                   {el("title", {}, props.categories[i] + ": " + formatted(props, value))}));
      }
      // The line goes first so the point circles, later siblings, paint above it.
      marks.insert(marks.begin(), polyline({cls("qm-chart__line"), attr("points", points)}));
    }
    parts.push_back(g({cls("qm-chart__series"), cls(seriesClass), attr("data-series", series.name)},
                      std::move(marks)));
  }

  if (seriesCount > 1) {
    Children legend;
    double x = left;
    for (std::size_t s = 0; s < seriesCount; ++s) {
      const std::string seriesClass = "qm-chart__series-" + std::to_string(s % 6);
      legend.push_back(rect({cls("qm-chart__swatch"), cls(seriesClass), attr("x", number(x)),
                             attr("y", "30"), attr("width", "10"), attr("height", "10")}));
      legend.push_back(
          svgText({cls("qm-chart__legend-text"), attr("x", number(x + 14)), attr("y", "39")},
                  props.series[s].name));
      // Roughly the width of the name in the chart's small type.
      x += 28 + 7 * static_cast<double>(props.series[s].name.size());
    }
    parts.push_back(g({cls("qm-chart__legend")}, std::move(legend)));
  }

  // The summary is the accessible name of the whole image; the marks' own titles only show on
  // hover.
  return svg({cls("qm-chart"), role("img"), ariaLabel(chartSummary(props)),
              attr("viewBox", "0 0 " + number(props.width) + " " + number(props.height)),
              attr("width", number(props.width)), attr("height", number(props.height)),
              attr("xmlns", "http://www.w3.org/2000/svg")},
             std::move(parts));
}

}  // namespace qm::ui
