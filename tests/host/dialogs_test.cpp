/*
 * Tests the dialog commands that registerDialogCommands attaches to a BridgeDispatcher.
 * RecordingDialogs records each request and answers at once. Each command decodes its arguments
 * first, builds a message or file request for the Dialogs object, and turns what the closed
 * callback gets into the page's reply. Paths chosen to open are also recorded in PickedFiles.
 * Tests check that bad arguments show nothing and that replies and requests have the expected
 * shapes.
 */
#include "core/dialogs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// Records what would be shown and answers as the person did (the GTK dialogs themselves run in
// the host's end-to-end test).
struct RecordingDialogs : Dialogs {
  // Requests in call order, so a test can read the latest with back().
  std::vector<MessageDialogRequest> messages;
  std::vector<FileDialogRequest> choosers;
  // Handed to every chooser's callback; tests set it before a call, and an empty list makes
  // dialog.open answer null.
  std::vector<std::string> chosenPaths;

  void showMessage(const MessageDialogRequest& request,
                   std::function<void(bool confirmed)> closed) override {
    messages.push_back(request);
    // Answers synchronously with true, so the reply exists before the dispatcher call returns.
    closed(true);
  }
  void chooseFiles(const FileDialogRequest& request,
                   std::function<void(std::vector<std::string> paths)> closed) override {
    choosers.push_back(request);
    closed(chosenPaths);
  }
};

using testing::call;

// Arguments are decoded before a dialog exists: bad ones answer an argument error and nothing
// is shown.
TEST(DialogCommands, BadArgumentsShowNothing) {
  // Each case gives a command, its arguments and the prefix the rejection must start with; only
  // the prefix is compared.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"dialog.message", {{"message", 5}}, "Invalid argument \"message\""},
      {"dialog.message", {{"message", "m"}, {"title", false}}, "Invalid argument \"title\""},
      {"dialog.message", {{"message", "m"}, {"kind", "fatal"}}, "Invalid argument \"kind\""},
      {"dialog.open", {{"multiple", "yes"}}, "Invalid argument \"multiple\""},
      {"dialog.open", {{"filters", "png"}}, "Invalid argument \"filters\""},
      {"dialog.open",
       {{"filters", {{{"name", 1}, {"extensions", {"png"}}}}}},
       "Invalid argument \"filters\""},
      {"dialog.open",
       {{"filters", {{{"name", "Pictures"}, {"extensions", {"png", 2}}}}}},
       "Invalid argument \"filters\""},
      {"dialog.open", {{"filters", {{{"name", "Pictures"}}}}}, "Invalid argument \"filters\""},
      {"dialog.save",
       {{"title", "Save"}, {"defaultPath", json::array()}},
       "Invalid argument \"defaultPath\""},
      {"dialog.save", json::array({"report.csv"}), "Invalid arguments"},
  };
  for (const auto& [command, args, error] : cases) {
    // A fresh recorder and dispatcher for each case keeps one case's requests from hiding
    // another's.
    RecordingDialogs dialogs;
    PickedFiles picked;
    BridgeDispatcher dispatcher;
    registerDialogCommands(dispatcher, dialogs, picked, "Quillmart");
    const CallResult result = call(dispatcher, command, args);
    EXPECT_FALSE(result.ok) << command << " " << args.dump();
    EXPECT_TRUE(result.value.get<std::string>().starts_with(error)) << result.value.dump();
    EXPECT_TRUE(dialogs.messages.empty() && dialogs.choosers.empty()) << args.dump();
  }
}

TEST(DialogCommands, AnswersHaveThePagesShapes) {
  RecordingDialogs dialogs;
  PickedFiles picked;
  BridgeDispatcher dispatcher;
  registerDialogCommands(dispatcher, dialogs, picked, "Quillmart");

  // With no title given, the dialog takes the name passed to registerDialogCommands, and a
  // confirmed message answers true.
  EXPECT_EQ(call(dispatcher, "dialog.message", {{"message", "Offline"}, {"kind", "error"}}).value,
            true);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].title, "Quillmart");
  EXPECT_EQ(dialogs.messages[0].kind, MessageDialogRequest::Kind::kError);

  dialogs.chosenPaths = {"/home/ana/logo.png", "/home/ana/b.png"};
  EXPECT_EQ(call(dispatcher, "dialog.open", {{"multiple", true}}).value,
            json::array({"/home/ana/logo.png", "/home/ana/b.png"}));
  // Without multiple, only the first chosen path is returned, as a plain string, even though two
  // were chosen.
  EXPECT_EQ(call(dispatcher, "dialog.open",
                 {{"filters", {{{"name", "Pictures"}, {"extensions", {"png", "jpg"}}}}}})
                .value,
            "/home/ana/logo.png");
  EXPECT_EQ(dialogs.choosers.back().filters.at(0).extensions,
            (std::vector<std::string>{"png", "jpg"}));
  // b.png was among the paths chosen for opening, so it is recorded even though the later call
  // returned only the first path.
  EXPECT_TRUE(picked.contains("/home/ana/b.png"));

  dialogs.chosenPaths = {"/home/ana/report.csv"};
  EXPECT_EQ(
      call(dispatcher, "dialog.save", {{"defaultPath", "report.csv"}, {"multiple", true}}).value,
      "/home/ana/report.csv");
  EXPECT_EQ(dialogs.choosers.back().purpose, FileDialogRequest::Purpose::kSave);
  // dialog.save ignores multiple: the request it builds is a single-choice save.
  EXPECT_FALSE(dialogs.choosers.back().multiple);
  // A path chosen to save to is not one the page may read back.
  EXPECT_FALSE(picked.contains("/home/ana/report.csv"));

  dialogs.chosenPaths = {};
  // With nothing chosen, open answers null whether or not multiple was set.
  for (const json& args : {json{{"multiple", true}}, json::object()}) {
    EXPECT_EQ(call(dispatcher, "dialog.open", args).value, nullptr) << args.dump();
  }
}

}  // namespace
}  // namespace qm
