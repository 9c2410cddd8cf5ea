/*
 * Checks a JSON manifest for a newer version, downloads and verifies its package, and exposes both
 * as bridge commands. versionNumbers underlies compareVersions and checkedVersion, and
 * signedVersion reads the version named in a verified signature's trusted comment. Updater::check
 * reads the manifest, and Updater::download accepts a package only when its signature verifies and
 * names the manifest's version. registerUpdaterCommands runs both on detached threads and posts
 * each answer back through the event loop.
 */
#include "core/updater.h"

#include <memory>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace qm {
namespace {

// Splits "v1.2.3-beta+build" into {1, 2, 3} with "beta" in *preRelease: a leading 'v' or 'V' is
// dropped and anything after '+' is discarded. Only the first '-' or '+' splits, so "1.0+b-1" sets
// no tag. Throws when any dotted part is empty or not all digits, rejecting "", "1..2" and "1.x".
std::vector<long> versionNumbers(const std::string& version, std::string* preRelease) {
  std::string core = version;
  if (!core.empty() && (core.front() == 'v' || core.front() == 'V')) core.erase(0, 1);
  const auto dash = core.find_first_of("-+");
  if (dash != std::string::npos) {
    if (core[dash] == '-') *preRelease = core.substr(dash + 1);
    core.resize(dash);
  }
  std::vector<long> numbers;
  std::size_t start = 0;
  while (start <= core.size()) {
    const auto dot = core.find('.', start);
    const std::string part = core.substr(start, dot == std::string::npos ? dot : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
      throw std::runtime_error("\"" + version + "\" is not a version number");
    }
    numbers.push_back(std::stol(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
  std::string preA, preB;
  const auto numbersA = versionNumbers(a, &preA);
  const auto numbersB = versionNumbers(b, &preB);
  // Missing parts count as 0, so "0.2" equals "0.2.0" and sorts after "0.1.12" at the second part.
  for (std::size_t i = 0; i < std::max(numbersA.size(), numbersB.size()); ++i) {
    const long x = i < numbersA.size() ? numbersA[i] : 0;
    const long y = i < numbersB.size() ? numbersB[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (preA == preB) return 0;
  // With equal numbers a plain version sorts after its pre-release ("1.0" > "1.0-rc1"); two tags
  // compare as strings.
  if (preA.empty()) return 1;
  if (preB.empty()) return -1;
  return preA < preB ? -1 : 1;
}

std::string checkedVersion(const std::string& version) {
  // At most 64 characters from a set with no path separator, so the result can go into a file
  // name; the parse below also rejects empty parts. The input is returned unchanged, a leading 'v'
  // included.
  const bool plain = !version.empty() && version.size() <= 64 &&
                     version.find_first_not_of(
                         "0123456789abcdefghijklmnopqrstuvwxyz"
                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ.-+") == std::string::npos;
  if (!plain) throw std::runtime_error("\"" + version + "\" is not a version number");
  std::string ignored;
  versionNumbers(version, &ignored);
  return version;
}

// The first field "version:<v>" with a non-empty value wins: "trusted:x version:0.1.12" gives
// "0.1.12", while a bare "version:" is skipped.
std::string signedVersion(std::string_view trustedComment) {
  constexpr std::string_view kField = "version:";
  while (!trustedComment.empty()) {
    const auto start = trustedComment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    trustedComment.remove_prefix(start);
    const auto end = trustedComment.find_first_of(" \t");
    const std::string_view field = trustedComment.substr(0, end);
    if (field.starts_with(kField) && field.size() > kField.size()) {
      return std::string(field.substr(kField.size()));
    }
    if (end == std::string_view::npos) break;
    trustedComment.remove_prefix(end);
  }
  throw std::runtime_error("the update's signature does not name its version");
}

Updater::Updater(UpdaterConfig config, Fetch fetch)
    : config_(std::move(config)), fetch_(std::move(fetch)) {}

std::optional<UpdateInfo> Updater::check() const {
  const std::vector<std::uint8_t> body = fetch_(config_.endpoint, kManifestMaxBytes);
  const auto manifest = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    throw std::runtime_error("the update manifest is not JSON");
  }
  try {
    UpdateInfo update;
    update.version = checkedVersion(manifest.at("version").get<std::string>());
    // The version is compared before the platform is looked up, so a manifest lacking this
    // platform still answers nullopt when nothing is newer; an equal version is not an update.
    if (compareVersions(update.version, config_.currentVersion) <= 0) return std::nullopt;
    update.notes = manifest.value("notes", "");
    update.date = manifest.value("pub_date", "");
    const auto& platform = manifest.at("platforms").at(config_.platform);
    update.url = platform.at("url").get<std::string>();
    update.signature = platform.at("signature").get<std::string>();
    return update;
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("the update manifest has no update for " + config_.platform);
  }
}

std::vector<std::uint8_t> Updater::download(const UpdateInfo& update) const {
  // The key is parsed before the package is fetched, so a bad configured key fails without
  // downloading anything.
  const MinisignPublicKey key = parseMinisignPublicKey(config_.publicKey);
  std::vector<std::uint8_t> bytes = fetch_(update.url, kPackageMaxBytes);
  const std::string version = signedVersion(verifyMinisign(key, update.signature, bytes));
  if (version != update.version) {
    throw std::runtime_error("the update is signed as version " + version + ", not " +
                             update.version);
  }
  return bytes;
}

}  // namespace qm

namespace qm {

void registerUpdaterCommands(BridgeDispatcher& dispatcher, UpdaterConfig config,
                             Updater::Fetch fetch, UpdatePackageFile packageFile,
                             FileStorage& files, Launcher& launcher, EventLoop& loop) {
  using json = nlohmann::ordered_json;
  // Each call builds a fresh Updater shared with its thread; with no public key it throws
  // CommandError inside the command handler, before any thread starts.
  auto updater = [config = std::move(config), fetch = std::move(fetch)] {
    if (config.publicKey.empty()) {
      throw CommandError("Updates are not configured for this build.");
    }
    return std::make_shared<const Updater>(config, fetch);
  };
  // Network work runs on a thread of its own; the answer comes back on the event loop.
  dispatcher.on("updater.check", [updater, &loop](const CommandArgs&, Reply reply) {
    std::thread([checker = updater(), reply = std::move(reply), &loop] {
      CallResult result;
      try {
        const auto update = checker->check();
        result = CallResult::resolved(update ? json{{"version", update->version},
                                                    {"notes", update->notes},
                                                    {"date", update->date}}
                                             : json(nullptr));
      } catch (const std::exception& error) {
        result = CallResult::rejected(error.what());
      }
      // The reply and result are copied into the posted task; loop, files and launcher are
      // captured by reference and must stay alive while the detached threads can run.
      loop.post([reply, result] { reply(result); });
    }).detach();
  });
  dispatcher.on("updater.downloadAndInstall", [updater, packageFile, &files, &launcher, &loop](
                                                  const CommandArgs&, Reply reply) {
    std::thread([checker = updater(), packageFile, &files, &launcher, &loop,
                 reply = std::move(reply)] {
      std::filesystem::path file;
      try {
        // The manifest is read again rather than taking a version from the page, so the file name
        // and the verified version come from one check.
        const auto update = checker->check();
        if (!update) throw std::runtime_error("There is no update to install.");
        const std::vector<std::uint8_t> package = checker->download(*update);
        // The version is checked: it cannot lead the name out of the folder.
        std::filesystem::create_directories(packageFile.folder);
        file = packageFile.folder / (packageFile.prefix + update->version + packageFile.suffix);
        files.writeAtomically(
            file, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
      } catch (const std::exception& error) {
        loop.post(
            [reply, message = std::string(error.what())] { reply(CallResult::rejected(message)); });
        return;
      }
      // Verified and saved: the system's installer takes it from here.
      loop.post([reply, file, &launcher] {
        try {
          launcher.openFile(file);
          reply(CallResult::resolved(file.string()));
        } catch (const CommandError& error) {
          reply(CallResult::rejected("The update was saved to " + file.string() +
                                     " but no installer could open it: " + error.message()));
        }
      });
    }).detach();
  });
}

}  // namespace qm
