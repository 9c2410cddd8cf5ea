// The virtual table: only the rows in view are in the document, spacers keep
// the scroll height true, scrolling moves the window and re-renders only
// when it changes; sorting, selection and keyboard navigation.

#include "ui/widgets/virtual_table.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

// visibleRows gives the half-open range [first, last) of 40 px rows at least partly in view,
// widened by overscan on both sides and clamped to [0, rows).
TEST(VisibleRows, CoversThePartlyVisibleRowsPlusOverscan) {
  struct Case {
    const char* name;
    std::size_t rows;
    double scrollTop;
    double viewport;
    std::size_t overscan;
    RowWindow expected;
  };
  // At 420, row 10 is half hidden at the top and row 20 half shown at the bottom, so [10, 21). At
  // 40 with overscan 5, first row 1 less 5 clamps to 0 and last 11 plus 5 gives 16. At the bottom,
  // 399,600, first row 9990 less 3 gives 9987. A negative scroll counts as 0.
  const Case cases[] = {
      {"top", 10000, 0, 400, 3, {0, 13}},
      {"exact row boundary", 10000, 400, 400, 0, {10, 20}},
      {"half rows on both edges", 10000, 420, 400, 0, {10, 21}},
      {"overscan clamps at the start", 10000, 40, 400, 5, {0, 16}},
      {"bottom", 10000, 10000 * 40 - 400, 400, 3, {9987, 10000}},
      {"scrolled past the end (rubber band)", 10000, 10000 * 40 + 500, 400, 3, {9997, 10000}},
      {"negative scroll", 100, -50, 400, 0, {0, 10}},
      {"fewer rows than fit", 4, 0, 400, 3, {0, 4}},
      {"no rows", 0, 0, 400, 3, {0, 0}},
  };
  for (const Case& c : cases) {
    const RowWindow window = visibleRows(c.rows, 40, c.scrollTop, c.viewport, c.overscan);
    // The failure message prints the window the function gave.
    EXPECT_EQ(window, c.expected) << c.name << ": got [" << window.first << ", " << window.last
                                  << ")";
  }
}

constexpr double kRowHeight = 40;
constexpr double kViewport = 400;

// Tables of 40 px rows in a 400 px view with overscan 2, so a window at the top is 10 rows plus 2
// below.
class VirtualTableTest : public ::testing::Test {
 protected:
  // A table over `values` (one numeric column "Amount" and a "Row" column).
  void showTable(std::vector<std::string> values, bool multiSelect = false) {
    values_ = std::move(values);
    screen_.show(virtualTable(
        {.label = "Amounts",
         .columns = {{.id = "row", .header = "Row", .sortable = false},
                     {.id = "amount", .header = "Amount", .numeric = true}},
         .rowCount = values_.size(),
         .cell =
             [this](std::size_t row, std::size_t column) {
               // Column 0 names the data row ("r3" for data row 3) whatever the sort, so the tests
               // can tell which rows are shown and in what order.
               return column == 0 ? "r" + std::to_string(row) : values_[row];
             },
         .rowHeight = kRowHeight,
         .viewportHeight = kViewport,
         .overscan = 2,
         .multiSelect = multiSelect,
         .onSelectionChange = [this](const std::vector<std::size_t>& rows) { selection_ = rows; },
         .onActivate = [this](std::size_t row) { activated_.push_back(row); }}));
    // find settles first and fails the test if the element is missing.
    scroller_ = screen_.find(".qm-virtual");
    table_ = screen_.find("table");
    // The scroll height counts the header row too: 10,000 rows give 10,001 times 40 px.
    screen_.dom.setScrollMetrics(
        scroller_, {.scrollHeight = kRowHeight * static_cast<double>(values_.size() + 1),
                    .clientHeight = kViewport});
  }

  void showNumbered(std::size_t count) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count; ++i) values.push_back(std::to_string(i));
    showTable(std::move(values));
  }

  // The data rows in the document, as their first cell's text.
  std::vector<std::string> renderedRows() {
    screen_.settle();
    std::vector<std::string> rows;
    for (DomNode row : screen_.dom.queryAll("tr[role=row]")) {
      rows.push_back(screen_.dom.textContent(screen_.dom.children(row).front()));
    }
    return rows;
  }
  // Reads the number after the first colon of the spacer's style, since stod stops at the first
  // character that is not part of a number; it gives -1 when there is no colon.
  double spacerHeight(const char* which) {
    const auto spacers = screen_.dom.queryAll(".qm-virtual-table__spacer");
    EXPECT_EQ(spacers.size(), 2u);
    const std::string style =
        screen_.attribute(spacers[std::string(which) == "top" ? 0 : 1], "style");
    const auto colon = style.find(':');
    return colon == std::string::npos ? -1 : std::stod(style.substr(colon + 1));
  }
  // Follows aria-activedescendant to the row; "<not rendered>" means the active row is outside the
  // window, so a key that moved it far must also have scrolled it in.
  std::string activeRow() {
    screen_.settle();
    const auto id = screen_.dom.attribute(table_, "aria-activedescendant");
    if (!id) return "<none>";
    const DomNode row = screen_.dom.byId(*id);
    return row ? screen_.dom.textContent(screen_.dom.children(row).front()) : "<not rendered>";
  }

  testing::Screen screen_;
  std::vector<std::string> values_;
  std::vector<std::size_t> selection_;
  std::vector<std::size_t> activated_;
  DomNode scroller_ = 0;
  DomNode table_ = 0;
};

