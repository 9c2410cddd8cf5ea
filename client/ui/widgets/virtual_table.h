#pragma once

// A table for long lists (10,000 rows and more): only the rows in view, plus
// a few above and below, are in the document; two spacer rows of the right
// height stand in for the rest so that the scrollbar is true. Rows have one
// fixed height.
//
//   virtualTable({.label = "Products", .columns = {{.id = "name", .header = "Name"},
//                                                 {.id = "price", .header = "Price", .numeric =
//                                                 true}},
//                 .rowCount = products.size(),
//                 .cell = [&](std::size_t row, std::size_t column) { ... },
//                 .onActivate = [&](std::size_t row) { open(products[row]); }})
//
// Sorting: a click on a sortable header sorts ascending, then descending,
// then back to the data's order. Keyboard (the table takes focus): ArrowUp/
// ArrowDown move the active row, PageUp/PageDown by a screenful, Home/End to
// the ends, Space selects (toggles with multiSelect), Enter activates. Row
// numbers given to callbacks are the data's, whatever the sort.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/vnode.h"

namespace qm::ui {

struct TableColumn {
  std::string id;
  std::string header;
  // Right-aligned, monospaced, and sorted as numbers.
  bool numeric = false;
  bool sortable = true;
  // CSS width ("120px", "30%"); empty: automatic.
  std::string width;
};

struct VirtualTableProps {
  // Accessible name of the table.
  std::string label;
  std::vector<TableColumn> columns;
  std::size_t rowCount = 0;
  // Text of one cell of a data row (shown, and sorted by).
  std::function<std::string(std::size_t row, std::size_t column)> cell;
  // When set, what a cell shows instead of its text: a badge, a button, a
  // component.
  std::function<VNode(std::size_t row, std::size_t column)> cellView;
  // When set, rows are told apart by key: the selection follows its rows
  // when the data changes (rows added, removed or reordered), and is
  // reported by onSelectedKeysChange.
  std::function<std::string(std::size_t row)> rowKey;
  std::function<void(const std::vector<std::string>&)> onSelectedKeysChange;
  // The rows [first, last) the table draws now, after every change of them:
  // a PagedRows reads their pages.
  std::function<void(std::size_t first, std::size_t last)> onWindow;
  // The value a numeric column sorts by (an amount, not its text "KSh 1,234.50"). Without it
  // a numeric cell's text is read as a plain number, and text that is not one sorts last.
  std::function<double(std::size_t row, std::size_t column)> sortValue;
  double rowHeight = 40;
  // Height of the scrolling viewport in CSS pixels (the measured height is
  // used once known).
  double viewportHeight = 400;
  // Rows drawn beyond each edge of the viewport.
  std::size_t overscan = 3;
  bool multiSelect = false;
  // Runs with the selected data rows, ascending, after every change (tables
  // without rowKey).
  std::function<void(const std::vector<std::size_t>&)> onSelectionChange;
  // Enter on the active row, or a double click.
  std::function<void(std::size_t row)> onActivate;
  // Change it whenever the data behind `cell` changes: the sort is redone.
  std::uint64_t dataVersion = 0;
  std::string emptyText = "Nothing to show.";
};

VNode virtualTable(VirtualTableProps props);

// The rows [first, last) a viewport shows: rows that are at least partly
// visible at `scrollTop`, widened by `overscan` on each side and clamped to
// [0, rowCount).
struct RowWindow {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const RowWindow&) const = default;
};
RowWindow visibleRows(std::size_t rowCount, double rowHeight, double scrollTop,
                      double viewportHeight, std::size_t overscan);

}  // namespace qm::ui
