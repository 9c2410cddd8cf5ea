#pragma once

// The frame's single-key shortcuts: "g" then "o", "p" or "c" within a second opens orders,
// products or customers; "c" opens the "Create" menu; "/" focuses the page's own search field.

#include <optional>
#include <string>

namespace qm::shell {

// A key pressed while the frame is shown, with what decides whether shortcuts apply.
struct ShellKeyPress {
  std::string key;  // as the browser names it ("g", "/", "Enter")
  bool ctrl = false;
  bool meta = false;
  bool alt = false;
  bool shift = false;
  bool inTextField = false;  // focus in a text field, text area, selection list or editable text
  bool dialogOpen = false;
  bool alreadyHandled = false;  // another handler took the key
};

enum class ShellCommand {
  kNone,
  kGoToOrders,
  kGoToProducts,
  kGoToCustomers,
  kOpenCreateMenu,
  kFocusPageSearch
};

// The route a go-to command opens, or nothing for other commands.
std::optional<std::string> routeOf(ShellCommand command);

// Follows the "g" sequence across key presses. One per frame.
class ShellKeySequence {
 public:
  // How long after "g" the second key counts, in milliseconds.
  static constexpr double kSequenceMs = 1000;

  // The command `press` at `nowMs` (a monotonic clock) asks for. Presses with Ctrl, Cmd or Alt,
  // in a text field, while a dialog is open or already handled do nothing and leave the
  // sequence as it was; Shift does nothing except with "/".
  ShellCommand press(const ShellKeyPress& press, double nowMs);

 private:
  std::optional<double> sequenceStartedAt_;
};

}  // namespace qm::shell
