/*
 * Tests version comparison, Updater's check and download, and the updater bridge commands. Served
 * stands in for the content server by mapping URLs to bodies and recording each URL and its size
 * cap. check fetches the manifest, takes the entry for the configured platform, and offers it only
 * when its version is newer than the configured current one. download fetches the package and
 * verifies it against the manifest's minisign signature and against the version named in the
 * signed trusted comment. Fixed fixtures supply one key, package and signature; SigningKey makes
 * fresh signatures when a test needs a chosen trusted comment. The commands run on a ManualLoop
 * and answer through a callback.
 */
#include "core/updater.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "fake_platform.h"
#include "platform/linux/posix_file_storage.h"

namespace qm {
namespace {

// Reads a whole fixture file as raw bytes.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QM_HOST_FIXTURES) + "/minisign/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Versions compare part by part as numbers, so "0.1.9" is below "0.1.11" although text order says
// the opposite. Missing trailing parts count as zero, so "1.0" equals "1.0.0". A leading "v" is
// ignored, a prerelease sorts below its release, and build data after "+" is ignored.
TEST(Versions, CompareByNumbersNotText) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"0.1.11", "0.1.11", 0},
      {"0.1.11", "0.1.12", -1},
      {"0.1.9", "0.1.11", -1},
      {"0.2", "0.1.99", 1},
      {"1.0", "1.0.0", 0},
      {"v0.1.12", "0.1.11", 1},
      {"0.1.12-beta.1", "0.1.12", -1},
      {"0.1.12-beta.2", "0.1.12-beta.1", 1},
      {"0.1.12+build7", "0.1.12", 0},
  };
  for (const auto& [a, b, sign] : cases) {
    const int result = compareVersions(a, b);
    // Only the sign is checked, folded to -1, 0 or 1: a result of 7 gives (1) - (0) = 1.
    EXPECT_EQ((result > 0) - (result < 0), sign) << a << " vs " << b;
  }
  // An empty string, an empty part, or a non-numeric part throws.
  for (const char* bad : {"", "1..2", "one", "1.x"}) {
    EXPECT_THROW(compareVersions(bad, "1.0"), std::runtime_error) << bad;
  }
}

// Serves fixed bodies by URL, the way the content server would.
struct Served {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> requested;

  std::map<std::string, std::size_t> limits;  // the size cap each request carried

  // The callback captures this, so the Served object must outlive any Updater using it. It records
  // the URL and the cap before the lookup, so a refused request is still counted. An unknown URL
  // throws a 404 error, and a body over the cap throws instead of being returned.
  Updater::Fetch fetch() {
    return [this](const std::string& url, std::size_t maxBytes) {
      requested.push_back(url);
      limits[url] = maxBytes;
      const auto it = bodies.find(url);
      if (it == bodies.end()) throw std::runtime_error("404 " + url);
      if (it->second.size() > maxBytes) throw std::runtime_error("too large " + url);
      return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    };
  }
};

constexpr const char* kEndpoint = "https://downloads.example.test/apps/desktop/latest.json";
constexpr const char* kPackage = "https://downloads.example.test/quillmart_0.1.12_amd64.deb";

// A manifest with a single linux-x86_64 entry that points at kPackage and carries the given
// signature.
std::string manifest(const std::string& version, const std::string& signature) {
  nlohmann::json m = {
      {"version", version},
      {"notes", "Faster receipts"},
      {"pub_date", "2024-05-01T10:00:00Z"},
      {"platforms", {{"linux-x86_64", {{"url", kPackage}, {"signature", signature}}}}}};
  return m.dump();
}

// Endpoint, public key text, current version 0.1.11, and platform.
UpdaterConfig config() { return {kEndpoint, fixture("key.pub"), "0.1.11", "linux-x86_64"}; }

TEST(Updater, OffersOnlyANewerVersion) {
  for (const auto& [version, offered] : std::vector<std::pair<std::string, bool>>{
           {"0.1.12", true}, {"0.1.11", false}, {"0.1.2", false}}) {
    Served served;
    served.bodies[kEndpoint] = manifest(version, fixture("update.bin.minisig"));
    const auto update = Updater(config(), served.fetch()).check();
    EXPECT_EQ(update.has_value(), offered) << version;
    if (update) {
      EXPECT_EQ(update->url, kPackage);
      EXPECT_EQ(update->notes, "Faster receipts");
    }
    EXPECT_EQ(served.requested, std::vector<std::string>{kEndpoint});
  }
}

