/*
 * Builds the screen-table entries for the two development screens, each open to everyone and drawn
 * outside the frame; the platform entry's render closure owns the push key it was given.
 */
#include "dev/platform/dev_screens.h"

#include <utility>

#include "dev/platform/platform_screen.h"
#include "dev/platform/session_check_screen.h"

namespace qm {

std::vector<shell::ScreenEntry> devPlatformScreenEntries(std::string pushPublicKey) {
  using shell::ScreenAccess;
  using shell::ScreenEntry;
  return {
      ScreenEntry{.pattern = "/dev/platform",
                  .access = ScreenAccess::kPublic,
                  .inFrame = false,
                  .title = "Platform",
                  .render =
                      [pushPublicKey = std::move(pushPublicKey)](const ui::Route&) {
                        // Each render builds fresh options from the key captured in the closure,
                        // so the entry keeps working after the caller's string is gone.
                        return platformDevScreen({.pushPublicKey = pushPublicKey});
                      }},
      ScreenEntry{.pattern = "/dev/session-check",
                  .access = ScreenAccess::kPublic,
                  .inFrame = false,
                  .title = "Session check",
                  .render = [](const ui::Route&) { return sessionCheckDevScreen(); }},
  };
}

}  // namespace qm
