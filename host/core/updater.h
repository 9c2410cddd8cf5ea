#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/minisign.h"

namespace qm {

// Where updates come from and how they are trusted.
struct UpdaterConfig {
  std::string endpoint;        // "https://<content host>/apps/desktop/latest.json"
  std::string publicKey;       // minisign public key (base64 of the key file text)
  std::string currentVersion;  // "0.1.11"
  std::string platform;        // key of the manifest's "platforms" object, e.g. "linux-x86_64"
};

// An update the manifest offers.
struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;  // minisign signature file text, or that text base64-encoded
};

// Compares dotted version numbers ("0.1.11" < "0.1.12" < "0.2"); a pre-release suffix after
// '-' sorts before the plain version. Returns <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

// Update check and download. The manifest is JSON:
//   {"version": "...", "notes": "...", "pub_date": "...",
//    "platforms": {"<platform>": {"url": "...", "signature": "..."}}}
// Nothing is installed unless its signature verifies against the configured key.
class Updater {
 public:
  // Fetches a URL's body; throws std::runtime_error on any transport failure.
  using Fetch = std::function<std::vector<std::uint8_t>(const std::string& url)>;

  Updater(UpdaterConfig config, Fetch fetch);

  // The update newer than the running version, or nullopt. Throws std::runtime_error when the
  // manifest cannot be fetched or read.
  std::optional<UpdateInfo> check() const;

  // Downloads the update and verifies it; throws std::runtime_error when either fails, so
  // unverified bytes never reach the installer.
  std::vector<std::uint8_t> download(const UpdateInfo& update) const;

 private:
  UpdaterConfig config_;
  Fetch fetch_;
};

}  // namespace qm
