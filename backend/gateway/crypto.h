#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::backend {

// Base64url without padding (the JWT alphabet). Decoding answers false on any character
// outside the alphabet or an impossible length.
std::string base64UrlEncode(std::string_view bytes);
bool base64UrlDecode(std::string_view text, std::string& bytes);

// RFC 4648 base32 without padding (authenticator secrets). Decoding answers false on a
// character outside the alphabet.
std::string base32Encode(std::string_view bytes);
bool base32Decode(std::string_view text, std::string& bytes);

std::string hmacSha256(std::string_view key, std::string_view message);
std::string hmacSha1(std::string_view key, std::string_view message);
std::string sha256Hex(std::string_view bytes);

// Cryptographically strong random bytes; throws std::runtime_error when none are available.
std::string randomBytes(std::size_t count);
std::string randomHex(std::size_t byteCount);
std::string randomUuid();

// Comparison whose time does not depend on where the inputs differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The six-digit time-based one-time code (HMAC-SHA1, 30-second steps) for a step counter.
std::string totpCode(std::string_view secret, std::uint64_t step);

}  // namespace qm::backend
