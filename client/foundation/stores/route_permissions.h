#pragma once

// What a merchant screen demands of the person (the guard rules), and the old or shortcut
// addresses that lead to another screen. The screens themselves, with their guards, are the
// entries of the shell's screen table (shell/screen_table.h).
//
//   if (guardAllows(entry.guard, holds)) ...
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

// Where a wholesale-only screen sends a store without wholesale.
inline constexpr std::string_view kWholesaleFallbackPath = "/dashboard";

// The address to go to instead of `location` ("/path?query#fragment"), or nothing when it is
// a screen of its own. Renamed screens keep the current query (the target's own parameters win
// over the same names) and the fragment; "/ecommerce" forwards by its "section" parameter;
// "/shopping" goes to abandoned checkouts; "/app" goes to "/dashboard-redirect".
std::optional<std::string> merchantRedirectFor(std::string_view location);

}  // namespace qm
