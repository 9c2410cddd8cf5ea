/*
 * Tests the command bridge between the page and the host. It covers the sorted allow-list of
 * command names, the BridgeDispatcher that routes a command and its arguments to a registered
 * handler, argument decoding through CommandArgs, and the wire format of calls and answers. A call
 * reaches its handler only after passing the allow-list, registration and object-arguments checks,
 * and each check has its own rejection text. The handler then answers through a Reply callback.
 * Incoming JSON calls parse only when they carry the secret from drawBridgeSecret, and
 * settleScript turns a result into a script that settles the page's pending call by token and id.
 */
#include "core/bridge.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// Collects every reply the dispatcher sends so each call must produce exactly one, and the replies
// must have arrived by the time dispatch returns. When none arrived it returns a rejection, so the
// caller's checks fail instead of reading an empty vector.
CallResult call(const BridgeDispatcher& dispatcher, std::string_view command,
                const json& args = json::object()) {
  std::vector<CallResult> replies;
  dispatcher.dispatch(command, args, [&](CallResult result) { replies.push_back(result); });
  EXPECT_EQ(replies.size(), 1u) << command;
  return replies.empty() ? CallResult::rejected("no reply") : replies.front();
}

TEST(AllowList, IsSortedSoLookupsFindEveryEntry) {
  const auto commands = allowedCommands();
  // Both halves are checked: the list is in order, and each listed name passes isAllowedCommand.
  EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end()));
  for (const auto command : commands) EXPECT_TRUE(isAllowedCommand(command)) << command;
}

TEST(AllowList, AdmitsThePagesOperationsAndNothingElse) {
  const std::pair<const char*, bool> cases[] = {
      {"window.show", true},
      {"window.setFocus", true},
      {"window.unminimize", true},
      {"window.isVisible", true},
      {"window.toggleMaximize", true},
      {"store.set", true},
      {"dialog.message", true},
      {"notification.notify", true},
      {"process.exit", true},
      {"shell.open", true},
      {"updater.check", true},
      {"list_printers", true},
      {"print_escpos", true},
      {"event.emit", true},
      // Changing the window's geometry or chrome is not the page's business.
      {"window.setSize", false},
      {"window.setPosition", false},
      {"window.close", false},
      {"window.setFullscreen", false},
      {"window.setAlwaysOnTop", false},
      {"window.destroy", false},
      {"webview.setZoom", false},
      {"fs.readFile", false},
      {"shell.execute", false},
      {"http.fetch", false},
      {"", false},
      {"window.", false},
      {"WINDOW.SHOW", false},
      {"window.show ", false},
  };
  // The matching is exact: a different case, a trailing space or a bare prefix such as "window."
  // is refused.
  for (const auto& [command, allowed] : cases) {
    EXPECT_EQ(isAllowedCommand(command), allowed) << command;
  }
}

TEST(Dispatcher, RefusesWhatTheAllowListDoesNotName) {
  BridgeDispatcher dispatcher;
  int calls = 0;
  dispatcher.onSync("window.show", [&](const CommandArgs&) {
    ++calls;
    return json(nullptr);
  });
  // Each message shows which check refused the call. Names off the allow-list get Permission
  // denied, list_printers is allowed but has no handler and gets Unknown command, and menu.popup
  // has its own not-available text.
  const std::pair<const char*, const char*> cases[] = {
      {"window.setSize", "Permission denied: the host does not allow \"window.setSize\"."},
      {"fs.readFile", "Permission denied: the host does not allow \"fs.readFile\"."},
      {"greet", "Unknown command \"greet\"."},
      {"list_printers", "Unknown command \"list_printers\"."},  // allowed, not registered
      {"menu.popup", "\"menu.popup\" is not available in this host."},
  };
  for (const auto& [command, message] : cases) {
    const CallResult result = call(dispatcher, command);
    EXPECT_FALSE(result.ok) << command;
    EXPECT_EQ(result.value, message) << command;
  }
  // No refused call may reach the registered handler; the allowed call that follows runs it
  // exactly once.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(call(dispatcher, "window.show").ok);
  EXPECT_EQ(calls, 1);
}

TEST(Dispatcher, RegisteringAHandlerOutsideTheAllowListIsAProgrammingError) {
  BridgeDispatcher dispatcher;
  // Registration itself throws for a name off the allow-list, so such a command never gains a
  // handler.
  EXPECT_THROW(dispatcher.onSync("window.setSize", [](const CommandArgs&) { return json(); }),
               std::logic_error);
}

