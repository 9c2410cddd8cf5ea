#include "gateway/settings.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::backend {

std::map<std::string, std::string> Settings::parse(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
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
  if (settings.jwtSecret.size() < 32) {
    throw std::runtime_error("the settings file " + path + " lacks a QM_JWT_SECRET of 32+ chars");
  }
  if (!values["QM_JWT_EXPIRY_SECONDS"].empty()) {
    settings.jwtExpirySeconds = std::stol(values["QM_JWT_EXPIRY_SECONDS"]);
  }
  return settings;
}

}  // namespace qm::backend
