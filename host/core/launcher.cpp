/*
 * Wires process.exit, process.restart and shell.open to the event loop and the platform Launcher.
 */
#include "core/launcher.h"

#include "core/services.h"

namespace qm {

void registerProcessCommands(BridgeDispatcher& dispatcher, EventLoop& loop, Launcher& launcher) {
  dispatcher.onSync("process.exit", [&loop](const CommandArgs& args) {
    loop.quit(static_cast<int>(args.optionalInteger("code").value_or(0)));
    return nlohmann::ordered_json(nullptr);
  });
  dispatcher.onSync("process.restart", [&loop, &launcher](const CommandArgs&) {
    // If startNewCopy throws, quit is never reached, so the call is rejected while this copy keeps
    // running.
    launcher.startNewCopy();
    loop.quit(0);
    return nlohmann::ordered_json(nullptr);
  });
  registerShellCommands(dispatcher,
                        [&launcher](const std::string& address) { launcher.openAddress(address); });
}

}  // namespace qm
