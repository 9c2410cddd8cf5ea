#pragma once

#include <map>
#include <string>

namespace qm::backend {

// The local settings file: KEY=value lines, "#" comments (backend/scripts/settings writes it).
struct Settings {
  std::string jwtSecret;
  long jwtExpirySeconds = 3600;
  // Where stored files live (QM_STORAGE_DIR); empty means "storage" inside the cluster folder.
  std::string storageDir;
  // Request ceilings (QM_RATE_READS_PER_MINUTE per client address, QM_RATE_WRITES_PER_MINUTE
  // per signed-in person); 0 turns one off. Generous: a person at a counter never meets them.
  long readsPerMinute = 30000;
  long writesPerMinute = 12000;
  // Sign-in and code verification tries, per client address and per e-mail address
  // (QM_RATE_SIGN_INS_PER_MINUTE), and anonymous error reports per client address
  // (QM_RATE_ANONYMOUS_REPORTS_PER_MINUTE); 0 turns one off.
  long signInsPerMinute = 30;
  long anonymousReportsPerMinute = 60;
  // Test controls of the payment sandbox (QM_TEST_CONTROLS=on); never on in a real setup.
  bool testControls = false;
  // Public values handed to the client's build settings (QM_PUSH_PUBLIC_KEY,
  // QM_UPDATE_ENDPOINT, QM_UPDATE_PUBLIC_KEY, QM_APP_IDENTIFIER).
  std::string pushPublicKey;
  std::string updateEndpoint = "https://downloads.quillmart.com/apps/desktop/latest.json";
  std::string updatePublicKey;
  std::string appIdentifier = "com.quillmart.desktop";

  // Reads the file; throws std::runtime_error when it is missing, lacks the secret or holds
  // a value that is not of its kind.
  static Settings load(const std::string& path);
  static std::map<std::string, std::string> parse(const std::string& text);
};

}  // namespace qm::backend
