// PagedRows under the virtual table: 50,000 rows behind an exact count, read a
// page at a time by keyset (offset only for a jump), never all held at once;
// a failed read is reported; a reload drops late answers. Keyed selection
// follows its rows when the data changes.

#include "ui/widgets/paged_rows.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"
#include "ui/widgets/virtual_table.h"

namespace qm::ui {
namespace {

// Each key is "p" plus the row number zero-padded to six digits, so the string order of keys
// matches row order for up to a million rows; the binary search in readPage depends on that.
struct Product {
  std::string key;
  std::string name;
};

// The back end's table, ordered by key, and the reads it answered.
class Catalogue {
 public:
  // Builds the rows in key order: row 42 gets key "p000042" and name "Product 42", the name being
  // what the table cells show.
  explicit Catalogue(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "p%06zu", i);
      rows_.push_back({key, "Product " + std::to_string(i)});
    }
  }

  // The request is logged before anything else, so a failed read is counted too, and failNext
  // fails just one read and then clears, so the read after a reload succeeds. A key in after wins
  // over the offset: after "p000099" gives start 100 and, with a limit of 100, rows 100 to 199.
  static Task<PageAnswer<Product>> readPage(Catalogue* self, PageRequest request) {
    self->requests.push_back(request);
    if (self->failNext) {
      self->failNext = false;
      throw std::runtime_error("The connection dropped.");
    }
    std::size_t start = request.offset;
    if (request.after) {
      // Keyset: the first row after the key, found by the index (here a binary search).
      const auto it = std::upper_bound(
          self->rows_.begin(), self->rows_.end(), *request.after,
          [](const std::string& key, const Product& row) { return key < row.key; });
      start = static_cast<std::size_t>(it - self->rows_.begin());
    }
    PageAnswer<Product> answer;
    // The end is clamped to the table: offset 49900 with limit 100 gives rows 49900 to 49999, and
    // a start past the end gives an empty page.
    for (std::size_t i = start; i < std::min(self->rows_.size(), start + request.limit); ++i) {
      answer.rows.push_back(self->rows_[i]);
    }
    // An empty page leaves lastKey unset, since there is no row to take it from.
    if (!answer.rows.empty()) answer.lastKey = answer.rows.back().key;
    co_return answer;
  }
  static Task<std::size_t> readCount(Catalogue* self) { co_return self->rows_.size(); }

  // Every read in the order it came, failed ones included; the tests check how many there were and
  // whether each was by key or by offset.
  std::vector<PageRequest> requests;
  bool failNext = false;

 private:
  std::vector<Product> rows_;
};

class PagedTableTest : public ::testing::Test {
 protected:
  // Pages of 100 with at most four held, which is where the 400-row limit in the tests comes from.
  // The callbacks reach catalogue_ through this, and catalogue_ is declared before rows_, so it is
  // built first.
  PagedTableTest()
      : rows_(
            {.pageSize = 100,
             .pagesHeld = 4,
             .readPage =
                 [this](PageRequest request) { return Catalogue::readPage(&catalogue_, request); },
             .readCount = [this] { return Catalogue::readCount(&catalogue_); },
             .onChange =
                 [this] {
                   // A change bumps version_ so the table is rendered with a new dataVersion, then
                   // renders straight away.
                   ++version_;
                   show();
                 }}) {}

  void show() {
    // showing_ is set only while render runs, so a change reported during it returns here instead
    // of rendering recursively.
    if (showing_) return;  // a change during the render shows up in the next one
    showing_ = true;
    screen_.renderer.render(virtualTable(
        {.label = "Products",
         .columns = {{.id = "name", .header = "Name", .sortable = false}},
         .rowCount = rows_.count(),
         .cell =
             [this](std::size_t row, std::size_t) {
               const Product* product = rows_.row(row);
               // A row not read yet, or whose page failed, is drawn as an ellipsis; the failure
               // test looks for it.
               return product ? product->name : std::string("\u2026");
             },
         .onWindow = [this](std::size_t first, std::size_t last) { rows_.show(first, last); },
         .rowHeight = 40,
         .viewportHeight = 400,
         .dataVersion = version_}));
    showing_ = false;
    screen_.settle();
  }
  std::string firstRenderedRow() {
    screen_.settle();
    const auto rendered = screen_.dom.queryAll("tr[role=row]");
    return rendered.empty() ? "" : screen_.dom.textContent(rendered.front());
  }
  void scrollTo(double top) {
    const DomNode scroller = screen_.dom.query(".qm-virtual");
    // The scroller's size is set by hand: 50,001 rows of 40 px (the header row counted, as
    // aria-rowcount counts it) in a 400 px view, so scrollTo can reach the last row.
    screen_.dom.setScrollMetrics(scroller, {.scrollHeight = 40.0 * 50001, .clientHeight = 400});
    screen_.dom.scrollTo(scroller, top);
    show();
  }

