/*
 * Exercises the host's store, path, shell, process and event commands. Each test registers one
 * group of commands on a fresh BridgeDispatcher and drives it through testing::call, which returns
 * a CallResult holding an ok flag and a JSON value. The store test opens two registries, one after
 * the other, on one temporary folder, so the second can only read back what the first left on
 * disk. The shell and process tests pass recording fakes for the opener, loop and launcher, so
 * each case checks both the answer and what reached the system.
 */
#include "core/services.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/launcher.h"
#include "fake_platform.h"
#include "platform/linux/posix_file_storage.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A single file storage at file scope, so both registries in the restart test write through the
// same object.
PosixFileStorage files;

using testing::call;

TEST(StoreCommands, ThePagesSessionSurvivesARestartOfTheHost) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
  // whose data() is passed; the returned path is the new unique folder.
  std::string pattern = (fs::temp_directory_path() / "qm-services-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const json session = {{"access_token", "t"}, {"user", {{"id", "u1"}}}};
  {
    // The inner block ends the first registry and dispatcher before a second pair is opened on the
    // same folder, so every read below must come from the folder.
    StoreRegistry stores(folder, files);
    BridgeDispatcher dispatcher;
    registerStoreCommands(dispatcher, stores);
    EXPECT_TRUE(call(dispatcher, "store.load", {{"name", "auth.json"}}).ok);
    EXPECT_TRUE(call(dispatcher, "store.set",
                     {{"name", "auth.json"}, {"key", "session"}, {"value", session}})
                    .ok);
    // A null value is still stored as a key: store.keys and store.length count it later.
    EXPECT_TRUE(
        call(dispatcher, "store.set", {{"name", "auth.json"}, {"key", "flag"}, {"value", nullptr}})
            .ok);
    // A name that tries to climb out of the folder with ".." is refused with the exact message
    // below, which lists the allowed characters.
    const CallResult hostile = call(dispatcher, "store.load", {{"name", "../auth.json"}});
    EXPECT_FALSE(hostile.ok);
    EXPECT_EQ(hostile.value,
              "Invalid store name \"../auth.json\": use letters, digits, '.', '_' "
              "and '-' only.");
    // store.set with no value is refused.
    EXPECT_FALSE(call(dispatcher, "store.set", {{"name", "auth.json"}, {"key", "k"}}).ok);
  }
  StoreRegistry stores(folder, files);
  BridgeDispatcher dispatcher;
  registerStoreCommands(dispatcher, stores);
  const json name = {{"name", "auth.json"}};
  EXPECT_EQ(call(dispatcher, "store.get", {{"name", "auth.json"}, {"key", "session"}}).value,
            session);
  // A key that was never set reads as null rather than failing the call.
  EXPECT_EQ(call(dispatcher, "store.get", {{"name", "auth.json"}, {"key", "missing"}}).value,
            nullptr);
  // Keys come back in the order they were first set, session before flag; json is nlohmann's
  // ordered_json, and comparing arrays checks that order.
  EXPECT_EQ(call(dispatcher, "store.keys", name).value, json::array({"session", "flag"}));
  EXPECT_EQ(call(dispatcher, "store.length", name).value, 2);
  // store.delete answers true for a key that existed, and store.has then reports it gone.
  EXPECT_EQ(call(dispatcher, "store.delete", {{"name", "auth.json"}, {"key", "session"}}).value,
            true);
  EXPECT_EQ(call(dispatcher, "store.has", {{"name", "auth.json"}, {"key", "session"}}).value,
            false);
  fs::remove_all(folder);
}

// The path commands only reshape strings. For example, join folds "b/.." so that a, b/../c and
// d.txt give "a/c/d.txt", and normalize drops ".", doubled slashes and the trailing slash.
// basename ignores a trailing slash, dirname of a bare name is ".", and extname has no dot and is
// empty when there is no extension.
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
  // On failure each case prints its command, arguments and answer, so the broken case can be
  // identified.
  for (const auto& [command, args, expected] : cases) {
    const CallResult result = call(dispatcher, command, args);
    EXPECT_TRUE(result.ok) << command << " " << args.dump() << " " << result.value.dump();
    EXPECT_EQ(result.value, expected) << command << " " << args.dump();
  }
  // Every entry in paths must be a string; a single number makes the whole call fail.
  EXPECT_FALSE(call(dispatcher, "path.join", {{"paths", {"a", 1}}}).ok);
}