TEST(Updater, UnreadableManifestsAreErrors) {
  // Not JSON, not an object, no platforms, no entry for this platform, and versions carrying
  // separators, spaces, a newline or nothing are all refused at check time.
  for (const std::string& body :
       {std::string("not json"), std::string("[]"), std::string(R"({"version":"0.2"})"),
        std::string(R"({"version":"0.2","platforms":{"windows-x86_64":{}}})"),
        // Versions that would reach outside the updates folder as a file name.
        manifest("0.2-../../../.bashrc", "sig"), manifest("0.2/../x", "sig"),
        manifest("0.2 evil", "sig"), manifest("0.2\n", "sig"), manifest("", "sig")}) {
    Served served;
    served.bodies[kEndpoint] = body;
    EXPECT_THROW(Updater(config(), served.fetch()).check(), std::runtime_error) << body;
  }
  // Nothing is served, so the fetch throws and check passes the error on.
  Served nothing;
  EXPECT_THROW(Updater(config(), nothing.fetch()).check(), std::runtime_error);
}

TEST(Updater, HandsOverOnlyAVerifiedDownload) {
  const std::string package = fixture("update.bin");
  // The fixture package verifies, and one extra byte makes the signature fail.
  const std::pair<std::string, std::string> cases[] = {
      {package, ""},
      {package + "x", "the signature does not match the file"},
  };
  for (const auto& [served, error] : cases) {
    Served server;
    server.bodies[kEndpoint] = manifest("0.1.12", fixture("update.bin.minisig"));
    server.bodies[kPackage] = served;
    const Updater updater(config(), server.fetch());
    const auto update = updater.check();
    ASSERT_TRUE(update);
    std::string message;
    std::vector<std::uint8_t> bytes;
    try {
      bytes = updater.download(*update);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, error);
    if (error.empty()) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), package);
    }
    // Both requests carry their size cap; a package over its cap is not read.
    EXPECT_EQ(server.limits[kEndpoint], kManifestMaxBytes);
    EXPECT_EQ(server.limits[kPackage], kPackageMaxBytes);
  }
}

