#pragma once

// What the books' tabs share: amounts as they are shown, today's dates, and the sentence a
// failed load shows.

#include <exception>
#include <stdexcept>
#include <string>

#include "accounting/journal_rules.h"
#include "foundation/backend/errors.h"
#include "foundation/money/money.h"
#include "runtime/clock.h"
#include "ui/a11y.h"
#include "ui/vnode.h"

namespace qm::accounting {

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

}  // namespace qm::accounting
