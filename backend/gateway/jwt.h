#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::backend {

// The current time in whole seconds since the epoch, as tokens count it.
std::int64_t unixSecondsNow();

// HS256 JSON Web Tokens signed with the local secret.
class JwtSigner {
 public:
  explicit JwtSigner(std::string secret) : secret_(std::move(secret)) {}

  std::string sign(const nlohmann::json& claims) const;

  enum class Verdict { kValid, kMalformed, kBadSignature, kExpired };
  struct Verification {
    Verdict verdict = Verdict::kMalformed;
    nlohmann::json claims;  // set when the signature holds (also when expired)
  };
  // Accepts only {"alg":"HS256"} tokens with a valid signature; a token whose "exp" is not
  // after `nowSeconds` is kExpired.
  Verification verify(std::string_view token, std::int64_t nowSeconds) const;

  // The anonymous key: a token with role "anon", derived from the secret alone so that it
  // stays the same across runs.
  std::string anonKey() const;

 private:
  std::string secret_;
};

}  // namespace qm::backend
