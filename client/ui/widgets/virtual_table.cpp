/*
 * Renders a scrolling table that builds row elements only for the rows near the viewport, with
 * spacer rows whose heights stand for the rows left out. `visibleRows` turns the measured scroll
 * offset and viewport height into a window of display positions. The component keeps a permutation
 * `order_` from display position to data row; sorting rewrites that permutation while the data
 * stays where it is. Clicks, keys and scrolling change the active position, the selection or the
 * scroll state, then call `invalidate()` to re-render. `reportWindow()` tells the owner which rows
 * are drawn. Selection is kept by data row, or by `rowKey` string when one is given.
 */
#include "ui/widgets/virtual_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/renderer.h"
#include "ui/text.h"
#include "ui/widgets/form.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

// Pixels map to rows by integer division. Example: 100 rows of 40px, scrollTop 400, viewport 400,
// overscan 3. First visible is floor(400/40) = 10 and end is ceil(800/40) = 20, so the result is
// {7, 23}. A non-positive or NaN rowHeight, or zero rows, yields the empty window {0, 0}.
RowWindow visibleRows(std::size_t rowCount, double rowHeight, double scrollTop,
                      double viewportHeight, std::size_t overscan) {
  if (rowCount == 0 || !(rowHeight > 0)) return {};
  // A negative scroll offset (overscroll) or a negative height is clamped to 0, so the casts below
  // never see a negative double.
  const double top = std::max(0.0, scrollTop);
  const double height = std::max(0.0, viewportHeight);
  const auto count = static_cast<double>(rowCount);
  // Both bounds are capped at the row count before the cast, so a scroll offset past the end gives
  // an empty window at rowCount instead of an overflowing index.
  const double firstVisible = std::min(count, std::floor(top / rowHeight));
  const double endVisible = std::min(count, std::ceil((top + height) / rowHeight));
  const auto first = static_cast<std::size_t>(firstVisible);
  const auto end = static_cast<std::size_t>(endVisible);
  // The subtraction is guarded because the values are unsigned: with first 2 and overscan 3 the
  // start is 0, not a wrapped-around huge value.
  return {first > overscan ? first - overscan : 0, std::min(rowCount, end + overscan)};
}

namespace {

// Formats with no decimals, so the value is rounded to whole pixels: 1234.6 becomes "1235px".
std::string pixels(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0fpx", value);
  return buffer;
}

enum class SortDirection { kNone, kAscending, kDescending };

// What a sortable cell is compared by: its number for numeric columns (text
// that is not a number sorts after all numbers), else its lower-case text.
struct SortKey {
  std::optional<double> number;
  std::string text;
};

// In a numeric column, two numbers compare by value. When exactly one side is a number, that side
// is less. Two non-numbers fall through to the lower-cased text.
bool keyLess(const SortKey& a, const SortKey& b, bool numeric) {
  if (numeric) {
    if (a.number && b.number) return *a.number < *b.number;
    if (a.number != b.number) return a.number.has_value();
  }
  return a.text < b.text;
}

class VirtualTable final : public Component<VirtualTableProps> {
 public:
  explicit VirtualTable(VirtualTableProps props)
      : Component(std::move(props)), tableId_(uniqueId("qm-table")) {
    // Starts from the configured height until `measure()` reads the real client height after
    // mount.
    viewport_ = this->props().viewportHeight;
    // Sizes `order_` and `selected_` before the first render; `render()` indexes both.
    rebuild();
  }

