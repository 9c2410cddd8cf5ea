/*
 * Parses the build settings JSON into BuildSettings. Each known key is checked through readText or
 * readAddress, and a BuildSettingsError is thrown at the first bad one. loadBuildSettings supplies
 * the text that the page facilities provide.
 */
#include "foundation/build_settings.h"

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/page_facilities.h"

namespace qm {
namespace {

// An absent key and null are treated alike: an error when the key is required, otherwise an empty
// text. A present value must be a string, and only required keys reject the empty string.
std::string readText(const nlohmann::json& object, const char* key, bool required) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) throw BuildSettingsError(std::string("build settings lack \"") + key + "\"");
    return {};
  }
  if (!found->is_string()) {
    throw BuildSettingsError(std::string("build setting \"") + key + "\" must be a text");
  }
  std::string value = found->get<std::string>();
  if (required && value.empty()) {
    throw BuildSettingsError(std::string("build setting \"") + key + "\" is empty");
  }
  return value;
}

std::string readAddress(const nlohmann::json& object, const char* key, bool required) {
  std::string value = readText(object, key, required);
  // An empty optional address skips the scheme check.
  if (value.empty()) return value;
  if (value.rfind("https://", 0) != 0 && value.rfind("http://", 0) != 0) {
    throw BuildSettingsError(std::string("build setting \"") + key +
                             "\" must be an http(s) address, not \"" + value + "\"");
  }
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

BuildSettings parseBuildSettings(std::string_view jsonText) {
  // Parsing without exceptions turns any syntax fault into the discarded value checked on the next
  // line.
  nlohmann::json object = nlohmann::json::parse(jsonText, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) throw BuildSettingsError("build settings are not valid JSON");
  if (!object.is_object()) throw BuildSettingsError("build settings must be a JSON object");
  BuildSettings settings;
  // The read order decides which fault is reported first: backendUrl before anonKey.
  settings.backendUrl = readAddress(object, "backendUrl", true);
  settings.anonKey = readText(object, "anonKey", true);
  settings.catalogCacheUrl = readAddress(object, "catalogCacheUrl", false);
  settings.storeInfoCacheUrl = readAddress(object, "storeInfoCacheUrl", false);
  settings.platformApiUrl = readAddress(object, "platformApiUrl", false);
  settings.exchangeRateUrl = readAddress(object, "exchangeRateUrl", false);
  settings.pushPublicKey = readText(object, "pushPublicKey", false);
  settings.updateEndpoint = readAddress(object, "updateEndpoint", false);
  settings.updatePublicKey = readText(object, "updatePublicKey", false);
  settings.appIdentifier = readText(object, "appIdentifier", false);
  return settings;
}

BuildSettings loadBuildSettings() {
  return parseBuildSettings(pageFacilities().buildSettingsText());
}

}  // namespace qm
