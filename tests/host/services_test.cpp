#include "core/services.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/posix_file_storage.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

PosixFileStorage files;

CallResult call(const BridgeDispatcher& dispatcher, std::string_view command, const json& args) {
  CallResult result = CallResult::rejected("no reply");
  dispatcher.dispatch(command, args, [&](CallResult r) { result = std::move(r); });
  return result;
}

TEST(StoreCommands, ThePagesSessionSurvivesARestartOfTheHost) {
  std::string pattern = (fs::temp_directory_path() / "qm-services-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const json session = {{"access_token", "t"}, {"user", {{"id", "u1"}}}};
  {
    StoreRegistry stores(folder, files);
    BridgeDispatcher dispatcher;
    registerStoreCommands(dispatcher, stores);
    EXPECT_TRUE(call(dispatcher, "store.load", {{"name", "auth.json"}}).ok);
    EXPECT_TRUE(call(dispatcher, "store.set",
                     {{"name", "auth.json"}, {"key", "session"}, {"value", session}})
                    .ok);
    EXPECT_TRUE(
        call(dispatcher, "store.set", {{"name", "auth.json"}, {"key", "flag"}, {"value", nullptr}})
            .ok);
    const CallResult hostile = call(dispatcher, "store.load", {{"name", "../auth.json"}});
    EXPECT_FALSE(hostile.ok);
    EXPECT_EQ(hostile.value,
              "Invalid store name \"../auth.json\": use letters, digits, '.', '_' "
              "and '-' only.");
    EXPECT_FALSE(call(dispatcher, "store.set", {{"name", "auth.json"}, {"key", "k"}}).ok);
  }
  StoreRegistry stores(folder, files);
  BridgeDispatcher dispatcher;
  registerStoreCommands(dispatcher, stores);
  const json name = {{"name", "auth.json"}};
  EXPECT_EQ(call(dispatcher, "store.get", {{"name", "auth.json"}, {"key", "session"}}).value,
            session);
  EXPECT_EQ(call(dispatcher, "store.get", {{"name", "auth.json"}, {"key", "missing"}}).value,
            nullptr);
  EXPECT_EQ(call(dispatcher, "store.keys", name).value, json::array({"session", "flag"}));
  EXPECT_EQ(call(dispatcher, "store.length", name).value, 2);
  EXPECT_EQ(call(dispatcher, "store.delete", {{"name", "auth.json"}, {"key", "session"}}).value,
            true);
  EXPECT_EQ(call(dispatcher, "store.has", {{"name", "auth.json"}, {"key", "session"}}).value,
            false);
  fs::remove_all(folder);
}

TEST(PathCommands, WorkOnTextOnly) {
  BridgeDispatcher dispatcher;
  registerPathCommands(dispatcher);
  const std::tuple<const char*, json, json> cases[] = {
      {"path.join", {{"paths", {"a", "b/../c", "d.txt"}}}, "a/c/d.txt"},
      {"path.normalize", {{"path", "/a/./b//../c/"}}, "/a/c"},
      {"path.basename", {{"path", "/a/b/receipt.pdf"}}, "receipt.pdf"},
      {"path.basename", {{"path", "/a/b/"}}, "b"},
      {"path.dirname", {{"path", "/a/b/receipt.pdf"}}, "/a/b"},
      {"path.dirname", {{"path", "file"}}, "."},
      {"path.extname", {{"path", "/a/b/receipt.pdf"}}, "pdf"},
      {"path.extname", {{"path", "/a/b/README"}}, ""},
      {"path.isAbsolute", {{"path", "/etc"}}, true},
      {"path.isAbsolute", {{"path", "etc"}}, false},
  };
  for (const auto& [command, args, expected] : cases) {
    const CallResult result = call(dispatcher, command, args);
    EXPECT_TRUE(result.ok) << command << " " << args.dump() << " " << result.value.dump();
    EXPECT_EQ(result.value, expected) << command << " " << args.dump();
  }
  EXPECT_FALSE(call(dispatcher, "path.join", {{"paths", {"a", 1}}}).ok);
}

// shell.open hands the system only web, mail and phone links; a file, a file:// address or any
// other scheme never reaches the opener.
TEST(ShellCommands, OpenOnlyWebMailAndPhoneLinks) {
  std::vector<std::string> opened;
  BridgeDispatcher dispatcher;
  registerShellCommands(dispatcher,
                        [&opened](const std::string& address) { opened.push_back(address); });
  const std::pair<const char*, bool> cases[] = {
      {"https://quillmart.com/help", true},
      {"http://127.0.0.1:8080/receipt", true},
      {"HTTPS://QUILLMART.COM", true},
      {"mailto:help@quillmart.com", true},
      {"tel:+254700000000", true},
      {"/etc/passwd", false},
      {"/home/cashier/report.pdf", false},
      {"file:///etc/passwd", false},
      {"FILE:///home/cashier/run.sh", false},
      {"~/run.sh", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"https://", false},
      {" https://quillmart.com", false},
      {"https://quillmart.com/a b", false},
      {"https://quillmart.com/\n--flag", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) {
    opened.clear();
    const CallResult result = call(dispatcher, "shell.open", {{"path", address}});
    EXPECT_EQ(result.ok, allowed) << address;
    EXPECT_EQ(opened, allowed ? std::vector<std::string>{address} : std::vector<std::string>{})
        << address;
    if (!allowed) {
      EXPECT_EQ(result.value, "The host opens only web, mail and phone addresses.") << address;
    }
  }
  EXPECT_FALSE(call(dispatcher, "shell.open", {{"path", 5}}).ok);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace qm