  VNode render() override {
    const VirtualTableProps& p = props();
    const std::size_t count = order_.size();

    Children headers;
    for (std::size_t c = 0; c < p.columns.size(); ++c) {
      const TableColumn& column = p.columns[c];
      // A column counts as sorted only while the direction is not kNone. After the third click the
      // header goes back to "none" even though `sortColumn_` still names it.
      const bool sorted = sortColumn_ == static_cast<int>(c) && direction_ != SortDirection::kNone;
      const char* ariaSort = !sorted                                   ? "none"
                             : direction_ == SortDirection::kAscending ? "ascending"
                                                                       : "descending";
      VNode content = text(column.header);
      if (column.sortable) {
        const char* arrow = !sorted                                   ? ""
                            : direction_ == SortDirection::kAscending ? " \u2191"
                                                                      : " \u2193";
        content = button({cls("qm-table__sort"), attr("type", "button"),
                          onClick([this, c](Event&) { cycleSort(static_cast<int>(c)); })},
                         column.header + arrow);
      }
      headers.push_back(th({key(column.id), attr("scope", "col"), role("columnheader"),
                            when(column.sortable, attr("aria-sort", ariaSort)),
                            cls("qm-table__cell--numeric", column.numeric),
                            when(!column.width.empty(), style("width", column.width))},
                           {std::move(content)}));
    }

    // Builds row nodes only for positions in [first, last). The top spacer stands for first ×
    // rowHeight pixels and the bottom one for (count − last) × rowHeight. Example: 100 rows of
    // 40px with window {7, 23} gives spacers of 280px and 3080px.
    const RowWindow window = currentWindow();
    // Spans at least one column, so the spacer and empty-state cells have a valid colspan even
    // when the table has no columns.
    const auto columnCount = std::to_string(std::max<std::size_t>(1, p.columns.size()));
    Children rows;
    rows.push_back(spacer("top", static_cast<double>(window.first) * p.rowHeight, columnCount));
    for (std::size_t position = window.first; position < window.last; ++position) {
      rows.push_back(row(position));
    }
    rows.push_back(
        spacer("bottom", static_cast<double>(count - window.last) * p.rowHeight, columnCount));
    if (count == 0) {
      rows.push_back(tr({key("empty")},
                        {td({cls("qm-table__empty"), attr("colspan", columnCount)}, p.emptyText)}));
    }

    // Both arguments of `when` are evaluated, so the ternary keeps `order_` from being indexed
    // when no row is active (empty table). The active descendant is named by its data row id,
    // which matches the row's `id` attribute.
    const bool hasActive = active_ < count;
    VNode tableNode = table(
        {ref(table_), cls("qm-table"), cls("qm-virtual-table"), role("grid"), ariaLabel(p.label),
         attr("aria-rowcount", std::to_string(count + 1)),
         attr("aria-colcount", std::to_string(p.columns.size())),
         when(p.multiSelect, attr("aria-multiselectable", "true")), attr("tabindex", "0"),
         when(hasActive, attr("aria-activedescendant", rowId(hasActive ? order_[active_] : 0))),
         onKeyDown([this](Event& e) { onKey(e); })},
        {thead({}, {tr({attr("aria-rowindex", "1")}, std::move(headers))}),
         tbody({}, std::move(rows))});
    return div(
        {ref(scroller_), cls("qm-virtual"), cls("qm-table-wrap"),
         style("height", pixels(p.viewportHeight)), onScroll([this](Event&) { onScrolled(); })},
        {std::move(tableNode)});
  }

 protected:
  // Reads the real scroll offset and height, then reports the first window. `reported_` is empty
  // at this point, so the owner is always told once.
  void onMount() override {
    measure();
    reportWindow();
  }

  // Only a change in row count, dataVersion or number of columns rebuilds the order and redoes the
  // sort. Other prop changes just re-render with the existing order.
  void onPropsChanged(const VirtualTableProps& previous) override {
    if (previous.rowCount != props().rowCount || previous.dataVersion != props().dataVersion ||
        previous.columns.size() != props().columns.size()) {
      rebuild();
      reportWindow();
    }
  }

 private:
  // Row ids use the data row, not the display position, so a row keeps its id across sorts.
  std::string rowId(std::size_t dataRow) const {
    return tableId_ + "-row-" + std::to_string(dataRow);
  }

  VNode spacer(const char* name, double height, const std::string& columnCount) const {
    return tr({key(name), cls("qm-virtual-table__spacer"), ariaHidden(true),
               style("height", pixels(height))},
              {td({attr("colspan", columnCount), style("height", pixels(height))})});
  }

  // `position` is a display position, mapped through `order_` to the data row passed to the cell
  // callbacks. `cellView` wins over `cell` when both are set. Without either, cells are empty.
  VNode row(std::size_t position) {
    const VirtualTableProps& p = props();
    const std::size_t dataRow = order_[position];
    const bool isSelected = selectedRow(dataRow);
    Children cells;
    for (std::size_t c = 0; c < p.columns.size(); ++c) {
      Props cellProps = {role("gridcell"), cls("qm-table__cell--numeric", p.columns[c].numeric)};
      if (p.cellView) {
        cells.push_back(td(std::move(cellProps), {p.cellView(dataRow, c)}));
      } else {
        cells.push_back(td(std::move(cellProps), p.cell ? p.cell(dataRow, c) : std::string()));
      }
    }
    return tr(
        {key(dataRow), attr("id", rowId(dataRow)), role("row"),
         attr("aria-rowindex", std::to_string(position + 2)), ariaSelected(isSelected),
         cls("qm-table__row--selected", isSelected),
         cls("qm-table__row--active", position == active_), style("height", pixels(p.rowHeight)),
         onClick([this, position](Event& e) { clickRow(position, e.ctrlKey || e.metaKey); }),
         on("dblclick", [this, position](Event&) { activate(position); })},
        std::move(cells));
  }

  // With `rowKey`, membership is looked up by the row's key string. Otherwise the flag is indexed
  // by data row.
  bool selectedRow(std::size_t dataRow) const {
    if (props().rowKey) return selectedKeys_.count(props().rowKey(dataRow)) > 0;
    return selected_[dataRow];
  }

