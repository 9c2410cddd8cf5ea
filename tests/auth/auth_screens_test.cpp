// The sign-in screens in the in-memory document: the form checks and their messages, the
// addresses that redirect, and the step-up dialog's controls. Sign-in against the backend is
// driven end to end in the browser (tests/e2e/auth.test.mjs).

#include "auth/auth_screens.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_layout.h"
#include "foundation/auth/auth_context.h"
#include "runtime/native/native_runtime.h"
#include "shell/merchant_routes.h"
#include "ui/router.h"
#include "ui/widgets/screen.h"

namespace qm {
namespace {

using ui::MemoryHistory;
using ui::Router;
using ui::RoutingForm;
using ui::testing::Screen;

// A page with the sign-in routes at `path`, signed out.
struct AuthPage {
  // The order of steps matters. The context is installed first so that auth() finds this page's
  // context. All routes are added before router.start(), which resolves the starting path. That is
  // why a redirect such as /register/employee to /login has already happened when the constructor
  // returns.
  explicit AuthPage(std::string path) : history(RoutingForm::kPath, std::move(path)) {
    installAuthContext(&context);
    table.add(authScreenEntries(router));
    shell::addScreenRoutes(router, frame, table);
    router.start();
    screen.show(ui::routerView(router));
  }
  // Clears the pointer given to installAuthContext so that it never outlives this page's context;
  // a later test would otherwise reach a destroyed object.
  ~AuthPage() { installAuthContext(nullptr); }

  // The whole document's text is one string, so a check with find passes wherever on the page the
  // message appears.
  std::string text() { return screen.dom.textContent(screen.dom.root()); }
  // The label is matched as the accessible name reads, so the required marker is included, as in
  // "Email *".
  void typeInto(std::string_view label, std::string_view value) {
    screen.dom.type(screen.dom.byRole("textbox", label), value);
  }

