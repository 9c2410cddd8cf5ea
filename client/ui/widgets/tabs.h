#pragma once

// Tabs: one panel of several shown at a time, chosen by a row of tabs.
//
//   tabs({.label = "Product", .selected = tab_,
//         .tabs = {{.id = "details", .label = "Details", .panel = details()},
//                  {.id = "stock", .label = "Stock", .panel = stock()}},
//         .onSelect = [this](const std::string& id) { tab_ = id; invalidate(); }})
//
// Only the chosen panel is rendered. The tabs are one stop for Tab: ArrowLeft /
// ArrowRight (wrapping), Home and End move to another tab and choose it.

#include <functional>
#include <string>
#include <vector>

#include "ui/vnode.h"

namespace qm::ui {

struct TabItem {
  std::string id;
  std::string label;
  VNode panel;
  bool disabled = false;
};

struct TabsProps {
  // Accessible name of the row of tabs.
  std::string label;
  std::vector<TabItem> tabs;
  // The chosen tab's id; the first tab when it names none.
  std::string selected;
  std::function<void(const std::string&)> onSelect;
};

VNode tabs(TabsProps props);

}  // namespace qm::ui
