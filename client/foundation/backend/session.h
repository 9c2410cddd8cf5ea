#pragma once

// The signed-in session as the authentication service answers it and the client keeps it.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm {

struct Session {
  std::string accessToken;   // the JWT sent as bearer token
  std::string refreshToken;  // single use: every refresh answers a new one
  std::string tokenType = "bearer";
  long long expiresIn = 0;  // seconds the access token was valid for when issued
  long long expiresAt = 0;  // Unix seconds when the access token expires
  nlohmann::json user;      // the authentication service's user object

  // The session in the service's own JSON form (also its stored form).
  nlohmann::json toJson() const;

  // Reads a session answer or a stored session; nothing when a token or the expiry is missing
  // (the service answers a user without tokens when no session was started). expires_at is
  // computed from `nowSeconds` + expires_in when absent.
  static std::optional<Session> fromJson(const nlohmann::json& value, double nowSeconds);
};

// The claims of a JWT (its middle part, base64url JSON), or nothing when it cannot be read.
// The signature is not checked: the client only reads what the server already accepted.
std::optional<nlohmann::json> readTokenClaims(std::string_view token);

}  // namespace qm
