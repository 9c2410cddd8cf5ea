/*
 * Loads the gateway's settings from a text file of KEY=value lines into a Settings value. load
 * reads the whole file and parse splits it into a name-to-text map. load then copies each known
 * name into its field, and a field keeps its default when its name is absent or empty. An
 * unreadable file, a QM_JWT_SECRET under 32 characters or a rate that is not a non-negative whole
 * number stops the load with std::runtime_error.
 */
#include "gateway/settings.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::backend {
namespace {

// A whole number of at least zero, or a clear error naming the setting.
long nonNegativeNumber(const std::string& name, const std::string& text) {
  // std::stol skips leading whitespace and stops at the first character that is not part of a
  // number, so `used` must cover the whole text. "12" passes. "12x" stops after 2 of 3 characters
  // and fails. "-1" parses but fails the sign test.
  try {
    std::size_t used = 0;
    long value = std::stol(text, &used);
    if (used == text.size() && value >= 0) return value;
  } catch (const std::logic_error&) {
  }
  // This line is reached both when stol throws (no digits, or out of range) and when a check above
  // fails, so every bad value gets the same message naming the setting.
  throw std::runtime_error("the setting " + name + " must be a whole number of at least 0");
}

}  // namespace

std::map<std::string, std::string> Settings::parse(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines and lines starting with "#" are skipped, but a "#" later in a line stays part of
    // the value.
    if (line.empty() || line[0] == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // The line splits at its first "=", so a value may hold further "=" signs. Key and value keep
    // any surrounding spaces, and a repeated key keeps its last value.
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

Settings Settings::load(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read the settings file " + path);
  std::stringstream text;
  text << file.rdbuf();
  std::map<std::string, std::string> values = parse(text.str());
  Settings settings;
  settings.jwtSecret = values["QM_JWT_SECRET"];
  // operator[] reads a missing key as empty text, so an absent secret and a short one fail alike.
  if (settings.jwtSecret.size() < 32) {
    throw std::runtime_error("the settings file " + path + " lacks a QM_JWT_SECRET of 32+ chars");
  }
  if (!values["QM_JWT_EXPIRY_SECONDS"].empty()) {
    settings.jwtExpirySeconds = std::stol(values["QM_JWT_EXPIRY_SECONDS"]);
  }
  settings.storageDir = values["QM_STORAGE_DIR"];
  for (auto [name, target] :
       {std::pair{"QM_RATE_READS_PER_MINUTE", &settings.readsPerMinute},
        std::pair{"QM_RATE_WRITES_PER_MINUTE", &settings.writesPerMinute},
        std::pair{"QM_RATE_SIGN_INS_PER_MINUTE", &settings.signInsPerMinute},
        std::pair{"QM_RATE_ANONYMOUS_REPORTS_PER_MINUTE", &settings.anonymousReportsPerMinute}}) {
    // An empty value keeps the field's default; any other value must pass nonNegativeNumber.
    if (!values[name].empty()) *target = nonNegativeNumber(name, values[name]);
  }
  // Only the exact text "on" turns test controls on; "On" or "yes" leave them off.
  settings.testControls = values["QM_TEST_CONTROLS"] == "on";
  for (auto [name, target] : {std::pair{"QM_PUSH_PUBLIC_KEY", &settings.pushPublicKey},
                              std::pair{"QM_UPDATE_ENDPOINT", &settings.updateEndpoint},
                              std::pair{"QM_UPDATE_PUBLIC_KEY", &settings.updatePublicKey},
                              std::pair{"QM_APP_IDENTIFIER", &settings.appIdentifier}}) {
    if (!values[name].empty()) *target = values[name];
  }
  return settings;
}

}  // namespace qm::backend
