#pragma once

// PagedRows: the rows of a long list (50,000 products) read from the back end
// a page at a time, for the virtual table. Only the pages around what the
// table shows are held; the rest are read again when scrolled back to.
//
//   PagedRows<Product> products_{{.pageSize = 100, .readPage = readProducts,
//                                 .readCount = countProducts,
//                                 .onChange = [this] { ++version_; invalidate(); }}};
//   ... virtualTable({.rowCount = products_.count(), .dataVersion = version_,
//                     .cell = [this](std::size_t row, std::size_t column) {
//                       const Product* product = products_.row(row);
//                       return product ? textOf(*product, column) : std::string("…");
//                     },
//                     .onWindow = [this](std::size_t first, std::size_t last) {
//                       products_.show(first, last);
//                     }, ...})
//
// Pages are read by keyset: a page asks for the rows after the last key of
// the page before it, which the back end finds by index however deep the
// page is. A page reached without walking to it (a jump to the end) has no
// such key yet and is read by offset; its own last key then lets the pages
// after it go by keyset again. The count is read once, exactly, and again on
// reload().

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace qm::ui {

// What one page read asks for: `limit` rows after the row whose key is
// `after`, or when there is no such key, after skipping `offset` rows.
struct PageRequest {
  std::optional<std::string> after;
  std::size_t offset = 0;
  std::size_t limit = 0;
};

template <class Row>
struct PageAnswer {
  std::vector<Row> rows;
  // Key of the last row (what the next page asks to come after).
  std::string lastKey;
};

template <class Row>
struct PagedRowsOptions {
  std::size_t pageSize = 100;
  // Pages held at once; the farthest from the shown rows go first.
  std::size_t pagesHeld = 6;
  std::function<Task<PageAnswer<Row>>(PageRequest)> readPage;
  std::function<Task<std::size_t>()> readCount;
  // After rows or the count arrived, or a read failed (see error()).
  std::function<void()> onChange;
};

template <class Row>
class PagedRows {
 public:
  explicit PagedRows(PagedRowsOptions<Row> options) : options_(std::move(options)) {
    options_.pageSize = std::max<std::size_t>(1, options_.pageSize);
    options_.pagesHeld = std::max<std::size_t>(1, options_.pagesHeld);
  }
  PagedRows(const PagedRows&) = delete;
  PagedRows& operator=(const PagedRows&) = delete;

  // The exact number of rows (0 until read: the first show() reads it).
  std::size_t count() const { return count_.value_or(0); }
  bool counted() const { return count_.has_value(); }

  // Row `index`, or null while its page is not held.
  const Row* row(std::size_t index) const {
    auto page = pages_.find(index / options_.pageSize);
    if (page == pages_.end()) return nullptr;
    const std::size_t within = index % options_.pageSize;
    return within < page->second.size() ? &page->second[within] : nullptr;
  }

  // Rows held now (never more than pagesHeld pages).
  std::size_t heldRows() const {
    std::size_t held = 0;
    for (const auto& [number, rows] : pages_) held += rows.size();
    return held;
  }

  // The rows [first, last) are on screen: reads their pages if needed and
  // lets pages far from them go.
  void show(std::size_t first, std::size_t last) {
    shownFirst_ = first;
    shownLast_ = std::max(first, last);
    if (!count_ && !counting_) {
      counting_ = true;
      tasks_.spawn(readCount(this, generation_));
    }
    if (shownLast_ == shownFirst_) return;
    const std::size_t firstPage = shownFirst_ / options_.pageSize;
    const std::size_t lastPage = (shownLast_ - 1) / options_.pageSize;
    for (std::size_t page = firstPage; page <= lastPage; ++page) {
      if (count_ && page * options_.pageSize >= *count_) break;
      if (pages_.count(page) || reading_.count(page)) continue;
      reading_.insert(page);
      tasks_.spawn(readPage(this, generation_, page));
    }
  }

  // Forgets every row and the count (the data changed) and reads what is
  // shown again; late answers of the earlier reads are dropped.
  void reload() {
    tasks_.cancelAll();
    ++generation_;
    pages_.clear();
    reading_.clear();
    lastKeys_.clear();
    count_.reset();
    counting_ = false;
    error_ = nullptr;
    show(shownFirst_, shownLast_);
  }

  // The last read's failure, null when it went well.
  std::exception_ptr error() const { return error_; }

 private:
  static Task<void> readCount(PagedRows* self, std::uint64_t generation) {
    std::exception_ptr failure;
    try {
      const std::size_t total = co_await self->options_.readCount();
      if (generation != self->generation_) co_return;
      self->count_ = total;
    } catch (...) {
      failure = std::current_exception();
    }
    if (generation != self->generation_) co_return;
    self->counting_ = false;
    if (failure) self->error_ = failure;
    self->changed();
    // Pages asked for before the count was known may lie past the end: drop them.
    if (self->count_) self->show(self->shownFirst_, self->shownLast_);
  }

  static Task<void> readPage(PagedRows* self, std::uint64_t generation, std::size_t page) {
    PageRequest request;
    request.limit = self->options_.pageSize;
    request.offset = page * self->options_.pageSize;
    if (page > 0) {
      auto before = self->lastKeys_.find(page - 1);
      if (before != self->lastKeys_.end()) request.after = before->second;
    }
    std::exception_ptr failure;
    try {
      PageAnswer<Row> answer = co_await self->options_.readPage(std::move(request));
      if (generation != self->generation_) co_return;
      if (!answer.rows.empty()) self->lastKeys_[page] = std::move(answer.lastKey);
      self->pages_[page] = std::move(answer.rows);
      self->error_ = nullptr;
    } catch (...) {
      failure = std::current_exception();
    }
    if (generation != self->generation_) co_return;
    self->reading_.erase(page);
    if (failure) self->error_ = failure;
    self->letFarPagesGo();
    self->changed();
  }

  // Keeps the pagesHeld pages nearest to the shown rows.
  void letFarPagesGo() {
    const std::size_t middle = (shownFirst_ + shownLast_) / 2 / options_.pageSize;
    auto distance = [middle](std::size_t page) {
      return page > middle ? page - middle : middle - page;
    };
    while (pages_.size() > options_.pagesHeld) {
      auto farthest = pages_.begin();
      for (auto it = pages_.begin(); it != pages_.end(); ++it) {
        if (distance(it->first) > distance(farthest->first)) farthest = it;
      }
      pages_.erase(farthest);
    }
  }

  void changed() {
    // Copied: the owner may replace the options' functions while it runs.
    auto onChange = options_.onChange;
    if (onChange) onChange();
  }

  PagedRowsOptions<Row> options_;
  std::map<std::size_t, std::vector<Row>> pages_;
  std::set<std::size_t> reading_;
  // Last key of each page read: small, so kept after the page's rows go.
  std::map<std::size_t, std::string> lastKeys_;
  std::optional<std::size_t> count_;
  bool counting_ = false;
  std::exception_ptr error_;
  std::size_t shownFirst_ = 0;
  std::size_t shownLast_ = 0;
  std::uint64_t generation_ = 0;
  TaskScope tasks_;  // last: cancelled before the rest goes
};

}  // namespace qm::ui
