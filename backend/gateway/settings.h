#pragma once

#include <map>
#include <string>

namespace qm::backend {

// The local settings file: KEY=value lines, "#" comments (backend/scripts/settings writes it).
struct Settings {
  std::string jwtSecret;
  long jwtExpirySeconds = 3600;

  // Reads the file; throws std::runtime_error when it is missing or lacks the secret.
  static Settings load(const std::string& path);
  static std::map<std::string, std::string> parse(const std::string& text);
};

}  // namespace qm::backend
