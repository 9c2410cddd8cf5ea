#pragma once

// Amounts of money: how they are rounded to cents, read from what a person types and written on
// screens and receipts. An amount is a double in the major unit of the store's base currency
// (1250.5 is one thousand two hundred and fifty and a half units); it carries no currency.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// `amount` fixed to cents: times 100, rounded to the nearest integer with halves going up
// (towards +infinity: -0.125 gives -0.12), divided by 100. Works on the binary value, so 1.005
// (stored as 1.00499...) gives 1.00. Amounts too large to hold cents (|amount| * 100 >= 2^52)
// and non-finite values come back unchanged.
double roundToCents(double amount);

// The journal's rounding: like roundToCents but on `amount` plus the smallest double epsilon
// (2^-52), so that decimal halves stored just below the half (1.005) round up.
double roundJournalAmount(double amount);

// A typed amount read as a plain decimal number: optional sign, digits with at most one "."
// (no thousands separators, no exponent), surrounding spaces ignored. Nullopt for anything else,
// including text that reads as a number too large to be finite.
std::optional<double> parseAmountInput(std::string_view text);

// The separators amounts are written with: thousands one of ",", "." or " ", decimal "," or ".",
// never equal.
struct NumberSeparators {
  char thousands = ',';
  char decimal = '.';
};

// The separators in use on this page (default "," and ".").
NumberSeparators numberSeparators();

// Sets the page's separators from a store's number format. A missing or invalid thousands
// separator becomes ",", a missing or invalid decimal separator becomes "."; equal ones become
// "," and ".". Returns what was set.
NumberSeparators setNumberSeparators(std::optional<std::string_view> thousands,
                                     std::optional<std::string_view> decimal);

// How a currency is written: code (ISO 4217, upper case) and sign; for the active store also its
// number format's separators (absent when the store has none).
struct CurrencyDescription {
  std::string code = "USD";
  std::string symbol = "$";
  std::string name;
  std::optional<std::string> thousands;
  std::optional<std::string> decimal;
};

// Options of the money formatter.
struct MoneyFormatOptions {
  // Digits after the decimal separator, 0 to 20 (values outside are brought inside).
  int decimals = 2;
  // When true, " " and the code follow the amount.
  bool showCode = false;
  // "after" writes the sign behind the number; anything else in front.
  std::string symbolPosition;
};

// `amount` written with `currency`'s sign and the page's separators: "KSh 1,234.50",
// "$0.50", "-€3.00", "5.00 SAR". A value that is not a finite number is written as 0. The sign
// text is the symbol, or the code when the symbol is empty; a sign longer than one character
// with a Latin letter in it is set off by a space. Decimals are rounded half away from zero on
// the shortest decimal form of the double (1.005 gives "1.01"). A negative amount gets "-" in
// front of everything unless it is written as zero. Never throws.
std::string formatAmount(double amount, const CurrencyDescription& currency,
                         const MoneyFormatOptions& options = {});

// `amount` written in currency `code` (upper-cased) with the display table's sign, or the code
// itself when the table lacks it ("XYZ 5.00").
std::string formatMoney(double amount, std::string_view code = "USD",
                        const MoneyFormatOptions& options = {});

// `number` alone with the page's separators and `decimals` digits (0 to 20): "1 234,50",
// "-12". A value that is not a finite number is written as 0.
std::string formatNumber(double number, int decimals = 2);

// `number` with `decimals` digits (0 to 20), "." as the decimal point and no thousands
// separators, whatever the page's number format: "1234.50", "-3.00". For text kept in records
// (journal descriptions), which must not change with the format of the page that wrote them.
// A value that is not a finite number is written as 0.
std::string formatPlainNumber(double number, int decimals = 2);

}  // namespace qm
