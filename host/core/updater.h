#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge.h"
#include "core/event_loop.h"
#include "core/file_storage.h"
#include "core/launcher.h"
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

// Size limits of what the updater fetches: a manifest is a few hundred bytes, a package tens of
// megabytes; anything far larger is not what the content server should send.
constexpr std::size_t kManifestMaxBytes = 1024 * 1024;
constexpr std::size_t kPackageMaxBytes = 512 * 1024 * 1024;

// Compares dotted version numbers ("0.1.11" < "0.1.12" < "0.2"); a pre-release suffix after
// '-' sorts before the plain version. Returns <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

// `version` when it is a version number made only of letters, digits, '.', '-' and '+' (so it
// can name a file); throws std::runtime_error otherwise.
std::string checkedVersion(const std::string& version);

// The version a trusted comment names: its field "version:<v>" (fields are separated by spaces
// or tabs). Throws std::runtime_error when there is none.
std::string signedVersion(std::string_view trustedComment);

// Update check and download. The manifest is JSON:
//   {"version": "...", "notes": "...", "pub_date": "...",
//    "platforms": {"<platform>": {"url": "...", "signature": "..."}}}
// Nothing is installed unless its signature verifies against the configured key and its signed
// trusted comment names the manifest's version, so an older signed package cannot be offered as
// a newer one.
class Updater {
 public:
  // Fetches a URL's body; throws std::runtime_error on any transport failure, on a time-out and
  // when the body would exceed `maxBytes`.
  using Fetch =
      std::function<std::vector<std::uint8_t>(const std::string& url, std::size_t maxBytes)>;

  Updater(UpdaterConfig config, Fetch fetch);

  // The update newer than the running version, or nullopt. Its version is checked (see
  // checkedVersion). Throws std::runtime_error when the manifest cannot be fetched or read.
  std::optional<UpdateInfo> check() const;

  // Downloads the update and verifies it: the signature against the configured key, and the
  // signed version against `update.version`. Throws std::runtime_error when any of it fails, so
  // unverified bytes never reach the installer.
  std::vector<std::uint8_t> download(const UpdateInfo& update) const;

 private:
  UpdaterConfig config_;
  Fetch fetch_;
};

// Where a verified package is saved before the installer gets it: <folder>/<prefix><version>
// <suffix>, e.g. "quillmart_0.1.12_amd64.deb".
struct UpdatePackageFile {
  std::filesystem::path folder;
  std::string prefix;
  std::string suffix;
};

// updater.check answers {version, notes, date} of a newer version or null;
// updater.downloadAndInstall checks again, downloads and verifies the package, saves it through
// `files` and opens it with `launcher` (the system's installer), answering the saved path. The
// network work runs on a thread of its own and the answer comes back through `loop`; failures
// reject the call with their reason. With no public key in `config` both reject with "Updates
// are not configured for this build." and fetch nothing. `files` writes on that thread.
void registerUpdaterCommands(BridgeDispatcher& dispatcher, UpdaterConfig config,
                             Updater::Fetch fetch, UpdatePackageFile packageFile,
                             FileStorage& files, Launcher& launcher, EventLoop& loop);

}  // namespace qm