// The dispatcher wraps handlers: a thrown CommandError becomes a rejection carrying its message,
// an exception thrown after a reply is swallowed, and a second reply is dropped. The call helper's
// one-reply check covers all three.
TEST(Dispatcher, HandlerFailuresBecomeRejectionsAndReplyOnlyOnce) {
  BridgeDispatcher dispatcher;
  dispatcher.onSync("shell.open",
                    [](const CommandArgs&) -> json { throw CommandError("cannot open"); });
  dispatcher.on("dialog.message", [](const CommandArgs&, Reply reply) {
    reply(CallResult::resolved("first"));
    throw std::runtime_error("after the reply");
  });
  dispatcher.on("dialog.open", [](const CommandArgs&, Reply reply) {
    reply(CallResult::resolved(1));
    reply(CallResult::resolved(2));
  });
  // The rejection value is the CommandError text as thrown, with no prefix added.
  EXPECT_EQ(call(dispatcher, "shell.open").value, "cannot open");
  EXPECT_EQ(call(dispatcher, "dialog.message").value, "first");
  EXPECT_EQ(call(dispatcher, "dialog.open").value, 1);
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectAreRejectedBeforeTheHandler) {
  BridgeDispatcher dispatcher;
  bool ran = false;
  dispatcher.onSync("shell.open", [&](const CommandArgs&) {
    ran = true;
    return json(nullptr);
  });
  for (const json& args : {json::array({1}), json("x"), json(3)}) {
    const CallResult result = call(dispatcher, "shell.open", args);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "Invalid arguments for shell.open: expected an object.");
  }
  EXPECT_FALSE(ran);
  // A null args value counts as no arguments and runs the handler, while arrays, strings and
  // numbers are rejected with a message naming the command.
  EXPECT_TRUE(call(dispatcher, "shell.open", nullptr).ok);  // no arguments at all is fine
}

// One decoding case: which argument to read, the args object, and the exact error text expected.
struct DecodeCase {
  const char* name;
  json args;
  const char* error;  // nullptr: decodes
};

TEST(CommandArgs, DecodesOrExplainsWhatIsWrong) {
  // The cases show that whole-valued floats such as 1.0 decode as bytes, an empty array is
  // accepted, and missing and null both read as missing. Element errors give the zero-based index
  // and the bad value in JSON form (2.5, "7", true). Keys are case-sensitive, so printerid leaves
  // printerId missing.
  const DecodeCase cases[] = {
      {"bytes", {{"bytes", {0, 27, 255}}}, nullptr},
      {"bytes", {{"bytes", json::array()}}, nullptr},
      {"bytes", {{"bytes", {1.0, 2.0}}}, nullptr},
      {"bytes", json::object(), "Missing argument \"bytes\" for print_escpos."},
      {"bytes", {{"bytes", nullptr}}, "Missing argument \"bytes\" for print_escpos."},
      {"bytes",
       {{"bytes", "AAEC"}},
       "Invalid argument \"bytes\" for print_escpos: expected an array of integers from 0 to 255."},
      {"bytes",
       {{"bytes", {0, 256}}},
       "Invalid argument \"bytes\" for print_escpos: element 1 is 256, not an integer from 0 to "
       "255."},
      {"bytes",
       {{"bytes", {-1}}},
       "Invalid argument \"bytes\" for print_escpos: element 0 is -1, not an integer from 0 to "
       "255."},
      {"bytes",
       {{"bytes", {1, 2.5}}},
       "Invalid argument \"bytes\" for print_escpos: element 1 is 2.5, not an integer from 0 to "
       "255."},
      {"bytes",
       {{"bytes", {"7"}}},
       "Invalid argument \"bytes\" for print_escpos: element 0 is \"7\", not an integer from 0 "
       "to 255."},
      {"bytes",
       {{"bytes", {true}}},
       "Invalid argument \"bytes\" for print_escpos: element 0 is true, not an integer from 0 to "
       "255."},
      {"printerId", {{"printerId", "Receipt"}}, nullptr},
      {"printerId",
       {{"printerId", 5}},
       "Invalid argument \"printerId\" for print_escpos: expected a string."},
      {"printerId", {{"printerid", "Receipt"}}, "Missing argument \"printerId\" for print_escpos."},
  };
  for (const auto& test : cases) {
    // The command name passed here appears in each error text, as in "for print_escpos".
    const CommandArgs args("print_escpos", test.args);
    std::string error;
    try {
      if (std::string_view(test.name) == "bytes") {
        args.bytes("bytes");
      } else {
        args.string("printerId");
      }
    } catch (const ArgumentError& e) {
      error = e.what();
    }
    // An empty string stands for success, so a case fails both when an expected error does not
    // come and when an unexpected one does.
    EXPECT_EQ(error, test.error ? test.error : "") << test.args.dump();
  }
}

