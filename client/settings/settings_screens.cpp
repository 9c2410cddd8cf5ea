/*
 * Builds the settings screens' table entries: one entry for "/settings/printer", guarded by the
 * view-settings permission, keeping the app form and rendering whatever the page's printer
 * callback returns.
 */
#include "settings/settings_screens.h"

#include <utility>

#include "foundation/stores/roles.h"

namespace qm {

std::vector<shell::ScreenEntry> settingsScreenEntries(std::function<ui::VNode()> printerSettings) {
  return {
      shell::ScreenEntry{.pattern = "/settings/printer",
                         .guard = shell::needs(PermissionKey::VIEW_SETTINGS),
                         .appForm = shell::AppForm::kSame,
                         .render = [printerSettings = std::move(printerSettings)](
                                       const ui::Route&) { return printerSettings(); }},
  };
}

}  // namespace qm
