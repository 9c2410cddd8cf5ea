// The sign-in rules that need no backend: where people land, the local-key namespace, the
// signed-in person's local copy, the membership checks and the texts the screens show.

#include <gtest/gtest.h>

#include "foundation/auth/app_user.h"
#include "foundation/auth/auth_context.h"
#include "foundation/auth/local_keys.h"
#include "foundation/auth/page_cookie.h"
#include "runtime/native/native_runtime.h"

namespace qm {
namespace {

// The cookie string is split on ';' and whitespace around the name and value is trimmed. Only an
// exact name matches, so xqm_ft and qm_ftx do not. The value is percent-decoded, but '+' stays
// '+'. A name with no '=' gives nullopt, while "qm_ft=" gives an empty string, which is not the
// same as absent.
TEST(PageCookie, FindsTheNamedCookieAndDecodesIt) {
  struct Case {
    std::string cookies;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"qm_ft=%7B%22first_touch_at%22%3A1%7D", R"({"first_touch_at":1})"},
      {"a=1; qm_ft=x+y;b=2", "x+y"},
      {" qm_ft = padded ", "padded"},
      {"xqm_ft=1; qm_ftx=2", std::nullopt},
      {"qm_ft", std::nullopt},
      {"", std::nullopt},
      {"qm_ft=", ""},
  };
  for (const auto& [cookies, value] : cases) {
    EXPECT_EQ(cookieValueIn(cookies, "qm_ft"), value) << cookies;
  }
}

// The landing route follows a fixed priority, not the list's order. "all" or view_dashboard goes
// to /app/dashboard. Next come view_sales and create_sales for /sales, then view_inventory for
// /products, then view_customers for /customers, then view_settings for /settings. Anything else,
// including an empty list, falls back to /sales.
TEST(LandingRoute, FollowsThePermissionList) {
  struct Case {
    std::vector<std::string> permissions;
    std::string route;
  };
  const Case cases[] = {
      {{"all"}, "/app/dashboard"},
      {{"view_sales", "view_dashboard"}, "/app/dashboard"},
      {{"view_inventory", "create_sales"}, "/sales"},
      {{"view_sales"}, "/sales"},
      {{"view_customers", "view_inventory"}, "/products"},
      {{"view_settings", "view_customers"}, "/customers"},
      {{"view_settings"}, "/settings"},
      {{"manage_users"}, "/sales"},
      {{}, "/sales"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(landingRouteFor(c.permissions), c.route) << ::testing::PrintToString(c.permissions);
  }
}

// Signed out, the redirect argument is ignored and the current address is encoded as the way back.
// Signed in, a same-site path such as /orders/7?tab=lines is kept. A "//" or scheme address, an
// empty or missing one, or a sign-in screen falls back to the landing route. For this cashier,
// view_customers gives /customers.
TEST(DashboardRedirect, SendsVisitorsToTheRightPlace) {
  AppUser cashier = AppUser::fromRow({{"id", "u1"}, {"permissions", {"view_customers"}}});
  struct Case {
    std::optional<AppUser> user;
    std::string current;
    std::optional<std::string> redirect;
    std::string target;
  };
  const Case cases[] = {
      {std::nullopt, "/dashboard-redirect?redirect=/orders",
       "/orders",  // ignored while signed out
       "/login?redirect=%2Fdashboard-redirect%3Fredirect%3D%2Forders"},
      {cashier, "/dashboard-redirect", "/orders/7?tab=lines", "/orders/7?tab=lines"},
      {cashier, "/dashboard-redirect", "//evil.example/phish", "/customers"},
      {cashier, "/dashboard-redirect", "https://evil.example", "/customers"},
      {cashier, "/dashboard-redirect", std::nullopt, "/customers"},
      {AppUser::fromRow({{"permissions", "all"}}), "/dashboard-redirect", "", "/app/dashboard"},
      // A way back to a sign-in screen would land the person on sign-in again.
      {cashier, "/dashboard-redirect", "/login?redirect=%2Fsales", "/customers"},
      {cashier, "/dashboard-redirect", "/register/owner", "/customers"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dashboardRedirectTarget(c.user, c.current, c.redirect), c.target)
        << c.redirect.value_or("(none)");
  }
}

// isSignInScreen matches whole path segments, ignoring a query, fragment or trailing slash, so
// /login/ matches but /loginx and /settings/login do not. A sign-in screen gets a bare /login. Any
// other address, query included, is encoded into the redirect parameter.
TEST(SignInAddress, NeverComesBackToASignInScreen) {
  struct Case {
    std::string current;
    bool signInScreen;
    std::string address;
  };
  const Case cases[] = {
      {"/sales?tab=open", false, "/login?redirect=%2Fsales%3Ftab%3Dopen"},
      {"/login", true, "/login"},
      {"/login?redirect=%2Flogin", true, "/login"},
      {"/login/", true, "/login"},
      {"/forgot-password", true, "/login"},
      {"/reset-password#type=recovery", true, "/login"},
      {"/register/owner?plan=pro", true, "/login"},
      {"/register/employee/7", true, "/login"},
      {"/join?token=abc", true, "/login"},
      {"/loginx", false, "/login?redirect=%2Floginx"},
      {"/settings/login", false, "/login?redirect=%2Fsettings%2Flogin"},
      {"/dashboard-redirect", false, "/login?redirect=%2Fdashboard-redirect"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSignInScreen(c.current), c.signInScreen) << c.current;
    EXPECT_EQ(signInAddressFor(c.current), c.address) << c.current;
  }
  // A signed-in visitor is sent to their landing route, and nobody signed in gets nullopt.
  AppUser cashier = AppUser::fromRow({{"id", "u1"}, {"permissions", {"view_customers"}}});
  EXPECT_EQ(signedInVisitorTarget(cashier), "/customers");
  EXPECT_EQ(signedInVisitorTarget(std::nullopt), std::nullopt);
}

// A fragment with type=recovery and an access_token is moved to origin + /reset-password + search,
// and the fragment is kept unchanged, whatever the parameter order. The result is nullopt when the
// page is already /reset-password, when the type is not recovery, or when the token is missing.
TEST(RecoveryLink, OpensTheResetScreenWhereverItLands) {
  EXPECT_EQ(
      recoveryLinkTarget("app://quillmart", "/", "?lang=fr",
                         "access_token=abc&type=recovery&expires_in=3600"),
      "app://quillmart/reset-password?lang=fr#access_token=abc&type=recovery&expires_in=3600");
  EXPECT_EQ(
      recoveryLinkTarget("https://shop.example", "/login", "", "type=recovery&access_token=t"),
      "https://shop.example/reset-password#type=recovery&access_token=t");
  EXPECT_EQ(recoveryLinkTarget("https://shop.example", "/reset-password", "",
                               "type=recovery&access_token=t"),
            std::nullopt);
  EXPECT_EQ(recoveryLinkTarget("https://shop.example", "/", "", "type=signup&access_token=t"),
            std::nullopt);
  EXPECT_EQ(recoveryLinkTarget("https://shop.example", "/", "", "type=recovery"), std::nullopt);
}

// Loopback hosts, IPv4 addresses and no page all give the default. Otherwise the second-to-last
// label, or a sole label, is lowercased with hyphens dropped, so Big-Shop.co gives bigshop and
// 1.2.3 gives 2. A label left empty, as with ---, falls back to the default. Under quillmart.com,
// only a single label before qm names the space.
TEST(LocalKeyNamespace, ComesFromTheHostName) {
  struct Case {
    std::optional<std::string_view> host;
    std::string space;
  };
  const Case cases[] = {
      {std::nullopt, "verrano"},
      {"localhost", "verrano"},
      {"127.0.0.1", "verrano"},
      {"::1", "verrano"},
      {"192.168.10.4", "verrano"},
      {"quillmart.localhost", "quillmart"},
      {"shop.Example.com", "example"},
      {"Big-Shop.co", "bigshop"},
      {"intranet", "intranet"},
      {"---.example", "verrano"},
      {"acme.qm.quillmart.com", "acme"},
      {"Ac-Me.qm.quillmart.com", "acme"},
      {"deep.acme.qm.quillmart.com", "verrano"},
      {"www.quillmart.com", "verrano"},
      {"quillmart.com", "verrano"},
      {"1.2.3", "2"},  // not an IPv4 address: an ordinary name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localKeyNamespaceFor(c.host), c.space) << c.host.value_or("(no page)");
  }
}

// Converting to JSON and back gives an equal AppUser. A column unknown to the type survives in
// row, and the nested store is read with its currency upper-cased, so "kes" becomes "KES". Each
// damaged input listed gives nullopt.
TEST(AppUserCopy, SurvivesAJsonRoundTrip) {
  nlohmann::json storeRow = {{"id", "s1"},
                             {"store_name", "Corner Shop"},
                             {"currency", "kes"},
                             {"is_active", true},
                             {"latitude", 1.25}};
  nlohmann::json membershipRow = {{"id", "m1"},
                                  {"store_id", "s1"},
                                  {"user_id", "u1"},
                                  {"role", "cashier"},
                                  {"permissions", {"process_sales"}},
                                  {"is_active", true},
                                  {"is_primary", true},
                                  {"store", storeRow}};
  AppUser person = AppUser::fromRow(
      {{"id", "u1"}, {"name", "Ama"}, {"role", "cashier"}, {"future_column", {{"x", 1}}}},
      {StoreMembership::fromRow(membershipRow)});

  std::optional<AppUser> copy = AppUser::fromJson(person.toJson().dump());
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, person);
  EXPECT_EQ(copy->row["future_column"]["x"], 1) << "a column no screen names survives";
  ASSERT_EQ(copy->stores.size(), 1u);
  EXPECT_EQ(copy->stores[0].store->currency(), "KES");
  EXPECT_EQ(copy->stores[0].permissions, std::vector<std::string>{"process_sales"});

  for (const char* damaged : {"", "not json", "[1,2]", "null", "\"text\""}) {
    EXPECT_FALSE(AppUser::fromJson(damaged)) << damaged;
  }
}

class MembershipChecks : public ::testing::Test {
 protected:
  // The user holds three memberships: an owned store with no keys, an active cashier role with
  // process_sales, and an inactive manager role with manage_users. The user's own row says
  // manager.
  MembershipChecks() {
    auto membership = [](std::string store, std::string role, std::vector<std::string> keys,
                         bool active) {
      StoreMembership m;
      m.storeId = std::move(store);
      m.role = std::move(role);
      m.permissions = std::move(keys);
      m.isActive = active;
      return m;
    };
    context.setUser(AppUser::fromRow({{"id", "u1"}, {"role", "manager"}},
                                     {membership("owned", "owner", {}, true),
                                      membership("till", "cashier", {"process_sales"}, true),
                                      membership("old", "manager", {"manage_users"}, false)}));
  }

