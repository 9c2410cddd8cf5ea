/*
 * Encoding, hashing and randomness helpers over OpenSSL: base64url and base32 without padding,
 * HMAC with SHA-256 or SHA-1, a SHA-256 hex digest, random bytes, hex and version 4 uuids, a
 * length-checked constant-time comparison, and a six-digit code per time step built on hmacSha1.
 */
#include "gateway/crypto.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace qm::backend {
namespace {

constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Answers the 0 to 63 index in the alphabet, and -1 for anything else, including '='. Padded input
// is therefore rejected.
int base64UrlValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// HMAC reports the digest length, so the result holds exactly that many raw bytes: 32 for SHA-256
// and 20 for SHA-1.
std::string hmac(const EVP_MD* digest, std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  std::string out;
  // Rounds 4n/3 up: 5 bytes reserve 22/3 = 7 characters, which is exactly the unpadded output.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64UrlAlphabet[(value >> 18) & 63];
    out += kBase64UrlAlphabet[(value >> 12) & 63];
    out += kBase64UrlAlphabet[(value >> 6) & 63];
    out += kBase64UrlAlphabet[value & 63];
  }
  // A trailing 1 byte yields 2 characters and 2 bytes yield 3; no '=' padding is added.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    out += kBase64UrlAlphabet[(value >> 18) & 63];
    out += kBase64UrlAlphabet[(value >> 12) & 63];
  } else if (rest == 2) {
    unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kBase64UrlAlphabet[(value >> 18) & 63];
    out += kBase64UrlAlphabet[(value >> 12) & 63];
    out += kBase64UrlAlphabet[(value >> 6) & 63];
  }
  return out;
}

bool base64UrlDecode(std::string_view text, std::string& bytes) {
  bytes.clear();
  // One leftover character carries only 6 bits, too few for a byte, so such a length can never be
  // valid.
  if (text.size() % 4 == 1) return false;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = base64UrlValue(c);
    if (value < 0) return false;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    // One byte is emitted per 8 bits collected. Fewer than 8 bits left at the end are dropped: 3
    // characters give 18 bits, which is 2 bytes with 2 bits dropped.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return true;
}

std::string base32Encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : bytes) {
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 31];
    }
  }
  // The last partial group is padded with zero bits, without '=' padding. One input byte gives one
  // full character and three leftover bits, shifted left by two into a second character.
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

bool base32Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Only uppercase A to Z and the digits 2 to 7 are accepted; lowercase and '=' fail.
    int value = c >= 'A' && c <= 'Z' ? c - 'A' : c >= '2' && c <= '7' ? c - '2' + 26 : -1;
    if (value < 0) return false;
    buffer = (buffer << 5) | static_cast<unsigned>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return true;
}

std::string hmacSha256(std::string_view key, std::string_view message) {
  return hmac(EVP_sha256(), key, message);
}

std::string hmacSha1(std::string_view key, std::string_view message) {
  return hmac(EVP_sha1(), key, message);
}

std::string sha256Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, so the result is 64 lowercase hex characters.
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", out[i]);
    hex += pair;
  }
  return hex;
}

std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  // A failure throws instead of returning bytes that are not random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return out;
}

std::string randomHex(std::size_t byteCount) {
  std::string bytes = randomBytes(byteCount);
  std::string hex;
  char pair[3];
  for (char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

std::string randomUuid() {
  std::string bytes = randomBytes(16);
  // These set the version nibble to 4 and the top two bits of byte 8 to 10, the layout of a random
  // uuid.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
    out += pair;
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the length check returns early. CRYPTO_memcmp's running time does not depend on where the
  // bytes differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string totpCode(std::string_view secret, std::uint64_t step) {
  // The step is written as an 8-byte big-endian counter.
  std::string counter(8, '\0');
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<char>(step & 0xff);
    step >>= 8;
  }
  std::string mac = hmacSha1(secret, counter);
  // SHA-1 gives 20 bytes, so the low nibble of the last byte picks an offset from 0 to 15, and
  // offset + 3 stays within range. Masking the top bit leaves a 31-bit value.
  int offset = mac[19] & 0x0f;
  std::uint32_t binary = ((static_cast<unsigned char>(mac[offset]) & 0x7f) << 24) |
                         (static_cast<unsigned char>(mac[offset + 1]) << 16) |
                         (static_cast<unsigned char>(mac[offset + 2]) << 8) |
                         static_cast<unsigned char>(mac[offset + 3]);
  char code[7];
  // The value modulo one million is zero-padded to six digits, so 1234 becomes "001234".
  std::snprintf(code, sizeof code, "%06u", binary % 1000000);
  return code;
}

}  // namespace qm::backend