  // Tells the owner which rows are drawn, once per change of them.
  void reportWindow() {
    // Compares with the last reported window, so repeated calls with the same window do not call
    // the owner again. The callback is copied before it runs, as in `activate()`.
    const RowWindow window = currentWindow();
    if (reported_ && *reported_ == window) return;
    reported_ = window;
    auto onWindow = props().onWindow;
    if (onWindow) onWindow(window.first, window.last);
  }

  RowWindow currentWindow() const {
    return visibleRows(order_.size(), props().rowHeight, scrollTop_, viewport_, props().overscan);
  }

  // Resets the display order, sort keys and selection to the current data.
  void rebuild() {
    // Display order goes back to data order, and the per-row flags are cleared because data rows
    // may have changed meaning. `selectedKeys_` is kept, so keyed selection follows its rows.
    const std::size_t count = props().rowCount;
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    selected_.assign(count, false);
    // Keeps the active position inside the new row count, or 0 when there are no rows.
    if (active_ >= count) active_ = count ? count - 1 : 0;
    // Drops a sort whose column no longer exists, so `applySort()` never indexes past `columns`.
    if (sortColumn_ >= static_cast<int>(props().columns.size())) {
      sortColumn_ = -1;
      direction_ = SortDirection::kNone;
    }
    applySort();
  }