// shell.open hands the system only web, mail and phone links; a file, a file:// address or any
// other scheme never reaches the opener.
TEST(ShellCommands, OpenOnlyWebMailAndPhoneLinks) {
  // opened records every address the opener callback receives, so a refused address can be shown
  // never to reach it.
  std::vector<std::string> opened;
  BridgeDispatcher dispatcher;
  registerShellCommands(dispatcher,
                        [&opened](const std::string& address) { opened.push_back(address); });
  // Scheme case does not matter: upper-case HTTPS passes and upper-case FILE is refused. A bare
  // scheme, a leading space, an inner space or newline, and the empty string are all refused.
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
    // Cleared for each case, so the check below sees only this call's opening.
    opened.clear();
    const CallResult result = call(dispatcher, "shell.open", {{"path", address}});
    EXPECT_EQ(result.ok, allowed) << address;
    EXPECT_EQ(opened, allowed ? std::vector<std::string>{address} : std::vector<std::string>{})
        << address;
    if (!allowed) {
      EXPECT_EQ(result.value, "The host opens only web, mail and phone addresses.") << address;
    }
  }
  // A non-string path is refused, and, as with the refused cases, nothing is opened.
  EXPECT_FALSE(call(dispatcher, "shell.open", {{"path", 5}}).ok);
  EXPECT_TRUE(opened.empty());
}

// process.exit and process.restart answer the page before the loop ends; a restart whose new copy
// cannot start is refused and the program keeps running.
TEST(ProcessCommands, AnswerBeforeTheProgramEnds) {
  // One row per call: command, arguments, the failure the fake launcher reports on restart,
  // whether the call answers ok, the code the loop should quit with, and how many new copies the
  // launcher should start.
  struct Case {
    const char* command;
    json args;
    std::string restartFailure;
    bool answered;
    std::optional<int> quitCode;
    int copies;
  };
  // A string code "3" is refused without quitting. A restart quits with 0 after starting one copy,
  // while a failing restart answers the launcher's message, does not quit and starts no copy.
  const Case cases[] = {
      {"process.exit", json::object(), "", true, 0, 0},
      {"process.exit", {{"code", 3}}, "", true, 3, 0},
      {"process.exit", {{"code", "3"}}, "", false, std::nullopt, 0},
      {"process.restart", json::object(), "", true, 0, 1},
      {"process.restart", json::object(), "The program could not restart: gone", false,
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // A fresh loop and launcher for each case, so quitCode and copiesStarted reflect only that
    // call.
    testing::ManualLoop loop;
    testing::FakeLauncher launcher;
    launcher.restartFailure = c.restartFailure;
    BridgeDispatcher dispatcher;
    registerProcessCommands(dispatcher, loop, launcher);
    const CallResult result = call(dispatcher, c.command, c.args);
    EXPECT_EQ(result.ok, c.answered) << c.command << " " << c.args.dump();
    if (!c.restartFailure.empty()) EXPECT_EQ(result.value, c.restartFailure);
    EXPECT_EQ(loop.quitCode, c.quitCode) << c.command << " " << c.args.dump();
    EXPECT_EQ(launcher.copiesStarted, c.copies);
  }
  // shell.open reaches the launcher, checked as above.
  testing::ManualLoop loop;
  testing::FakeLauncher launcher;
  BridgeDispatcher dispatcher;
  registerProcessCommands(dispatcher, loop, launcher);
  EXPECT_TRUE(call(dispatcher, "shell.open", {{"path", "https://quillmart.com"}}).ok);
  EXPECT_FALSE(call(dispatcher, "shell.open", {{"path", "file:///etc/passwd"}}).ok);
  // Only the allowed web address is in the launcher's list; the file address never got there.
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"https://quillmart.com"});
}

// The page's own events go back to its listeners with their payload (null when it has none).
TEST(EventCommands, EmitReachesThePagesListeners) {
  // SentEvents records each name and payload sent through the emitter it hands out.
  testing::SentEvents events;
  BridgeDispatcher dispatcher;
  registerEventCommands(dispatcher, events.emitter());
  EXPECT_TRUE(call(dispatcher, "event.emit", {{"event", "cart:changed"}, {"payload", {1, 2}}}).ok);
  // emitTo without a payload reaches the listeners as ("ping", null); the target does not appear
  // in what is recorded.
  EXPECT_TRUE(call(dispatcher, "event.emitTo", {{"target", "main"}, {"event", "ping"}}).ok);
  // event.listen answers ok but sends nothing, so only the two emits are counted below.
  EXPECT_TRUE(call(dispatcher, "event.listen", {{"event", "ping"}}).ok);
  // An emit with no event name and a listen with no event name are both refused and send nothing.
  EXPECT_FALSE(call(dispatcher, "event.emit", {{"payload", 1}}).ok);
  EXPECT_FALSE(call(dispatcher, "event.listen", json::object()).ok);
  ASSERT_EQ(events.sent.size(), 2u);
  EXPECT_EQ(events.sent[0], (std::pair<std::string, json>{"cart:changed", json{1, 2}}));
  EXPECT_EQ(events.sent[1], (std::pair<std::string, json>{"ping", nullptr}));
}

}  // namespace
}  // namespace qm
