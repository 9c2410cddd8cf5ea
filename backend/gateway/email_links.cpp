/*
 * Answers an e-mailed sign-in link. openEmailLink spends the token and, in one transaction on one
 * pooled connection, records a session, stamps the sign-in time and has the SessionIssuer mint
 * tokens, then redirects with them in the URL fragment. isAllowedRedirect, built on originOf,
 * decides whether a refusal may redirect to the address given in the query. formEncode and
 * redirectTo build the fragment and the 303 answer.
 */
#include "gateway/email_links.h"

#include <cctype>
#include <chrono>
#include <regex>

#include "gateway/query.h"

namespace qm::backend {
namespace {

// Percent-encodes every byte except those std::isalnum accepts and "-_.~", in upper-case hex; for
// example, a space becomes "%20".
std::string formEncode(const std::string& value) {
  static const char* kHex = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

HttpResponse redirectTo(const std::string& address, const std::string& fragment) {
  HttpResponse response;
  response.status = 303;
  // A fragment already in the address is replaced: the session must be the only one.
  response.headers.emplace_back("Location", address.substr(0, address.find('#')) + "#" + fragment);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace

std::string originOf(const std::string& url) {
  static const std::regex kOrigin(
      R"(^(https?://[A-Za-z0-9.\-]+|https?://\[::1\])(:[0-9]{1,5})?(/.*)?$)");
  std::smatch match;
  if (!std::regex_match(url, match, kOrigin)) return "";
  return match[1].str() + match[2].str();
}

bool isAllowedRedirect(const std::string& url, const std::string& publicUrl) {
  std::string origin = originOf(url);
  if (origin.empty()) return false;
  if (origin == originOf(publicUrl)) return true;
  // With a port, the last colon cuts it off: "[::1]:8080" becomes "[::1]" and "app.localhost:5173"
  // becomes "app.localhost". A bare "[::1]" is kept whole because its colons are not a port.
  // kLocalName allows one label only, so "a.b.localhost" is refused.
  std::string host = origin.substr(origin.find("://") + 3);
  host = host.substr(
      0, host.rfind(':') == std::string::npos || host == "[::1]" ? host.size() : host.rfind(':'));
  static const std::regex kLocalName(R"(^([A-Za-z0-9\-]+\.)?localhost$)");
  return host == "127.0.0.1" || host == "[::1]" || std::regex_match(host, kLocalName);
}

HttpResponse openEmailLink(PgPool& pool, const HttpRequest& request, const std::string& publicUrl,
                           const SessionIssuer& issueSession) {
  std::string token;
  std::string type;
  std::string redirect;
  for (const auto& [key, value] : splitQueryString(request.query)) {
    if (key == "token") token = value;
    if (key == "type") type = value;
    if (key == "redirect_to") redirect = value;
  }
  PgPool::Lease connection = pool.acquire();
  connection->exec("BEGIN");
  try {
    PgResult spent = connection->exec(
        "select user_id, redirect_to from auth.spend_email_link($1, $2) where user_id is not null",
        {token, type});
    // Rows with a null user count as a refusal. The query's redirect_to is used only here; a
    // success goes to the address stored with the link.
    if (spent.rows() == 0) {
      connection->exec("ROLLBACK");
      if (!isAllowedRedirect(redirect, publicUrl)) {
        return HttpResponse::json(
            403, {{"code", "otp_expired"}, {"message", "Email link is invalid or has expired"}});
      }
      return redirectTo(redirect, "error=access_denied&error_code=otp_expired&error_description=" +
                                      formEncode("Email link is invalid or has expired"));
    }
    std::string userId = spent.text(0, 0);
    std::string target = spent.text(0, 1);
    // This is the amr timestamp in epoch seconds. The recorded method is "recovery" for recovery
    // links and "otp" for every other type.
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    PgResult session = connection->exec(
        "insert into auth.sessions (user_id, aal, amr) values ($1, 'aal1', "
        "jsonb_build_array(jsonb_build_object('method', $2::text, 'timestamp', $3::bigint))) "
        "returning id",
        {userId, type == "recovery" ? "recovery" : "otp", std::to_string(now)});
    connection->exec("update auth.users set last_sign_in_at = now() where id = $1", {userId});
    // issueSession writes on the same connection before COMMIT, so its rows commit or roll back
    // with the session.
    nlohmann::json answer = issueSession(*connection, userId, session.text(0, 0));
    connection->exec("COMMIT");
    std::string fragment;
    // Each pair ends in "&" so that "type=" can follow. Non-string values are written by dump, for
    // example 3600 as "3600", and an absent key as "null".
    for (const char* key :
         {"access_token", "expires_at", "expires_in", "refresh_token", "token_type"}) {
      const nlohmann::json& value = answer[key];
      fragment += std::string(key) + "=" +
                  formEncode(value.is_string() ? value.get<std::string>() : value.dump()) + "&";
    }
    return redirectTo(target, fragment + "type=" + formEncode(type));
  } catch (...) {
    // A PgError from the rollback itself is swallowed so that the first failure is the one
    // rethrown.
    try {
      connection->exec("ROLLBACK");
    } catch (const PgError&) {
      // A broken connection is reset by the pool.
    }
    throw;
  }
}

}  // namespace qm::backend
