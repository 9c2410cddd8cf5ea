#pragma once

#include <filesystem>
#include <string>

#include "core/bridge.h"
#include "core/event_loop.h"

namespace qm {

// What the host hands to the operating system: a new copy of itself, addresses and files for the
// system's default programs. Each call throws CommandError with the reason when it cannot.
class Launcher {
 public:
  virtual ~Launcher() = default;

  // Starts a new copy of the running program, detached from this one.
  virtual void startNewCopy() = 0;

  // Opens `address` (already checked by the caller) with the system's default handler.
  virtual void openAddress(const std::string& address) = 0;

  // Opens a local file with the program the system associates with its type (for a package: the
  // package installer).
  virtual void openFile(const std::filesystem::path& file) = 0;
};

// process.exit {code?} ends the program with `code` (0 when none) after answering;
// process.restart starts a new copy, answers, then ends this one with 0 (when the copy cannot
// start the call is rejected and the program keeps running). shell.open as registerShellCommands,
// opening through `launcher`.
void registerProcessCommands(BridgeDispatcher& dispatcher, EventLoop& loop, Launcher& launcher);

}  // namespace qm
