/*
 * Draws the store button and, once it is pressed, a dialog that lists the person's stores with a
 * search filter, switching store when one is chosen. open_, search_ and switchingTo_ (the id being
 * switched to, empty when idle) hold the dialog's state, and the component redraws on every store
 * change. choose marks the switch, redraws and spawns switchAfterRender. That task waits one loop
 * turn and calls switchToStore, then closes the dialog on success or clears the mark on failure.
 */
#include "shell/store_switcher.h"

#include <algorithm>
#include <cctype>

#include "foundation/auth/auth_context.h"
#include "foundation/stores/store_provider.h"
#include "runtime/event_loop.h"
#include "ui/a11y.h"
#include "ui/widgets/modal.h"

namespace qm {
namespace {

using namespace ui;

std::string lowerCased(std::string_view text) {
  std::string lowered(text);
  // Each byte goes through std::tolower cast via unsigned char, since a negative char value is
  // undefined for tolower; only the first byte is changed in capitalized.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::string capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string businessTypeShown(std::string type) {
  // Example: "food_and_drink" is shown as "food and drink".
  std::replace(type.begin(), type.end(), '_', ' ');
  return type;
}

// The signed-in person's role in `store` ("owner" for its owner), or "".
std::string roleOf(const Store& store) {
  const std::optional<AppUser>& person = auth().state().user;
  // The empty-id check keeps a person without an id from matching a store whose owner id is also
  // empty.
  if (person && !person->id().empty() && store.ownerId() == person->id()) return "owner";
  // A person who is not the owner gets whatever role the auth context records for the store, or
  // "".
  return auth().getUserRoleInStore(store.id()).value_or("");
}

bool matchesSearch(const Store& store, const std::string& loweredTerm) {
  // An empty term lists every store.
  if (loweredTerm.empty()) return true;
  // Both the raw and the spaced business type are searched, so "food_" and "food " both find
  // "food_and_drink"; the role is searchable too.
  for (const std::string& field : {store.name(), store.code(), store.businessType(),
                                   businessTypeShown(store.businessType()), roleOf(store)}) {
    if (lowerCased(field).find(loweredTerm) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void StoreSwitcher::onMount() {
  storeListening_ = useStore().listen([this] { invalidate(); });
}

void StoreSwitcher::onUnmount() { storeListening_.reset(); }

VNode StoreSwitcher::buttonLabel() {
  StoreProvider& provider = useStore();
  const StoreState& state = provider.state();
  const StoreSwitcherView view(provider);
  Children parts;
  if (state.currentStore) {
    parts.push_back(span({cls("qm-store-switcher__name")}, state.currentStore->name()));
    if (provider.isRefreshing()) {
      parts.push_back(span({cls("qm-store-switcher__refreshing")}, " (refreshing...)"));
    }
  } else if (!state.isInitialized || (state.isLoading && !state.hasTriedToLoad)) {
    parts.push_back(span({}, "Loading stores..."));
  } else {
    parts.push_back(span({}, "Select Store"));
  }
  // The count appears only when more than one store is listed.
  if (view.hasMultipleStores()) {
    parts.push_back(span({cls("qm-store-switcher__count"), attr("data-count", "stores")},
                         std::to_string(view.stores().size())));
  }
  return fragment(std::move(parts));
}

VNode StoreSwitcher::render() {
  Children nodes;
  nodes.push_back(button({attr("type", "button"), cls("qm-store-switcher"),
                          attr("aria-haspopup", "dialog"), onClick([this](Event&) {
                            // Opening always starts with an empty search.
                            open_ = true;
                            search_.clear();
                            invalidate();
                          })},
                         {buttonLabel()}));
  if (open_) {
    nodes.push_back(modalDialog({.title = "Switch store",
                                 .body = {dialogBody()},
                                 .onClose = [this] { close(); },
                                 .size = DialogSize::kLarge}));
  }
  return fragment(std::move(nodes));
}

VNode StoreSwitcher::dialogBody() {
  StoreProvider& provider = useStore();
  const StoreSwitcherView view(provider);
  const std::vector<Store> stores = view.stores();
  Children body;
  body.push_back(
      p({cls("qm-store-switcher__intro")}, "Select a store to switch to or manage your stores"));

  const std::optional<Store>& current = provider.state().currentStore;
  // With one store or none there is no list to switch in, only a message worded for owners or for
  // others.
  if (stores.size() <= 1) {
    const bool owner = current && roleOf(*current) == "owner";
    body.push_back(section(
        {cls("qm-store-switcher__single")},
        {h3({}, "Single Store Setup"),
         p({}, std::string("You currently have access to one store. ") +
                   (owner ? "Create additional stores or get invited to others to see them here."
                          : "Ask a store owner to create additional stores or get invited to "
                            "others."))}));
    return fragment(std::move(body));
  }

  if (current) {
    Children facts = {h3({}, current->name()), p({}, "Code: " + current->code())};
    // The description is shown only when the row holds a string there; a missing key gives null
    // and is skipped.
    const std::string description = current->row.value("description", nlohmann::json()).is_string()
                                        ? current->row["description"].get<std::string>()
                                        : std::string();
    if (!description.empty()) facts.push_back(p({}, description));
    facts.push_back(
        p({cls("qm-store-switcher__type")}, businessTypeShown(current->businessType())));
    if (!current->isActive()) facts.push_back(span({cls("qm-badge")}, "Inactive"));
    const std::string role = roleOf(*current);
    if (!role.empty()) facts.push_back(span({cls("qm-badge")}, capitalized(role)));
    body.push_back(section({cls("qm-store-switcher__current"), attr("data-part", "current-store")},
                           std::move(facts)));
  }

  // The term is lowered once here, and matchesSearch lowers each field before comparing.
  const std::string term = lowerCased(search_);
  Children entries;
  for (const Store& store : stores) {
    if (!matchesSearch(store, term)) continue;
    std::string detail = capitalized(roleOf(store));
    // Example: "Manager · Inactive", or just "Inactive" when the person has no role in that store.
    if (!store.isActive()) detail += detail.empty() ? "Inactive" : " · Inactive";
    const std::string id = store.id();
    const bool isCurrent = current && current->id() == id;
    entries.push_back(
        li({key(id)},
           {button({attr("type", "button"), cls("qm-store-switcher__entry"), ariaCurrent(isCurrent),
                    disabled(!switchingTo_.empty()), onClick([this, id](Event&) { choose(id); })},
                   {span({cls("qm-store-switcher__entry-name")}, store.name()),
                    span({}, "Code: " + store.code()), when(!detail.empty(), span({}, detail)),
                    when(switchingTo_ == id, span({role("status")}, "Switching stores..."))})}));
  }
  body.push_back(
      section({cls("qm-store-switcher__list")},
              {h3({}, "Switch Store (" + std::to_string(stores.size()) + ")"),
               p({}, "Select a store to switch to"),
               input({attr("type", "search"), ariaLabel("Search stores"),
                      attr("placeholder", "Search stores by name or code…"), value(search_),
                      onInput([this](Event& event) {
                        search_ = event.value;
                        invalidate();
                      })}),
               entries.empty() ? p({cls("qm-store-switcher__empty")}, "No stores match your search")
                               : ul({role("list")}, std::move(entries))}));
  return fragment(std::move(body));
}

Task<void> switchAfterRender(StoreSwitcher* switcher, std::string storeId) {
  // One turn of the loop lets "Switching stores..." show before the switch re-renders the page.
  co_await sleepFor(0);
  try {
    // A switch that throws leaves the dialog open with its entries enabled again.
    useStoreSwitcher().switchToStore(storeId);
  } catch (...) {
    // switchStore has shown "Error switching store"; the dialog stays for another choice.
    switcher->switchingTo_.clear();
    switcher->invalidate();
    co_return;
  }
  // Closing also clears switchingTo_ and the search.
  switcher->close();
}

void StoreSwitcher::choose(const std::string& storeId) {
  const std::optional<Store>& current = useStore().state().currentStore;
  // Choosing the store already active only closes the dialog.
  if (current && current->id() == storeId) {
    close();
    return;
  }
  // Set and redrawn before the task starts, so the entry shows "Switching stores..." and the list
  // is disabled right away.
  switchingTo_ = storeId;
  invalidate();
  spawn(switchAfterRender(this, storeId));
}

void StoreSwitcher::close() {
  // open_, switchingTo_ and search_ are all reset, so the next opening starts fresh.
  open_ = false;
  switchingTo_.clear();
  search_.clear();
  invalidate();
}

VNode storeSwitcher() { return component<StoreSwitcher>(); }

}  // namespace qm
