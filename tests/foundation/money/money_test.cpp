// Rounding, reading and writing amounts. The expected texts are what the page's JavaScript
// engine gives for the same doubles (Math.round, toLocaleString("en-US")).

#include "foundation/money/money.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Quiet NaN and infinity feed the cases where non-finite input must be handled: the roundings hand
// them back as they are, while formatMoney and formatNumber write them as zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each test starts from the default separators and leaves them so.
class MoneyTest : public ::testing::Test {
 protected:
  // The separators are process-wide state, and two nullopts restore the defaults (comma for
  // thousands, dot for decimals), so a test that sets its own cannot leak them into the next.
  void SetUp() override { setNumberSeparators(std::nullopt, std::nullopt); }
  // Resetting on the way out too leaves the defaults for whatever runs after this fixture.
  void TearDown() override { setNumberSeparators(std::nullopt, std::nullopt); }
};

// roundToCents and roundJournalAmount agree on every case except 1.005, and halves go up in both:
// 0.125 is 12.5 cents and becomes 0.13, while -0.125 is -12.5 cents and becomes -0.12.
TEST_F(MoneyTest, RoundsToCentsOnTheBinaryValueWithHalvesGoingUp) {
  struct Case {
    double amount, cents, journal;
  };
  const Case cases[] = {
      {1.005, 1.0, 1.01},  // stored as 1.00499..., so only the journal's epsilon lifts it
      {2.675, 2.68, 2.68},
      {1.045, 1.05, 1.05},
      {-1.005, -1.0, -1.0},
      {-2.675, -2.67, -2.67},  // -267.5: halves go towards +infinity
      {-0.125, -0.12, -0.12},
      {0.125, 0.13, 0.13},
      {0.1 + 0.2, 0.3, 0.3},
      {1234567.895, 1234567.9, 1234567.9},
      {12345678901234.565, 12345678901234.57, 12345678901234.57},
      // Too large to hold cents: kept as it is rather than moved by a rounding error.
      {1e21, 1e21, 1e21},
      {-90071992547409.9, -90071992547409.9, -90071992547409.9},
      {0.0, 0.0, 0.0},
  };
  // SCOPED_TRACE puts the amount into any failure message, because every case in the loop fails at
  // the same line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(roundToCents(c.amount), c.cents);
    EXPECT_EQ(roundJournalAmount(c.amount), c.journal);
  }
  // The double just below 0.5 cents is below the half: floor(x + 0.5) would say 1.
  EXPECT_EQ(roundToCents(0.49999999999999994 / 100), 0.0);
  // NaN never equals itself, so EXPECT_EQ cannot check it; isnan shows that it passes through
  // rounding as NaN.
  EXPECT_TRUE(std::isnan(roundToCents(kNaN)));
  // Infinity, unlike NaN, compares equal to itself, so this also checks that the sign is kept.
  EXPECT_EQ(roundToCents(-kInfinity), -kInfinity);
}

