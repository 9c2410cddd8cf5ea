#pragma once

// Simple SVG charts: bars or lines over categories, with a value axis and
// its ticks, category labels, a title and a legend for several series.
// The chart is one image to assistive technology (role "img") whose label
// reads out the data.
//
//   chart({.title = "Sales this week", .kind = ChartKind::kBar,
//          .categories = {"Mon", "Tue", "Wed"}, .series = {{"Sales", {12, 7, 3}}}})

#include <functional>
#include <string>
#include <vector>

#include "ui/vnode.h"

namespace qm::ui {

enum class ChartKind { kBar, kLine };

struct ChartSeries {
  std::string name;
  // One value per category; missing values count as 0.
  std::vector<double> values;
};

struct ChartProps {
  std::string title;
  ChartKind kind = ChartKind::kBar;
  std::vector<std::string> categories;
  std::vector<ChartSeries> series;
  double width = 480;
  double height = 260;
  // Formats values in tick labels and the accessible summary; default: up to
  // two decimals, no trailing zeros.
  std::function<std::string(double)> formatValue;
};

VNode chart(const ChartProps& props);

// A value axis with round ticks covering [low, high] and zero: min and max
// are multiples of step, ticks run from min to max by step.
struct AxisScale {
  double min = 0;
  double max = 1;
  double step = 1;
  std::vector<double> ticks;
};
AxisScale niceScale(double low, double high, int targetTicks = 5);

// "Sales this week, bar chart. Mon 12, Tue 7, Wed 3." (series named when
// there are several).
std::string chartSummary(const ChartProps& props);

// A number with up to `decimals` decimals and no trailing zeros ("12",
// "0.25", "-3.5").
std::string formatDecimal(double value, int decimals = 2);

}  // namespace qm::ui
