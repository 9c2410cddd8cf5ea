#pragma once

// A combobox: a text field with a list of options that narrows as the person
// types (type-ahead), for choosing one of many (a customer, a product, a
// category).
//
//   combobox({.label = "Customer", .options = customers_, .value = customerId_,
//             .onChange = [this](const std::string& id) { customerId_ = id; invalidate(); }})
//
// Typing opens the list with the options whose label contains the text (those
// starting with it first) and makes the first one active; ArrowDown / ArrowUp
// move the active option, Enter or a click chooses it, Escape closes the list
// and puts the chosen option's label back, as does leaving the field. With
// `onSearch` the owner finds the options itself (the back end's search) and
// the list shows `options` as given.

#include <functional>
#include <string>
#include <vector>

#include "ui/vnode.h"

namespace qm::ui {

struct ComboboxOption {
  std::string value;
  std::string label;
  // A second line: a phone number, a SKU.
  std::string detail;
  bool operator==(const ComboboxOption&) const = default;
};

struct ComboboxProps {
  std::string label;
  std::vector<ComboboxOption> options;
  // The chosen option's value; "" for none.
  std::string value;
  // Runs with the chosen option's value.
  std::function<void(const std::string&)> onChange;
  // When set, runs with the typed text and the owner supplies the matching options.
  std::function<void(const std::string&)> onSearch;
  std::string placeholder;
  std::string emptyText = "No matches.";
  bool required = false;
  std::string error;
  bool disabled = false;
};

VNode combobox(ComboboxProps props);

// The options whose label contains `query` (ignoring letter case): those
// starting with it first, each group in the given order. All for an empty query.
std::vector<ComboboxOption> matchOptions(const std::vector<ComboboxOption>& options,
                                         std::string_view query);

}  // namespace qm::ui