TEST(CommandArgs, BytesKeepEveryValueInOrder) {
  json all = json::array();
  // All 256 values from 0 to 255 in order, so reordering, dropping or clamping at either end would
  // show.
  for (int i = 0; i < 256; ++i) all.push_back(i);
  const auto bytes = CommandArgs("print_escpos", {{"bytes", all}}).bytes("bytes");
  ASSERT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], i);
}

TEST(BridgeMessages, ParseOnlyWellFormedCallsThatCarryTheSecret) {
  const std::string secret = drawBridgeSecret();
  // The secret is 32 lowercase hex characters, and a second draw differs from the first.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(drawBridgeSecret(), secret);
  // Prepends the secret as the first member; rest supplies the remaining members and the closing
  // brace.
  const auto signedCall = [&secret](const std::string& rest) {
    return R"({"secret":")" + secret + "\"," + rest;
  };

  const auto good = parseBridgeCall(
      signedCall(R"("token":"t1","id":7,"cmd":"window.show","args":{"a":1}})"), secret);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->token, "t1");
  EXPECT_EQ(good->id, 7);
  EXPECT_EQ(good->command, "window.show");
  EXPECT_EQ(good->args, json({{"a", 1}}));
  // A call without args parses with an empty object as its arguments.
  const auto noArgs = parseBridgeCall(signedCall(R"("token":"t","id":1,"cmd":"x"})"), secret);
  ASSERT_TRUE(noArgs);
  EXPECT_EQ(noArgs->args, json::object());

  // Refused shapes: empty text, non-object JSON, truncated JSON, a missing token, an id that is a
  // string or a fraction, and a cmd or token of the wrong type.
  for (const std::string& bad :
       {std::string(""), std::string("null"), std::string("[]"), std::string("{"),
        signedCall(R"("id":1,"cmd":"x"})"), signedCall(R"("token":"t","id":"1","cmd":"x"})"),
        signedCall(R"("token":"t","id":1.5,"cmd":"x"})"),
        signedCall(R"("token":"t","id":1,"cmd":5})"),
        signedCall(R"("token":1,"id":1,"cmd":"x"})")}) {
    EXPECT_FALSE(parseBridgeCall(bad, secret)) << bad;
  }
  // A frame that does not know the secret (another origin inside the page) is not heard.
  const std::string call = R"("token":"t","id":1,"cmd":"window.hide"})";
  // Each variant must be refused: no secret, an empty one, one character short, one character
  // extra, the right length of zeros, and a number instead of a string.
  for (const std::string& foreign :
       {"{" + call, std::string(R"({"secret":"","token":"t","id":1,"cmd":"window.hide"})"),
        R"({"secret":")" + secret.substr(1) + "\"," + call,
        R"({"secret":")" + secret + "0\"," + call,
        R"({"secret":")" + std::string(secret.size(), '0') + "\"," + call,
        std::string(R"({"secret":1,"token":"t","id":1,"cmd":"window.hide"})")}) {
    EXPECT_FALSE(parseBridgeCall(foreign, secret)) << foreign;
  }
  // With an empty expected secret even the real one is refused, so an unset secret admits no call.
  EXPECT_FALSE(parseBridgeCall(signedCall(call), ""));
}

TEST(BridgeMessages, AnswersAreScriptsThatCarryTheTokenIdAndValue) {
  BridgeCall call{"tok\"en", 12, "list_printers", json::object()};
  // The token is escaped as a JSON string, and the script checks that the internals object exists
  // before calling settle with the token, id, ok flag and value.
  EXPECT_EQ(settleScript(call, CallResult::resolved(json::array({1, "a"}))),
            "window.__QM_HOST_INTERNALS__&&window.__QM_HOST_INTERNALS__.settle(\"tok\\\"en\",12,"
            "true,[1,\"a\"]);");
  // Per the expected text, </script> and U+2028 pass through unescaped.
  EXPECT_EQ(settleScript(call, CallResult::rejected("</script>\u2028")),
            "window.__QM_HOST_INTERNALS__&&window.__QM_HOST_INTERNALS__.settle(\"tok\\\"en\",12,"
            "false,\"</script>\u2028\");");
  // Broken UTF-8 from the page cannot make the answer undeliverable.
  EXPECT_NO_THROW(settleScript(call, CallResult::rejected(std::string("bad \xff byte"))));
}

}  // namespace
}  // namespace qm
