#include "core/services.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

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
    StoreRegistry stores(folder);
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
  StoreRegistry stores(folder);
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

}  // namespace
}  // namespace qm