  Catalogue catalogue_{50000};
  std::uint64_t version_ = 0;
  bool showing_ = false;
  testing::Screen screen_;
  PagedRows<Product> rows_;
};

TEST_F(PagedTableTest, FiftyThousandRowsAreCountedAndReadAPageAtATime) {
  // Rendered twice so the rows read in answer to the first render are drawn by the second.
  show();
  show();
  EXPECT_EQ(rows_.count(), 50000u);
  // 50,000 data rows plus the header row.
  EXPECT_EQ(screen_.attribute(screen_.dom.byRole("grid"), "aria-rowcount"), "50001");
  EXPECT_EQ(firstRenderedRow(), "Product 0");
  // The count has its own read, so this one request is the first page, which covers the ten rows
  // in view.
  ASSERT_EQ(catalogue_.requests.size(), 1u);

  // Scrolling on reads the next pages after the last key seen.
  for (double top = 0; top <= 40.0 * 1000; top += 400) scrollTo(top);
  // The loop scrolled ten rows at a time until row 1000 was at the top of the view; the first
  // rendered row is three above it.
  EXPECT_EQ(firstRenderedRow(), "Product 997");
  // Rows 0 to 1000 span at least ten pages of 100.
  ASSERT_GE(catalogue_.requests.size(), 10u);
  for (std::size_t i = 1; i < catalogue_.requests.size(); ++i) {
    ASSERT_TRUE(catalogue_.requests[i].after.has_value()) << "page read " << i << " by offset";
  }
  // Four pages of 100: pages left behind by the scroll must have been dropped.
  EXPECT_LE(rows_.heldRows(), 400u);

  // A jump to the end reads by offset: the keys before it were never seen.
  scrollTo(40.0 * 49990);
  EXPECT_EQ(screen_.dom.textContent(screen_.dom.queryAll("tr[role=row]").back()), "Product 49999");
  EXPECT_FALSE(catalogue_.requests.back().after.has_value());
  // The page of 100 holding the last row starts at 49900, so it is read by offset from there.
  EXPECT_EQ(catalogue_.requests.back().offset, 49900u);
  EXPECT_LE(rows_.heldRows(), 400u);
  EXPECT_TRUE(screen_.errors.empty());
}

// failNext makes the first page read throw; the count goes through readCount, which does not fail.
TEST_F(PagedTableTest, AFailedReadIsReportedAndReadAgainOnReload) {
  catalogue_.failNext = true;
  show();
  show();
  ASSERT_TRUE(rows_.error());
  // The failed page leaves row 0 empty, which the cell draws as an ellipsis.
  EXPECT_EQ(rows_.row(0), nullptr);
  EXPECT_EQ(firstRenderedRow(), "\u2026");
  // The reload reads again and failNext has cleared, so the page arrives this time.
  rows_.reload();
  show();
  EXPECT_FALSE(rows_.error());
  EXPECT_EQ(firstRenderedRow(), "Product 0");
}

// Rows are keyed by name: inserting Apples at the front moves Maize from row 1 to row 2, and the
// selection must move with it rather than stay on row 1, now Beans.
TEST(KeyedSelection, FollowsItsRowsWhenTheDataChanges) {
  testing::Screen screen;
  std::vector<std::string> names = {"Beans", "Maize", "Rice"};
  std::vector<std::string> selectedKeys;
  std::uint64_t version = 0;
  auto view = [&] {
    return virtualTable(
        {.label = "Products",
         .columns = {{.id = "name", .header = "Name"}},
         .rowCount = names.size(),
         .cell = [&](std::size_t row, std::size_t) { return names[row]; },
         .cellView = [&](std::size_t row,
                         std::size_t) { return strong({cls("product-name")}, names[row]); },
         .rowKey = [&](std::size_t row) { return names[row]; },
         .onSelectedKeysChange = [&](const std::vector<std::string>& keys) { selectedKeys = keys; },
         .dataVersion = version});
  };
  screen.show(view());
  screen.dom.click(screen.dom.byRole("row", "Maize"));
  screen.settle();
  EXPECT_EQ(selectedKeys, (std::vector<std::string>{"Maize"}));

  names = {"Apples", "Beans", "Maize", "Rice"};
  // The bumped version tells the table its data changed.
  ++version;
  screen.show(view());
  std::vector<std::string> selectedRows;
  for (DomNode row : screen.dom.queryAll("tr[aria-selected=true]")) {
    selectedRows.push_back(screen.dom.textContent(row));
  }
  EXPECT_EQ(selectedRows, (std::vector<std::string>{"Maize"}));
  // A cell drawn by cellView is a strong with class product-name; finding one shows cellView is
  // used over cell.
  EXPECT_NE(screen.dom.query("strong.product-name"), 0u) << "cells drawn by cellView";
}

}  // namespace
}  // namespace qm::ui
