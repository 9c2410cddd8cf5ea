/*
 * Checks the password rules against a table of cases and against every listed punctuation mark.
 * Each case gives the joined failure message (empty when all rules pass), which must agree with
 * whether the failure list is empty, and the strength it must be rated. The rules count
 * characters, not bytes, and take only ASCII letters as upper- or lowercase.
 */
#include "foundation/auth/password_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

// One password with the full message expected from it, where failures are joined in rule order by
// ", ", and its expected strength.
struct RulesCase {
  std::string password;
  std::string message;
  PasswordStrength strength;
};

TEST(PasswordRules, FailuresInOrderJoinedAndRated) {
  // Strong needs, beyond the rules, twelve or more characters and one mark from the listed set.
  // "Abcdefghij1!" has twelve, while "Abcdefghi1!" has eleven and rates medium.
  const RulesCase cases[] = {
      {"",
       "Password must be at least 8 characters, Password must contain at least one uppercase "
       "letter, Password must contain at least one lowercase letter, Password must contain at "
       "least one number",
       PasswordStrength::kWeak},
      {"Ab1", "Password must be at least 8 characters", PasswordStrength::kWeak},
      {"abcdefgh1", "Password must contain at least one uppercase letter", PasswordStrength::kWeak},
      {"ABCDEFGH1", "Password must contain at least one lowercase letter", PasswordStrength::kWeak},
      {"Abcdefgh", "Password must contain at least one number", PasswordStrength::kWeak},
      // Only ASCII letters count: an accented capital is not an uppercase letter here.
      {"\xC3\x89"
       "bcdefgh1",
       "Password must contain at least one uppercase letter", PasswordStrength::kWeak},
      // Characters, not bytes: seven characters of which two take two bytes each.
      {"Ab1\xC3\xA9\xC3\xA9xx", "Password must be at least 8 characters", PasswordStrength::kWeak},
      {"Abcdefg1", "", PasswordStrength::kMedium},
      {"Abcdefghij1!", "", PasswordStrength::kStrong},
      // Long enough but no punctuation, or punctuation but one character short.
      {"Abcdefghijk12", "", PasswordStrength::kMedium},
      {"Abcdefghi1!", "", PasswordStrength::kMedium},
      // Characters outside the punctuation set do not make a password strong.
      {"Abcdefghij1~", "", PasswordStrength::kMedium},
      {"Abcdefghij1 ", "", PasswordStrength::kMedium},
      {"Abcdefghij1`", "", PasswordStrength::kMedium},
      {"Abcdefghij1\\", "", PasswordStrength::kStrong},
      {"Abcdefghij1\"", "", PasswordStrength::kStrong},
      {"Abcdefghij1'", "", PasswordStrength::kStrong},
      {"Abcdefghij1/", "", PasswordStrength::kStrong},
  };
  for (const RulesCase& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(passwordRulesMessage(c.password), c.message);
    // The message must be empty exactly when the failure list is empty.
    EXPECT_EQ(passwordRuleFailures(c.password).empty(), c.message.empty());
    EXPECT_EQ(passwordStrength(c.password), c.strength);
  }
}

TEST(PasswordRules, EveryListedPunctuationCharacterMakesAStrongPassword) {
  // Eleven characters plus one mark make twelve, so each mark alone must make the password strong.
  for (const char mark : std::string("!@#$%^&*()_+-=[]{};':\"\\|,.<>/?")) {
    SCOPED_TRACE(std::string(1, mark));
    EXPECT_EQ(passwordStrength(std::string("Abcdefghij1") + mark), PasswordStrength::kStrong);
  }
  EXPECT_EQ(passwordStrengthName(PasswordStrength::kWeak), "weak");
  EXPECT_EQ(passwordStrengthName(PasswordStrength::kMedium), "medium");
  EXPECT_EQ(passwordStrengthName(PasswordStrength::kStrong), "strong");
}

}  // namespace
}  // namespace qm
