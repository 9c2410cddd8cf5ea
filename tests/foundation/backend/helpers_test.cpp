// Rules that need no server: the uncaught-error throttle, the delete confirmation texts, the
// toast helpers and their chimes, the build settings.

#include <gtest/gtest.h>

#include "foundation/backend/errors.h"
#include "foundation/backend/soft_delete.h"
#include "foundation/backend/uncaught_errors.h"
#include "foundation/build_settings.h"
#include "foundation/console.h"
#include "foundation/notify.h"
#include "runtime/native/virtual_loop.h"
#include "shell/toast_notifier.h"
#include "ui/widgets/toast.h"

namespace qm {
namespace {

// Two reports of one fault whose stacks differ only in address, query and line:column must share a
// key, so the throttle counts them as one.
TEST(ErrorReportThrottle, KeysIgnoreAddressesLineNumbersAndQueries) {
  std::string a = ErrorReportThrottle::keyOf(
      "window:error", "x is undefined",
      "at f (https://app.example/assets/index-1a2b.js?v=3:10:5)\nat g (app.js:7:1)");
  std::string b = ErrorReportThrottle::keyOf(
      "window:error", "x is undefined",
      "at f (https://app.example/assets/index-9z9z.js?v=4:99:2)\nat g (app.js:8:3)");
  EXPECT_EQ(a, b);
  // The key is source, '|', the message, then the stack with no separator; a full address inside
  // parentheses is emptied, and a bare file name loses only its line and column.
  EXPECT_EQ(a, "window:error|x is undefinedat f ()\nat g (app.js)");
  EXPECT_NE(a, ErrorReportThrottle::keyOf("promise:unhandled", "x is undefined", ""));
  // Keys are cut to 300 characters: "s|" plus 400 m's would make 402.
  EXPECT_EQ(ErrorReportThrottle::keyOf("s", std::string(400, 'm'), "").size(), 300u);
}

// Steps run in time order on one throttle.
TEST(ErrorReportThrottle, SameErrorTwiceIn30SecondsAndAtMost20PerMinute) {
  ErrorReportThrottle throttle;
  struct Step {
    double atMs;
    std::string key;
    bool admitted;
  };
  std::vector<Step> steps = {
      {0, "a", true}, {29999, "a", false}, {30000, "a", true}, {30001, "b", true}};
  // Seventeen new keys from 30002 ms bring the first minute to 20 admitted reports: a twice, b
  // once and these seventeen.
  for (int i = 0; i < 17; ++i) steps.push_back({30002.0 + i, "k" + std::to_string(i), true});
  // A 21st report in the same minute is refused even though its key is new.
  steps.push_back({40000, "one too many", false});
  // At 60000 ms a new minute starts and admits again.
  steps.push_back({60000, "new window", true});
  for (const Step& step : steps) {
    EXPECT_EQ(throttle.admit(step.key, step.atMs), step.admitted)
        << step.key << " at " << step.atMs;
  }
}

TEST(DeleteConfirmation, TextsForNamedAndUnnamedKinds) {
  DeleteConfirmation product = softDeleteConfirmation("Green tea", "product");
  EXPECT_EQ(product.title, "Delete Green tea?");
  EXPECT_EQ(product.text,
            "It will be removed from your products right away. You can restore it for the next "
            "90 days.");
  EXPECT_EQ(product.confirmLabel, "Delete");
  // Without a kind, the text speaks of lists.
  EXPECT_EQ(softDeleteConfirmation("Old list").text,
            "It will be removed from your lists right away. You can restore it for the next 90 "
            "days.");
  EXPECT_EQ(permanentDeleteText("customer"),
            "This customer will be permanently deleted and cannot be recovered.");
  // Without a kind, the text speaks of a record.
  EXPECT_EQ(permanentDeleteText(),
            "This record will be permanently deleted and cannot be recovered.");
}

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() {
    // The toaster is a member and is already built when the constructor body runs, so the notifier
    // can bind to it.
    installNotifier(shell::toasterNotifier(toaster));
    previous = installConsoleSink(
        [this](ConsoleLevel, const std::string& text) { console.push_back(text); });
  }
  // Restores the console sink that was in place before and removes the notifier, so no later test
  // writes into this fixture.
  ~NotifyTest() override {
    installNotifier({});
    installConsoleSink(previous);
  }
  // Declared before the toaster so it is built first and destroyed last.
  VirtualLoop loop;
  ui::Toaster toaster{loop};
  std::vector<std::string> console;
  ConsoleSink previous;
};

TEST_F(NotifyTest, VariantsTitlesAndChimes) {
  struct Case {
    ToastVariant variant;
    ui::ToastKind kind;
    Chime chime;
  };
  // Default shows as a success with the success chime, warning plays the failure chime, and
  // destructive and info play none.
  const Case cases[] = {{ToastVariant::kDefault, ui::ToastKind::kSuccess, Chime::kSuccess},
                        {ToastVariant::kSuccess, ui::ToastKind::kSuccess, Chime::kSuccess},
                        {ToastVariant::kWarning, ui::ToastKind::kWarning, Chime::kFailure},
                        {ToastVariant::kDestructive, ui::ToastKind::kError, Chime::kNone},
                        {ToastVariant::kInfo, ui::ToastKind::kInfo, Chime::kNone}};
  for (const Case& c : cases) {
    notify(c.variant, "Saved", "The price changed.");
    ASSERT_TRUE(toaster.current());
    EXPECT_EQ(toaster.current()->kind, c.kind);
    EXPECT_EQ(toaster.current()->title, "Saved");
    EXPECT_EQ(toaster.current()->message, "The price changed.");
    // chimeFor depends only on the variant, not on any toast shown.
    EXPECT_EQ(chimeFor(c.variant), c.chime);
  }
  // With text only, notifyError leaves the title empty and puts the text in the message.
  notifyError("Could not save");
  EXPECT_EQ(toaster.current()->title, "");
  EXPECT_EQ(toaster.current()->message, "Could not save");
}

TEST_F(NotifyTest, ErrorObjectsAreTranslatedAndLogged) {
  notifyError("Could not add the customer",
              std::make_exception_ptr(BackendError("not_found", "P0001")));
  EXPECT_EQ(toaster.current()->title, "Could not add the customer");
  EXPECT_EQ(toaster.current()->message,
            "That item no longer exists. It may have been deleted — refresh the page to see the "
            "current list.");
  // The console line pairs the caller's title with the raw error message, not the translated
  // wording.
  EXPECT_EQ(console, std::vector<std::string>{"[Could not add the customer] not_found"});

  notifyError("Could not save", std::make_exception_ptr(BackendError("JWT expired", "PGRST303")));
  // An expired session replaces the caller's title with the session title.
  EXPECT_EQ(toaster.current()->title, "Your session timed out");
}

TEST_F(NotifyTest, UndoRunsAtMostOnce) {
  int undone = 0;
  notifyUndo("Product deleted", [&undone] { ++undone; });
  ASSERT_TRUE(toaster.current());
  EXPECT_EQ(toaster.current()->kind, ui::ToastKind::kSuccess);
  EXPECT_EQ(toaster.current()->actionLabel, "Undo");
  EXPECT_EQ(toaster.current()->actionAriaLabel, "Undo: Product deleted");
  std::uint64_t id = toaster.current()->id;
  toaster.runAction(id);
  // The second call on the same id must do nothing, because the first has already removed the
  // toast.
  toaster.runAction(id);
  EXPECT_EQ(undone, 1);
  EXPECT_FALSE(toaster.current());
}

TEST(BuildSettings, ParsesTheAgreedFormatAndRefusesBadInput) {
  BuildSettings settings = parseBuildSettings(R"({
    "backendUrl": "http://127.0.0.1:54321/", "anonKey": "a.b.c",
    "catalogCacheUrl": "http://127.0.0.1:54321/svc/catalog-cache",
    "storeInfoCacheUrl": "http://127.0.0.1:54321/svc/store-info",
    "platformApiUrl": "http://127.0.0.1:54321/svc/platform",
    "exchangeRateUrl": "http://127.0.0.1:54321/svc/rates", "pushPublicKey": "BK",
    "updateEndpoint": "https://downloads.quillmart.com/apps/desktop/latest.json",
    "updatePublicKey": "", "appIdentifier": "com.quillmart.desktop", "later": 1})");
  // The trailing slash is removed from backendUrl, while the other addresses are kept as written
  // and the unknown "later" key is ignored.
  EXPECT_EQ(settings.backendUrl, "http://127.0.0.1:54321");
  EXPECT_EQ(settings.storeInfoCacheUrl, "http://127.0.0.1:54321/svc/store-info");
  EXPECT_EQ(settings.appIdentifier, "com.quillmart.desktop");

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad cases[] = {
      {"", "build settings are not valid JSON"},
      {"[]", "build settings must be a JSON object"},
      {R"({"anonKey":"k"})", "build settings lack \"backendUrl\""},
      {R"({"backendUrl":"http://x","anonKey":""})", "build setting \"anonKey\" is empty"},
      {R"({"backendUrl":"ftp://x","anonKey":"k"})",
       "build setting \"backendUrl\" must be an http(s) address, not \"ftp://x\""},
      {R"({"backendUrl":"http://x","anonKey":"k","appIdentifier":7})",
       "build setting \"appIdentifier\" must be a text"},
  };
  // Each bad input must throw BuildSettingsError with exactly the expected text; any other
  // exception type escapes and fails the test.
  for (const Bad& c : cases) {
    try {
      parseBuildSettings(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const BuildSettingsError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace qm
