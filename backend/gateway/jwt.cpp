/*
 * Signs and checks HS256 tokens. sign base64url-encodes a fixed header and the claims, joins them
 * with ".", and appends the HMAC-SHA256 of that text under the secret. verify splits a token,
 * recomputes the same HMAC over its first two parts and compares, then applies "exp". anonKey
 * signs fixed claims, so the same secret always yields the same key.
 */
#include "gateway/jwt.h"

#include <chrono>

#include "gateway/crypto.h"

namespace qm::backend {

std::string JwtSigner::sign(const nlohmann::json& claims) const {
  std::string signingInput =
      base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump());
  return signingInput + "." + base64UrlEncode(hmacSha256(secret_, signingInput));
}

JwtSigner::Verification JwtSigner::verify(std::string_view token, std::int64_t nowSeconds) const {
  Verification result;
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return result;
  std::size_t second = token.find('.', first + 1);
  // Exactly two dots are required: "a.b" and "a.b.c.d" both stay kMalformed.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return result;
  }
  std::string headerText, payloadText, signature;
  if (!base64UrlDecode(token.substr(0, first), headerText) ||
      !base64UrlDecode(token.substr(first + 1, second - first - 1), payloadText) ||
      !base64UrlDecode(token.substr(second + 1), signature)) {
    return result;
  }
  // Parsing without exceptions turns bad JSON into a discarded value, which fails the is_object
  // check below.
  nlohmann::json header = nlohmann::json::parse(headerText, nullptr, false);
  nlohmann::json payload = nlohmann::json::parse(payloadText, nullptr, false);
  if (!header.is_object() || !payload.is_object()) return result;
  // Only the one algorithm is honoured: "none" and every other name are refused.
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    return result;
  }
  // The MAC covers the token's own bytes up to the second dot, not a re-encoding, so they must
  // match exactly what was signed.
  std::string expected = hmacSha256(secret_, token.substr(0, second));
  // A constant-time compare does not reveal how many leading bytes matched.
  if (!constantTimeEqual(expected, signature)) {
    result.verdict = Verdict::kBadSignature;
    return result;
  }
  // Claims are set before the expiry check, so an expired token still reports who it was for.
  result.claims = std::move(payload);
  auto exp = result.claims.find("exp");
  if (exp != result.claims.end()) {
    if (!exp->is_number()) {
      result.verdict = Verdict::kMalformed;
      return result;
    }
    // A token expires at exp itself: exp 100 checked at now 100 is kExpired. A token without "exp"
    // never expires here.
    if (exp->get<double>() <= static_cast<double>(nowSeconds)) {
      result.verdict = Verdict::kExpired;
      return result;
    }
  }
  result.verdict = Verdict::kValid;
  return result;
}

std::string JwtSigner::anonKey() const {
  // Fixed times keep the key stable; the issuer's length makes the key 169 characters.
  nlohmann::json claims = {
      {"iss", "qm-local"}, {"role", "anon"}, {"iat", 1767225600}, {"exp", 2082758400}};
  return sign(claims);
}

// duration_cast truncates, so a moment 1.9 s after the epoch counts as 1.
std::int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qm::backend
