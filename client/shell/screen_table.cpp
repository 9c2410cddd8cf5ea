/*
 * Builds the table of screens and answers which screen a path opens. Small helpers compose
 * ScreenEntry and NavigationItem values. ScreenTable::add checks a batch and expands it into
 * top-level and "/app/" forms, then rebuilds entries_ as all top-level entries followed by all
 * "/app/" forms. find and routeOrder both rank patterns by comparing their per-segment ranks, so a
 * fixed segment beats ":name", which beats "*", whatever the order entries were added in.
 */
#include "shell/screen_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "shell/page_title.h"

namespace qm::shell {
namespace {

// How specific each segment of `pattern` is: 0 fixed, 1 ":name", 2 "*". Fewer segments come
// first among otherwise equal patterns.
std::vector<int> specificity(std::string_view pattern) {
  std::vector<int> ranks;
  while (!pattern.empty()) {
    const auto slash = pattern.find('/');
    const std::string_view segment = pattern.substr(0, slash);
    if (!segment.empty()) ranks.push_back(segment == "*" ? 2 : segment.front() == ':' ? 1 : 0);
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return ranks;
}

bool moreSpecific(const std::string& left, const std::string& right) {
  // The vectors compare lexicographically: [0, 0] < [0, 1] puts "/orders/new" before
  // "/orders/:id", and [0] < [0, 0] puts "/orders" before both. Equal ranks are ties.
  return specificity(left) < specificity(right);
}

std::string pathOf(std::string_view address) {
  // Example: "/orders?tab=1#top" becomes "/orders".
  return std::string(address.substr(0, address.find_first_of("?#")));
}

}  // namespace

GuardOptions needs(std::string_view key) { return {.permission = std::string(key)}; }
GuardOptions signInOnly() { return {}; }

NavigationItem navigationItem(std::string_view group, std::string name, std::string to,
                              std::string_view permission, std::string_view icon) {
  return NavigationItem{.name = std::move(name),
                        .to = std::move(to),
                        .permission = std::string(permission),
                        .icon = std::string(icon),
                        .group = std::string(group)};
}

ScreenEntry withCreateAction(ScreenEntry entry, CreateAction action) {
  entry.createAction = std::move(action);
  return entry;
}

NavigationItem hiddenInWholesale(NavigationItem item) {
  item.hiddenInWholesale = true;
  return item;
}

NavigationItem shownWhen(NavigationItem item, NavigationCondition condition) {
  item.shownWhen = condition;
  return item;
}

ScreenEntry merchantScreen(std::string pattern, GuardOptions guard,
                           std::vector<NavigationItem> navigation) {
  return ScreenEntry{.pattern = std::move(pattern),
                     .guard = std::move(guard),
                     .appForm = AppForm::kSame,
                     .navigation = std::move(navigation)};
}

ScreenEntry merchantScreen(std::string pattern, GuardOptions guard) {
  return merchantScreen(std::move(pattern), std::move(guard), {});
}

ScreenEntry withAppForm(ScreenEntry entry, AppForm form) {
  entry.appForm = form;
  return entry;
}

ScreenEntry withAppGuard(ScreenEntry entry, GuardOptions appGuard) {
  entry.appGuard = std::move(appGuard);
  return entry;
}

void ScreenTable::add(std::vector<ScreenEntry> entries) {
  // Built on copies, so a refused batch leaves the table as it was.
  std::vector<ScreenEntry> topLevel = topLevel_;
  std::vector<ScreenEntry> appForms = appForms_;
  // Checks the working copies, so it also catches two entries at one pattern within the same
  // batch.
  auto known = [&topLevel, &appForms](const std::string& pattern) {
    auto same = [&pattern](const ScreenEntry& entry) { return entry.pattern == pattern; };
    return std::any_of(topLevel.begin(), topLevel.end(), same) ||
           std::any_of(appForms.begin(), appForms.end(), same);
  };
  for (ScreenEntry& entry : entries) {
    for (const NavigationItem& item : entry.navigation) {
      // An empty group means the top list and needs no check.
      if (!item.group.empty() && !isNavigationGroup(item.group))
        throw std::invalid_argument("the navigation has no group \"" + item.group + "\" for " +
                                    entry.pattern);
    }
    // Only signed-in screens get a default title; public and redirect entries keep an empty one.
    if (entry.title.empty() && entry.access == ScreenAccess::kSignedIn) {
      entry.title = pageTitle(entry.pattern);
    }
    if (entry.appForm != AppForm::kNone) {
      // The copy is made after the title is filled in, so the "/app/" form shares it.
      ScreenEntry appForm = entry;
      appForm.pattern = "/app" + entry.pattern;
      appForm.guard = entry.appGuard.value_or(entry.guard);
      // The navigation leads to the top-level form; a screen only under "/app/" keeps its own.
      if (entry.appForm != AppForm::kOnly) {
        // With kSame the "/app/" form gets no navigation items or create action, so these are not
        // offered twice.
        appForm.navigation.clear();
        appForm.createAction.reset();
      }
      // Example: "/orders" with kSame adds "/app/orders"; if that pattern is already known the
      // whole batch is refused.
      if (known(appForm.pattern)) throw std::invalid_argument("two screens at " + appForm.pattern);
      appForms.push_back(std::move(appForm));
    }
    if (entry.appForm != AppForm::kOnly) {
      if (known(entry.pattern)) throw std::invalid_argument("two screens at " + entry.pattern);
      topLevel.push_back(std::move(entry));
    }
  }
  // The members change only here, after every entry has passed, so a throw leaves the table
  // untouched.
  topLevel_ = std::move(topLevel);
  appForms_ = std::move(appForms);
  entries_ = topLevel_;
  entries_.insert(entries_.end(), appForms_.begin(), appForms_.end());
}

const ScreenEntry* ScreenTable::find(std::string_view path) const {
  const std::string plain = pathOf(path);
  const ScreenEntry* found = nullptr;
  for (const ScreenEntry& entry : entries_) {
    if (!ui::matchPattern(entry.pattern, plain)) continue;
    // The comparison is strict, so among equally specific matches the first entry in entries_
    // wins.
    if (found == nullptr || moreSpecific(entry.pattern, found->pattern)) found = &entry;
  }
  return found;
}

std::string ScreenTable::titleFor(std::string_view path) const {
  const ScreenEntry* entry = find(path);
  // An entry with an empty title, such as a public screen, falls back to the generic name of the
  // path.
  if (entry != nullptr && !entry->title.empty()) return entry->title;
  return pageTitle(path);
}

std::vector<std::string> routeOrder(const ScreenTable& table) {
  std::vector<std::string> patterns;
  for (const ScreenEntry& entry : table.entries()) patterns.push_back(entry.pattern);
  // stable_sort keeps equally specific patterns in table order.
  std::stable_sort(patterns.begin(), patterns.end(), moreSpecific);
  return patterns;
}

std::optional<std::string> wholesaleRedirectFor(const ScreenEntry& entry, bool storeHasWholesale,
                                                bool wholesaleForAllStores) {
  // Either the store or the deployment turning wholesale on lets the screen open.
  if (!entry.wholesaleOnly || storeHasWholesale || wholesaleForAllStores) return std::nullopt;
  return std::string(kWholesaleFallbackPath);
}

}  // namespace qm::shell
