/*
 * Checks a password against four fixed rules and rates its strength. passwordRuleFailures produces
 * the messages in a fixed order and passwordRulesMessage joins them. passwordStrength starts from
 * those failures before it looks at length and punctuation.
 */
#include "foundation/auth/password_rules.h"

#include <algorithm>
#include <cstddef>

namespace qm {
namespace {

constexpr std::size_t kMinimumLength = 8;
constexpr std::size_t kStrongLength = 12;
constexpr std::string_view kStrongPunctuation = "!@#$%^&*()_+-=[]{};':\"\\|,.<>/?";

// UTF-8 continuation bytes do not start a character.
std::size_t characterCount(std::string_view text) {
  // Counts every byte that is not a 10xxxxxx continuation byte, so the two-byte "é" counts as one
  // character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A byte-wise range test, so only ASCII letters and digits count; a non-ASCII capital does not
// meet the uppercase rule.
bool hasCharIn(std::string_view text, char first, char last) {
  return std::any_of(text.begin(), text.end(), [&](char c) { return c >= first && c <= last; });
}

}  // namespace

std::vector<std::string> passwordRuleFailures(std::string_view password) {
  std::vector<std::string> failures;
  if (characterCount(password) < kMinimumLength) {
    failures.emplace_back("Password must be at least 8 characters");
  }
  if (!hasCharIn(password, 'A', 'Z')) {
    failures.emplace_back("Password must contain at least one uppercase letter");
  }
  if (!hasCharIn(password, 'a', 'z')) {
    failures.emplace_back("Password must contain at least one lowercase letter");
  }
  if (!hasCharIn(password, '0', '9')) {
    failures.emplace_back("Password must contain at least one number");
  }
  return failures;
}

std::string passwordRulesMessage(std::string_view password) {
  std::string message;
  for (const std::string& failure : passwordRuleFailures(password)) {
    if (!message.empty()) message += ", ";
    message += failure;
  }
  return message;
}

PasswordStrength passwordStrength(std::string_view password) {
  // Example: "abcdefgH1" keeps every rule but has 9 characters and no punctuation, so it is
  // medium. "Abcdefghij1!" has 12 characters and '!', so it is strong.
  if (!passwordRuleFailures(password).empty()) return PasswordStrength::kWeak;
  const bool hasPunctuation = password.find_first_of(kStrongPunctuation) != std::string_view::npos;
  if (characterCount(password) >= kStrongLength && hasPunctuation) return PasswordStrength::kStrong;
  return PasswordStrength::kMedium;
}

std::string_view passwordStrengthName(PasswordStrength strength) {
  switch (strength) {
    case PasswordStrength::kWeak:
      return "weak";
    case PasswordStrength::kMedium:
      return "medium";
    case PasswordStrength::kStrong:
      return "strong";
  }
  // Reached only for a value outside the three enumerators.
  return "weak";
}

}  // namespace qm
