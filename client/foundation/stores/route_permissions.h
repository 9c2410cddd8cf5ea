#pragma once

// Which merchant screen needs which permission, and the old or shortcut addresses that lead to
// another screen. This table is the one place both the page router and the navigation read:
//
//   for (const MerchantScreen& screen : merchantScreens())
//     router.add(screen.pattern, screenFor(screen.pattern), ...RouteGuard with screen.guard...);
//   if (auto target = merchantRedirectFor(router.history().current())) router.replace(*target);

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What a guarded screen demands beyond sign-in.
struct GuardOptions {
  std::optional<std::string> permission;    // this key
  std::vector<std::string> anyPermissions;  // at least one of these (when not empty)
  std::vector<std::string> allPermissions;  // every one of these
  std::string fallbackPath = "/sales";      // "Go to Sales" in the refusal dialog
  bool showMessage = false;                 // refuse with a panel instead of the dialog

  bool operator==(const GuardOptions&) const = default;
};

// True when a person holding the keys `holds` answers for meets `options`. A guard without
// permissions demands sign-in only and is always met here.
bool guardAllows(const GuardOptions& options, const std::function<bool(std::string_view)>& holds);

// True when `options` asks for any permission at all.
bool guardAsksForPermissions(const GuardOptions& options);

// One merchant screen: a router pattern ("/orders/:id", "/settings/*") and its guard.
struct MerchantScreen {
  std::string pattern;
  GuardOptions guard;
  // A wholesale screen: open only in a store with wholesale turned on (else "/dashboard").
  bool wholesaleOnly = false;
};

// Every merchant screen, the "/app/" forms included, in the order a router must try them
// (fixed paths before the ":id" paths beside them).
const std::vector<MerchantScreen>& merchantScreens();

// The screen whose pattern matches `path` (no query), or nullptr.
const MerchantScreen* findMerchantScreen(std::string_view path);

// Where a wholesale-only screen sends a store without wholesale.
inline constexpr std::string_view kWholesaleFallbackPath = "/dashboard";

// The address to go to instead of `location` ("/path?query#fragment"), or nothing when it is
// a screen of its own. Renamed screens keep the current query (the target's own parameters win
// over the same names) and the fragment; "/ecommerce" forwards by its "section" parameter;
// "/shopping" goes to abandoned checkouts; "/app" goes to "/dashboard-redirect".
std::optional<std::string> merchantRedirectFor(std::string_view location);

// The address for a wholesale-only `screen` when the store lacks wholesale, or nothing.
// `storeHasWholesale`: the store's b2b_enabled; `wholesaleForAllStores`: the deployment turns
// it on everywhere.
std::optional<std::string> wholesaleRedirectFor(const MerchantScreen& screen,
                                                bool storeHasWholesale, bool wholesaleForAllStores);

}  // namespace qm
