#pragma once

// The client's build settings: the public addresses and keys one build talks to, fixed when the
// build is made (never typed by a user, no secret among them). One JSON object per build:
//
//   {"backendUrl": "http://127.0.0.1:54321", "anonKey": "<JWT>",
//    "catalogCacheUrl": ".../svc/catalog-cache", "storeInfoCacheUrl": ".../svc/store-info",
//    "platformApiUrl": ".../svc/platform", "exchangeRateUrl": ".../svc/rates",
//    "pushPublicKey": "...", "updateEndpoint": "https://.../latest.json",
//    "updatePublicKey": "...", "appIdentifier": "com.quillmart.desktop"}
//
// The page reads it from the <script type="application/json" id="qm-build-settings"> element
// that the assemble step writes into index.html; native programs and tests read the file named
// by the environment variable QM_CLIENT_SETTINGS (scripts/run and scripts/test generate it for
// the local stand-in backend).

#include <stdexcept>
#include <string>
#include <string_view>

namespace qm {

// A settings text that is not usable: not JSON, a missing or mistyped key, a bad address.
class BuildSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BuildSettings {
  std::string backendUrl;         // no trailing "/"; rest/v1, auth/v1, ... hang below it
  std::string anonKey;            // the backend's public anonymous key (a JWT)
  std::string catalogCacheUrl;    // the catalog cache's POST address itself
  std::string storeInfoCacheUrl;  // + "/v1/store/info/cache/refresh"
  std::string platformApiUrl;     // + "/v1/tax/resolve", "/v1/tax/refund"
  std::string exchangeRateUrl;    // + "/v6/latest/" + currency code
  std::string pushPublicKey;      // web push application server key (base64url)
  std::string updateEndpoint;     // the desktop update manifest
  std::string updatePublicKey;    // minisign public key; may be empty
  std::string appIdentifier;      // e.g. "com.quillmart.desktop"

  bool operator==(const BuildSettings&) const = default;
};

// Parses a settings text. `backendUrl` and `anonKey` are required; every other key may be
// absent (empty). Addresses must be absolute http(s) addresses; trailing "/" are dropped.
// Keys this build does not know are ignored. Throws BuildSettingsError naming the fault.
BuildSettings parseBuildSettings(std::string_view jsonText);

// The settings of this build: in the page, the assembled index.html's settings element; natively,
// the file named by QM_CLIENT_SETTINGS. Throws BuildSettingsError when they are missing or bad.
BuildSettings loadBuildSettings();

}  // namespace qm
