/*
 * Draws the host's per-run bridge secret from libsodium's random source and returns it as 32
 * hexadecimal digits.
 */
#include <array>
#include <stdexcept>

#include <sodium.h>

#include "core/bridge.h"

namespace qm {

std::string drawBridgeSecret() {
  if (sodium_init() < 0) throw std::runtime_error("the random source cannot start");
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // bin2hex also writes a terminating NUL, so 16 bytes need 33 characters; pop_back then leaves 32
  // digits.
  std::string secret(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(secret.data(), secret.size(), bytes.data(), bytes.size());
  secret.pop_back();
  return secret;
}

}  // namespace qm
