/*
 * Turns a store name into a six-character store code and checks codes and names for clashes.
 * storeCodeBase derives a candidate from the name, and generateStoreCode offers it to the backend
 * through isStoreCodeAvailable. When it is taken, generateStoreCode asks about "<prefix>001",
 * "<prefix>002" and so on, one awaited check at a time, up to 999 checks. storeNameClashes,
 * storeCodeClashes and suggestStoreCodeAmong work only on a list of stores the caller already
 * holds and make no backend call.
 */
#include "foundation/stores/store_codes.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "foundation/backend/query.h"

namespace qm {
namespace {

constexpr std::size_t kCodeLength = 6;
constexpr int kLastSequence = 999;

bool isAsciiLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isVowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U'; }

std::string upperCased(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Returns an empty string when the text is all blanks. Otherwise it keeps everything from the
// first to the last character that is not a space, tab, CR or LF.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Codes and names are compared in this form, so "  blu001 " and "BLU001" count as equal.
std::string foldedForCompare(std::string_view text) { return upperCased(trimmed(text)); }

// The input is already collapsed to single spaces, and the end > start check still skips any empty
// piece. For example, "TEA CO" gives {"TEA", "CO"}.
std::vector<std::string> wordsOf(const std::string& cleaned) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < cleaned.size()) {
    std::size_t end = cleaned.find(' ', start);
    if (end == std::string::npos) end = cleaned.size();
    if (end > start) words.push_back(cleaned.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Expects at least one word, since it calls front(). Only upper-case A-Z is taken, so digits never
// enter the stem. For example, "OX" gives consonant X, then vowel O, then the "X" padding, which
// makes "XOX". The words {"7", "UP"} take nothing from "7", then U and P, which makes "UPX".
std::string threeLetterStem(const std::vector<std::string>& words) {
  std::string stem;
  auto take = [&stem](char c) {
    if (stem.size() < 3) stem.push_back(c);
  };
  const std::string& first = words.front();
  for (char c : first) {
    if (isAsciiLetter(c) && !isVowel(c)) take(c);
  }
  for (char c : first) {
    if (isVowel(c)) take(c);
  }
  if (words.size() > 1) {
    for (char c : words[1]) {
      if (isAsciiLetter(c)) take(c);
    }
  }
  while (stem.size() < 3) stem.push_back('X');
  return stem;
}

bool isWellFormedCode(std::string_view code) {
  return code.size() == kCodeLength && std::all_of(code.begin(), code.end(), [](char c) {
           return isAsciiLetter(c) || isAsciiDigit(c);
         });
}

// Valid only for 0..999, which is the range generateStoreCode passes. For example, 7 becomes
// "007".
std::string threeDigits(int sequence) {
  std::string digits = std::to_string(sequence);
  return std::string(3 - digits.size(), '0') + digits;
}

}  // namespace

// Worked examples: "Blue Bay Cafe" joins to "BLUEBAYCAFE", which has 11 characters, so the result
// is "BLUEBA". "Tea Co" joins to only 5 characters, so the stem "TEA" is used and the result is
// "TEA001".
std::string storeCodeBase(std::string_view storeName) {
  std::string cleaned;
  for (char c : upperCased(storeName)) {
    const bool kept = isAsciiLetter(c) || isAsciiDigit(c);
    // Runs of anything else become one separating space.
    if (kept) {
      cleaned.push_back(c);
    } else if (!cleaned.empty() && cleaned.back() != ' ') {
      cleaned.push_back(' ');
    }
  }
  // Removes the one trailing separator that a name ending in punctuation leaves behind.
  if (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
  if (cleaned.empty()) return "STO001";

  std::string joined;
  std::copy_if(cleaned.begin(), cleaned.end(), std::back_inserter(joined),
               [](char c) { return c != ' '; });
  if (joined.size() >= kCodeLength) return joined.substr(0, kCodeLength);
  // The stem is always three characters, so the result is always three letters followed by "001".
  return (threeLetterStem(wordsOf(cleaned)) + "001").substr(0, kCodeLength);
}

// Examples: the base "TEA001" gives "TEA", and the base "123456" has no letters and gives "XXX".
std::string storeCodeFallbackPrefix(std::string_view base) {
  std::string prefix;
  for (char c : base.substr(0, 3)) {
    if (isAsciiLetter(c)) prefix.push_back(c);
  }
  while (prefix.size() < 3) prefix.push_back('X');
  return prefix;
}

Task<bool> isStoreCodeAvailable(std::string code) {
  const std::string normalized = foldedForCompare(code);
  if (normalized.empty()) co_return false;
  // Other stores' rows are hidden from this person; the backend answers whether any holds it.
  nlohmann::json arguments = {{"p_code", normalized}};
  Query check = rpcQuery("is_store_code_available", std::move(arguments));
  nlohmann::json answer = co_await check.json();
  // Anything but a JSON true counts as taken, so an unexpected reply never hands out a code.
  co_return answer.is_boolean() && answer.get<bool>();
}

Task<std::string> generateStoreCode(std::string storeName) {
  const std::string base = storeCodeBase(storeName);
  if (isWellFormedCode(base)) {
    const bool baseFree = co_await isStoreCodeAvailable(base);
    if (baseFree) co_return base;
  }
  const std::string prefix = storeCodeFallbackPrefix(base);
  // Each check waits for the one before it, so the first free number in ascending order wins.
  for (int sequence = 1; sequence <= kLastSequence; ++sequence) {
    std::string candidate = prefix + threeDigits(sequence);
    const bool free = co_await isStoreCodeAvailable(candidate);
    if (free) co_return candidate;
  }
  throw std::runtime_error("Unable to generate unique store code");
}

// The store whose id equals exceptStoreId is skipped, so an edited store never clashes with its
// own current name.
bool storeNameClashes(const std::vector<Store>& stores, std::string_view storeName,
                      std::string_view exceptStoreId) {
  const std::string wanted = foldedForCompare(storeName);
  return std::any_of(stores.begin(), stores.end(), [&](const Store& store) {
    return store.id() != exceptStoreId && foldedForCompare(store.name()) == wanted;
  });
}

bool storeCodeClashes(const std::vector<Store>& stores, std::string_view storeCode,
                      std::string_view exceptStoreId) {
  const std::string wanted = foldedForCompare(storeCode);
  return std::any_of(stores.begin(), stores.end(), [&](const Store& store) {
    return store.id() != exceptStoreId && foldedForCompare(store.code()) == wanted;
  });
}

// Example: "Blue Bay Café!" has the bytes of é dropped and becomes "bluebaycaf", which is 10
// characters, so the first suggestion is "BLUEBAYCAF1".
std::string suggestStoreCodeAmong(const std::vector<Store>& stores, std::string_view storeName) {
  std::string stem;
  for (char c : storeName) {
    const auto lowered = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lowered >= 'a' && lowered <= 'z') || isAsciiDigit(lowered)) stem.push_back(lowered);
  }
  stem = stem.substr(0, 10);
  // Among n stores one of the first n + 1 suffixes is always free.
  std::size_t suffix = 1;
  while (storeCodeClashes(stores, upperCased(stem + std::to_string(suffix)))) ++suffix;
  return upperCased(stem + std::to_string(suffix));
}

}  // namespace qm
