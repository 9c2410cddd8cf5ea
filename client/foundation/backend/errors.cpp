/*
 * Reads caught exceptions and JSON error objects into ErrorFields, then turns them into a title, a
 * sentence and a permission flag for the person using the app. readError flattens each error kind
 * into plain text fields. translateError runs its tests in a fixed order and the first match
 * decides the result: function and capability refusals, insufficient privilege and row-level
 * security, the wrong store, an expired session, an unreachable server, then machine codes.
 * machineCodeOf decides whether a message is a bare code rather than a sentence, and
 * machineCodeText looks that code up in the table. errorMessage keeps only the description, and
 * backendErrorFrom builds a BackendError from a failed REST answer.
 */
#include "foundation/backend/errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <string>
#include <utility>

#include "runtime/http.h"

namespace qm {
namespace {

// Title of every permission translation; permission() pairs it with a description and sets
// isPermission.
constexpr std::string_view kPermissionTitle = "You do not have permission for this";
// Used when a refusal carries nothing more specific: a function-level permission denial, or an
// insufficient-privilege error whose message and hint are both empty.
constexpr std::string_view kRoleRefused =
    "Your role does not allow this action. Ask an owner or administrator for access.";
// Description for a message that machineCodeOf reads as a code but that kCodeTexts has no entry
// for.
constexpr std::string_view kUnknownCodeText =
    "This could not be completed. Refresh the page and try again — if it keeps happening, "
    "contact support.";

// One row of the code table. Both views point at string literals, so entries and the views handed
// out from them stay valid for the whole program.
struct CodeText {
  std::string_view code;
  std::string_view text;
};

// The permission codes: translated under the permission title.
constexpr std::array<std::string_view, 9> kPermissionCodes = {
    "not_authorized",
    "insufficient_permission",
    "not_a_member",
    "not_a_super_admin",
    "not_an_agency_store",
    "store_not_agency_owned",
    "client_not_found_in_agency",
    "merchant_not_in_marketplace",
    "second_approver_required",
};

// One sentence per machine code of the backend's procedures.
constexpr CodeText kCodeTexts[] = {
    {"not_authorized", "Your role does not allow this. Ask an owner or administrator for access."},
    {"insufficient_permission",
     "Your role does not allow this. Ask an owner or administrator for access."},
    {"not_a_member", "You are no longer a member of this account."},
    {"not_a_super_admin", "Only a platform administrator can do this."},
    {"not_an_agency_store", "This store is not managed by an agency."},
    {"store_not_agency_owned", "This store is not managed by your agency."},
    {"client_not_found_in_agency", "That client is not part of your agency."},
    {"merchant_not_in_marketplace", "That merchant is not part of this marketplace."},
    {"second_approver_required", "Another administrator must approve this first."},
    {"last_owner", "An account must keep at least one owner. Make someone else an owner first."},
    {"no_capabilities", "Choose at least one capability for this member."},
    {"not_found",
     "That item no longer exists. It may have been deleted — refresh the page to see the "
     "current list."},
    {"store_not_found", "That store no longer exists. Refresh the page to see the current list."},
    {"order_not_found", "That order no longer exists. Refresh the page to see the current list."},
    {"invite_not_found",
     "That invitation no longer exists. It may have been revoked or already used."},
    {"auth_user_missing", "Your sign-in could not be matched to an account. Sign out and back in."},
    {"already_accepted", "This has already been accepted."},
    {"payment_exceeds_balance",
     "That is more than is still owed. Enter the remaining balance or less."},
    {"payment_amount_invalid", "Enter a payment amount above zero."},
    {"store_code_taken", "That store code is already in use. Choose another."},
    {"missing_required_fields", "Some required fields are empty. Fill them in and try again."},
    {"invalid_email", "That email address is not valid."},
    {"email_not_verified", "Verify your email address before continuing."},
    {"invalid_amount", "Enter a valid amount."},
    {"invalid_quantity", "Enter a valid quantity."},
    {"invalid_role", "Choose a valid role."},
    {"invalid_status", "Choose a valid status."},
    {"member_invite_requires_role", "Choose a role for this member."},
    {"name_required", "Enter a name."},
    {"reason_required", "Enter a reason."},
    {"credit_approval_required", "This buyer needs approved credit before ordering on terms."},
    {"terms_not_accepted", "Accept the terms before continuing."},
    {"invoice_not_found",
     "That invoice no longer exists. Refresh the page to see the current list."},
    {"po_not_found",
     "That purchase order no longer exists. Refresh the page to see the current list."},
    {"collection_closed", "This collection is closed. Reopen it before making changes."},
    {"collection_has_payments", "This collection already has payments, so it cannot be removed."},
    {"collection_not_found",
     "That collection no longer exists. Refresh the page to see the current list."},
    {"quote_not_found", "That quote no longer exists. Refresh the page to see the current list."},
    {"request_not_found",
     "That request no longer exists. Refresh the page to see the current list."},
    {"application_not_found",
     "That application no longer exists. Refresh the page to see the current list."},
    {"rule_not_found", "That rule no longer exists. Refresh the page to see the current list."},
    {"change_not_found", "That change no longer exists. Refresh the page to see the current list."},
    {"notice_not_found", "That notice no longer exists. Refresh the page to see the current list."},
    {"buyer_account_not_found",
     "That buyer account no longer exists. Refresh the page to see the current list."},
    {"unknown_agency", "That agency could not be found."},
    {"no_draft", "There is no draft to publish. Make a change first."},
    {"not_installed", "This extension is not installed for your store."},
    {"no_such_version", "That version does not exist. Refresh the page and choose another."},
    {"no_requirements_configured", "No requirements are set up for this yet."},
    {"no_marketplace", "This store does not belong to a marketplace."},
    {"no_marketplace_available", "No marketplace is available to join right now."},
    {"not_a_marketplace_order", "This order did not come through a marketplace."},
    {"not_an_agency_application", "This application is not an agency application."},
    {"agency_has_no_store", "This agency has no store yet."},
    {"already_wholesale", "This store already sells wholesale."},
    {"request_already_open", "A request like this is already open. Wait for its answer."},
    {"application_already_exists", "An application already exists. Check its status instead."},
    {"too_many_applications", "Too many applications were sent. Try again later."},
    {"notice_already_sent", "This notice has already been sent."},
    {"request_not_pending", "This request has already been answered."},
    {"change_not_pending", "This change has already been handled."},
    {"application_not_in_agency_review", "This application is not waiting for agency review."},
    {"application_not_awaiting_platform",
     "This application is not waiting for a platform decision."},
    {"invoice_void", "This invoice has been voided and cannot be changed."},
    {"po_cancelled", "This purchase order was cancelled and cannot be changed."},
    {"cannot_cancel_fulfilled_po", "A fulfilled purchase order cannot be cancelled."},
    {"quote_expired", "This quote has expired. Ask for a new one."},
    {"extension_not_published", "This extension has not been published yet."},
    {"extension_routing_changed",
     "This extension's routing changed while you worked. Refresh the page and try again."},
    {"extension_changed_during_publish",
     "This extension changed while it was being published. Refresh the page and try again."},
    {"extension_write_server_only", "This extension's data can only be changed by its server."},
    {"extension_published_server_only", "Only the extension's server can publish it."},
    {"business_name_required", "Enter the business name."},
    {"vendor_type_required", "Choose a vendor type."},
    {"recommendation_required", "Choose a recommendation."},
    {"subject_and_body_required", "Enter a subject and a message."},
    {"dummy_email_not_allowed", "Use a real email address."},
    {"invalid_limit", "Enter a valid limit."},
    {"invalid_decision", "Choose a valid decision."},
    {"invalid_mode", "Choose a valid mode."},
    {"invalid_vendor_type", "Choose a valid vendor type."},
    {"invalid_fulfillment_mode", "Choose a valid fulfillment mode."},
    {"invalid_lapsed_seller_policy", "Choose a valid policy for lapsed sellers."},
    {"invalid_commission_type", "Choose a valid commission type."},
    {"invalid_commission_value", "Enter a valid commission."},
    {"commission_rate_too_high", "That commission rate is too high. Enter a lower rate."},
    {"commission_below_wholesale", "The commission cannot be below the wholesale price."},
    {"unknown_processor", "That payment processor is not supported."},
    {"already_reviewed", "This has already been reviewed."},
    {"invalid_slug", "Use only lower-case letters, digits and dashes in the address."},
    {"invalid_kind", "Choose a valid kind."},
    {"invalid_cap", "Enter a valid cap."},
    {"invalid_margin", "Enter a valid margin."},
    {"invalid_base_fee", "Enter a valid base fee."},
    {"secret_ref_bad_alias", "A secret reference has an invalid name."},
    {"secret_ref_bad_vault_id", "A secret reference points to an unknown vault entry."},
    {"secret_refs_must_be_array", "Secret references must be given as a list."},
};

// Linear search over the nine permission codes. In translateError it decides whether a recognised
// machine code gets the permission title and the isPermission flag.
bool isPermissionCode(std::string_view code) {
  return std::find(kPermissionCodes.begin(), kPermissionCodes.end(), code) !=
         kPermissionCodes.end();
}

// Each byte goes through unsigned char because std::tolower is undefined for negative char values,
// which bytes above 127 become on signed-char platforms.
std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Case-insensitive substring test done by lowering both sides; an empty part always matches.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return lowerCase(text).find(lowerCase(part)) != std::string::npos;
}

// Same unsigned char cast as lowerCase, for std::isspace.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Takes the text by value and returns the changed copy; it is used to show table, capability and
// permission names as words.
std::string underscoresAsSpaces(std::string text) {
  std::replace(text.begin(), text.end(), '_', ' ');
  return text;
}

// "manage_inventory" -> "managing inventory"; "view" -> "viewing".
std::string permissionAsWords(std::string_view key) {
  // Splits at the first underscore only: "manage_store_settings" gives the verb "manage" and the
  // object "store settings".
  std::size_t split = key.find('_');
  std::string verb(key.substr(0, split));
  std::string object = split == std::string_view::npos
                           ? verb
                           : underscoresAsSpaces(std::string(key.substr(split + 1)));
  // Only these four verbs get an -ing form. Any other verb is kept as written, so "edit_orders"
  // gives "edit orders".
  static const std::pair<std::string_view, std::string_view> kIngForms[] = {
      {"manage", "managing"},
      {"view", "viewing"},
      {"create", "creating"},
      {"process", "processing"}};
  std::string ing = verb;
  for (const auto& [plain, form] : kIngForms) {
    if (verb == plain) ing = form;
  }
  return ing + " " + object;
}

// The table a row-level security refusal names, if the message is one.
std::optional<std::string> rowSecurityTable(const std::string& message) {
  // Matches either wording, row-level security policy or "for relation", in any case, and captures
  // the quoted table name. The regex is compiled once, on first use.
  static const std::regex kPattern(
      R"re((?:row-level security policy for table|for relation)\s+"([^"]+)")re", std::regex::icase);
  std::smatch match;
  if (std::regex_search(message, match, kPattern)) return match[1].str();
  return std::nullopt;
}

// The table name is shown as words, so "order_items" gives "Your role cannot change order items in
// this store. …".
std::string rowSecurityText(const std::string& table) {
  return "Your role cannot change " + underscoresAsSpaces(table) +
         " in this store. Ask an owner or administrator to do it, or to grant you the permission.";
}

// A word of lower-case letters and digits joined by at least one "_".
bool isCodeWord(std::string_view word) {
  // A full match is required, so "last_owner" passes, while "notfound" (no underscore),
  // "Last_owner" (capital) and "last_owner!" fail.
  static const std::regex kCodeWord("[a-z0-9]+(_[a-z0-9]+)+");
  return std::regex_match(word.begin(), word.end(), kCodeWord);
}

// Every permission refusal built here gets the shared title and isPermission true.
TranslatedError permission(std::string description) {
  return {std::string(kPermissionTitle), std::move(description), true};
}

}  // namespace

// A string value becomes the whole message. For an object, each key counts only when its value is
// a string, so a numeric "code" reads as empty. Arrays, numbers and null give all-empty fields.
ErrorFields readError(const nlohmann::json& error) {
  ErrorFields fields;
  if (error.is_string()) {
    fields.message = error.get<std::string>();
  } else if (error.is_object()) {
    auto text = [&error](const char* key) {
      auto found = error.find(key);
      return found != error.end() && found->is_string() ? found->get<std::string>() : "";
    };
    fields.code = text("code");
    fields.message = text("message");
    fields.details = text("details");
    fields.hint = text("hint");
  }
  return fields;
}

// A null pointer gives empty fields without rethrowing. BackendError and EdgeFunctionError derive
// from std::runtime_error, so their handlers must come before the std::exception handler or they
// would lose their code.
ErrorFields readError(const std::exception_ptr& error) {
  ErrorFields fields;
  if (!error) return fields;
  try {
    std::rethrow_exception(error);
  } catch (const BackendError& backend) {
    // Aggregate assignment in field order: code, message from what(), details and hint. The
    // network flag stays false.
    fields = {backend.code, backend.what(), backend.details, backend.hint};
  } catch (const EdgeFunctionError& edge) {
    fields.code = edge.code.value_or("");
    // A function answering a machine code gets its sentence from the code table, which says
    // more than the generic text the call made for it.
    fields.message = machineCodeOf(edge.rawMessage) ? edge.rawMessage : edge.what();
  } catch (const NetworkError& network) {
    fields.message = network.what();
    // This flag alone makes translateError report an unreachable server, whatever the message
    // says.
    fields.network = true;
  } catch (const std::exception& other) {
    fields.message = other.what();
  } catch (...) {
    // Anything that is not an exception object carries no message.
  }
  return fields;
}

// Accepts a bare code word, or the same after a "prefix: ", or a call form such as "last_owner
// (store 12)" with none of the listed sentence words. Surrounding space and one trailing period
// are allowed. Anything else is treated as a sentence and yields nothing.
std::optional<std::string> machineCodeOf(std::string_view message) {
  std::string_view text = trimmed(message);
  // Only one trailing period is dropped, so "not_found." reads like "not_found".
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  // "billing: last_owner": a code prefix before the part to test.
  static const std::regex kPrefix(R"(^([a-z][A-Za-z0-9_]{2,}):\s+)");
  // The prefix must start lower-case and have at least three characters before the colon and the
  // white space, as "billing: " in "billing: last_owner". The tested part is whatever follows the
  // prefix.
  std::string whole(text);
  std::smatch prefixMatch;
  std::string prefix;
  std::string tested = whole;
  if (std::regex_search(whole, prefixMatch, kPrefix)) {
    prefix = prefixMatch[1].str();
    tested = whole.substr(prefixMatch.length(0));
  }

  // Text with a space counts as a code only when it begins as a call, "code_word(" or "code_word
  // (", and contains none of the space-padded sentence words.
  bool hasSpace = std::any_of(tested.begin(), tested.end(), isSpace);
  if (hasSpace) {
    static const std::regex kCodeCall(R"(^[a-z0-9]+(_[a-z0-9]+)+\s*\()");
    if (!std::regex_search(tested, kCodeCall)) return std::nullopt;
    static constexpr std::string_view kSentenceWords[] = {
        " the ", " a ", " an ", " is ", " are ", " was ", " to ", " for ", " your ", " this "};
    for (std::string_view word : kSentenceWords) {
      if (tested.find(word) != std::string::npos) return std::nullopt;
    }
  } else if (!isCodeWord(tested)) {
    return std::nullopt;
  }

  // A prefix that is itself a known code wins over the rest: "last_owner: not_found" gives
  // "last_owner". An unknown prefix such as "billing" is ignored, and the code comes from the
  // rest.
  if (!prefix.empty() && machineCodeText(prefix)) return prefix;
  // The first word, up to white space or the "(" of a call form, keeping a-z, 0-9 and "_".
  std::string code;
  for (char c : tested) {
    if (isSpace(c) || c == '(') break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') code.push_back(c);
  }
  return code;
}

// Linear scan comparing codes exactly, with no case folding. The returned view points into a
// string literal.
std::optional<std::string_view> machineCodeText(std::string_view code) {
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return entry.text;
  }
  return std::nullopt;
}

// The first matching check returns, so a message that names both a capability and a machine code
// gets the capability wording.
TranslatedError translateError(const ErrorFields& error, std::string_view fallbackTitle) {
  const std::string& message = error.message;
  const std::string& code = error.code;

  // Any function-level permission denial gets the generic role refusal, whatever the code field
  // holds.
  if (containsIgnoringCase(message, "permission denied for function")) {
    return permission(std::string(kRoleRefused));
  }
  // "requires the manage_inventory capability" is shown as "(manage inventory)". The captured name
  // keeps its original case.
  static const std::regex kCapability(R"(requires the ([A-Za-z_]+) capability)", std::regex::icase);
  std::smatch match;
  if (std::regex_search(message, match, kCapability)) {
    return permission("This is outside what your role covers (" +
                      underscoresAsSpaces(match[1].str()) +
                      "). Ask an owner to widen your access.");
  }
  // Read once here because both the privilege branch and the plain row-level security check below
  // use it.
  std::optional<std::string> table = rowSecurityTable(message);
  // 42501 is the PostgreSQL insufficient_privilege SQLSTATE. Inside this branch, a named table
  // wins, then a "requires the X permission" phrase, then the raw message.
  if (code == "42501" || containsIgnoringCase(message, "insufficient_privilege")) {
    if (table) return permission(rowSecurityText(*table));
    static const std::regex kPermission(R"(requires the ([A-Za-z_]+) permission)",
                                        std::regex::icase);
    if (std::regex_search(message, match, kPermission)) {
      // The permission name is lower-cased before wording, so "requires the MANAGE_INVENTORY
      // permission" gives "managing inventory".
      return permission("Your role does not cover " + permissionAsWords(lowerCase(match[1].str())) +
                        ". Ask an owner or administrator to grant you access.");
    }
    // Falls back to the message without a leading "ERROR: ", then a space and the hint, trimmed.
    // Message "ERROR: denied" with hint "ask admin" gives "denied ask admin"; with both empty, the
    // generic refusal is used.
    std::string_view stripped = message;
    if (stripped.rfind("ERROR: ", 0) == 0) stripped.remove_prefix(7);
    std::string joined(trimmed(std::string(stripped) + " " + error.hint));
    return permission(joined.empty() ? std::string(kRoleRefused) : joined);
  }
  // A row-level security message is treated as a permission refusal even without the 42501 code.
  if (table) return permission(rowSecurityText(*table));
  // Flagged as a permission failure even though its title is "Wrong store", and tested before the
  // session and network checks.
  if (containsIgnoringCase(message, "not authorized for store") ||
      containsIgnoringCase(message, "Access denied: not authorized")) {
    return {"Wrong store",
            "This action does not belong to the store you have open. Switch stores and try "
            "again.",
            true};
  }
  static constexpr std::string_view kExpiredWords[] = {"jwt expired",      "jwt is expired",
                                                       "token is expired", "invalid claim",
                                                       "session expired",  "session has expired"};
  // Either code, or any listed phrase in any case, counts as an expired session.
  bool expired = code == "PGRST301" || code == "401";
  for (std::string_view words : kExpiredWords)
    expired = expired || containsIgnoringCase(message, words);
  if (expired) {
    return {"Your session timed out",
            "This page has been open a while. Refresh the page to continue — your work is not "
            "lost.",
            false};
  }
  static constexpr std::string_view kNetworkWords[] = {
      "failed to fetch", "networkerror", "network request failed", "err_http2", "load failed"};
  // Starts from the NetworkError flag set by readError, then also accepts any listed phrase in the
  // message.
  bool network = error.network;
  for (std::string_view words : kNetworkWords)
    network = network || containsIgnoringCase(message, words);
  if (network) {
    return {"Could not reach the server",
            "Check your connection and try again. If the page has been open a while, refresh it "
            "first.",
            false};
  }
  // Reached only when no earlier case matched. A code missing from the table still replaces the
  // message with kUnknownCodeText, and permission codes get the permission title.
  if (std::optional<std::string> machineCode = machineCodeOf(message)) {
    bool isPermission = isPermissionCode(*machineCode);
    std::optional<std::string_view> text = machineCodeText(*machineCode);
    return {std::string(isPermission ? kPermissionTitle : fallbackTitle),
            std::string(text.value_or(kUnknownCodeText)), isPermission};
  }
  // Otherwise the message itself is shown; an empty message becomes "Please try again.".
  return {std::string(fallbackTitle), message.empty() ? "Please try again." : message, false};
}

TranslatedError translateError(const std::exception_ptr& error, std::string_view fallbackTitle) {
  return translateError(readError(error), fallbackTitle);
}

// Without this early return, an error with no message, no code and no network flag would read
// "Please try again." instead of the caller's fallback.
std::string errorMessage(const ErrorFields& error, std::string_view fallback) {
  if (error.message.empty() && error.code.empty() && !error.network) return std::string(fallback);
  std::string description = translateError(error).description;
  return description.empty() ? std::string(fallback) : description;
}

std::string errorMessage(const std::exception_ptr& error, std::string_view fallback) {
  return errorMessage(readError(error), fallback);
}

// The body is parsed without exceptions, so a non-JSON body becomes a discarded value and takes
// the plain-text path. An object counts as an error object only with a "message" or "code" key.
// When only the code is present it doubles as the message, so machineCodeOf can still word it.
BackendError backendErrorFrom(const HttpResponse& response) {
  nlohmann::json body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_object() && (body.contains("message") || body.contains("code"))) {
    ErrorFields fields = readError(body);
    if (fields.message.empty()) fields.message = fields.code;
    return BackendError(fields.message, fields.code, fields.details, fields.hint, response.status);
  }
  // For example, an empty 502 body gives "Request failed with HTTP 502". Any non-empty text,
  // including JSON without those keys, is used as the message verbatim.
  std::string message = response.body.empty()
                            ? "Request failed with HTTP " + std::to_string(response.status)
                            : response.body;
  return BackendError(message, {}, {}, {}, response.status);
}

}  // namespace qm
