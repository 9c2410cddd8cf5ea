/*
 * Parses minisign public keys and verifies minisign signature files with libsodium. Both entry
 * points accept the file text either plain or base64-wrapped. They split it into lines with trim
 * and lines, and decode each binary line with decodeBase64. verifyMinisign checks the key id
 * first, then the signature over the data, then the global signature over the trusted comment, and
 * returns the comment only after all three pass.
 */
#include "core/minisign.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace qm {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.front()) != nullptr) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
  return text;
}

// Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line, e.g.
// "a\r\nb\n" gives ["a", "b"], while "a\n\nb" keeps an empty middle line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

void ensureSodium() {
  // sodium_init returns 1 when libsodium is already initialized, so calling this before each use
  // is fine; only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("the signature library cannot start");
}

// Text that looks like a minisign file is used as is; otherwise it must be base64 of one.
std::string unwrapFileText(std::string_view text) {
  text = trim(text);
  // A failed decode throws std::runtime_error, which both callers turn into their own message.
  if (text.starts_with("untrusted comment:")) return std::string(text);
  return decodeBase64(text);
}

}  // namespace

std::string decodeBase64(std::string_view text) {
  ensureSodium();
  text = trim(text);
  // Room for three bytes per four characters plus slack, e.g. 8 characters give 9 bytes; the
  // decoder reports the real length used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // A nullptr ignore set makes embedded whitespace invalid, and the `end` check rejects trailing
  // characters the decoder stopped before.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw std::runtime_error("invalid base64");
  }
  out.resize(length);
  return out;
}

MinisignPublicKey parseMinisignPublicKey(std::string_view text) {
  std::string keyLine;
  const std::string trimmed(trim(text));
  // A single line starting with RW is taken as the bare key line; anything else must be key file
  // text.
  if (trimmed.starts_with("RW") && trimmed.find('\n') == std::string::npos) {
    keyLine = trimmed;
  } else {
    std::string fileText;
    try {
      fileText = unwrapFileText(trimmed);
    } catch (const std::runtime_error&) {
      throw std::runtime_error("the update public key is not a minisign public key");
    }
    const auto fileLines = lines(trim(fileText));
    // After trimming, the file must hold exactly its comment line and its key line.
    if (fileLines.size() != 2 || !fileLines[0].starts_with("untrusted comment:")) {
      throw std::runtime_error("the update public key is not a minisign public key");
    }
    keyLine = std::string(trim(fileLines[1]));
  }
  std::string raw;
  try {
    raw = decodeBase64(keyLine);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the update public key is not valid base64");
  }
  // Layout as read below: the two algorithm bytes "Ed", an 8-byte key id at offset 2 and a 32-byte
  // key at offset 10, 42 bytes in all.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') {
    throw std::runtime_error("the update public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::memcpy(key.keyId.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

std::string verifyMinisign(const MinisignPublicKey& publicKey, std::string_view signatureText,
                           std::span<const std::uint8_t> data) {
  ensureSodium();
  std::string fileText;
  try {
    fileText = unwrapFileText(signatureText);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the signature is not a minisign signature");
  }
  const auto fileLines = lines(trim(fileText));
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (fileLines.size() != 4 || !fileLines[0].starts_with("untrusted comment:")) {
    throw std::runtime_error("the signature is not a minisign signature");
  }
  constexpr std::string_view kTrustedPrefix = "trusted comment: ";
  if (!fileLines[2].starts_with(kTrustedPrefix)) {
    throw std::runtime_error("the signature has no trusted comment");
  }
  std::string signature;
  std::string globalSignature;
  try {
    signature = decodeBase64(fileLines[1]);
    globalSignature = decodeBase64(fileLines[3]);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("the signature is not valid base64");
  }
  // The signature line holds 2 algorithm bytes, an 8-byte key id and a crypto_sign_BYTES (64)
  // signature starting at offset 10, hence 74 bytes.
  if (signature.size() != 74 || globalSignature.size() != crypto_sign_BYTES) {
    throw std::runtime_error("the signature has the wrong length");
  }
  const std::string algorithm = signature.substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") {
    throw std::runtime_error("the signature uses an unknown algorithm");
  }
  // Comparing key ids before any signature check gives a distinct message when the file was signed
  // with another key.
  if (std::memcmp(signature.data() + 2, publicKey.keyId.data(), 8) != 0) {
    throw std::runtime_error("the signature was made with a different key");
  }
  const auto* signatureBytes = reinterpret_cast<const unsigned char*>(signature.data() + 10);

  int verified = -1;
  if (algorithm == "ED") {
    // Unkeyed crypto_generichash with its largest 64-byte output; for "ED" the signature covers
    // this hash, not the data.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signatureBytes, hash.data(), hash.size(), publicKey.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signatureBytes, data.data(), data.size(), publicKey.key.data());
  }
  if (verified != 0) throw std::runtime_error("the signature does not match the file");

  const std::string_view trustedComment = fileLines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the trusted comment text,
  // without its prefix.
  std::vector<unsigned char> signedComment(signatureBytes, signatureBytes + crypto_sign_BYTES);
  signedComment.insert(signedComment.end(), trustedComment.begin(), trustedComment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(globalSignature.data()),
                                  signedComment.data(), signedComment.size(),
                                  publicKey.key.data()) != 0) {
    throw std::runtime_error("the trusted comment does not match its signature");
  }
  // Reached only when both signatures verified.
  return std::string(trustedComment);
}

}  // namespace qm
