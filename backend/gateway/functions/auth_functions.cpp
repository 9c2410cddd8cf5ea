// The sign-in side's server functions: "auth-email" (recovery, magic-link and sign-up
// confirmation links), "merchant-signup-verify" (the owner's e-mail code before the account
// exists), "super-admin-otp" (step-up codes checked by verify_step_up_code) and
// "user-invitations". Mail is never sent: the procedures write it to app.outbox and the
// gateway logs one line per mail (never its code or link).

#include <iostream>
#include <regex>

#include "gateway/api_error.h"
#include "gateway/email_links.h"
#include "gateway/functions/function_host.h"

namespace qm::backend {
namespace {

// A procedure's refusal as the function's error: a message that is a lower-case code
// ("rate_limited", "expired", …) becomes the error code; the detail, when there is one, the
// readable message.
FunctionError refusalOf(const PgError& failure) {
  static const std::regex kCode("^[a-z_]+$");
  std::string message = failure.what();
  int status = httpStatusForSqlState(failure.sqlState, true);
  if (!std::regex_match(message, kCode)) return FunctionError(status, failure.sqlState, message);
  return FunctionError(status, message, failure.detail.empty() ? message : failure.detail);
}

// Runs one procedure call as the caller; refusals become function errors.
nlohmann::json callProcedure(FunctionCall& call, const std::string& sql,
                             const std::vector<PgParam>& params) {
  try {
    return call.queryAsCaller(sql, params);
  } catch (const PgError& failure) {
    throw refusalOf(failure);
  }
}

void logMail(const char* kind, const nlohmann::json& outboxId) {
  if (outboxId.is_null()) return;
  std::cerr << "qm-backend: " << kind << " mail (" << outboxId.dump()
            << ") written to app.outbox, not sent\n";
}

PgParam optionalText(const std::string& value) {
  return value.empty() ? PgParam() : PgParam(value);
}

void requireSignedIn(const FunctionCall& call) {
  if (call.caller.role == "anon") {
    throw FunctionError(401, "not_authenticated", "Sign in to use this function");
  }
}

// The client's address for links the client opens itself (the join page): the request's
// origin when it is an allowed one, else the gateway's own address.
std::string clientOrigin(const FunctionCall& call) {
  std::string origin = call.request.header("origin");
  if (isAllowedRedirect(origin, call.gateway.publicUrl())) return originOf(origin);
  return originOf(call.gateway.publicUrl());
}

nlohmann::json authEmail(FunctionCall& call) {
  std::string type = call.text("type");
  if (type != "recovery" && type != "magiclink" && type != "signup") {
    throw FunctionError(400, "invalid_type", "type must be recovery, magiclink or signup");
  }
  std::string redirect = call.text("redirect_to", "redirectTo");
  if (!isAllowedRedirect(redirect, call.gateway.publicUrl())) {
    throw FunctionError(400, "invalid_redirect", "redirect_to is not an allowed address");
  }
  nlohmann::json outboxId = callProcedure(
      call, "select app.email_link_send($1, $2, $3, $4)",
      {type, call.text("email"), redirect, call.gateway.publicUrl() + "/auth/v1/verify"});
  logMail(type.c_str(), outboxId);
  // The same answer whether or not the address has an account.
  return {{"sent", true}};
}

// Turns a code check's refusal ({ok false, reason, …}) into an error; answers the check.
nlohmann::json requireAccepted(const nlohmann::json& check) {
  if (check.value("ok", false)) return check;
  std::string reason = check.value("reason", "invalid_code");
  if (reason == "locked") {
    throw FunctionError(429, "locked",
                        "locked: too many wrong codes, wait " +
                            std::to_string(check.value("retry_after_seconds", 900)) +
                            " seconds, then send a new code");
  }
  std::string message = reason;
  if (check.contains("attempts_left")) {
    message += ": " + check["attempts_left"].dump() + " attempts left";
  }
  throw FunctionError(400, reason, message);
}

nlohmann::json merchantSignupVerify(FunctionCall& call) {
  std::string action = call.text("action");
  if (action == "send") {
    nlohmann::json answer = callProcedure(call, "select app.signup_code_send($1, $2)",
                                          {call.text("email"), call.text("password")});
    logMail("signup_code", answer["outbox_id"]);
    return {{"sent", true}};
  }
  if (action == "verify") {
    static const std::regex kSixDigits("^[0-9]{6}$");
    std::string code = call.text("code");
    if (!std::regex_match(code, kSixDigits)) {
      throw FunctionError(400, "invalid_code", "The code has 6 digits");
    }
    nlohmann::json check = requireAccepted(
        callProcedure(call, "select app.signup_code_verify($1, $2)", {call.text("email"), code}));
    return {{"verified", true},
            {"user_id", check["user_id"]},
            {"existing_account", check["existing_account"]}};
  }
  throw FunctionError(400, "invalid_action", "action must be send or verify");
}

nlohmann::json superAdminOtp(FunctionCall& call) {
  std::string action = call.text("action");
  if (action.rfind("send_", 0) != 0) {
    throw FunctionError(400, "invalid_action", "action must be send_ followed by the scope");
  }
  nlohmann::json answer =
      callProcedure(call, "select app.step_up_send($1, $2, $3::uuid)",
                    {action.substr(5), call.text("email"), optionalText(call.text("agency_id"))});
  logMail("step_up_code", answer["outbox_id"]);
  return {{"sent", true}};
}

nlohmann::json userInvitations(FunctionCall& call) {
  std::string action = call.text("action");
  if (action == "accept") {
    // Not signed in: a new account. Signed in: the caller's own account joins.
    return callProcedure(call, "select app.invitation_accept($1, $2, $3)",
                         {call.text("token"), call.text("name"), call.text("password")});
  }
  requireSignedIn(call);
  std::string store = call.requireStore();
  std::string joinUrl = clientOrigin(call) + "/join";
  if (action == "create") {
    nlohmann::json answer =
        callProcedure(call, "select app.invitation_create($1::uuid, $2, $3, $4)",
                      {store, call.text("email"), call.text("role"), joinUrl});
    logMail("invite", answer["invite_id"]);
    return answer;
  }
  if (action == "list") {
    return {{"invitations",
             callProcedure(call, "select public.list_user_invitations($1::uuid)", {store})}};
  }
  if (action == "resend" || action == "link" || action == "revoke") {
    std::string invite = call.text("invite_id", "inviteId");
    if (invite.empty())
      throw FunctionError(400, "missing_required_fields", "invite_id is required");
    nlohmann::json answer =
        callProcedure(call, "select app.invitation_manage($1, $2::uuid, $3::uuid, $4)",
                      {action, store, invite, joinUrl});
    if (action == "resend") logMail("invite", invite);
    return answer;
  }
  throw FunctionError(400, "invalid_action",
                      "action must be create, list, resend, link, revoke or accept");
}

}  // namespace

void registerAuthFunctions(FunctionRegistry& registry) {
  registry.add("auth-email", authEmail, false);
  registry.add("merchant-signup-verify", merchantSignupVerify, false);
  registry.add("super-admin-otp", superAdminOtp);
  registry.add("user-invitations", userInvitations, false);
}

}  // namespace qm::backend
