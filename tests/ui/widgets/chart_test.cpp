// Charts: round axis scales, bars proportional to their values over a
// common baseline, lines through every point, and an accessible summary.

#include "ui/widgets/chart.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

// Each case gives a data range low..high and the min, max and step the scale must pick. For
// example, 0..2310 becomes 0..2500 by 500, and 3..7 is widened down to 0..8 so that zero is on the
// axis. A flat 0..0 still gets the span 0..1 with steps of 0.2.
TEST(NiceScale, CoversTheDataAndZeroWithRoundTicks) {
  struct Case {
    double low;
    double high;
    double min;
    double max;
    double step;
  };
  const Case cases[] = {
      {0, 10, 0, 10, 2},      {0, 2310, 0, 2500, 500}, {3, 7, 0, 8, 2},       {-5, 5, -6, 6, 2},
      {-40, -10, -40, 0, 10}, {0, 0, 0, 1, 0.2},       {0, 0.3, 0, 0.3, 0.1},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the range being tested, such as
    // "3.000000..7.000000".
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    const AxisScale scale = niceScale(c.low, c.high);
    EXPECT_DOUBLE_EQ(scale.min, c.min);
    EXPECT_DOUBLE_EQ(scale.max, c.max);
    EXPECT_DOUBLE_EQ(scale.step, c.step);
    ASSERT_FALSE(scale.ticks.empty());
    // The first tick must equal min exactly. The last tick is allowed 1e-9 of drift, because a
    // value such as 0.1 * 3 is not exactly 0.3 in doubles.
    EXPECT_DOUBLE_EQ(scale.ticks.front(), c.min);
    EXPECT_NEAR(scale.ticks.back(), c.max, 1e-9);
  }
}

// Even with NaN and infinity as input, the scale must come out ordered and hold at most 101 ticks,
// so an infinite span cannot yield an endless tick list.
TEST(NiceScale, SurvivesNonFiniteInput) {
  const AxisScale scale = niceScale(NAN, INFINITY);
  EXPECT_LT(scale.min, scale.max);
  EXPECT_LE(scale.ticks.size(), 101u);
}

// 0.1 + 0.2 is 0.30000000000000004 in doubles yet must print "0.3". -0.0001 must print "0" with no
// minus sign, and NaN also prints "0".
TEST(FormatDecimal, TrimsTrailingZeros) {
  const std::pair<double, const char*> cases[] = {
      {12, "12"}, {0.25, "0.25"}, {-3.5, "-3.5"}, {0.1 + 0.2, "0.3"}, {-0.0001, "0"}, {NAN, "0"}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(formatDecimal(value), expected) << value;
}

class ChartTest : public ::testing::Test {
 protected:
  // Shows the chart inside a div and returns the first svg element found on the screen.
  DomNode show(const ChartProps& props) {
    screen_.show(div({}, {chart(props)}));
    return screen_.find("svg");
  }
  // std::stod throws when the attribute does not start with a number, which fails the test instead
  // of comparing garbage.
  double number(DomNode node, const char* name) { return std::stod(screen_.attribute(node, name)); }

  testing::Screen screen_;
};

TEST_F(ChartTest, BarHeightsAreProportionalToValuesOnOneBaseline) {
  const DomNode svg = show({.title = "Sales",
                            .kind = ChartKind::kBar,
                            .categories = {"A", "B", "C"},
                            .series = {{"Sales", {10, 20, 40}}}});
  EXPECT_EQ(screen_.dom.namespaceOf(svg), Namespace::kSvg);
  const auto bars = screen_.dom.queryAll("rect.qm-chart__bar");
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(screen_.dom.namespaceOf(bars[0]), Namespace::kSvg);
  // unit is pixels per value, taken from bar A, whose value is 10. If A is 30 high, unit is 3, so
  // B must be 60 and C 120, each within 0.02.
  const double unit = number(bars[0], "height") / 10;
  ASSERT_GT(unit, 0);
  // SVG y grows downward, so y + height is a bar's bottom edge. Every bar must end on this same
  // baseline.
  const double baseline = number(bars[0], "y") + number(bars[0], "height");
  const double values[] = {10, 20, 40};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(number(bars[i], "height"), values[i] * unit, 0.02) << i;
    EXPECT_NEAR(number(bars[i], "y") + number(bars[i], "height"), baseline, 0.02) << i;
  }
  // Left to right in category order, without overlapping.
  EXPECT_LT(number(bars[0], "x") + number(bars[0], "width"), number(bars[1], "x"));
}

