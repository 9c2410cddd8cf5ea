#pragma once

// Money, quantity and date inputs.
//
// Amounts and quantities are held as whole numbers of their smallest unit
// (cents for money with two decimals, grams for kilograms with three): what a
// person types is read digit by digit with the store's separators, never
// through a double, so 0.1 + 0.2 is 0.3 and "1,234.50" is 123450 exactly.
//
//   moneyInput({.label = "Price", .value = priceCents_, .prefix = "KSh",
//               .onChange = [this](std::optional<std::int64_t> cents) { ... }})
//   quantityInput({.label = "Quantity", .value = quantity_, .decimals = 0, .min = 1, ...})
//   dateInput({.label = "Expires", .value = "2026-12-31", .onChange = ...})
//
// The field keeps what the person typed while it has the focus; leaving it
// writes a valid value in the store's form ("1234.5" becomes "1,234.50").
// Messages for text that is not a number, or a number out of range, show
// once the field has been left; an `error` from outside (the back end's
// answer) shows at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/money/money.h"
#include "ui/vnode.h"

namespace qm::ui {

// What a typed number reads as: its units, or the sentence that says what is
// wrong with it. Empty text reads as no units and no error.
struct DecimalReading {
  std::optional<std::int64_t> units;
  std::string error;
};

// Reads `text` as a number with at most `decimals` digits (0 to 6) after the
// decimal separator, in units of 10^-decimals: an optional "-" (only when
// `allowNegative`), digits, the thousands separator between digits of the
// whole part (a space separator also matches the no-break spaces), one
// decimal separator. At most 15 digits in all, so the units are exact
// whatever the reader does with them.
DecimalReading readDecimal(std::string_view text, int decimals, NumberSeparators separators,
                           bool allowNegative);

// `units` written with `decimals` digits and the separators: 123450, 2 ->
// "1,234.50".
std::string writeDecimal(std::int64_t units, int decimals, NumberSeparators separators);

struct DecimalInputProps {
  std::string label;
  // In units of 10^-decimals; nothing for an empty field.
  std::optional<std::int64_t> value;
  // Every change to a valid value (nothing when emptied); invalid text
  // changes nothing.
  std::function<void(std::optional<std::int64_t>)> onChange;
  int decimals = 2;
  // The store's separators; the page's (set from the active store) when absent.
  std::optional<NumberSeparators> separators;
  // Shown before and after the field: a currency sign, a unit ("kg").
  std::string prefix;
  std::string suffix;
  bool allowNegative = false;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  bool required = false;
  // "−" and "+" buttons and ArrowUp / ArrowDown, one whole unit a step.
  bool stepper = false;
  // A message from outside, such as the back end's; the owner clears it.
  std::string error;
  std::string hint;
  bool disabled = false;
};

// An amount of money (two decimals unless told otherwise).
VNode moneyInput(DecimalInputProps props);
// A count or measure with a stepper.
VNode quantityInput(DecimalInputProps props);

struct DateInputProps {
  std::string label;
  // "YYYY-MM-DD"; empty for no date.
  std::string value;
  // Runs with a valid date, or "" when emptied.
  std::function<void(const std::string&)> onChange;
  // Inclusive bounds, "YYYY-MM-DD" (empty: none).
  std::string min;
  std::string max;
  bool required = false;
  std::string error;
  std::string hint;
  bool disabled = false;
};

// True for a real calendar date written "YYYY-MM-DD" (2024-02-29 yes,
// 2023-02-29 no).
bool isIsoDate(std::string_view text);

// A calendar date in the browser's own date picker.
VNode dateInput(DateInputProps props);

}  // namespace qm::ui
