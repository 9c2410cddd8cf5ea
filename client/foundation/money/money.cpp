/*
 * Rounds amounts to cents, reads typed amounts, and writes amounts and plain numbers. Writing goes
 * from a double to its shortest round-tripping decimal digits (shortestDigits), then rounds those
 * digits (roundDigits), then lays them out with grouping and separators (writeMagnitude). The
 * public formatters add the minus sign and the currency sign afterwards. The separators are one
 * value shared by every caller: setNumberSeparators changes it, formatAmount and formatNumber read
 * it, and formatPlainNumber ignores it.
 */
#include "foundation/money/money.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "foundation/money/currency_tables.h"

namespace qm {
namespace {

// 2^52: from here on every double is a whole number.
constexpr double kWholeNumbersFrom = 4503599627370496.0;
// The upper bound writeMagnitude clamps decimals to.
constexpr int kMaxDecimals = 20;

NumberSeparators& pageSeparators() {
  // Holds "," and "." until setNumberSeparators replaces it.
  static NumberSeparators separators;
  return separators;
}

// Rounds to the nearest integer with halves towards +infinity. floor(x + 0.5) is wrong for the
// double just below 0.5, whose sum with 0.5 rounds up to 1.
double roundHalfUp(double value) {
  double whole = std::floor(value);
  // Example: -12.5 has floor -13 and a remainder of 0.5, so it goes to -12.
  return value - whole >= 0.5 ? whole + 1 : whole;
}

// A non-negative finite double as the shortest decimal digits that read back as the same
// double: value = 0.<digits> x 10^pointPosition.
struct DecimalDigits {
  std::string digits;
  int pointPosition = 0;
};

DecimalDigits shortestDigits(double value) {
  if (value == 0) return {"0", 1};
  char text[40];
  // Seventeen significant digits always read back as the same double, so the loop ends on a match;
  // 0.1 stops at precision 1 with "1e-01".
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  // "d.ddde+XX": the digits, whatever the C library's decimal point, then the exponent.
  DecimalDigits decimal;
  const char* exponent = text;
  for (; *exponent != 'e'; ++exponent) {
    if (*exponent >= '0' && *exponent <= '9') decimal.digits += *exponent;
  }
  // "1.2345e+03" gives the digits 12345 and point position 4, that is 0.12345 x 10^4.
  decimal.pointPosition = std::atoi(exponent + 1) + 1;
  return decimal;
}

// Keeps `decimals` digits after the point, rounding half away from zero.
DecimalDigits roundDigits(DecimalDigits decimal, int decimals) {
  // Keep is the number of digits that stay. For 1.005, stored as "1005" at point 1, two decimals
  // keep 3 digits, and the dropped 5 rounds "100" up to "101", that is 1.01.
  int keep = decimal.pointPosition + decimals;
  // A negative keep means the first digit lies more than one place past the last kept place, so
  // the value rounds to 0.
  if (keep < 0) return {"0", 1};
  // With no digits beyond the kept ones there is nothing to round; writeMagnitude pads the missing
  // places with zeros.
  if (keep >= static_cast<int>(decimal.digits.size())) return decimal;
  bool roundUp = decimal.digits[keep] >= '5';
  decimal.digits.resize(keep);
  if (!roundUp) return decimal;
  int position = keep - 1;
  for (; position >= 0 && decimal.digits[position] == '9'; --position) {
    decimal.digits[position] = '0';
  }
  // A carry through all nines adds a leading 1: 9.99 at one decimal becomes "100" at point 2, that
  // is 10.0. A keep of 0 also lands here: 0.006 at two decimals gives "1" at point -1, that is
  // 0.01.
  if (position >= 0) {
    ++decimal.digits[position];
  } else {
    decimal.digits.insert(decimal.digits.begin(), '1');
    decimal.pointPosition += 1;
  }
  return decimal;
}

struct WrittenNumber {
  std::string text;
  bool zero = true;
};

// |value| in the en-US manner with `separators` instead of "," and ".".
WrittenNumber writeMagnitude(double value, int decimals, NumberSeparators separators) {
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  DecimalDigits rounded = roundDigits(shortestDigits(std::fabs(value)), decimals);
  auto digitAt = [&rounded](int position) {
    bool inside = position >= 0 && position < static_cast<int>(rounded.digits.size());
    return inside ? rounded.digits[position] : '0';
  };
  WrittenNumber written;
  // There is at least one integer digit, so 0.5 is written "0.50".
  int integerDigits = std::max(rounded.pointPosition, 1);
  int firstPosition = rounded.pointPosition - integerDigits;
  for (int index = 0; index < integerDigits; ++index) {
    // A group separator goes before each digit that has a multiple of three digits after it:
    // 1234567 gives 1,234,567.
    if (index > 0 && (integerDigits - index) % 3 == 0) written.text += separators.thousands;
    written.text += digitAt(firstPosition + index);
  }
  if (decimals > 0) written.text += separators.decimal;
  for (int index = 0; index < decimals; ++index) {
    written.text += digitAt(rounded.pointPosition + index);
  }
  // Whether the rounded value is zero; the callers use this to decide on a minus sign.
  written.zero = std::all_of(rounded.digits.begin(), rounded.digits.end(),
                             [](char digit) { return digit == '0'; });
  return written;
}

// Symbols are compared in code points, as a person counts them ("₵" is one character).
size_t characterCount(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx).
  return std::count_if(text.begin(), text.end(),
                       [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
}

bool hasLatinLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
  });
}

}  // namespace

