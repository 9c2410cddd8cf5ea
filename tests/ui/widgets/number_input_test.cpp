// Money, quantity and date inputs: numbers read digit by digit with the
// store's separators (no float drift), the typed text kept while the field has
// the focus and tidied when it is left, messages for bad text and out-of-range
// values, the stepper, and messages from outside.

#include "ui/widgets/number_input.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace qm::ui {
namespace {

// The first character groups thousands and the second separates decimals: kComma reads "1,234.50",
// kSpace "1 234,50", kDot "1.234,50".
constexpr NumberSeparators kComma{',', '.'};
constexpr NumberSeparators kSpace{' ', ','};
constexpr NumberSeparators kDot{'.', ','};

TEST(ReadDecimal, ReadsWithTheStoresSeparators) {
  struct Case {
    const char* text;
    NumberSeparators separators;
    int decimals;
    std::optional<std::int64_t> units;
    const char* error;
  };
  // units is the amount times 10 to the power of decimals. Example: "1,234.50" with 2 decimals
  // gives 123450, and "1234.5" is padded to the same value. Surrounding spaces are trimmed and a
  // no-break space groups like a space. Empty text gives neither units nor an error. A misplaced
  // group separator, an exponent or a lone "." is reported as a format problem. A 14-digit amount
  // is rejected as too large.
  const Case cases[] = {
      {"1,234.50", kComma, 2, 123450, ""},
      {"1234.5", kComma, 2, 123450, ""},
      {" 0.1 ", kComma, 2, 10, ""},
      {".5", kComma, 2, 50, ""},
      {"1 234,5", kSpace, 2, 123450, ""},
      {"1\u00a0234,50", kSpace, 2, 123450, ""},
      {"1.234,50", kDot, 2, 123450, ""},
      {"2.125", kComma, 3, 2125, ""},
      {"7", kComma, 0, 7, ""},
      {"", kComma, 2, std::nullopt, ""},
      {"1.234,50", kComma, 2, std::nullopt, "Enter a number like 1,234.50."},
      {"1,234.50", kDot, 2, std::nullopt, "Enter a number like 1.234,50."},
      {"12.345", kComma, 2, std::nullopt, "Use at most 2 digits after the decimal separator."},
      {"1.5", kComma, 0, std::nullopt, "Enter a whole number."},
      {"-3", kComma, 2, std::nullopt, "Enter a number of zero or more."},
      {"1,,234", kComma, 2, std::nullopt, "Enter a number like 1,234.50."},
      {",123", kComma, 2, std::nullopt, "Enter a number like 1,234.50."},
      {"1e3", kComma, 2, std::nullopt, "Enter a number like 1,234.50."},
      {"-", kComma, 2, std::nullopt, "Enter a number of zero or more."},
      {".", kComma, 2, std::nullopt, "Enter a number like 1,234.50."},
      {"10000000000000", kComma, 2, std::nullopt, "This number is too large."},
  };
  for (const Case& c : cases) {
    const DecimalReading reading = readDecimal(c.text, c.decimals, c.separators, false);
    EXPECT_EQ(reading.units, c.units) << c.text;
    EXPECT_EQ(reading.error, c.error) << c.text;
  }
  // The last argument allows negatives, so "-1,234.50" gives -123450 where "-3" was an error
  // above.
  EXPECT_EQ(readDecimal("-1,234.50", 2, kComma, true).units, -123450);
}

TEST(ReadDecimal, AddsUpWithoutDrift) {
  // As doubles 0.1 + 0.2 is not 0.3; as units it is.
  const auto units = [](const char* text) { return *readDecimal(text, 2, kComma, false).units; };
  EXPECT_EQ(units("0.1") + units("0.2"), units("0.3"));
  EXPECT_EQ(writeDecimal(units("0.1") + units("0.2"), 2, kComma), "0.30");
}

TEST(WriteDecimal, GroupsThousandsAndPadsDecimals) {
  // writeDecimal groups every three digits and pads the decimals. Example: 5 units with 2 decimals
  // gives "0,05". INT64_MIN shows that the most negative value is written out in full.
  EXPECT_EQ(writeDecimal(123456789, 2, kComma), "1,234,567.89");
  EXPECT_EQ(writeDecimal(5, 2, kSpace), "0,05");
  EXPECT_EQ(writeDecimal(-100000, 2, kDot), "-1.000,00");
  EXPECT_EQ(writeDecimal(1500, 0, kComma), "1,500");
  EXPECT_EQ(writeDecimal(INT64_MIN, 0, kComma), "-9,223,372,036,854,775,808");
}

class DecimalInputTest : public ::testing::Test {
 protected:
  void show(DecimalInputProps props, bool quantity = false) {
    // Every value reported to the owner is recorded, so tests can check both the latest value and
    // the whole sequence.
    props.onChange = [this](std::optional<std::int64_t> units) { changes_.push_back(units); };
    screen_.show(quantity ? quantityInput(std::move(props)) : moneyInput(std::move(props)));
    field_ = screen_.dom.byRole("textbox");
  }
  std::string message() {
    screen_.settle();
    const DomNode error = screen_.dom.query(".qm-field__error");
    return error ? screen_.dom.textContent(error) : "";
  }
  // Selects the whole value so typing replaces it, and uses Backspace for empty text. Typing
  // reports its intermediate texts too, which the "12.345" case relies on.
  void retype(std::string_view text) {
    screen_.dom.setSelection(field_, {0, static_cast<int>(screen_.dom.value(field_).size())});
    if (text.empty()) {
      screen_.dom.press(field_, "Backspace");
    } else {
      screen_.dom.type(field_, text);
    }
    screen_.settle();
  }

