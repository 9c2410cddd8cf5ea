#pragma once

// The page's small local copies (the signed-in person, the session, the active store, ...) live
// in local storage under "<namespace>_<name>". The namespace comes from the page's host name, so
// two tenants served from different addresses never read each other's copies:
//   1. no page, "localhost", "127.0.0.1", "::1" or a dotted IPv4 address: "verrano";
//   2. a host outside our own web domains: its second-to-last label (its only one when it has
//      one), lower-cased, keeping a-z and 0-9 only; "verrano" when nothing is left;
//   3. on our own domains: the tenant label of "<tenant>.qm.<our domain>", cleaned as in 2;
//      otherwise "verrano".
// Reads and writes never throw: storage that is off or full reads as empty and refuses writes.

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The namespace used when no other applies.
inline constexpr std::string_view kDefaultLocalKeyNamespace = "verrano";
// Our own web domain; tenants are served at "<tenant>.qm." + this.
inline constexpr std::string_view kOwnWebDomain = "quillmart.com";

// The namespace for a page served from `hostName` (nullopt: no page).
std::string localKeyNamespaceFor(std::optional<std::string_view> hostName);

// The namespace of this page (from the platform environment's host name).
std::string localKeyNamespace();

// "<namespace>_<name>" for this page.
std::string localKey(std::string_view name);

// The namespaced copy `name` in local storage.
std::optional<std::string> readLocalKey(std::string_view name);
// False when the storage refused the value.
bool writeLocalKey(std::string_view name, std::string_view value);
void removeLocalKey(std::string_view name);

}  // namespace qm
