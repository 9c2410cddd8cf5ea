#pragma once

// The rules every new password follows (registration, reset, change, invitations that ask for
// one), and how strong a password is rated next to the field.

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The rules `password` breaks, in this order: "Password must be at least 8 characters",
// "... at least one uppercase letter", "... at least one lowercase letter", "... at least one
// number". Letters and digits are ASCII; the length counts characters (UTF-8 code points).
// Empty when the password keeps every rule.
std::vector<std::string> passwordRuleFailures(std::string_view password);

// The failures joined with ", ", "" for a valid password.
std::string passwordRulesMessage(std::string_view password);

enum class PasswordStrength { kWeak, kMedium, kStrong };

// kWeak when a rule is broken; kStrong when the password is valid, has at least 12 characters
// and one of the punctuation characters !@#$%^&*()_+-=[]{};':"\|,.<>/? ; else kMedium.
PasswordStrength passwordStrength(std::string_view password);

// "weak", "medium" or "strong".
std::string_view passwordStrengthName(PasswordStrength strength);

}  // namespace qm