// A key pair made for one test with Debian's minisign; signs files with a chosen trusted comment.
class SigningKey {
 public:
  // Generates a key pair without a password (-W) in a fresh temporary folder.
  SigningKey() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-sign-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    run({"minisign", "-G", "-W", "-p", (folder_ / "key.pub").string(), "-s",
         (folder_ / "key.sec").string()});
  }
  ~SigningKey() {
    // remove_all takes an error code, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string publicKey() const { return read(folder_ / "key.pub"); }

  // The signature file text of `contents` with `trustedComment`.
  std::string sign(const std::string& contents, const std::string& trustedComment) const {
    // Each signing overwrites the same package.deb and its .minisig file in the folder.
    const auto file = folder_ / "package.deb";
    std::ofstream(file, std::ios::binary) << contents;
    run({"minisign", "-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(), "-t",
         trustedComment});
    return read(folder_ / "package.deb.minisig");
  }

 private:
  // ASSERT_TRUE here records the failure with the minisign log, but it returns only from run, not
  // from the calling test.
  void run(const std::vector<std::string>& args) const {
    const auto status = testing::runLogged(args, folder_ / "minisign.log", 30);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << read(folder_ / "minisign.log");
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path folder_;
};

// The signed trusted comment names the version: a package signed for another version (an older
// one offered as new, say) is refused.
TEST(Updater, HandsOverOnlyThePackageSignedForTheOfferedVersion) {
  SigningKey key;
  const std::string package = "package bytes";
  // The version is read from a "version:" field anywhere in the trusted comment, with fields
  // separated by tabs or spaces. A space after the colon means no version is named. Any other
  // version, a prerelease of the offered one included, is refused, and the message names both
  // versions.
  const std::pair<std::string, std::string> cases[] = {
      {"timestamp:1714557600\tfile:quillmart.deb\tversion:0.1.12", ""},
      {"version:0.1.12", ""},
      {"version:0.1.10 file:quillmart_0.1.10_amd64.deb",
       "the update is signed as version 0.1.10, not 0.1.12"},
      {"version:0.1.12-beta.1", "the update is signed as version 0.1.12-beta.1, not 0.1.12"},
      {"version: 0.1.12", "the update's signature does not name its version"},
      {"file:quillmart_0.1.12_amd64.deb", "the update's signature does not name its version"},
  };
  for (const auto& [trustedComment, error] : cases) {
    Served server;
    server.bodies[kEndpoint] = manifest("0.1.12", key.sign(package, trustedComment));
    server.bodies[kPackage] = package;
    const Updater updater({kEndpoint, key.publicKey(), "0.1.11", "linux-x86_64"}, server.fetch());
    const auto update = updater.check();
    ASSERT_TRUE(update);
    std::string message;
    try {
      updater.download(*update);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, error) << trustedComment;
  }
}

// The commands: a verified package is saved under its checked version and handed to the
// installer on the event loop; anything that fails answers its reason and hands nothing over.
TEST(UpdaterCommands, SaveAndHandOverOnlyAVerifiedPackage) {
  // Each case sets the key, the package served, and the installer's failure, and expects an error
  // fragment or success.
  struct Case {
    std::string name;
    std::string publicKey;
    std::string package;
    std::string openFailure;
    std::string error;  // empty: answers the saved path
  };
  // With an empty key the call is refused before any request. With no installer, the package
  // verifies and is saved, but opening it fails, and that reason is appended to the answer.
  const Case cases[] = {
      {"verified", fixture("key.pub"), fixture("update.bin"), "", ""},
      {"tampered", fixture("key.pub"), fixture("update.bin") + "x", "",
       "the signature does not match the file"},
      {"unconfigured", "", fixture("update.bin"), "", "Updates are not configured for this build."},
      {"no installer", fixture("key.pub"), fixture("update.bin"), "no program opens .deb files",
       " but no installer could open it: no program opens .deb files"},
  };
  for (const Case& c : cases) {
    // A folder named after the process id, removed before and after each case, so a leftover from
    // an earlier case or run cannot satisfy a check.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("qm-updater-commands-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    Served server;
    server.bodies[kEndpoint] = manifest("0.1.12", fixture("update.bin.minisig"));
    server.bodies[kPackage] = c.package;
    PosixFileStorage files;
    testing::FakeLauncher launcher;
    launcher.openFailure = c.openFailure;
    testing::ManualLoop loop;
    BridgeDispatcher dispatcher;
    // The last folder argument gives the updates folder, a name prefix and a suffix; the saved
    // file below is prefix + "0.1.12" + suffix inside that folder.
    registerUpdaterCommands(dispatcher, {kEndpoint, c.publicKey, "0.1.11", "linux-x86_64"},
                            server.fetch(), {folder / "updates", "quillmart_", "_amd64.deb"}, files,
                            launcher, loop);
    std::optional<CallResult> answer;
    // The answer arrives through the callback, not on return, because the work is posted to the
    // loop.
    dispatcher.dispatch("updater.downloadAndInstall", nlohmann::ordered_json::object(),
                        [&answer](CallResult result) { answer = std::move(result); });
    // Runs posted work until an answer exists; the test fails if one never comes.
    ASSERT_TRUE(loop.runPostedUntil([&answer] { return answer.has_value(); })) << c.name;
    const std::filesystem::path saved = folder / "updates" / "quillmart_0.1.12_amd64.deb";
    if (c.error.empty()) {
      EXPECT_TRUE(answer->ok) << c.name << ": " << answer->value.dump();
      EXPECT_EQ(answer->value, saved.string());
      EXPECT_EQ(launcher.opened, std::vector<std::string>{saved.string()});
      std::ifstream in(saved, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.package);
    } else {
      EXPECT_FALSE(answer->ok) << c.name;
      EXPECT_NE(answer->value.get<std::string>().find(c.error), std::string::npos)
          << c.name << ": " << answer->value.dump();
      EXPECT_TRUE(launcher.opened.empty()) << c.name;
      // Only a verified package is ever written.
      EXPECT_EQ(std::filesystem::exists(saved), !c.openFailure.empty()) << c.name;
    }
    // With no key configured, not even the manifest is requested.
    if (c.publicKey.empty()) EXPECT_TRUE(server.requested.empty());
    std::filesystem::remove_all(folder);
  }
}

TEST(UpdaterCommands, CheckAnswersTheOfferOrNull) {
  for (const auto& [version, offered] :
       std::vector<std::pair<std::string, bool>>{{"0.1.12", true}, {"0.1.11", false}}) {
    Served server;
    server.bodies[kEndpoint] = manifest(version, fixture("update.bin.minisig"));
    PosixFileStorage files;
    testing::FakeLauncher launcher;
    testing::ManualLoop loop;
    BridgeDispatcher dispatcher;
    registerUpdaterCommands(dispatcher, config(), server.fetch(), {"/nonexistent", "q_", ".deb"},
                            files, launcher, loop);
    std::optional<CallResult> answer;
    dispatcher.dispatch("updater.check", nlohmann::ordered_json::object(),
                        [&answer](CallResult result) { answer = std::move(result); });
    ASSERT_TRUE(loop.runPostedUntil([&answer] { return answer.has_value(); }));
    ASSERT_TRUE(answer->ok) << answer->value.dump();
    // The offer carries the version, the notes, and the manifest's pub_date under the name date.
    if (offered) {
      EXPECT_EQ(answer->value, (nlohmann::ordered_json{{"version", "0.1.12"},
                                                       {"notes", "Faster receipts"},
                                                       {"date", "2024-05-01T10:00:00Z"}}));
    } else {
      EXPECT_EQ(answer->value, nullptr);
    }
  }
}

}  // namespace
}  // namespace qm