  void applySort() {
    // Resets to data order first. With no sort, no direction or no `cell` callback, the table is
    // left in data order.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (sortColumn_ < 0 || direction_ == SortDirection::kNone || !props().cell) return;
    const auto column = static_cast<std::size_t>(sortColumn_);
    const bool numeric = props().columns[column].numeric;
    // Keys are computed once per data row, calling `cell` once for each row, rather than once per
    // comparison.
    std::vector<SortKey> keys(order_.size());
    for (std::size_t rowIndex = 0; rowIndex < keys.size(); ++rowIndex) {
      const std::string cellText = props().cell(rowIndex, column);
      if (numeric) {
        keys[rowIndex].number = props().sortValue
                                    ? std::optional(props().sortValue(rowIndex, column))
                                    : parseNumber(cellText);
      }
      keys[rowIndex].text = lowerAscii(cellText);
    }
    const bool descending = direction_ == SortDirection::kDescending;
    // The stable sort keeps data order among equal keys. Descending swaps the operands, which also
    // reverses the number/non-number rule, so non-numbers come first in a descending numeric sort.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return descending ? keyLess(keys[b], keys[a], numeric) : keyLess(keys[a], keys[b], numeric);
    });
  }

  // Clicking a new column starts ascending. Clicking the same column cycles ascending → descending
  // → none → ascending.
  void cycleSort(int column) {
    if (column != sortColumn_) {
      sortColumn_ = column;
      direction_ = SortDirection::kAscending;
    } else {
      direction_ = direction_ == SortDirection::kAscending    ? SortDirection::kDescending
                   : direction_ == SortDirection::kDescending ? SortDirection::kNone
                                                              : SortDirection::kAscending;
    }
    // The active row stays the same data row.
    const bool hadActive = active_ < order_.size();
    const std::size_t activeRow = hadActive ? order_[active_] : 0;
    applySort();
    if (hadActive) {
      // `order_` is a permutation of all data rows, so the search always finds the row.
      active_ = static_cast<std::size_t>(std::find(order_.begin(), order_.end(), activeRow) -
                                         order_.begin());
    }
    invalidate();
  }

  // Without a mounted scroller, the previous values are kept. A client height of 0 (not laid out
  // yet) leaves the last known viewport height in place.
  void measure() {
    if (!scroller_) return;
    const ScrollMetrics metrics = renderer().dom().scrollMetrics(scroller_.node);
    scrollTop_ = metrics.top;
    if (metrics.clientHeight > 0) viewport_ = metrics.clientHeight;
  }

  void onScrolled() {
    const RowWindow before = currentWindow();
    measure();
    // Re-render only when other rows come into view.
    if (currentWindow() != before) {
      invalidate();
      reportWindow();
    }
  }

  // Ctrl or Meta toggles only when `multiSelect` is set. Otherwise a click replaces the selection
  // with this row.
  void clickRow(std::size_t position, bool toggle) {
    active_ = position;
    select(position, toggle && props().multiSelect);
    invalidate();
  }

  void select(std::size_t position, bool toggle) {
    // Selection is stored by data row, so it survives a re-sort. With `rowKey`, it is handed to
    // `selectKey()` and `onSelectionChange` is not called.
    const std::size_t dataRow = order_[position];
    if (props().rowKey) {
      selectKey(props().rowKey(dataRow), toggle);
      return;
    }
    if (toggle) {
      selected_[dataRow] = !selected_[dataRow];
    } else {
      std::fill(selected_.begin(), selected_.end(), false);
      selected_[dataRow] = true;
    }
    if (props().onSelectionChange) {
      std::vector<std::size_t> rows;
      for (std::size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i]) rows.push_back(i);
      }
      props().onSelectionChange(rows);
    }
  }

  // A plain select leaves exactly this key. A toggle removes the key when present (erase returns
  // 1), else adds it. The owner gets the keys in the set's sorted order.
  void selectKey(const std::string& rowKey, bool toggle) {
    if (!toggle) {
      selectedKeys_ = {rowKey};
    } else if (!selectedKeys_.erase(rowKey)) {
      selectedKeys_.insert(rowKey);
    }
    auto onChange = props().onSelectedKeysChange;
    if (onChange) onChange(std::vector<std::string>(selectedKeys_.begin(), selectedKeys_.end()));
  }

  // Passes the data row, not the display position, to the owner.
  void activate(std::size_t position) {
    if (position >= order_.size()) return;
    // Copied: the action may re-render the owner and replace these props.
    auto action = props().onActivate;
    if (action) action(order_[position]);
  }

  void onKey(Event& e) {
    const std::size_t count = order_.size();
    if (count == 0) return;
    // Treats one row of the viewport as header, but never less than one row. Example: viewport
    // 400, rowHeight 40 gives usable 360, so PageUp/PageDown move 9 rows.
    const double usable = std::max(props().rowHeight, viewport_ - props().rowHeight);
    const auto page =
        std::max<std::size_t>(1, static_cast<std::size_t>(usable / props().rowHeight));
    // The active position may sit past the end after rows were removed; it is clamped before
    // moving.
    const std::size_t current = std::min(active_, count - 1);
    std::size_t next = current;
    if (e.key == "ArrowDown") {
      next = std::min(count - 1, current + 1);
    } else if (e.key == "ArrowUp") {
      next = current > 0 ? current - 1 : 0;
    } else if (e.key == "PageDown") {
      next = std::min(count - 1, current + page);
    } else if (e.key == "PageUp") {
      next = current > page ? current - page : 0;
    } else if (e.key == "Home") {
      next = 0;
    } else if (e.key == "End") {
      next = count - 1;
    } else if (e.key == " ") {
      // Space acts on the clamped current row without moving the active position. It toggles when
      // `multiSelect` is set, else selects only that row.
      select(current, props().multiSelect);
      e.preventDefault();
      invalidate();
      return;
    } else if (e.key == "Enter") {
      e.preventDefault();
      activate(current);
      return;
    } else {
      // Other keys return before `preventDefault()`, so the browser keeps its default handling for
      // them.
      return;
    }
    e.preventDefault();
    active_ = next;
    scrollIntoView(next);
    invalidate();
  }

  // Scrolls the least amount that shows row `position` whole below the
  // sticky header (taken as one row high).
  void scrollIntoView(std::size_t position) {
    const double rowHeight = props().rowHeight;
    const double top = static_cast<double>(position) * rowHeight;
    // Example: rowHeight 40, viewport 400, scrollTop 0. Row 9 has top 360 and bottom 400 > 0 +
    // 360, so the target becomes 40. A row above the view is aligned to the top instead.
    const double usable = std::max(rowHeight, viewport_ - rowHeight);
    double target = scrollTop_;
    if (top < scrollTop_) {
      target = top;
    } else if (top + rowHeight > scrollTop_ + usable) {
      target = top + rowHeight - usable;
    }
    if (target == scrollTop_) return;
    scrollTop_ = target;
    // `scrollTop_` is set first, so the window reported next reflects the new offset even before
    // the scroll event arrives.
    if (scroller_) renderer().dom().setScrollTop(scroller_.node, target);
    reportWindow();
  }

  // Unique per instance, so row ids from two tables on one page do not collide.
  std::string tableId_;
  ElementRef scroller_;
  ElementRef table_;
  std::vector<std::size_t> order_;      // display position -> data row
  std::vector<bool> selected_;          // by data row, without rowKey
  std::set<std::string> selectedKeys_;  // with rowKey
  // The last window sent to `onWindow`; empty until the first report.
  std::optional<RowWindow> reported_;
  std::size_t active_ = 0;  // display position
  // -1 means no sort column; otherwise an index into `columns`.
  int sortColumn_ = -1;
  SortDirection direction_ = SortDirection::kNone;
  // Both in CSS pixels: the scroller's offset and its measured client height.
  double scrollTop_ = 0;
  double viewport_ = 0;
};

}  // namespace

// Creates the component node from the props; the table's state lives in the `VirtualTable`
// instance.
VNode virtualTable(VirtualTableProps props) { return component<VirtualTable>(std::move(props)); }

}  // namespace qm::ui