TEST_F(VirtualTableTest, TenThousandRowsKeepOnlyTheWindowInTheDocument) {
  showNumbered(10000);
  EXPECT_EQ(screen_.attribute(table_, "aria-rowcount"), "10001");
  EXPECT_EQ(screen_.dom.roleOf(table_), "grid");
  EXPECT_EQ(screen_.dom.accessibleName(table_), "Amounts");
  const auto rows = renderedRows();
  ASSERT_EQ(rows.size(), 12u);  // 10 visible + 2 overscan below
  EXPECT_EQ(rows.front(), "r0");
  EXPECT_EQ(spacerHeight("top"), 0);
  // The bottom spacer stands for the 9,988 rows not rendered: 399,520 px.
  EXPECT_EQ(spacerHeight("bottom"), (10000 - 12) * kRowHeight);
  EXPECT_LT(screen_.dom.liveNodeCount(), 200u);
}

TEST_F(VirtualTableTest, ScrollingMovesTheWindowAndCreatesOnlyTheNewRows) {
  showNumbered(10000);
  struct Step {
    double scrollTop;
    const char* first;
    std::size_t count;
  };
  // At 200,000 row 5000 is at the top, and two rows of overscan on each side give 4998 to 5012, 14
  // rows. At 200,080 the top row is 5002, so the first is 5000. At 399,600 the window runs from
  // 9988 to the end, 12 rows.
  const Step steps[] = {
      {200'000, "r4998", 14}, {200'080, "r5000", 14}, {399'600, "r9988", 12}, {0, "r0", 12}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.scrollTop);
    // Counters start again at each step, so creates counts only what that scroll made.
    screen_.dom.resetCounters();
    screen_.dom.scrollTo(scroller_, step.scrollTop);
    const auto rows = renderedRows();
    ASSERT_EQ(rows.size(), step.count);
    EXPECT_EQ(rows.front(), step.first);
    const RowWindow window = visibleRows(10000, kRowHeight, step.scrollTop, kViewport, 2);
    EXPECT_EQ(spacerHeight("top"), static_cast<double>(window.first) * kRowHeight);
    EXPECT_EQ(spacerHeight("bottom"), static_cast<double>(10000 - window.last) * kRowHeight);
    // Each new row is a tr, two tds and their texts: never the whole list.
    EXPECT_LE(screen_.dom.counters().creates, step.count * 5);
    EXPECT_LT(screen_.dom.liveNodeCount(), 200u);
  }
}

TEST_F(VirtualTableTest, ScrollWithinTheSameWindowDoesNotReRender) {
  showNumbered(10000);
  screen_.dom.scrollTo(scroller_, 10);  // row 10 comes partly into view
  screen_.settle();
  const std::size_t renders = screen_.renderer.renderCount();
  screen_.dom.scrollTo(scroller_, 30);  // the same rows are partly visible
  screen_.settle();
  EXPECT_EQ(screen_.renderer.renderCount(), renders);
  screen_.dom.scrollTo(scroller_, 45);  // row 11 comes into view
  screen_.settle();
  EXPECT_GT(screen_.renderer.renderCount(), renders);
}

TEST_F(VirtualTableTest, HeaderClicksSortNumbersAscendingDescendingThenOff) {
  // Text order and number order differ here: as text, "10" and "100" would sort before "9", and
  // "n/a" is not a number at all.
  showTable({"9", "10", "-2", "n/a", "100"});
  const DomNode header = screen_.dom.queryAll("th")[1];
  EXPECT_EQ(screen_.attribute(header, "aria-sort"), "none");
  EXPECT_EQ(screen_.dom.query("th[aria-sort]"), header)
      << "the unsortable column claims a sort state";
  struct Step {
    const char* ariaSort;
    std::vector<std::string> rows;
  };
  const Step steps[] = {
      {"ascending", {"r2", "r0", "r1", "r4", "r3"}},  // numbers before text, 9 before 10
      {"descending", {"r3", "r4", "r1", "r0", "r2"}},
      {"none", {"r0", "r1", "r2", "r3", "r4"}},
  };
  // Each click moves the sort on one step: ascending, descending, then back to data order.
  for (const Step& step : steps) {
    screen_.dom.click(screen_.dom.children(header).front());
    EXPECT_EQ(renderedRows(), step.rows) << step.ariaSort;
    EXPECT_EQ(screen_.attribute(header, "aria-sort"), step.ariaSort);
  }
}

TEST(VirtualTableSort, NumericColumnsSortByValueNotByTheirText) {
  // Amounts as a screen shows them: as text, "KSh 99.00" sorts after "KSh 1,234.50".
  const std::vector<double> amounts = {1234.5, 99, 250, -3};
  testing::Screen screen;
  screen.show(
      virtualTable({.label = "Sales",
                    .columns = {{.id = "total", .header = "Total", .numeric = true}},
                    .rowCount = amounts.size(),
                    .cell =
                        [&](std::size_t row, std::size_t) {
                          char text[32];
                          std::snprintf(text, sizeof text, "KSh %.2f", amounts[row]);
                          return std::string(text);
                        },
                    .sortValue = [&](std::size_t row, std::size_t) { return amounts[row]; }}));
  // The sortable header is found as a button named by its header text.
  screen.dom.click(screen.dom.byRole("button", "Total"));
  screen.settle();
  std::vector<std::string> shown;
  for (DomNode row : screen.dom.queryAll("tr[role=row]"))
    shown.push_back(screen.dom.textContent(row));
  EXPECT_EQ(shown,
            (std::vector<std::string>{"KSh -3.00", "KSh 99.00", "KSh 250.00", "KSh 1234.50"}));
}

TEST_F(VirtualTableTest, KeyboardMovesTheActiveRowAndScrollsItIntoView) {
  showNumbered(10000);
  screen_.dom.focus(table_);
  struct Step {
    const char* key;
    const char* active;
  };
  // From r0, ArrowUp stays at r0; PageDown moves by the ten rows in view less one, to r9; End and
  // then ArrowDown stop at r9999; PageUp goes back nine to r9990.
  const Step steps[] = {{"ArrowDown", "r1"}, {"ArrowUp", "r0"}, {"ArrowUp", "r0"},
                        {"PageDown", "r9"},  {"End", "r9999"},  {"ArrowDown", "r9999"},
                        {"PageUp", "r9990"}, {"Home", "r0"}};
  for (const Step& step : steps) {
    screen_.dom.press(table_, step.key);
    EXPECT_EQ(activeRow(), step.active) << "after " << step.key;
  }
}

TEST_F(VirtualTableTest, SelectionAndActivationReportDataRowsWhateverTheSort) {
  showTable({"3", "1", "2"}, /*multiSelect=*/true);
  screen_.dom.click(screen_.dom.children(screen_.dom.queryAll("th")[1]).front());  // r1, r2, r0
  screen_.dom.focus(table_);
  // The active row was data row 0, now shown last: it stays active.
  EXPECT_EQ(activeRow(), "r0");
  // Home goes to the first shown row, r1; ArrowDown goes to r2, data row 2, which Space selects.
  screen_.dom.press(table_, "Home");
  screen_.dom.press(table_, "ArrowDown");
  screen_.dom.press(table_, " ");
  EXPECT_EQ(selection_, (std::vector<std::size_t>{2}));
  screen_.dom.press(table_, "ArrowDown");
  screen_.dom.press(table_, " ");
  // The second Space adds r0; the selection is reported as data rows, {0, 2}, not in the display
  // order r2, r0.
  EXPECT_EQ(selection_, (std::vector<std::size_t>{0, 2}));
  screen_.dom.press(table_, "Enter");
  // Enter activates the active row, r0, reported as data row 0.
  EXPECT_EQ(activated_, (std::vector<std::size_t>{0}));
  screen_.settle();
  const auto selected = screen_.dom.queryAll("tr[aria-selected=true]");
  ASSERT_EQ(selected.size(), 2u);
  // Selected rows also carry the selected class.
  EXPECT_NE(screen_.attribute(selected[0], "class").find("qm-table__row--selected"),
            std::string::npos);
}

TEST_F(VirtualTableTest, ClicksSelectOneRowAndModifiedClicksAddInMultiSelect) {
  struct Case {
    bool multiSelect;
    std::vector<std::size_t> expected;
  };
  // Row 0 is clicked, then row 2 with Ctrl: single select keeps only row 2, multi select keeps
  // both.
  const Case cases[] = {{false, {2}}, {true, {0, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiSelect ? "multi" : "single");
    showTable({"a", "b", "c"}, c.multiSelect);
    const auto rows = screen_.dom.queryAll("tr[role=row]");
    screen_.dom.click(rows[0]);
    // The event is built by hand so that ctrlKey can be set.
    Event click;
    click.type = "click";
    click.target = screen_.dom.children(rows[2]).front();
    click.ctrlKey = true;
    screen_.dom.dispatch(click);
    EXPECT_EQ(selection_, c.expected);
    // Unmounting the table lets the next case start from a fresh one.
    screen_.show(div({}, {}));
  }
}

TEST_F(VirtualTableTest, EmptyTableSaysSo) {
  showTable({});
  EXPECT_TRUE(renderedRows().empty());
  // An empty table shows a message instead of rows.
  EXPECT_EQ(screen_.dom.textContent(screen_.find(".qm-table__empty")), "Nothing to show.");
  screen_.dom.press(table_, "ArrowDown");  // nothing to move to: no crash
  EXPECT_TRUE(screen_.errors.empty());
}

}  // namespace
}  // namespace qm::ui