  NativeRuntime runtime;
  AuthContext context;
};

// With a store named, only that store's active membership counts, and an owner role grants any
// key. With no store named, any active membership can grant. getUserRoleInStore ignores the
// inactive membership. userStores still lists all three. currentUserRole reads the user row, not a
// membership.
TEST_F(MembershipChecks, FollowTheActiveMembershipOfEachStore) {
  struct Case {
    std::string permission;
    std::optional<std::string_view> store;
    bool allowed;
  };
  const Case cases[] = {
      {"process_sales", "till", true},
      {"manage_users", "till", false},
      {"manage_users", "owned", true},  // the owner holds every key
      {"manage_users", "old", false},   // an inactive membership grants nothing
      {"process_sales", "elsewhere", false},
      {"manage_users", std::nullopt, true},  // through the owned store
  };
  for (const Case& c : cases) {
    EXPECT_EQ(context.hasPermission(c.permission, c.store), c.allowed)
        << c.permission << " in " << c.store.value_or("any store");
  }
  EXPECT_TRUE(context.isStoreOwner("owned"));
  EXPECT_FALSE(context.isStoreOwner("till"));
  EXPECT_EQ(context.getUserRoleInStore("till"), "cashier");
  EXPECT_EQ(context.getUserRoleInStore("old"), std::nullopt);
  EXPECT_EQ(context.getCurrentUserStore()->storeId, "owned");
  EXPECT_EQ(context.currentUserRole(), "manager");
  EXPECT_EQ(context.userStores().size(), 3u);
}

// A row role of "owner" grants nothing without memberships, and there is no current store.
TEST_F(MembershipChecks, WithoutAnyActiveMembershipNothingIsAllowed) {
  context.setUser(AppUser::fromRow({{"id", "u2"}, {"role", "owner"}}));
  EXPECT_FALSE(context.hasPermission("process_sales"));
  EXPECT_FALSE(context.getCurrentUserStore());
}

// One NativeRuntime backs all three contexts, so keys written between them are seen. A context
// counts as signed in only when both the "user" and "session" copies exist. Construction alone
// leaves isInitialized false. auth() throws until a context is installed.
TEST(AuthContextStart, TakesTheStateFromBothLocalCopies) {
  NativeRuntime runtime;
  {
    AuthContext context;
    EXPECT_FALSE(context.state().isAuthenticated);
  }
  writeLocalKey("user", AppUser::fromRow({{"id", "u1"}, {"name", "Ama"}}).toJson().dump());
  {
    AuthContext context;
    EXPECT_FALSE(context.state().isAuthenticated) << "a user without a session is signed out";
  }
  writeLocalKey("session", R"({"access_token":"a"})");
  AuthContext context;
  EXPECT_TRUE(context.state().isAuthenticated);
  EXPECT_EQ(context.state().user->name(), "Ama");
  EXPECT_FALSE(context.state().isInitialized);
  EXPECT_THROW(auth(), std::logic_error);
  installAuthContext(&context);
  EXPECT_EQ(&auth(), &context);
}

// validateLoginForm gives one message per field, and ok() is true when there are none.
// invitationFormError checks in order for an empty password, fewer than 8 characters (7 fails, 8
// passes) and then a mismatch. An empty string means no error.
TEST(AuthTexts, FormChecks) {
  EXPECT_EQ(validateLoginForm("", "").email, "Email is required");
  EXPECT_EQ(validateLoginForm("", "").password, "Password is required");
  EXPECT_EQ(validateLoginForm("ama.example", "x").email, "Invalid email address");
  EXPECT_TRUE(validateLoginForm("ama@example.test", "x").ok());

  EXPECT_EQ(invitationFormError("", ""), "Please choose a password.");
  EXPECT_EQ(invitationFormError("1234567", "1234567"), "Please use at least 8 characters.");
  EXPECT_EQ(invitationFormError("12345678", "12345679"), "Those passwords do not match.");
  EXPECT_EQ(invitationFormError("12345678", "12345678"), "");
}

TEST(AuthTexts, InvitationFailuresByTheFirstMatch) {
  const std::pair<std::string, std::string> cases[] = {
      {"invitation_email_mismatch",
       "This invitation was issued to a different email address. Sign in as the invited "
       "account, then open the link again."},
      {"account_exists_sign_in",
       "You already have an account with this address. Sign in first, then open this link "
       "again."},
      {"already_accepted", "This invitation has already been used."},
      {"revoked", "This invitation was withdrawn. Ask your manager to send a new one."},
      {"expired", "This invitation has expired. Ask your manager to send a new one."},
      {"already_in_progress",
       "This invitation is already being accepted. Wait a moment and try again."},
      {"invite_not_found",
       "We could not accept this invitation. Please ask your manager to resend it."},
      {"", "We could not accept this invitation. Please ask your manager to resend it."},
  };
  // Each known code gets its own text. invite_not_found and an empty message share the general
  // text.
  for (const auto& [message, text] : cases) EXPECT_EQ(invitationFailureText(message), text);
}

// Only "locked" sets mustResend. Its retry_after_seconds is rounded up to whole minutes, so 600
// gives 10, 61 gives 2 and 5 gives 1 "minute". A missing value gives 15. invalid_code appends
// attempts_left as "try" or "tries", expired adds no count, and a null answer means the check
// could not run.
TEST(AuthTexts, StepUpVerdicts) {
  struct Case {
    nlohmann::json answer;
    bool accepted;
    std::string message;
    bool mustResend;
  };
  const Case cases[] = {
      {{{"ok", true}}, true, "", false},
      {{{"ok", false}, {"reason", "locked"}, {"retry_after_seconds", 600}},
       false,
       "Too many wrong codes. Wait 10 minutes, then send a new code.",
       true},
      {{{"ok", false}, {"reason", "locked"}, {"retry_after_seconds", 61}},
       false,
       "Too many wrong codes. Wait 2 minutes, then send a new code.",
       true},
      {{{"ok", false}, {"reason", "locked"}, {"retry_after_seconds", 5}},
       false,
       "Too many wrong codes. Wait 1 minute, then send a new code.",
       true},
      {{{"ok", false}, {"reason", "locked"}},
       false,
       "Too many wrong codes. Wait 15 minutes, then send a new code.",
       true},
      {{{"ok", false}, {"reason", "invalid_code"}, {"attempts_left", 3}},
       false,
       "That code is wrong or has expired. 3 tries left",
       false},
      {{{"ok", false}, {"reason", "invalid_code"}, {"attempts_left", 1}},
       false,
       "That code is wrong or has expired. 1 try left",
       false},
      {{{"ok", false}, {"reason", "expired"}}, false, "That code is wrong or has expired.", false},
      {nullptr, false, "Could not check the code.", false},
  };
  for (const Case& c : cases) {
    StepUpVerdict verdict = stepUpVerdictOf(c.answer);
    EXPECT_EQ(verdict.accepted, c.accepted) << c.answer;
    EXPECT_EQ(verdict.message, c.message) << c.answer;
    EXPECT_EQ(verdict.mustResend, c.mustResend) << c.answer;
  }
}

}  // namespace
}  // namespace qm