TEST_F(ChartTest, IsOneLabelledImage) {
  const DomNode svg = show({.title = "Sales",
                            .kind = ChartKind::kBar,
                            .categories = {"A", "B", "C"},
                            .series = {{"Sales", {10, 20, 40}}}});
  EXPECT_EQ(screen_.dom.roleOf(svg), "img");
  // The accessible name joins the title, the chart kind and each category with its value, in
  // order.
  EXPECT_EQ(screen_.dom.accessibleName(svg), "Sales, bar chart. A 10, B 20, C 40.");
  // byText returns 0 when no element has the text.
  EXPECT_NE(screen_.dom.byText("Sales"), 0u);  // the visible title
}

TEST_F(ChartTest, SummaryNamesSeriesWhenThereAreSeveral) {
  const ChartProps props{.title = "Visits",
                         .kind = ChartKind::kLine,
                         .categories = {"Mon", "Tue"},
                         .series = {{"Visitors", {3, 4.5}}, {"Buyers", {1}}},
                         .formatValue = [](double v) { return formatDecimal(v) + " people"; }};
  // With two series, each is named before its values. Buyers has only one value, so its Tue reads
  // as 0. Every value goes through formatValue, which is why "people" follows each number.
  EXPECT_EQ(chartSummary(props),
            "Visits, line chart. Visitors: Mon 3 people, Tue 4.5 people. Buyers: Mon 1 people, Tue "
            "0 people.");
  // Props with only a title default to a bar chart, and having no series gives "No data."
  EXPECT_EQ(chartSummary({.title = "Empty"}), "Empty, bar chart. No data.");
}

TEST_F(ChartTest, LinesPassThroughEveryPointAndHigherValuesSitHigher) {
  show({.title = "Trend",
        .kind = ChartKind::kLine,
        .categories = {"a", "b", "c", "d"},
        .series = {{"One", {5, 1, 8, 3}}, {"Two", {2, 2, 2, 2}}}});
  // One polyline per series.
  const auto lines = screen_.dom.queryAll("polyline");
  ASSERT_EQ(lines.size(), 2u);
  auto points = screen_.dom.queryAll("circle");
  // One circle per point, 2 series times 4 categories.
  ASSERT_EQ(points.size(), 8u);
  points.resize(4);  // the first series'
  // Builds the "cx,cy cx,cy ..." list from the first series' circles. The first polyline's points
  // must equal it exactly, so the line passes through every drawn point.
  std::string expected;
  for (DomNode point : points) {
    if (!expected.empty()) expected += ' ';
    expected += screen_.attribute(point, "cx") + ',' + screen_.attribute(point, "cy");
  }
  EXPECT_EQ(screen_.attribute(lines[0], "points"), expected);
  // Screen y grows downwards: 8 is highest, 1 lowest.
  EXPECT_LT(number(points[2], "cy"), number(points[0], "cy"));
  // Together with the check above, the cy values run 8, 5, 3, 1 from top to bottom.
  EXPECT_LT(number(points[0], "cy"), number(points[3], "cy"));
  EXPECT_LT(number(points[3], "cy"), number(points[1], "cy"));
  // One legend text per series.
  EXPECT_EQ(screen_.dom.queryAll("text.qm-chart__legend-text").size(), 2u);
}

TEST_F(ChartTest, NegativeBarsHangBelowTheZeroLine) {
  // No kind is given, so this is a bar chart by default.
  show({.title = "Margin", .categories = {"up", "down"}, .series = {{"Margin", {4, -2}}}});
  const auto bars = screen_.dom.queryAll("rect.qm-chart__bar");
  ASSERT_EQ(bars.size(), 2u);
  // The positive bar's bottom edge marks the zero line.
  const double zero = number(bars[0], "y") + number(bars[0], "height");
  // The bar for -2 starts at the zero line and hangs down. Its height is half that of the bar for
  // 4.
  EXPECT_NEAR(number(bars[1], "y"), zero, 0.02);
  EXPECT_NEAR(number(bars[1], "height") * 2, number(bars[0], "height"), 0.02);
}

}  // namespace
}  // namespace qm::ui
