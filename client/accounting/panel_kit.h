#pragma once

// What the books' tabs share: their props, amounts as they are shown, today's dates, the
// sentence a failed load shows and the pages of a long list.

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "accounting/journal_rules.h"
#include "foundation/backend/errors.h"
#include "foundation/money/money.h"
#include "runtime/clock.h"
#include "ui/a11y.h"
#include "ui/vnode.h"

namespace qm::accounting {

// A tab's props: the store whose books it shows.
struct StoreProps {
  std::string storeId;
  bool operator==(const StoreProps&) const = default;
};

// An amount with two decimals and thousands separators.
inline std::string shownAmount(double amount) { return formatNumber(amount, 2); }

// An amount cell, in the danger colour when below 0.
inline ui::VNode amountCell(double amount) {
  return ui::td({ui::cls("qm-table__cell--numeric"), ui::cls("qm-text-danger", amount < 0)},
                shownAmount(amount));
}

// Today's date (UTC) and the first day of its year, YYYY-MM-DD.
inline std::string todayDate() { return utcDate(epochMs()); }
inline std::string startOfYear() { return todayDate().substr(0, 4) + "-01-01"; }

// What a failed load says: the form's own sentence for a missing date (the reads refuse those
// with std::invalid_argument), else `failure` ("Failed to load …").
inline std::string loadFailureText(const std::exception_ptr& error, const std::string& failure) {
  try {
    std::rethrow_exception(error);
  } catch (const std::invalid_argument& missing) {
    return missing.what();
  } catch (...) {
    return failure;
  }
}

// A failed load as an alert: the sentence and, under it, the error's own words.
inline ui::VNode loadFailure(const std::exception_ptr& error, const std::string& failure) {
  std::string sentence = loadFailureText(error, failure);
  std::string detail = sentence == failure ? errorMessage(error, "") : std::string();
  return ui::div({ui::role("alert"), ui::cls("qm-alert"), ui::cls("qm-alert--danger")},
                 {ui::p({}, sentence), ui::when(!detail.empty(), ui::p({}, detail))});
}

// Below a page of `shown` rows starting at `offset` of `total`: "{first}–{last} of {total}",
// "Previous" and "Next"; `moveTo` gets the offset of the page asked for.
inline ui::VNode pager(long long offset, std::size_t shown, long long total, long long pageSize,
                       std::function<void(long long)> moveTo) {
  const long long last = offset + static_cast<long long>(shown);
  return ui::div(
      {ui::cls("qm-pager")},
      {ui::span({}, std::to_string(offset + 1) + "–" + std::to_string(last) + " of " +
                        std::to_string(total)),
       ui::button({ui::cls("qm-button"), ui::cls("qm-button--ghost"), ui::disabled(offset == 0),
                   ui::onClick([moveTo, offset, pageSize](ui::Event&) {
                     moveTo(std::max(0LL, offset - pageSize));
                   })},
                  "Previous"),
       ui::button(
           {ui::cls("qm-button"), ui::cls("qm-button--ghost"), ui::disabled(last >= total),
            ui::onClick([moveTo, offset, pageSize](ui::Event&) { moveTo(offset + pageSize); })},
           "Next")});
}

}  // namespace qm::accounting
