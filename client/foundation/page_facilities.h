#pragma once

// What the client reaches of the page it runs in, beyond the runtime's services: the developer
// console, sound, downloads, cookies, the build's settings, the address, and the page's own
// error events. The page installs its implementation at start (foundation/page/); everything
// else, native programs and tests, runs on the default below, which has no page behind it. Code
// above the runtime asks this interface and never which build it is in.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/console.h"
#include "foundation/notify.h"
#include "foundation/platform.h"

namespace qm {

class PageFacilities {
 public:
  virtual ~PageFacilities() = default;

  // Writes one line to the platform's console. Default: standard error, with "warning: " or
  // "error: " in front.
  virtual void writeConsole(ConsoleLevel level, const std::string& text);

  // Plays `chime` (never kNone); failures stay silent. Default: no sound.
  virtual void playChime(Chime chime);

  // Hands `data` to the person as a download named `fileName` of media type `type`. Throws
  // std::exception when that fails; the default always throws (there is no page to download in).
  virtual void offerDownload(std::string_view data, const std::string& fileName,
                             const std::string& type);

  // The page's cookie header text ("a=1; b=2"); nothing when there is none (the default).
  virtual std::optional<std::string> cookies() const;

  // The text of this build's settings (JSON). Throws BuildSettingsError when there is none.
  // Default: the file named by QM_CLIENT_SETTINGS.
  virtual std::string buildSettingsText() const;

  // What platform detection looks at. Default: no window, no address; the host and mobile shell
  // objects are there when their installed bridges are present.
  virtual PlatformEnvironment environment() const;

  // The page's origin ("https://shop.example"). Default: "http://localhost".
  virtual std::string origin() const;
  // The address's fragment without "#". Default: empty.
  virtual std::string fragment() const;
  // The path and fragment of the address ("/sales#top"), for reports. Default: empty.
  virtual std::string currentPath() const;

  // Loads `address` as a fresh page (empty: the current address again). False when there is no
  // page to load (the default), so the caller falls back to its router.
  virtual bool loadAddress(const std::string& address);

  // Starts listening to the page's own uncaught errors and unhandled promise rejections, each
  // handed to reportUncaughtError. Called once. Default: nothing to listen to.
  virtual void listenForUncaughtErrors();
};

// The installed facilities; the default ones until the page installs its own.
PageFacilities& pageFacilities();

// Installs `facilities` (not owned; nullptr puts back the default).
void installPageFacilities(PageFacilities* facilities);

}  // namespace qm
