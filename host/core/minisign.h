#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// A minisign public key: its 8-byte key id and Ed25519 key.
struct MinisignPublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// Parses a public key given as the one-line base64 form ("RW..."), the two-line key file text
// ("untrusted comment: ...\nRW...\n"), or that file text itself base64-encoded (how the host's
// configuration carries it). Throws std::runtime_error with the reason.
MinisignPublicKey parseMinisignPublicKey(std::string_view text);

// Verifies `data` against the text of a minisign signature file (or that text base64-encoded).
// Both signature algorithms are accepted: "ED" (signs the BLAKE2b-512 hash of the data) and the
// legacy "Ed" (signs the data itself). The trusted comment is verified with the global
// signature. Throws std::runtime_error with the reason on any failure; returns the trusted
// comment on success.
std::string verifyMinisign(const MinisignPublicKey& publicKey, std::string_view signatureText,
                           std::span<const std::uint8_t> data);

// Standard base64 (with padding) to bytes; throws std::runtime_error on invalid input.
std::string decodeBase64(std::string_view text);

}  // namespace qm