double roundToCents(double amount) {
  double cents = amount * 100;
  // From 2^52 cents on, every value is already whole cents; overflow to infinity also returns the
  // amount as it was.
  if (!std::isfinite(cents) || std::fabs(cents) >= kWholeNumbersFrom) return amount;
  return roundHalfUp(cents) / 100;
}

double roundJournalAmount(double amount) {
  if (!std::isfinite(amount)) return amount;
  // The added epsilon is 2^-52, the gap between 1 and the next double.
  return roundToCents(amount + std::numeric_limits<double>::epsilon());
}

std::optional<double> parseAmountInput(std::string_view text) {
  // Only spaces and tabs are trimmed here.
  auto isSpace = [](char byte) { return byte == ' ' || byte == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  size_t position = 0;
  // "5." and ".5" are accepted; ".", "-" and "1,000" are not.
  if (position < text.size() && (text[position] == '-' || text[position] == '+')) ++position;
  int digits = 0;
  int points = 0;
  for (; position < text.size(); ++position) {
    char byte = text[position];
    if (byte >= '0' && byte <= '9') {
      ++digits;
    } else if (byte == '.' && points == 0) {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // A very long digit string reads as infinity and is rejected below.
  double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

NumberSeparators numberSeparators() { return pageSeparators(); }

NumberSeparators setNumberSeparators(std::optional<std::string_view> thousands,
                                     std::optional<std::string_view> decimal) {
  NumberSeparators chosen;
  // Only exact one-character strings count: a space is allowed only as the thousands separator,
  // and the decimal can only be "," or ".".
  if (thousands && (*thousands == "," || *thousands == "." || *thousands == " ")) {
    chosen.thousands = thousands->front();
  }
  if (decimal && (*decimal == "," || *decimal == ".")) chosen.decimal = decimal->front();
  // Equal choices, such as "." for both, reset both separators to the defaults.
  if (chosen.thousands == chosen.decimal) chosen = NumberSeparators{};
  pageSeparators() = chosen;
  return chosen;
}

std::string formatAmount(double amount, const CurrencyDescription& currency,
                         const MoneyFormatOptions& options) {
  if (!std::isfinite(amount)) amount = 0;
  WrittenNumber number = writeMagnitude(amount, options.decimals, numberSeparators());
  const std::string& sign = currency.symbol.empty() ? currency.code : currency.symbol;
  // "KSh" is written "KSh 1.00" and "E£" (two characters, one Latin) "E£ 1.00"; "$" and "€" get no
  // gap.
  std::string gap = characterCount(sign) > 1 && hasLatinLetter(sign) ? " " : "";
  std::string written =
      options.symbolPosition == "after" ? number.text + gap + sign : sign + gap + number.text;
  // "-$0.00" would claim a debt of nothing.
  if (amount < 0 && !number.zero) written.insert(written.begin(), '-');
  // The code is appended even when it already serves as the sign.
  if (options.showCode) written += " " + currency.code;
  return written;
}

std::string formatMoney(double amount, std::string_view code, const MoneyFormatOptions& options) {
  CurrencyDescription currency;
  // The code is trimmed and upper-cased before the lookup, so " kes" finds KES.
  currency.code = upperCaseCode(code);
  currency.symbol = displaySymbol(currency.code);
  return formatAmount(amount, currency, options);
}

std::string formatNumber(double number, int decimals) {
  if (!std::isfinite(number)) number = 0;
  WrittenNumber written = writeMagnitude(number, decimals, numberSeparators());
  // -0.001 at two decimals is written "0.00", not "-0.00".
  return number < 0 && !written.zero ? "-" + written.text : written.text;
}

std::string formatPlainNumber(double number, int decimals) {
  if (!std::isfinite(number)) number = 0;
  // Written in the en-US manner, then its group commas dropped.
  WrittenNumber written = writeMagnitude(number, decimals, NumberSeparators{});
  std::string text;
  for (char c : written.text) {
    // Only the default thousands "," is removed; the default decimal "." stays.
    if (c != ',') text += c;
  }
  return number < 0 && !written.zero ? "-" + text : text;
}

}  // namespace qm
