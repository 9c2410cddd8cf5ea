/*
 * Provides a text field with a pop-up list of options to pick from. matchOptions ranks options
 * against the typed text unless the owner filters them through onSearch. The Combobox component
 * holds the shown text, the search query, whether the list is open and the highlighted index.
 * Typing, arrow keys, Enter, Escape, blur and option clicks each update that state and call
 * invalidate to re-render. The chosen value itself lives in props, and choices are reported
 * through onChange.
 */
#include "ui/widgets/combobox.h"

#include <algorithm>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/text.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

// Matching is case-insensitive for ASCII only. Options whose label starts with the query come
// first, then those containing it, each group in the original order. An empty query matches every
// option as a prefix. For example, "an" over "Banana" and "Andes" gives Andes, then Banana.
std::vector<ComboboxOption> matchOptions(const std::vector<ComboboxOption>& options,
                                         std::string_view query) {
  const std::string wanted = lowerAscii(query);
  std::vector<ComboboxOption> starting;
  std::vector<ComboboxOption> containing;
  for (const ComboboxOption& option : options) {
    const std::size_t at = lowerAscii(option.label).find(wanted);
    if (at == 0) {
      starting.push_back(option);
    } else if (at != std::string::npos) {
      containing.push_back(option);
    }
  }
  starting.insert(starting.end(), containing.begin(), containing.end());
  return starting;
}

namespace {

class Combobox final : public Component<ComboboxProps> {
 public:
  // The id ties the label, list, options and error message to this instance; the field starts out
  // showing the label of the chosen value.
  explicit Combobox(ComboboxProps props)
      : Component(std::move(props)), id_(uniqueId("qm-combobox")) {
    text_ = chosenLabel();
  }

  VNode render() override {
    const ComboboxProps& p = props();
    const std::vector<ComboboxOption> shown = visible();
    // The list may have shrunk since the last keypress, so an out-of-range highlight falls back to
    // the first option.
    if (active_ >= shown.size()) active_ = 0;
    const std::string listId = id_ + "-list";
    const bool expanded = open_;
    const bool hasActive = expanded && !shown.empty();

    Children items;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const ComboboxOption& option = shown[i];
      Children content = {span({cls("qm-combobox__label")}, option.label)};
      if (!option.detail.empty()) {
        content.push_back(span({cls("qm-combobox__detail")}, option.detail));
      }
      // Option ids follow the shown position, so aria-activedescendant moves with the highlight;
      // each click handler captures its own copy of the value.
      items.push_back(li({key(option.value), attr("id", optionId(i)), role("option"),
                          ariaSelected(option.value == p.value),
                          cls("qm-combobox__option--active", hasActive && i == active_),
                          onClick([this, value = option.value](Event&) { choose(value); })},
                         std::move(content)));
    }
    if (shown.empty()) {
      // A non-selectable placeholder row; it takes a key because the option rows are keyed.
      items.push_back(li({key(""), cls("qm-combobox__empty"), role("presentation")}, p.emptyText));
    }

    const std::string message = p.error;
    Children parts;
    parts.push_back(label({cls("qm-field__label"), attr("for", id_)}, p.label));
    parts.push_back(input(
        {cls("qm-input"), attr("id", id_), attr("type", "text"), role("combobox"),
         attr("aria-autocomplete", "list"), ariaExpanded(expanded), attr("aria-controls", listId),
         when(hasActive, attr("aria-activedescendant", optionId(active_))),
         when(!p.placeholder.empty(), attr("placeholder", p.placeholder)),
         when(p.required, attr("aria-required", "true")), ariaInvalid(!message.empty()),
         when(!message.empty(), ariaDescribedBy(id_ + "-error")), attr("autocomplete", "off"),
         disabled(p.disabled), value(text_), onInput([this](Event& e) { typed(e.value); }),
         onKeyDown([this](Event& e) { keyPressed(e); }), onBlur([this](Event&) { close(); })}));
    parts.push_back(ul({cls("qm-combobox__list"), attr("id", listId), role("listbox"),
                        ariaLabel(p.label), attr("hidden", !expanded),
                        // A press on an option must not blur the field (which closes the list)
                        // before the click lands.
                        on("mousedown", [](Event& e) { e.preventDefault(); })},
                       std::move(items)));
    if (!message.empty()) {
      parts.push_back(div({cls("qm-field__error"), attr("id", id_ + "-error")}, message));
    }
    return div({cls("qm-field"), cls("qm-combobox"), cls("qm-field--invalid", !message.empty())},
               std::move(parts));
  }

 protected:
  // A change of the chosen value made from outside updates the shown text only while the list is
  // closed.
  void onPropsChanged(const ComboboxProps& previous) override {
    // A choice made from outside shows its label (not while the person types).
    if (!open_ && previous.value != props().value) text_ = chosenLabel();
  }

 private:
  std::string optionId(std::size_t index) const { return id_ + "-option-" + std::to_string(index); }

  // Returns the first option whose value matches, or "" when none does.
  std::string chosenLabel() const {
    for (const ComboboxOption& option : props().options) {
      if (option.value == props().value) return option.label;
    }
    return "";
  }

  // With onSearch the owner supplies options already filtered, so they are shown as given.
  std::vector<ComboboxOption> visible() const {
    if (props().onSearch) return props().options;
    return matchOptions(props().options, query_);
  }

  // Every keystroke opens the list, resets the highlight to the first match and re-renders.
  void typed(const std::string& text) {
    text_ = text;
    query_ = text;
    open_ = true;
    active_ = 0;
    auto onSearch = props().onSearch;
    if (onSearch) onSearch(text);
    invalidate();
  }

  // The first arrow press only opens the list, with the query cleared, so all options show. Later
  // presses wrap around: with 3 options, ArrowUp from index 0 gives (0 + 3 - 1) % 3 = 2.
  void keyPressed(Event& e) {
    const std::size_t count = visible().size();
    if (e.key == "ArrowDown" || e.key == "ArrowUp") {
      e.preventDefault();
      if (!open_) {
        open_ = true;
        query_.clear();
      } else if (count > 0) {
        active_ = e.key == "ArrowDown" ? (active_ + 1) % count : (active_ + count - 1) % count;
      }
      invalidate();
    } else if (e.key == "Enter" && open_) {
      e.preventDefault();
      const std::vector<ComboboxOption> shown = visible();
      if (active_ < shown.size()) choose(shown[active_].value);
    } else if (e.key == "Escape" && open_) {
      // The list closes; the dialog around it stays.
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  }

  // The text becomes the label of the last option with that value; a value not among the options
  // leaves the text unchanged. onChange fires only when the value differs from the current one.
  void choose(const std::string& chosen) {
    open_ = false;
    query_.clear();
    for (const ComboboxOption& option : props().options) {
      if (option.value == chosen) text_ = option.label;
    }
    invalidate();
    // Copied: the owner may re-render and replace these props.
    auto onChange = props().onChange;
    if (onChange && chosen != props().value) onChange(chosen);
  }

  // Throws away the typed text and shows the chosen label again; does nothing when the list is
  // already closed.
  void close() {
    if (!open_) return;
    open_ = false;
    query_.clear();
    text_ = chosenLabel();
    invalidate();
  }

  std::string id_;
  std::string text_;
  std::string query_;
  bool open_ = false;
  std::size_t active_ = 0;
};

}  // namespace

// Wraps the props in a component node, so the renderer keeps one Combobox instance across renders.
VNode combobox(ComboboxProps props) { return component<Combobox>(std::move(props)); }

}  // namespace qm::ui
