/*
 * Converts a Session to and from the authentication service's JSON, and reads a JWT's claims by
 * base64url-decoding its middle part. Text columns go through RowReader's lenient reader and
 * numbers through a local whole-number reader. A wrong kind therefore reads as "" or 0, which
 * fromJson then rejects.
 */
#include "foundation/backend/session.h"

#include <cmath>
#include <string>

#include "foundation/backend/rows.h"

namespace qm {
namespace {

// Decodes base64url (padding optional); nothing on a character outside the alphabet.
std::optional<std::string> decodeBase64Url(std::string_view text) {
  // Each character adds 6 bits, and a byte is emitted whenever 8 have gathered. Four characters
  // give three bytes; three characters give two bytes, and the leftover 2 bits are dropped. Older
  // bits shifted out of the unsigned buffer are never read, since only the low 8 above `bits` are
  // masked out.
  std::string bytes;
  unsigned int buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '-' || c == '+') {
      value = 62;
    } else if (c == '_' || c == '/') {
      value = 63;
    } else if (c == '=') {
      break;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 6) | static_cast<unsigned int>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return bytes;
}

std::string textOf(const nlohmann::json& value, const char* key) {
  return RowReader(value).text(key);
}

// Truncates toward zero (3600.9 reads as 3600); a missing key, a non-number, NaN or infinity reads
// as 0.
long long wholeNumberOf(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_number()) return 0;
  double number = found->get<double>();
  return std::isfinite(number) ? static_cast<long long>(number) : 0;
}

}  // namespace

nlohmann::json Session::toJson() const {
  return {{"access_token", accessToken}, {"refresh_token", refreshToken}, {"token_type", tokenType},
          {"expires_in", expiresIn},     {"expires_at", expiresAt},       {"user", user}};
}

std::optional<Session> Session::fromJson(const nlohmann::json& value, double nowSeconds) {
  if (!value.is_object()) return std::nullopt;
  Session session;
  session.accessToken = textOf(value, "access_token");
  session.refreshToken = textOf(value, "refresh_token");
  session.expiresIn = wholeNumberOf(value, "expires_in");
  // A zero or negative lifetime is rejected along with an empty token.
  if (session.accessToken.empty() || session.refreshToken.empty() || session.expiresIn <= 0) {
    return std::nullopt;
  }
  if (std::string type = textOf(value, "token_type"); !type.empty()) session.tokenType = type;
  session.expiresAt = wholeNumberOf(value, "expires_at");
  if (session.expiresAt <= 0) {
    // Example: nowSeconds 1000.6 rounds to 1001, and expires_in 3600 gives expires_at 4601.
    session.expiresAt = static_cast<long long>(std::round(nowSeconds)) + session.expiresIn;
  }
  auto user = value.find("user");
  // A user that is not an object leaves `user` as JSON null.
  if (user != value.end() && user->is_object()) session.user = *user;
  return session;
}

std::optional<nlohmann::json> readTokenClaims(std::string_view token) {
  // The payload is the text between the first and second dots; a token with fewer than two dots
  // reads as nothing.
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::optional<std::string> payload = decodeBase64Url(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  nlohmann::json claims = nlohmann::json::parse(*payload, nullptr, /*allow_exceptions=*/false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  return claims;
}

}  // namespace qm
