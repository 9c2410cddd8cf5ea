/*
 * Checks how backend, network and plain errors become the title and description shown to a person.
 * A single table, kCases, is walked in order through translateError with a default title, and each
 * message is also passed to machineCodeOf to confirm which texts count as a bare machine code.
 * Further tests feed translateError caught exceptions and JSON values read by readError, match
 * errorMessage against a toast's description for server-function errors, and check that
 * backendErrorFrom takes its message from a JSON body, falls back to the raw body, and then falls
 * back to the status.
 */
#include "foundation/backend/errors.h"

#include <gtest/gtest.h>

#include "runtime/http.h"

namespace qm {
namespace {

// Shared by every permission row, whatever the description says.
constexpr const char* kPermissionTitle = "You do not have permission for this";
// Used when a permission error names neither a capability nor a permission key, as in a bare
// 42501.
constexpr const char* kRoleRefused =
    "Your role does not allow this action. Ask an owner or administrator for access.";
constexpr const char* kNotFound =
    "That item no longer exists. It may have been deleted — refresh the page to see the current "
    "list.";
// Used for a message that reads as a machine code but has no wording of its own, such as
// frobnicator_jammed.
constexpr const char* kUnknownCode =
    "This could not be completed. Refresh the page and try again — if it keeps happening, "
    "contact support.";
// Shared by every expired-session row, whether it is matched by code or by text.
constexpr const char* kTimedOut =
    "This page has been open a while. Refresh the page to continue — your work is not lost.";
// Shared by a browser fetch failure and a native network failure.
constexpr const char* kUnreachable =
    "Check your connection and try again. If the page has been open a while, refresh it first.";

// One row holds an input error and everything expected from it.
struct TranslationCase {
  const char* name;
  // Filled by position in the rows below: code and message first, a hint as the fourth text and,
  // in the native network row, a fifth flag set to true.
  ErrorFields error;
  const char* title;
  const char* description;
  bool isPermission;
  // nullopt means machineCodeOf must not treat the message as a machine code at all.
  std::optional<std::string> machineCode;  // what the machine-code test finds in the message
};

// The rules in their order, the machine-code test and the code table, as one table.
const TranslationCase kCases[] = {
    {"function permission",
     {"42501", "permission denied for function create_pos_sale"},
     kPermissionTitle,
     kRoleRefused,
     true,
     std::nullopt},
    {"capability",
     {"P0001", "This action requires the manage_gift_cards capability"},
     kPermissionTitle,
     "This is outside what your role covers (manage gift cards). Ask an owner to widen your "
     "access.",
     true,
     std::nullopt},
    {"row-level security on an insert",
     {"42501", "new row violates row-level security policy for table \"product_variants\""},
     kPermissionTitle,
     "Your role cannot change product variants in this store. Ask an owner or administrator to "
     "do it, or to grant you the permission.",
     true,
     std::nullopt},
    {"permission key",
     {"42501", "This action requires the view_sales permission"},
     kPermissionTitle,
     "Your role does not cover viewing sales. Ask an owner or administrator to grant you access.",
     true,
     std::nullopt},
    {"permission key without an object",
     {"42501", "requires the manage permission"},
     kPermissionTitle,
     "Your role does not cover managing manage. Ask an owner or administrator to grant you "
     "access.",
     true,
     std::nullopt},
    {"insufficient privilege with hint",
     {"", "ERROR: insufficient_privilege", "", "Ask the owner"},
     kPermissionTitle,
     "insufficient_privilege Ask the owner",
     true,
     std::nullopt},
    {"42501 without words", {"42501", ""}, kPermissionTitle, kRoleRefused, true, std::nullopt},
    {"row-level security under another code",
     {"P0001", "violates row-level security for relation \"store_settings\""},
     kPermissionTitle,
     "Your role cannot change store settings in this store. Ask an owner or administrator to do "
     "it, or to grant you the permission.",
     true,
     std::nullopt},
    {"wrong store",
     {"42501x", "not authorized for store 5d00"},
     "Wrong store",
     "This action does not belong to the store you have open. Switch stores and try again.",
     true,
     std::nullopt},
    {"wrong store, other wording",
     {"", "Access denied: not authorized to this store"},
     "Wrong store",
     "This action does not belong to the store you have open. Switch stores and try again.",
     true,
     std::nullopt},
    {"expired token code",
     {"PGRST301", "Invalid JWT"},
     "Your session timed out",
     kTimedOut,
     false,
     std::nullopt},
    {"expired token text",
     {"PGRST303", "JWT expired"},
     "Your session timed out",
     kTimedOut,
     false,
     std::nullopt},
    {"session has expired",
     {"", "Your Session Has Expired"},
     "Your session timed out",
     kTimedOut,
     false,
     std::nullopt},
    {"network",
     {"", "TypeError: Failed to fetch"},
     "Could not reach the server",
     kUnreachable,
     false,
     std::nullopt},
    {"native network failure",
     {"", "connection refused", "", "", true},
     "Could not reach the server",
     kUnreachable,
     false,
     std::nullopt},
    {"not_found", {"P0001", "not_found"}, "Could not save", kNotFound, false, "not_found"},
    {"not_found with a final period",
     {"P0001", "not_found."},
     "Could not save",
     kNotFound,
     false,
     "not_found"},
    {"not_found: another code",
     {"P0001", "not_found: product_variant"},
     "Could not save",
     kNotFound,
     false,
     "not_found"},
    {"not_found: a sentence",
     {"P0001", "not_found: The product is gone"},
     "Could not save",
     "not_found: The product is gone",
     false,
     std::nullopt},
    {"prefix not in the table",
     {"P0001", "billing: last_owner"},
     "Could not save",
     "An account must keep at least one owner. Make someone else an owner first.",
     false,
     "last_owner"},
    {"call form",
     {"P0001", "invalid_amount (got -5)"},
     "Could not save",
     "Enter a valid amount.",
     false,
     "invalid_amount"},
    {"call form with a sentence inside",
     {"P0001", "invalid_amount (the amount is negative)"},
     "Could not save",
     "invalid_amount (the amount is negative)",
     false,
     std::nullopt},
    {"permission code",
     {"P0001", "not_a_member"},
     kPermissionTitle,
     "You are no longer a member of this account.",
     true,
     "not_a_member"},
    {"unknown code",
     {"P0001", "frobnicator_jammed"},
     "Could not save",
     kUnknownCode,
     false,
     "frobnicator_jammed"},
    {"single word is a sentence",
     {"P0001", "Failed"},
     "Could not save",
     "Failed",
     false,
     std::nullopt},
    {"plain sentence",
     {"23505", "duplicate key value violates unique constraint"},
     "Could not save",
     "duplicate key value violates unique constraint",
     false,
     std::nullopt},
    {"empty", {}, "Could not save", "Please try again.", false, std::nullopt},
};

// Rows run in table order, and "Could not save" is the title whenever no rule supplies one. Worked
// pairs from the table: "not_found: product_variant" is still a code while "not_found: The product
// is gone" is a sentence, and "invalid_amount (got -5)" is a code while "invalid_amount (the
// amount is negative)" is not.
TEST(TranslateError, EveryRuleInItsOrder) {
  for (const TranslationCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TranslatedError translated = translateError(c.error, "Could not save");
    EXPECT_EQ(translated.title, c.title);
    EXPECT_EQ(translated.description, c.description);
    EXPECT_EQ(translated.isPermission, c.isPermission);
    // machineCodeOf sees only the message, never the code field.
    EXPECT_EQ(machineCodeOf(c.error.message), c.machineCode);
  }
}

// Each input is thrown as an exception_ptr, the same shape a catch block passes on.
TEST(TranslateError, ReadsCaughtErrorsAndJsonValues) {
  auto caught = [](auto error) { return std::make_exception_ptr(error); };
  EXPECT_EQ(translateError(caught(BackendError("JWT expired", "PGRST303"))).title,
            "Your session timed out");
  EXPECT_EQ(translateError(caught(NetworkError("connection refused"))).title,
            "Could not reach the server");
  EXPECT_EQ(translateError(caught(std::runtime_error("last_owner"))).description,
            "An account must keep at least one owner. Make someone else an owner first.");
  // A thrown value that is not an exception object falls back to the generic description.
  EXPECT_EQ(translateError(std::make_exception_ptr(42)).description, "Please try again.");
  EXPECT_EQ(translateError(readError(nlohmann::json("not_found"))).description, kNotFound);
  // Only text fields are read, so the numeric code 42501 leaves code empty while the text hint is
  // kept.
  ErrorFields object = readError(nlohmann::json{{"code", 42501}, {"message", "x"}, {"hint", "h"}});
  EXPECT_EQ(object.code, "");  // only text fields count
  EXPECT_EQ(object.hint, "h");
  // A JSON number carries no message at all and gets the generic description.
  EXPECT_EQ(translateError(readError(nlohmann::json(12))).description, "Please try again.");
}

TEST(ErrorHelpers, FallbacksAndServerFunctionTexts) {
  auto caught = [](auto error) { return std::make_exception_ptr(error); };
  // Of these four, only generic has a raw message that is a machine code, and only it is reworded;
  // a code alone or a raw sentence leaves the first text as shown.
  EdgeFunctionError generic("Something went wrong completing that action.", "not_found",
                            "not_found", 404, nullptr);
  EdgeFunctionError bare("Shown text", std::nullopt, "", 500, nullptr);
  EdgeFunctionError codeOnly("Shown text", "rate_limited", "", 429, nullptr);
  EdgeFunctionError sentence("Shown text", std::nullopt, "Token expired, ask for a new link", 400,
                             nullptr);

  struct Case {
    const char* name;
    std::string text;
    std::exception_ptr error;
  };
  const Case cases[] = {
      {"no error", "Fallback.", nullptr},
      {"empty message", "Fallback.", caught(std::runtime_error(""))},
      {"code only", "Please try again.", caught(BackendError("", "not_found"))},
      {"edge with raw machine code", kNotFound, caught(generic)},
      {"edge without raw message or code", "Shown text", caught(bare)},
      {"edge with code alone", "Shown text", caught(codeOnly)},
      {"edge with a raw sentence", "Shown text", caught(sentence)},
      {"plain error", "Stock is low", caught(std::runtime_error("Stock is low"))},
      {"not an exception object", "Fallback.", std::make_exception_ptr(42)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorMessage(c.error, "Fallback."), c.text);
    // A toast words the same error the same way.
    if (!c.text.starts_with("Fallback")) {
      EXPECT_EQ(translateError(c.error, "Title").description, c.text);
    }
  }
  // Without a fallback argument, errorMessage uses its own default sentence.
  EXPECT_EQ(errorMessage(nullptr), "Something went wrong. Please try again.");
}

TEST(BackendErrorFrom, ReadsTheErrorObjectOrTheBody) {
  HttpResponse answer;
  answer.status = 409;
  // The JSON error body supplies the message, code and details, while the status comes from the
  // response.
  answer.body = R"j({"code":"23505","message":"duplicate key","details":"Key (sku)","hint":null})j";
  BackendError error = backendErrorFrom(answer);
  EXPECT_STREQ(error.what(), "duplicate key");
  EXPECT_EQ(error.code, "23505");
  EXPECT_EQ(error.details, "Key (sku)");
  EXPECT_EQ(error.status, 409);

  answer.status = 502;
  answer.body = "Bad gateway";
  // A body that is not JSON is used as the message as it stands.
  EXPECT_STREQ(backendErrorFrom(answer).what(), "Bad gateway");
  answer.body.clear();
  // With an empty body, the message is built from the status.
  EXPECT_STREQ(backendErrorFrom(answer).what(), "Request failed with HTTP 502");
}

}  // namespace
}  // namespace qm