  testing::Screen screen_;
  DomNode field_ = 0;
  std::vector<std::optional<std::int64_t>> changes_;
};

TEST_F(DecimalInputTest, TypedAmountsReachTheOwnerAsUnitsAndAreTidiedOnLeaving) {
  show({.label = "Price", .value = 50, .separators = kSpace, .prefix = "KSh"});
  // 50 units with 2 decimals and kSpace show as "0,50".
  EXPECT_EQ(screen_.dom.value(field_), "0,50");
  EXPECT_EQ(screen_.dom.accessibleName(field_), "Price");
  retype("1234,5");
  EXPECT_EQ(changes_.back(), std::optional<std::int64_t>(123450));
  EXPECT_EQ(screen_.dom.value(field_), "1234,5") << "rewritten while typing";
  screen_.dom.blur(field_);
  screen_.settle();
  // Leaving the field rewrites the kept text into the grouped, padded form.
  EXPECT_EQ(screen_.dom.value(field_), "1 234,50");
  retype("");
  EXPECT_EQ(changes_.back(), std::nullopt);
}

TEST_F(DecimalInputTest, BadTextChangesNothingAndIsExplainedOnceLeft) {
  show({.label = "Price", .value = 100, .separators = kComma, .max = 100000});
  retype("12.345");
  // "12.34" is valid on the way and reports 1234. The final "5" is invalid, so nothing further is
  // reported.
  EXPECT_EQ(changes_.back(), 1234) << "the last valid text typed on the way, 12.34";
  EXPECT_EQ(message(), "") << "a message while still typing";
  screen_.dom.blur(field_);
  EXPECT_EQ(message(), "Use at most 2 digits after the decimal separator.");
  EXPECT_EQ(screen_.attribute(field_, "aria-invalid"), "true");
  EXPECT_EQ(
      screen_.dom.textContent(screen_.dom.byId(screen_.attribute(field_, "aria-describedby"))),
      "Use at most 2 digits after the decimal separator.");
  retype("2000");
  // max is 100000 units, which is 1,000.00. "2000" is 200000 units and over the limit.
  EXPECT_EQ(message(), "Enter at most 1,000.00.");
  retype("20");
  EXPECT_EQ(message(), "");
  // "20" is 2000 units and inside the range, so the message goes and the value is reported.
  EXPECT_EQ(changes_.back(), 2000);
}

TEST_F(DecimalInputTest, ValuesFromOutsideReplaceTheTextAndErrorsShowAtOnce) {
  show({.label = "Price", .value = 100, .separators = kComma});
  // Re-showing with a new value and error replaces the text. field_ still refers to the node found
  // by the first show. The outside error shows without the field being left.
  screen_.show(moneyInput({.label = "Price",
                           .value = 990,
                           .separators = kComma,
                           .error = "The price is below the cost."}));
  EXPECT_EQ(screen_.dom.value(field_), "9.90");
  EXPECT_EQ(message(), "The price is below the cost.");
}

TEST_F(DecimalInputTest, QuantitiesStepByWholeUnitsWithinTheirBounds) {
  show({.label = "Quantity", .value = 1, .decimals = 0, .min = 1, .max = 3}, true);
  // Decreasing at the minimum of 1 changes nothing and reports nothing. The second ArrowUp is at
  // the maximum of 3, so changes_ holds only 2 and 3.
  screen_.dom.click(screen_.dom.byRole("button", "Decrease Quantity"));
  screen_.settle();
  EXPECT_EQ(screen_.dom.value(field_), "1");
  screen_.dom.click(screen_.dom.byRole("button", "Increase Quantity"));
  screen_.dom.press(field_, "ArrowUp");
  screen_.dom.press(field_, "ArrowUp");
  screen_.settle();
  EXPECT_EQ(screen_.dom.value(field_), "3");
  EXPECT_EQ(changes_, (std::vector<std::optional<std::int64_t>>{2, 3}));
  EXPECT_EQ(screen_.attribute(field_, "inputmode"), "numeric");
}

TEST(IsIsoDate, AcceptsRealCalendarDatesOnly) {
  // Accepts a real leap day. Rejects 2023-02-29, month 13, 31 April, unpadded or two-digit parts,
  // slashes, and empty text.
  for (const char* good : {"2024-02-29", "2026-12-31", "0001-01-01"}) EXPECT_TRUE(isIsoDate(good));
  for (const char* bad :
       {"2023-02-29", "2026-13-01", "2026-04-31", "2026-1-01", "26-01-01", "2026/01/01", ""}) {
    EXPECT_FALSE(isIsoDate(bad)) << bad;
  }
}

TEST(DateInput, ReportsChosenDatesAndExplainsOutOfRangeOnes) {
  testing::Screen screen;
  std::vector<std::string> chosen;
  std::string value = "2026-12-01";
  auto view = [&] {
    return dateInput({.label = "Expires",
                      .value = value,
                      .onChange = [&](const std::string& date) { chosen.push_back(date); },
                      .max = "2026-12-24"});
  };
  screen.show(view());
  const DomNode field = screen.dom.query("input[type=date]");
  EXPECT_EQ(screen.dom.accessibleName(field), "Expires");
  // The chosen date is reported even though it is past max. The owner then re-shows it, and the
  // message appears for the out-of-range value.
  screen.dom.choose(field, "2026-12-31");
  value = "2026-12-31";
  screen.show(view());
  EXPECT_EQ(chosen, (std::vector<std::string>{"2026-12-31"}));
  EXPECT_EQ(screen.dom.textContent(screen.dom.query(".qm-field__error")),
            "Choose 2026-12-24 or earlier.");
  // Text that is not a date reports nothing, so chosen keeps one entry.
  screen.dom.choose(field, "not a date");
  EXPECT_EQ(chosen.size(), 1u);
}

}  // namespace
}  // namespace qm::ui
