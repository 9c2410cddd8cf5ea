/*
 * Chooses the limiter and key each request is charged to, and turns a wait into a 429 response.
 * Reads, and the e-mailed verify link, are counted by client address. Password grants, sign-up and
 * code checks go on the sign-in limiter by address and by e-mail. Other writes are counted by the
 * verified token's subject, else by address; anonymous error reports are first charged on their
 * own limiter. The refusal body follows the path's service prefix.
 */
#include "gateway/rate_limit_http.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "gateway/query.h"

namespace qm::backend {
namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the request tries a password or a code: what a guesser repeats.
bool triesASecret(const HttpRequest& request) {
  const std::string& path = request.path;
  // Any other grant_type, or none, answers false, so the request is counted as an ordinary write.
  if (path == "/auth/v1/token") {
    // Read as the auth endpoint reads it (decoded, the last one wins).
    std::string grantType;
    for (const auto& [key, value] : splitQueryString(request.query)) {
      if (key == "grant_type") grantType = value;
    }
    return grantType == "password";
  }
  if (path == "/auth/v1/signup" || path == "/auth/v1/verify" ||
      path == "/functions/v1/merchant-signup-verify" || path == "/functions/v1/super-admin-otp") {
    return true;
  }
  // Matches paths under /auth/v1/factors/ that end in "/verify"; the size test keeps the compare's
  // start offset in range.
  return path.rfind("/auth/v1/factors/", 0) == 0 && path.size() > 7 &&
         path.compare(path.size() - 7, 7, "/verify") == 0;
}

// The e-mail address a sign-in or verification body names, lower case, or "".
std::string emailOf(const HttpRequest& request) {
  // Parsing with exceptions off turns a malformed body into a non-object value, so the answer is
  // "".
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return "";
  auto found = body.find("email");
  return found != body.end() && found->is_string() ? lowerCase(found->get<std::string>()) : "";
}

// The bearer token (or the apikey when there is none).
std::string tokenOf(const HttpRequest& request) {
  std::string authorization = request.header("authorization");
  // The scheme is matched case-insensitively; a bare "Bearer " with nothing after it falls through
  // to the other headers.
  if (authorization.size() > 7 && lowerCase(authorization.substr(0, 7)) == "bearer ") {
    return authorization.substr(7);
  }
  std::string token = request.header("x-auth-token");
  // Fallback order: x-auth-token first, then apikey.
  return token.empty() ? request.header("apikey") : token;
}

// Example: a wait of 1 reads "Try again in 1 second."; any other count takes "seconds".
HttpResponse tooManyRequests(const std::string& path, long retryAfterSeconds) {
  std::string message = "Too many requests. Try again in " + std::to_string(retryAfterSeconds) +
                        (retryAfterSeconds == 1 ? " second." : " seconds.");
  nlohmann::json body;
  if (path.rfind("/functions/v1/", 0) == 0) {
    body = {{"error", {{"code", "rate_limited"}, {"message", message}}}};
  } else if (path.rfind("/storage/v1/", 0) == 0) {
    body = {{"statusCode", "429"}, {"error", "rate_limited"}, {"message", message}};
  } else if (path.rfind("/auth/v1/", 0) == 0) {
    body = {{"code", "over_request_rate_limit"}, {"message", message}};
  } else if (path.rfind("/svc/", 0) == 0) {
    body = {{"error", "rate_limited"}, {"message", message}};
  } else {
    body = {
        {"code", "rate_limited"}, {"message", message}, {"details", nullptr}, {"hint", nullptr}};
  }
  HttpResponse response = HttpResponse::json(429, body);
  response.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
  return response;
}

}  // namespace

RequestCeilings::RequestCeilings(const Settings& settings)
    : reads_(RateLimit{settings.readsPerMinute}),
      writes_(RateLimit{settings.writesPerMinute}),
      signIns_(RateLimit{settings.signInsPerMinute}),
      anonymousReports_(RateLimit{settings.anonymousReportsPerMinute}),
      signer_(settings.jwtSecret) {}

std::optional<HttpResponse> RequestCeilings::refusal(const HttpRequest& request) {
  // The "ip:" prefix keeps address keys apart from the "email:" and "person:" keys in the same
  // limiters.
  const std::string address = "ip:" + request.remoteAddress;
  long wait = 0;
  if (request.method == "GET" || request.method == "HEAD") {
    // An e-mailed link is opened with a GET: it is a try of a secret as well.
    wait = request.path == "/auth/v1/verify" ? signIns_.take(address) : reads_.take(address);
  } else if (triesASecret(request)) {
    wait = signIns_.take(address);
    if (std::string email = emailOf(request); !email.empty()) {
      // Both takes always run, so one try spends from the address bucket and the e-mail bucket
      // alike; the answer is the longer wait, e.g. 0 and 12 give 12.
      wait = std::max(wait, signIns_.take("email:" + email));
    }
  } else {
    // Only a verified token with role authenticated and a string sub names a person; anything else
    // is counted by address.
    JwtSigner::Verification verified = signer_.verify(tokenOf(request), unixSecondsNow());
    std::string person;
    if (verified.verdict == JwtSigner::Verdict::kValid &&
        verified.claims.value("role", "") == "authenticated" && verified.claims.contains("sub") &&
        verified.claims["sub"].is_string()) {
      person = verified.claims["sub"].get<std::string>();
    }
    // An anonymous report that passes its own ceiling is still charged on the write ceiling below;
    // a refused one skips that charge.
    if (person.empty() && request.path == "/rest/v1/rpc/log_system_error") {
      wait = anonymousReports_.take(address);
    }
    if (wait == 0) wait = writes_.take(person.empty() ? address : "person:" + person);
  }
  if (wait == 0) return std::nullopt;
  return tooManyRequests(request.path, wait);
}

}  // namespace qm::backend
