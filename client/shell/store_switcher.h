#pragma once

// The store switcher of the top bar: a button naming the active store (with the number of
// stores when there are several) that opens the "Switch store" dialog, where the person finds a
// store by name, code, business type or role and switches to it. Reads useStore() and auth().

#include "runtime/listeners.h"
#include "ui/component.h"

namespace qm {

class StoreSwitcher final : public ui::Component<ui::NoProps> {
 public:
  using Component::Component;
  ui::VNode render() override;

 protected:
  void onMount() override;
  void onUnmount() override;

 private:
  friend Task<void> switchAfterRender(StoreSwitcher* switcher, std::string storeId);
  ui::VNode buttonLabel();
  ui::VNode dialogBody();
  void choose(const std::string& storeId);
  void close();

  Subscription storeListening_;
  bool open_ = false;
  std::string search_;
  std::string switchingTo_;  // the store being switched to, while it runs
};

// A StoreSwitcher node.
ui::VNode storeSwitcher();

}  // namespace qm
