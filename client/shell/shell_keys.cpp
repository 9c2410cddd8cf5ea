/*
 * Turns single key presses into frame commands, keeping only the time of a pending "g" between
 * calls; routeOf maps the three go-to commands to their paths.
 */
#include "shell/shell_keys.h"

namespace qm::shell {

std::optional<std::string> routeOf(ShellCommand command) {
  switch (command) {
    case ShellCommand::kGoToOrders:
      return "/orders";
    case ShellCommand::kGoToProducts:
      return "/products";
    case ShellCommand::kGoToCustomers:
      return "/customers";
    default:
      return std::nullopt;
  }
}

ShellCommand ShellKeySequence::press(const ShellKeyPress& key, double nowMs) {
  // Returns before the sequence is touched, so these presses neither start nor end a pending "g".
  if (key.ctrl || key.meta || key.alt || key.inTextField || key.dialogOpen || key.alreadyHandled)
    return ShellCommand::kNone;
  if (key.key == "/") {
    // "/" cancels any pending sequence, and Shift does not block it.
    sequenceStartedAt_.reset();
    return ShellCommand::kFocusPageSearch;
  }
  // Example: "g" at 5000 ms and "o" at 5999 ms gives 999 < 1000, so orders opens; at 6000 ms it
  // does not.
  const bool inSequence = sequenceStartedAt_ && nowMs - *sequenceStartedAt_ < kSequenceMs;
  // Cleared before the Shift check, so any key, Shift included, ends the sequence.
  sequenceStartedAt_.reset();
  if (key.shift) return ShellCommand::kNone;
  if (inSequence) {
    if (key.key == "o") return ShellCommand::kGoToOrders;
    if (key.key == "p") return ShellCommand::kGoToProducts;
    if (key.key == "c") return ShellCommand::kGoToCustomers;
  }
  if (key.key == "g") {
    // A second "g" restarts the timing instead of acting.
    sequenceStartedAt_ = nowMs;
    return ShellCommand::kNone;
  }
  // Outside a sequence "c" opens the "Create" menu; inside one it has already returned customers.
  if (key.key == "c") return ShellCommand::kOpenCreateMenu;
  return ShellCommand::kNone;
}

}  // namespace qm::shell
