/*
 * Tests the token helpers against fixed values. These cover unpadded base64url and base32
 * encoding, six-digit time-based one-time passwords, and JwtSigner's HS256 signing and
 * verification with its verdicts. Verification always receives the fixed kNow instead of the wall
 * clock, so expiry results are repeatable. Forged tokens are built from the same encoding and HMAC
 * primitives, which isolates the checks on header and payload content from the signature check.
 */
#include <gtest/gtest.h>

#include "gateway/crypto.h"
#include "gateway/jwt.h"

namespace qm::backend {
namespace {

// Passed as the current time to every verify call, so exp comparisons never depend on the real
// clock.
constexpr std::int64_t kNow = 1800000000;
const std::string kSecret = "a-test-secret-that-is-long-enough-0123456789";

// Each vector must encode exactly and also decode back to its bytes. None of the expected outputs
// carries padding.
TEST(Encodings, KnownVectors) {
  struct Case {
    const char* bytes;
    const char* base64url;
    const char* base32;
  } cases[] = {{"", "", ""},
               {"f", "Zg", "MY"},
               {"fo", "Zm8", "MZXQ"},
               {"foo", "Zm9v", "MZXW6"},
               {"foob", "Zm9vYg", "MZXW6YQ"},
               {"\xfb\xff", "-_8", "7P7Q"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64UrlEncode(c.bytes), c.base64url);
    EXPECT_EQ(base32Encode(c.bytes), c.base32);
    std::string decoded;
    ASSERT_TRUE(base64UrlDecode(c.base64url, decoded));
    EXPECT_EQ(decoded, c.bytes);
    ASSERT_TRUE(base32Decode(c.base32, decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
  std::string ignored;
  // '+' is outside the URL-safe alphabet. A single character cannot hold a whole byte, and
  // lowercase base32 is rejected.
  EXPECT_FALSE(base64UrlDecode("Zm9v+", ignored));
  EXPECT_FALSE(base64UrlDecode("Z", ignored));
  EXPECT_FALSE(base32Decode("mzxw6", ignored));
}

TEST(Totp, MatchesTheReferenceVectors) {
  // The SHA-1 vectors of the time-based one-time password reference, cut to six digits.
  const std::string secret = "12345678901234567890";
  struct Case {
    std::uint64_t seconds;
    const char* code;
  } cases[] = {
      {59, "287082"}, {1111111109, "081804"}, {1234567890, "005924"}, {2000000000, "279037"}};
  for (const Case& c : cases) {
    // totpCode takes the 30-second step counter rather than seconds. For example, 59 / 30 = 1.
    EXPECT_EQ(totpCode(secret, c.seconds / 30), c.code) << c.seconds;
  }
}

// Builds a token with any header and payload and a correct HMAC-SHA256 signature. A rejection of
// such a token can then only come from its content.
std::string forge(const std::string& header, const std::string& payload,
                  const std::string& secret) {
  std::string input = base64UrlEncode(header) + "." + base64UrlEncode(payload);
  return input + "." + base64UrlEncode(hmacSha256(secret, input));
}

// Expiry is inclusive: exp equal to kNow is already kExpired, and a token without exp is valid. An
// alg of none or HS512 is kMalformed rather than a bad signature. An empty third segment still
// counts as three segments, so it fails only on the signature.
TEST(Jwt, OnlyGenuineLiveHs256TokensPass) {
  JwtSigner signer(kSecret);
  std::string good = signer.sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", kNow + 60}});
  // Keeps header.payload without the final dot and signature.
  std::string body = good.substr(0, good.rfind('.'));
  std::string tamperedPayload = base64UrlEncode(R"({"sub":"u2","role":"service_role"})");
  struct Case {
    const char* label;
    std::string token;
    JwtSigner::Verdict verdict;
  } cases[] = {
      {"genuine", good, JwtSigner::Verdict::kValid},
      {"no expiry", signer.sign({{"role", "anon"}}), JwtSigner::Verdict::kValid},
      {"expired", signer.sign({{"role", "anon"}, {"exp", kNow}}), JwtSigner::Verdict::kExpired},
      {"other secret", JwtSigner("another-secret-of-enough-length-000000").sign({{"role", "x"}}),
       JwtSigner::Verdict::kBadSignature},
      {"payload swapped",
       good.substr(0, good.find('.') + 1) + tamperedPayload + good.substr(good.rfind('.')),
       JwtSigner::Verdict::kBadSignature},
      {"alg none",
       base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
           base64UrlEncode(R"({"role":"service_role"})") + ".",
       JwtSigner::Verdict::kMalformed},
      {"alg HS512", forge(R"({"alg":"HS512"})", R"({"role":"anon"})", kSecret),
       JwtSigner::Verdict::kMalformed},
      {"signature dropped", body + ".", JwtSigner::Verdict::kBadSignature},
      {"two segments", body, JwtSigner::Verdict::kMalformed},
      {"four segments", good + ".x", JwtSigner::Verdict::kMalformed},
      {"not base64", "%%%.%%%.%%%", JwtSigner::Verdict::kMalformed},
      {"payload not an object", forge(R"({"alg":"HS256"})", "[1]", kSecret),
       JwtSigner::Verdict::kMalformed},
      {"exp not a number", forge(R"({"alg":"HS256"})", R"({"exp":"soon"})", kSecret),
       JwtSigner::Verdict::kMalformed},
      {"empty", "", JwtSigner::Verdict::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(signer.verify(c.token, kNow).verdict, c.verdict);
  }
}

// anonKey depends only on the secret. The same secret gives the same 169-character key and another
// secret gives a different one. The key verifies as a valid token with role anon and carries iat
// and iss claims.
TEST(Jwt, AnonymousKeyIsStableAndShaped) {
  JwtSigner signer(kSecret);
  std::string key = signer.anonKey();
  EXPECT_EQ(key.size(), 169u);
  EXPECT_EQ(key, JwtSigner(kSecret).anonKey());
  EXPECT_NE(key, JwtSigner(kSecret + "x").anonKey());
  JwtSigner::Verification verified = signer.verify(key, kNow);
  ASSERT_EQ(verified.verdict, JwtSigner::Verdict::kValid);
  EXPECT_EQ(verified.claims["role"], "anon");
  EXPECT_TRUE(verified.claims.contains("iat"));
  EXPECT_TRUE(verified.claims.contains("iss"));
}

}  // namespace
}  // namespace qm::backend
