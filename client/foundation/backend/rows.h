#pragma once

// Reading one JSON row of the backend into a struct: the one place that knows how a column may
// be missing, null or of the wrong kind.
//
//   const RowReader row(json, "store currency");
//   StoreCurrencyRow currency{.code = row.requiredText("currency_code"),
//                             .rate = row.number("exchange_rate", 1),
//                             .isDefault = row.flag("is_default")};
//
// The lenient readers answer a fallback for a column that is absent, null or of another kind;
// the required ones throw RowError naming the record and the column, so a malformed row becomes
// a clear message instead of a wrong value.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace qm {

// A row lacks a column a reader requires: what() is a sentence such as
// "A store currency came without its currency_code."
class RowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RowReader {
 public:
  // Reads `row` (anything but an object reads as having no columns); `record` names it in
  // errors ("store currency").
  explicit RowReader(const nlohmann::json& row, std::string record = "record");

  // The text in `column`, else `absent`.
  std::string text(const char* column, std::string absent = {}) const;
  // The number in `column`, else `absent`.
  double number(const char* column, double absent = 0) const;
  // The true or false in `column`, else `absent`.
  bool flag(const char* column, bool absent = false) const;

  // The text in `column`; throws RowError when it is absent, null, empty or not text.
  std::string requiredText(const char* column) const;
  // The number in `column`; throws RowError when it is absent, null or not a number.
  double requiredNumber(const char* column) const;

 private:
  const nlohmann::json* find(const char* column) const;
  [[noreturn]] void missing(const char* column) const;

  const nlohmann::json& row_;
  std::string record_;
};

}  // namespace qm
