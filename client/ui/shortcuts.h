#pragma once

// Keyboard shortcuts: "Ctrl+K", "Escape", "/", "Shift+Alt+N", "Mod+S"
// (Mod is Ctrl or Meta). Matching ignores the letter case of the key; for
// single symbols ("/", "?") the Shift state is not compared unless the combo
// names Shift, since keyboards differ in which symbols need it.
//
// The renderer offers every keydown no handler consumed to its registry (see
// Renderer::setShortcuts). While the user types in a text field a shortcut
// is ignored unless registered with whileTyping, and while a dialog is open
// unless registered with overDialogs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/dom.h"

namespace qm::ui {

struct KeyCombo {
  std::string key;  // lower-case for single characters, else as the browser names it
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool mod = false;  // Ctrl or Meta

  // Nothing for an empty or malformed combo ("Ctrl+", "Foo+K").
  static std::optional<KeyCombo> parse(std::string_view text);
  bool matches(const Event& keydown) const;
};

struct ShortcutOptions {
  bool whileTyping = false;    // also fires inside text fields
  bool overDialogs = false;    // also fires while a dialog is open (the key that toggles it)
  bool preventDefault = true;  // cancel the browser's own action
  std::string description;     // for a help overlay
};

class ShortcutRegistry {
 public:
  using Id = std::uint64_t;

  // Registers `action` for `combo`; returns 0 (and registers nothing) when
  // the combo does not parse. Later registrations of the same combo win
  // (a dialog's Escape over the page's).
  Id add(std::string_view combo, std::function<void()> action, ShortcutOptions options = {});
  void remove(Id id);

  // Runs the newest matching shortcut for a keydown; true when one ran.
  // While a dialog is open only shortcuts registered with overDialogs run.
  bool handle(Event& keydown);
  bool handle(Event& keydown, bool dialogOpen);

  struct Listing {
    std::string combo;
    std::string description;
  };
  std::vector<Listing> list() const;

 private:
  struct Entry {
    Id id;
    std::string text;
    KeyCombo combo;
    std::function<void()> action;
    ShortcutOptions options;
  };
  std::vector<Entry> entries_;
  Id nextId_ = 1;
};

// Removes its shortcut when destroyed: keep one in a component to scope a
// shortcut to the component's lifetime.
class ScopedShortcut {
 public:
  ScopedShortcut() = default;
  ScopedShortcut(ShortcutRegistry& registry, std::string_view combo, std::function<void()> action,
                 ShortcutOptions options = {});
  ScopedShortcut(ScopedShortcut&& other) noexcept;
  ScopedShortcut& operator=(ScopedShortcut&& other) noexcept;
  ~ScopedShortcut();
  bool active() const { return id_ != 0; }

 private:
  ShortcutRegistry* registry_ = nullptr;
  ShortcutRegistry::Id id_ = 0;
};

}  // namespace qm::ui