  // Members are built in declaration order, so the runtime's local storage exists before the
  // context reads it, and history and router exist before router{history} and frame{router,
  // shortcuts} take them; reordering these fields would hand those constructors unbuilt members.
  NativeRuntime runtime;  // local storage for the auth context's copies
  AuthContext context;
  MemoryHistory history;
  Router router{history};
  ui::ShortcutRegistry shortcuts;
  shell::Shell frame{router, shortcuts};
  shell::ScreenTable table;
  Screen screen;
};

// Each case types only its non-empty fields and presses Sign in. It then checks that the listed
// messages appear and the others do not. For example, "owner.example.com" with "x" fails only the
// address check. isLoading staying false shows the form stopped before any request.
TEST(LoginScreen, FormChecksNameEachFieldsFault) {
  struct Case {
    std::string email;
    std::string password;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const Case cases[] = {
      {"", "", {"Email is required", "Password is required"}, {"Invalid email address"}},
      {"owner.example.com", "x", {"Invalid email address"}, {"Password is required"}},
      {"owner@example.com", "", {"Password is required"}, {"Email is required"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email + " / " + c.password);
    AuthPage page("/login");
    ui::MemoryDom& dom = page.screen.dom;
    // An empty value is not typed at all, so the field stays untouched.
    if (!c.email.empty()) page.typeInto("Email *", c.email);
    // The password input is found by a type selector because a password input has no textbox role
    // in ARIA.
    if (!c.password.empty()) dom.type(dom.query("input[type=password]"), c.password);
    dom.click(dom.byRole("button", "Sign in"));
    // Lets the re-render triggered by the click finish before the text is read.
    page.screen.settle();
    const std::string text = page.text();
    for (const std::string& message : c.shown) EXPECT_NE(text.find(message), std::string::npos);
    for (const std::string& message : c.hidden) EXPECT_EQ(text.find(message), std::string::npos);
    EXPECT_FALSE(page.context.state().isLoading) << "nothing was sent";
  }
}

// The form is driven only through its props: onChange writes the filtered digits back into code,
// and show() rebuilds the form so the button reflects the new value. Typing "12a-34" keeps "1234",
// which is too few to submit. Appending "567" gives seven digits, which are cut to "123456".
TEST(CodeForm, KeepsDigitsAndSubmitsOnlyWithSixOfThem) {
  std::string code;
  ui::ElementRef field;
  int submitted = 0;
  int secondary = 0;
  Screen screen;
  auto show = [&] {
    screen.show(auth_screens::codeForm(
        {.ariaLabel = "Code",
         .field = {.id = "code",
                   .label = "Code",
                   .code = &code,
                   .ref = &field,
                   .onChange = [&](std::string digits) { code = std::move(digits); }},
         .submitLabel = "Verify",
         .onSubmit = [&] { ++submitted; },
         .secondaryLabel = "Back",
         .onSecondary = [&] { ++secondary; }}));
  };
  show();
  ui::MemoryDom& dom = screen.dom;
  dom.type(dom.byRole("textbox", "Code"), "12a-34");
  EXPECT_EQ(code, "1234");
  // The form reads code when it is built, so it is rebuilt before the button's disabled state is
  // checked.
  show();
  EXPECT_TRUE(dom.isDisabled(dom.byRole("button", "Verify")));
  // A click on the disabled button must not reach onSubmit.
  dom.click(dom.byRole("button", "Verify"));
  EXPECT_EQ(submitted, 0);

  // The typed text is appended to the four digits already there, giving "1234567", which is cut to
  // six.
  dom.type(dom.byRole("textbox", "Code"), "567");  // typed after the four digits
  EXPECT_EQ(code, "123456");
  show();
  EXPECT_FALSE(dom.isDisabled(dom.byRole("button", "Verify")));
  dom.click(dom.byRole("button", "Verify"));
  dom.click(dom.byRole("button", "Back"));
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(secondary, 1);
}

// Each old address, with a trailing slash or an extra segment, ends at /login, and the login
// screen is rendered. A node value of 0 means not found.
TEST(AuthRoutes, OldStaffSignUpAddressesOpenSignIn) {
  for (const char* path : {"/register/employee", "/register/employee/", "/register/employee/42"}) {
    SCOPED_TRACE(path);
    AuthPage page(path);
    EXPECT_EQ(page.router.current().path, "/login");
    EXPECT_NE(page.screen.dom.query("[data-screen=login]"), 0u);
  }
}

// The way back is the whole visited address, with its own percent-encoded redirect still inside
// it. Whether that inner target is followed is decided later by dashboardRedirectTarget.
TEST(AuthRoutes, DashboardRedirectSendsAVisitorToSignInWithTheWayBack) {
  AuthPage page("/dashboard-redirect?redirect=%2F%2Fevil.example");
  EXPECT_EQ(page.router.current().path, "/login");
  EXPECT_EQ(page.router.current().query.at("redirect"),
            "/dashboard-redirect?redirect=%2F%2Fevil.example");
}

// A missing token and an empty token both show the notice and render no form.
TEST(JoinScreen, AnInvitationLinkWithoutItsCodeSaysSo) {
  for (const char* path : {"/join", "/join?token="}) {
    AuthPage page(path);
    EXPECT_NE(page.text().find("This invitation link is incomplete"), std::string::npos);
    EXPECT_NE(page.text().find("This link is missing its invitation code. Please open the link "
                               "from your invitation email."),
              std::string::npos);
    EXPECT_EQ(page.screen.dom.query("form"), 0u);
  }
}

// Each case fills the name so that only the password check can fail. The alert's text must equal
// the single expected message. The last pair differs only in letter case, so the comparison is
// case-sensitive.
TEST(JoinScreen, PasswordChecksComeBeforeAnyRequest) {
  struct Case {
    std::string password;
    std::string confirmation;
    std::string message;
  };
  const Case cases[] = {
      {"", "", "Please choose a password."},
      {"short", "short", "Please use at least 8 characters."},
      {"long enough", "long enougH", "Those passwords do not match."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    AuthPage page("/join?token=abc");
    ui::MemoryDom& dom = page.screen.dom;
    page.typeInto("Your name *", "Ada");
    const auto passwords = dom.queryAll("input[type=password]");
    // Stops the case before indexing if the password and confirmation fields are not both present.
    ASSERT_EQ(passwords.size(), 2u);
    if (!c.password.empty()) dom.type(passwords[0], c.password);
    if (!c.confirmation.empty()) dom.type(passwords[1], c.confirmation);
    dom.click(dom.byRole("button", "Accept invitation"));
    page.screen.settle();
    const ui::DomNode alert = dom.byRole("alert");
    ASSERT_NE(alert, 0u) << page.text();
    EXPECT_EQ(dom.textContent(alert), c.message);
  }
}

// This screen's message differs from the sign-in form's "Invalid email address" for the same
// input.
TEST(ForgotPasswordScreen, AnAddressWithoutAtIsRefusedOnTheForm) {
  AuthPage page("/forgot-password");
  page.typeInto("Email *", "owner.example.com");
  page.screen.dom.click(page.screen.dom.byRole("button", "Send reset link"));
  page.screen.settle();
  EXPECT_NE(page.text().find("Please enter a valid email address"), std::string::npos);
}

// stepUpDialog reports through onDone alone: a code on confirm, and nullopt on cancel.
TEST(StepUpDialog, ConfirmNeedsFourCharactersAndCancelAnswersNothing) {
  Screen screen;
  std::vector<std::optional<std::string>> answers;
  screen.show(stepUpDialog(
      {.scope = "payment_settings",
       .actionLabel = "change the payout account",
       .onDone = [&](std::optional<std::string> code) { answers.push_back(std::move(code)); }}));
  ui::MemoryDom& dom = screen.dom;
  EXPECT_NE(dom.byRole("dialog", "Confirm this change"), 0u);
  EXPECT_NE(dom.byText("You are about to change the payout account. Confirm with a code sent to "
                       "your email address."),
            0u);
  EXPECT_NE(dom.byText("The code expires in 10 minutes and works once."), 0u);
  const ui::DomNode confirm = dom.byRole("button", "Confirm");
  const ui::DomNode field = dom.byRole("textbox", "Enter the code from your email");
  // Three characters keep Confirm disabled. The next type call appends "4", giving "1234", which
  // enables it.
  dom.type(field, "123");
  screen.settle();
  EXPECT_TRUE(dom.isDisabled(confirm));
  dom.type(field, "4");
  screen.settle();
  EXPECT_FALSE(dom.isDisabled(confirm));
  dom.click(dom.byRole("button", "Cancel"));
  ASSERT_EQ(answers.size(), 1u);
  // nullopt is how a cancel is told apart from any submitted code.
  EXPECT_EQ(answers[0], std::nullopt);
}

TEST(SessionTimedOutPanel, SaysHowToGoOn) {
  Screen screen;
  screen.show(sessionTimedOutPanel());
  EXPECT_NE(screen.dom.byText("Your session timed out"), 0u);
  EXPECT_NE(screen.dom.byText("This page has been open a while. Refresh the page to continue — "
                              "your work is not lost."),
            0u);
}

}  // namespace
}  // namespace qm
