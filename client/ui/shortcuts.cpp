/*
 * Turns written key combos into KeyCombo values, matches them against keydown events, and keeps
 * the registry the renderer consults. KeyCombo::parse takes the last '+'-separated part as the
 * key, converted to the browser's key name, and the parts before it as modifiers. matches compares
 * the key without regard to case, and allows for Mod and for Shift on symbols. ShortcutRegistry
 * scans its entries newest first, skips those its options exclude, and runs the first match.
 * ScopedShortcut ties one registration id to an object's lifetime and removes it on destruction or
 * on move-assignment.
 */
#include "ui/shortcuts.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "ui/text.h"

namespace qm::ui {

namespace {

// Single printable characters that are not letters or digits ("/", "?").
bool isSymbol(std::string_view key) {
  // Space is excluded, so a Space combo still compares Shift exactly.
  return key.size() == 1 && !std::isalnum(static_cast<unsigned char>(key[0])) && key[0] != ' ';
}

// Names people write for keys, mapped to the browser's KeyboardEvent.key.
std::string canonicalKey(std::string_view name) {
  // A single character is only lowered ("K" gives "k", "/" stays "/"). Longer names are looked up
  // in the aliases without regard to case, and "f" followed by one or two digits gives "F" plus
  // those digits ("f12" gives "F12"). Any other name gives an empty string, which parse rejects.
  const std::string lowered = lowerAscii(name);
  if (name.size() == 1) return lowered;
  static const std::pair<const char*, const char*> kAliases[] = {
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"space", " "},
      {"tab", "Tab"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"up", "ArrowUp"},
      {"down", "ArrowDown"},
      {"left", "ArrowLeft"},
      {"right", "ArrowRight"},
      {"arrowup", "ArrowUp"},
      {"arrowdown", "ArrowDown"},
      {"arrowleft", "ArrowLeft"},
      {"arrowright", "ArrowRight"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"plus", "+"},
      {"insert", "Insert"},
  };
  for (const auto& [alias, key] : kAliases) {
    if (lowered == alias) return key;
  }
  // Function keys: F1..F24.
  if (lowered.size() >= 2 && lowered.size() <= 3 && lowered[0] == 'f' &&
      std::all_of(lowered.begin() + 1, lowered.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return "F" + lowered.substr(1);
  }
  return {};
}

}  // namespace

// For "Ctrl+Shift+K" the key is "k" and the modifiers are Ctrl and Shift. "Ctrl+" leaves an empty
// key and fails. A leading '+', as in "+Ctrl+K", leaves an empty modifier, which matches no name
// and fails.
std::optional<KeyCombo> KeyCombo::parse(std::string_view text) {
  KeyCombo combo;
  // The last part is the key; "Ctrl++" and "+" name the plus key itself.
  std::string_view rest = text;
  std::string_view keyPart;
  if (rest.size() >= 1 && rest.back() == '+' &&
      (rest.size() == 1 || rest[rest.size() - 2] == '+')) {
    keyPart = "+";
    // For "Ctrl++" both plus signs go, leaving "Ctrl" as the modifiers.
    rest.remove_suffix(rest.size() == 1 ? 1 : 2);
  } else {
    const std::size_t plus = rest.rfind('+');
    keyPart = plus == std::string_view::npos ? rest : rest.substr(plus + 1);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(0, plus);
  }
  if (keyPart.empty()) return std::nullopt;
  combo.key = canonicalKey(keyPart);
  if (combo.key.empty()) return std::nullopt;
  while (!rest.empty()) {
    const std::size_t plus = rest.find('+');
    // Modifier names are compared in lower case, so "CTRL" works. Repeating one just sets the same
    // flag again.
    const std::string modifier = lowerAscii(rest.substr(0, plus));
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    if (modifier == "ctrl" || modifier == "control") {
      combo.ctrl = true;
    } else if (modifier == "shift") {
      combo.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      combo.alt = true;
    } else if (modifier == "meta" || modifier == "cmd" || modifier == "super") {
      combo.meta = true;
    } else if (modifier == "mod") {
      combo.mod = true;
    } else {
      return std::nullopt;
    }
  }
  return combo;
}

// A single-character key is lowered, so Shift+K (key "K") reaches the comparison with "k". With
// Mod, Ctrl or Meta must be down, and a Ctrl or Meta named as well is required too. Without Mod,
// both must match exactly. Alt always has to match.
bool KeyCombo::matches(const Event& keydown) const {
  const std::string pressed = keydown.key.size() == 1 ? lowerAscii(keydown.key) : keydown.key;
  if (pressed != key) return false;
  if (mod) {
    if (!(keydown.ctrlKey || keydown.metaKey)) return false;
    if (ctrl && !keydown.ctrlKey) return false;
    if (meta && !keydown.metaKey) return false;
  } else if (keydown.ctrlKey != ctrl || keydown.metaKey != meta) {
    return false;
  }
  if (keydown.altKey != alt) return false;
  // "?" is Shift+/ on one layout and a plain key on another.
  if (isSymbol(key) && !shift) return true;
  return keydown.shiftKey == shift;
}

// Ids start at 1, so 0 can mark a failure; an empty action also fails. The combo text is kept as
// written so that list() can show it.
ShortcutRegistry::Id ShortcutRegistry::add(std::string_view combo, std::function<void()> action,
                                           ShortcutOptions options) {
  std::optional<KeyCombo> parsed = KeyCombo::parse(combo);
  if (!parsed || !action) return 0;
  const Id id = nextId_++;
  entries_.push_back(
      {id, std::string(combo), std::move(*parsed), std::move(action), std::move(options)});
  return id;
}

// An unknown id, or 0, removes nothing.
void ShortcutRegistry::remove(Id id) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [id](const Entry& entry) { return entry.id == id; }),
                 entries_.end());
}

bool ShortcutRegistry::handle(Event& keydown) { return handle(keydown, false); }

bool ShortcutRegistry::handle(Event& keydown, bool dialogOpen) {
  // Walks backwards, so the newest registration of a combo wins. The first match stops the search
  // even if its action does nothing.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (keydown.inTextField && !entry->options.whileTyping) continue;
    if (dialogOpen && !entry->options.overDialogs) continue;
    if (!entry->combo.matches(keydown)) continue;
    // Only the shortcut that runs cancels the browser's action, and only when its options ask for
    // that.
    if (entry->options.preventDefault) keydown.preventDefault();
    // The action may add or remove shortcuts: run a copy.
    std::function<void()> action = entry->action;
    action();
    return true;
  }
  return false;
}

// Lists entries in registration order, with each combo as it was written.
std::vector<ShortcutRegistry::Listing> ShortcutRegistry::list() const {
  std::vector<Listing> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back({entry.text, entry.options.description});
  return out;
}

ScopedShortcut::ScopedShortcut(ShortcutRegistry& registry, std::string_view combo,
                               std::function<void()> action, ShortcutOptions options)
    : registry_(&registry), id_(registry.add(combo, std::move(action), std::move(options))) {}

// The source is left with no registry and id 0, so its destructor removes nothing.
ScopedShortcut::ScopedShortcut(ScopedShortcut&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(std::exchange(other.id_, 0)) {}

// Drops its own registration before taking over the other's.
ScopedShortcut& ScopedShortcut::operator=(ScopedShortcut&& other) noexcept {
  if (this != &other) {
    if (registry_ && id_) registry_->remove(id_);
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ScopedShortcut::~ScopedShortcut() {
  // A default-built object, or one whose add failed (id 0), removes nothing.
  if (registry_ && id_) registry_->remove(id_);
}

}  // namespace qm::ui
