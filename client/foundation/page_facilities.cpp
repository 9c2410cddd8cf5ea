/*
 * Holds the default page facilities, used when no page is behind the client, and the switch to an
 * installed implementation. pageFacilities returns the installed pointer when one is set, and
 * otherwise a function-local default. Callers therefore always get a usable object, and installing
 * nullptr brings back the defaults.
 */
#include "foundation/page_facilities.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "foundation/build_settings.h"
#include "foundation/mobile_shell.h"
#include "runtime/host_bridge.h"

namespace qm {
namespace {

PageFacilities*& installedFacilities() {
  static PageFacilities* facilities = nullptr;
  return facilities;
}

}  // namespace

void PageFacilities::writeConsole(ConsoleLevel level, const std::string& text) {
  // Indexed by the level's numeric value: 0 has no prefix, 1 gets "warning: " and 2 gets "error:
  // ".
  static constexpr const char* kPrefixes[] = {"", "warning: ", "error: "};
  std::fprintf(stderr, "%s%s\n", kPrefixes[static_cast<int>(level)], text.c_str());
}

void PageFacilities::playChime(Chime) {}

void PageFacilities::offerDownload(std::string_view, const std::string&, const std::string&) {
  throw std::runtime_error("There is no page to download the file in.");
}

std::optional<std::string> PageFacilities::cookies() const { return std::nullopt; }

std::string PageFacilities::buildSettingsText() const {
  const char* path = std::getenv("QM_CLIENT_SETTINGS");
  // An unset variable and an empty one both count as naming no file.
  if (path == nullptr || *path == '\0') {
    throw BuildSettingsError("QM_CLIENT_SETTINGS does not name a build settings file");
  }
  // The unique_ptr closes the file with fclose on every exit, including both throws below.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) throw BuildSettingsError(std::string("cannot read the build settings file ") + path);
  std::string text;
  char buffer[4096];
  // Reads in 4096-byte chunks until fread returns 0. That happens both at end of file and on
  // error, so ferror tells the two apart.
  while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get())) {
    text.append(buffer, read);
  }
  if (std::ferror(file.get()) != 0) {
    throw BuildSettingsError(std::string("cannot read the build settings file ") + path);
  }
  return text;
}

// Natively there is no page: the installed bridges stand for the objects a page would hold.
PlatformEnvironment PageFacilities::environment() const {
  PlatformEnvironment environment;
  environment.hostBridgeObject = hostBridge().present();
  environment.mobileShellObject = mobileShellBridge().present();
  return environment;
}

std::string PageFacilities::origin() const { return "http://localhost"; }

std::string PageFacilities::fragment() const { return {}; }

std::string PageFacilities::currentPath() const { return {}; }

bool PageFacilities::loadAddress(const std::string&) { return false; }

void PageFacilities::listenForUncaughtErrors() {}

PageFacilities& pageFacilities() {
  static PageFacilities defaults;
  PageFacilities* installed = installedFacilities();
  return installed != nullptr ? *installed : defaults;
}

void installPageFacilities(PageFacilities* facilities) { installedFacilities() = facilities; }

}  // namespace qm