// The accepted texts are an optional sign, digits and one dot with digits on at least one side,
// with spaces around trimmed. Grouping commas, exponents, hex, words, a lone dot or sign, and text
// too large for a double (400 nines) all give nullopt.
TEST_F(MoneyTest, ReadsTypedAmountsAsPlainDecimals) {
  struct Case {
    std::string text;
    std::optional<double> amount;
  };
  const Case cases[] = {
      {"12.50", 12.5},
      {" 7 ", 7.0},
      {"-3.25", -3.25},
      {"+4", 4.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1,250.00", std::nullopt},
      {"12,5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1.2.3", std::nullopt},
      {"NaN", std::nullopt},
      {"0x10", std::nullopt},
      {std::string(400, '9'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseAmountInput(c.text), c.amount);
  }
  // The display separators never apply to what is typed.
  setNumberSeparators(".", ",");
  // Even with the comma set as the display decimal, typed text still reads the dot as the decimal
  // point and still refuses the comma.
  EXPECT_EQ(parseAmountInput("1.5"), 1.5);
  EXPECT_EQ(parseAmountInput("1,5"), std::nullopt);
}

// setNumberSeparators returns the pair it stored, and numberSeparators reads the same pair back.
// The cases keep a pair of two different single characters from comma, dot and space. Every other
// pair here falls back to comma and dot as a whole, so a valid "." beside ";" is not kept.
TEST_F(MoneyTest, SeparatorsFallBackToTheDefaultsWhenInvalidOrEqual) {
  struct Case {
    std::optional<std::string_view> thousands, decimal;
    char expectedThousands, expectedDecimal;
  };
  const Case cases[] = {
      {".", ",", '.', ','}, {" ", ",", ' ', ','},  {" ", ".", ' ', '.'},
      {",", ".", ',', '.'}, {"'", ".", ',', '.'},  {".", ";", ',', '.'},
      {",", ",", ',', '.'}, {".", ".", ',', '.'},  {std::nullopt, ",", ',', '.'},
      {"", "", ',', '.'},   {"..", ",", ',', '.'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.thousands.value_or("null")) + " / " +
                 std::string(c.decimal.value_or("null")));
    NumberSeparators set = setNumberSeparators(c.thousands, c.decimal);
    EXPECT_EQ(set.thousands, c.expectedThousands);
    EXPECT_EQ(set.decimal, c.expectedDecimal);
    EXPECT_EQ(numberSeparators().thousands, c.expectedThousands);
    EXPECT_EQ(numberSeparators().decimal, c.expectedDecimal);
  }
}

TEST_F(MoneyTest, WritesAmountsInADisplayTableCurrency) {
  struct Case {
    double amount;
    const char* code;
    MoneyFormatOptions options;
    const char* thousands;
    const char* decimal;
    const char* expected;
  };
  MoneyFormatOptions after;
  // With the symbol after the digits, SAR gets a space and € none, while the minus stays in front:
  // -3.00€.
  after.symbolPosition = "after";
  MoneyFormatOptions withCode;
  // showCode appends the code after the whole formatted amount, as in KSh 20.00 KES.
  withCode.showCode = true;
  MoneyFormatOptions whole;
  whole.decimals = 0;
  MoneyFormatOptions tooManyDecimals;
  // Decimal counts out of range are limited: 99 writes twenty places, and -3 writes none, so 1.5
  // rounds up to $2.
  tooManyDecimals.decimals = 99;
  MoneyFormatOptions negativeDecimals;
  negativeDecimals.decimals = -3;
  const Case cases[] = {
      {1234.5, "KES", {}, ",", ".", "KSh 1,234.50"},
      {1234.5, "KES", {}, ".", ",", "KSh 1.234,50"},
      {1234.5, "KES", {}, " ", ",", "KSh 1 234,50"},
      {-20, "KES", {}, ",", ".", "-KSh 20.00"},
      {0.004, "USD", {}, ",", ".", "$0.00"},
      {kNaN, "USD", {}, ",", ".", "$0.00"},
      {kInfinity, "USD", {}, ",", ".", "$0.00"},
      {5, "XYZ", {}, ",", ".", "XYZ 5.00"},
      {5000, "UGX", {}, ",", ".", "UGX 5,000.00"},
      {1250.5, "USD", {}, ",", ".", "$1,250.50"},
      {3, "EUR", {}, ",", ".", "€3.00"},
      {7.1, "ZAR", {}, ",", ".", "R7.10"},
      {12, "GHS", {}, ",", ".", "₵12.00"},
      {12, "EGP", {}, ",", ".", "E£ 12.00"},
      {12, "RSD", {}, ",", ".", "дин12.00"},  // no Latin letter: no space
      {12, "PEN", {}, ",", ".", "S/ 12.00"},
      {12, "kes", {}, ",", ".", "KSh 12.00"},
      {1.005, "USD", {}, ",", ".", "$1.01"},  // the shortest decimal form is 1.005
      {2.675, "USD", {}, ",", ".", "$2.68"},
      {-0.005, "USD", {}, ",", ".", "-$0.01"},
      {-0.004, "USD", {}, ",", ".", "$0.00"},  // no sign on a written zero
      {999.995, "USD", {}, ",", ".", "$1,000.00"},
      {1e21, "USD", {}, ",", ".", "$1,000,000,000,000,000,000,000.00"},
      {123456789012345680000.0, "USD", {}, ".", ",", "$123.456.789.012.345.680.000,00"},
      {1234.5, "SAR", after, ",", ".", "1,234.50 SAR"},
      {-3, "EUR", after, ",", ".", "-3.00€"},
      {20, "KES", withCode, ",", ".", "KSh 20.00 KES"},
      {1234567.89, "USD", whole, ",", ".", "$1,234,568"},
      {0.5, "USD", whole, ",", ".", "$1"},
      {1.5, "USD", tooManyDecimals, ",", ".", "$1.50000000000000000000"},
      {1.5, "USD", negativeDecimals, ",", ".", "$2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Separators are set per case because SetUp ran only once, before the loop.
    setNumberSeparators(c.thousands, c.decimal);
    EXPECT_EQ(formatMoney(c.amount, c.code, c.options), c.expected);
  }
  // With only an amount, formatMoney writes $ with two decimals.
  EXPECT_EQ(formatMoney(9.99), "$9.99");
}

// formatAmount takes its symbol from the description it is given. An empty symbol falls back to
// the code followed by a space, and a default description writes $12.50.
TEST_F(MoneyTest, WritesAmountsWithAnExplicitCurrency) {
  struct Case {
    double amount;
    CurrencyDescription currency;
    const char* expected;
  };
  const Case cases[] = {
      {12.5, {}, "$12.50"},
      {12.5, {"TZS", "TSh", "Tanzanian Shilling"}, "TSh 12.50"},
      {12.5, {"ABC", "", ""}, "ABC 12.50"},  // no symbol: the code is the sign
      {12.5, {"JPY", "¥", ""}, "¥12.50"},
      {12.5, {"XAF", "F", ""}, "F12.50"},  // one letter: no space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatAmount(c.amount, c.currency), c.expected);
  }
}

TEST_F(MoneyTest, WritesPlainNumbersWithTheStoreSeparators) {
  struct Case {
    double number;
    int decimals;
    const char* expected;
  };
  // formatNumber follows the display separators and the same half-away-from-zero rounding. -1234.5
  // with no decimals becomes -1 235, -0.001 at two places loses its sign, and 1e-7 at eight places
  // is written in full rather than with an exponent.
  setNumberSeparators(" ", ",");
  const Case cases[] = {
      {1234567.891, 2, "1 234 567,89"},
      {-1234.5, 0, "-1 235"},
      {0.5, 1, "0,5"},
      {kNaN, 2, "0,00"},
      {-0.001, 2, "0,00"},
      {100, 0, "100"},
      {1e-7, 8, "0,00000010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatNumber(c.number, c.decimals), c.expected);
  }
}

// Text kept in records (journal descriptions) is the same whatever the page's number format.
TEST_F(MoneyTest, WritesRecordNumbersWithoutThePageSeparators) {
  struct Case {
    double number;
    int decimals;
    const char* expected;
  };
  // The dot and comma pair is set to show that formatPlainNumber ignores it: the output has no
  // grouping and a dot for its decimal point.
  setNumberSeparators(".", ",");
  const Case cases[] = {
      {1234567.891, 2, "1234567.89"},
      {-1234.5, 0, "-1235"},
      {16, 2, "16.00"},
      {kNaN, 2, "0.00"},
      {-0.001, 2, "0.00"},
      {0.1 + 0.2, 2, "0.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatPlainNumber(c.number, c.decimals), c.expected);
  }
}

}  // namespace
}  // namespace qm
