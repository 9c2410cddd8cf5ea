/*
 * Renders a row of tab buttons and only the chosen tab's panel, taking the chosen tab from
 * props().selected on every render instead of keeping it inside. Clicks and the arrow, Home and
 * End keys all go through choose, which only reports the new id through onSelect; the choice shows
 * once the owner updates selected and renders again. Keyboard moves also queue focus onto the new
 * tab's button through refs_, kept by tab id. Only the chosen tab has tabindex 0, so the whole row
 * is a single Tab stop.
 */
#include "ui/widgets/tabs.h"

#include <map>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

namespace {

class Tabs final : public Component<TabsProps> {
 public:
  explicit Tabs(TabsProps props) : Component(std::move(props)), id_(uniqueId("qm-tabs")) {}

  VNode render() override {
    const TabsProps& p = props();
    // When selected names no tab this is 0; with an empty tab list 0 is not below size, so no
    // panel is added below.
    const std::size_t chosen = chosenIndex();
    Children row;
    for (std::size_t i = 0; i < p.tabs.size(); ++i) {
      const TabItem& tab = p.tabs[i];
      const bool isChosen = i == chosen;
      row.push_back(button(
          {key(tab.id), ref(refs_[tab.id]), attr("id", tabId(tab.id)), attr("type", "button"),
           role("tab"), ariaSelected(isChosen), attr("aria-controls", panelId(tab.id)),
           attr("tabindex", isChosen ? "0" : "-1"), cls("qm-tabs__tab"),
           cls("qm-tabs__tab--selected", isChosen), disabled(tab.disabled),
           onClick([this, id = tab.id](Event&) { choose(id, false); })},
          tab.label));
    }
    Children parts;
    parts.push_back(div({cls("qm-tabs__list"), role("tablist"), ariaLabel(p.label),
                         onKeyDown([this](Event& e) { keyPressed(e); })},
                        std::move(row)));
    if (chosen < p.tabs.size()) {
      const TabItem& tab = p.tabs[chosen];
      parts.push_back(div({key(tab.id), cls("qm-tabs__panel"), attr("id", panelId(tab.id)),
                           role("tabpanel"), ariaLabelledBy(tabId(tab.id)), attr("tabindex", "0")},
                          {tab.panel}));
    }
    return div({cls("qm-tabs")}, std::move(parts));
  }

 private:
  // Prefixed with this instance's id_, so two Tabs on one page give distinct ids that tie each tab
  // to its panel through aria-controls and aria-labelledby.
  std::string tabId(const std::string& id) const { return id_ + "-tab-" + id; }
  std::string panelId(const std::string& id) const { return id_ + "-panel-" + id; }

  std::size_t chosenIndex() const {
    const auto& list = props().tabs;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id == props().selected) return i;
    }
    // Also returned when the list is empty or the first tab is disabled.
    return 0;
  }

  void keyPressed(Event& e) {
    const auto& list = props().tabs;
    if (list.empty() || e.altKey || e.ctrlKey || e.metaKey) return;
    const std::size_t count = list.size();
    const std::size_t current = chosenIndex();
    std::size_t next = current;
    // Steps over disabled tabs; at most once round the row.
    auto stepFrom = [&](std::size_t from, bool forward) {
      std::size_t at = from;
      for (std::size_t tries = 0; tries < count; ++tries) {
        // Adding count before subtracting keeps the unsigned index from going below zero: with
        // count 4, stepping back from 0 gives (0 + 3) % 4 = 3.
        at = forward ? (at + 1) % count : (at + count - 1) % count;
        if (!list[at].disabled) return at;
      }
      // Every other tab is disabled, so focus and choice stay put.
      return from;
    };
    if (e.key == "ArrowRight") {
      next = stepFrom(current, true);
    } else if (e.key == "ArrowLeft") {
      next = stepFrom(current, false);
    } else if (e.key == "Home") {
      // Home steps forward from the last index so that index 0 is tried first; with 3 tabs it goes
      // 2 to 0. End mirrors this, stepping back from 0.
      next = stepFrom(count - 1, true);
    } else if (e.key == "End") {
      next = stepFrom(0, false);
    } else {
      return;
    }
    // Only the handled keys lose their default action; others returned above.
    e.preventDefault();
    choose(list[next].id, true);
  }

  void choose(const std::string& id, bool moveFocus) {
    if (moveFocus) focusAfterRender(refs_[id]);
    // Copied: the owner may re-render and replace these props.
    auto onSelect = props().onSelect;
    // Choosing the tab already selected skips onSelect, though a keyboard move still queues focus.
    if (onSelect && id != props().selected) onSelect(id);
  }

  std::string id_;
  // By tab id; a map keeps the refs' addresses stable.
  std::map<std::string, ElementRef> refs_;
};

}  // namespace

VNode tabs(TabsProps props) { return component<Tabs>(std::move(props)); }

}  // namespace qm::ui
