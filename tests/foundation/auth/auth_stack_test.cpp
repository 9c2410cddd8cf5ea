// Signing in and out against the real stand-in backend (ctest fixture backend_stack), with
// authenticator codes from Debian's oathtool.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "foundation/auth/auth_context.h"
#include "foundation/auth/local_keys.h"
#include "foundation/backend/client_fixture.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/query_cache.h"
#include "foundation/backend/server_functions.h"
#include "foundation/backend/stack.h"
#include "foundation/backend/store_context.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::kDemoStoreId;
using testing::TestStack;

// The current code of a base32 secret, from an independent implementation.
std::string oathtoolCode(const std::string& secret) {
  // The `-b` flag makes oathtool read the secret as base32, and `--totp` makes it print the code
  // for the current time step on one line.
  std::string command = "oathtool --totp -b " + secret;
  // With pclose as the deleter, the pipe is closed on every way out, including the two throws
  // below.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run oathtool");
  // The buffer is zeroed and fgets reads at most 31 characters of the first line, so a short read
  // still ends in a terminator.
  char line[32] = {};
  if (std::fgets(line, sizeof line, pipe.get()) == nullptr) throw std::runtime_error("no code");
  // Only the first six characters are kept, which drops the trailing newline. This expects
  // oathtool's six-digit output.
  return std::string(line, 6);
}

// A six-digit code that is not `code`.
std::string otherCode(const std::string& code) {
  char text[8];
  // Adding 500000 modulo 1000000 always changes the number, and `%06d` keeps leading zeros. For
  // example, "123456" gives "623456", "900001" gives "400001" and "500000" gives "000000". Eight
  // bytes hold the six digits and the terminator.
  std::snprintf(text, sizeof text, "%06d", (std::stoi(code) + 500000) % 1000000);
  return text;
}

std::string uniqueTag() {
  // The steady clock's tick count as text. Tests put it into e-mail addresses, store codes and
  // scopes so each call makes names that differ from earlier accounts on the shared stack.
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Each test gets a fresh AuthContext, installed as the current one. It records every navigation in
// `visits`, every store load in `storeLoads` and every store reset in `storeResets`, so tests can
// check what a sign-in or sign-out set off.
class AuthStackTest : public ::testing::Test {
 protected:
  // `stack` is declared before `fixture`, so it exists when `fixture` reads its settings. The
  // account check cache is reset so an account remembered by an earlier test does not decide this
  // one's session checks.
  AuthStackTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    resetAccountCheckCache();
    context = std::make_unique<AuthContext>();
    // Each navigation is kept as "push <path>" or "replace <path>". Tests compare the last entry,
    // for example "replace /login" after a sign-out.
    context->setNavigator([this](const std::string& path, bool replace) {
      visits.push_back((replace ? "replace " : "push ") + path);
    });
    // The load hook records the person's id only if the local "user" key is already written, and
    // "(no local copy)" otherwise. This lets tests prove the copy is saved before stores load. The
    // reset hook only counts calls.
    context->setStoreHooks(
        {[this](const AppUser& person, bool) -> Task<void> {
           // The store provider finds the person's copy already written.
           storeLoads.push_back(readLocalKey("user").has_value() ? person.id() : "(no local copy)");
           co_return;
         },
         [this] { ++storeResets; }});
    // The context stays installed for the whole test and is destroyed first in the destructor.
    installAuthContext(context.get());
  }
  // The memberships made here go with the test: other tests on the shared stack count the demo
  // store's members.
  ~AuthStackTest() override {
    context.reset();
    // Memberships of every account on the test domain are removed, including ones left by earlier
    // tests. Other tests on the stack count the demo store's members and would see them.
    stack.superuserSql(
        "delete from public.user_stores where user_id in "
        "(select id from auth.users where email like '%@auth-test.example')");
  }

  // A new sign-in account with `sql` run after it exists (":id" stands for its id). Answers
  // its e-mail address; the password is kPassword.
  std::string newAccount(const std::string& tag, const std::string& sql = {}) {
    std::string email = tag + "-" + uniqueTag() + "@auth-test.example";
    // The row is written straight into auth.users with a bcrypt hash at cost 4 from pgcrypto.
    // superuserSql answers the output as text, so the id is cut at the first newline below.
    std::string id = stack.superuserSql(
        "insert into auth.users (email, encrypted_password) values ('" + email +
        "', extensions.crypt('" + kPassword + "', extensions.gen_salt('bf', 4))) returning id");
    id = id.substr(0, id.find('\n'));
    // `accountId` always holds the most recently made account. Tests use it in SQL and compare it
    // with loaded ids.
    accountId = id;
    if (!sql.empty()) {
      std::string statement = sql;
      // Every ":id" is replaced by the quoted id. The replacement holds no ":id", so the loop
      // ends. For example, "values (:id, :email)" becomes "values ('<id>', :email)" before the
      // next loop runs.
      for (std::size_t at; (at = statement.find(":id")) != std::string::npos;) {
        statement.replace(at, 3, "'" + id + "'");
      }
      // Six is the length of ":email". This runs after the ":id" pass, which leaves ":email"
      // untouched.
      for (std::size_t at; (at = statement.find(":email")) != std::string::npos;) {
        statement.replace(at, 6, "'" + email + "'");
      }
      stack.superuserSql(statement);
    }
    return email;
  }

  // A `users` row for the new account; `extra` is more SQL.
  std::string newPerson(const std::string& tag, const std::string& role, const std::string& status,
                        const std::string& storeId, const std::string& extra = {}) {
    // The users row always carries the permissions process_sales and view_customers. An empty
    // `storeId` writes SQL null. `extra` follows a semicolon, so it runs in the same superuserSql
    // call after the row exists.
    return newAccount(tag,
                      "insert into public.users (id, name, email, role, status, store_id, "
                      "permissions) values (:id, 'Test " +
                          tag + "', :email, '" + role + "', '" + status + "', " +
                          (storeId.empty() ? "null" : "'" + storeId + "'") +
                          ", '{process_sales,view_customers}'); " + extra);
  }

  // Signs in with kPassword and answers the path that login chose to go to next.
  std::string login(const std::string& email, std::optional<std::string> code = std::nullopt) {
    LoginCredentials credentials{email, kPassword, std::move(code), std::nullopt};
    return fixture.run(context->login(credentials));
  }

  // What login threw: its type's verdict and text.
  std::string loginFailure(const std::string& email, const std::string& password,
                           std::optional<std::string> code = std::nullopt) {
    LoginCredentials credentials{email, password, std::move(code), std::nullopt};
    // MfaRequiredError is caught before std::exception so a second-factor demand gets its "second
    // factor: " prefix instead of falling into the general handler.
    try {
      fixture.run(context->login(credentials));
    } catch (const MfaRequiredError& error) {
      return std::string("second factor: ") + error.what();
    } catch (const std::exception& error) {
      return error.what();
    }
    // Reached only when login did not throw.
    return "(signed in)";
  }

  // The newest mail's `column` ("body", "link") sent to `email`.
  std::string lastMail(const std::string& email, const std::string& column) {
    // The highest id is the newest mail. `column` and `email` go into the SQL as they are.
    return stack.superuserSql("select " + column + " from app.outbox where recipient = '" + email +
                              "' order by id desc limit 1");
  }

  std::string mailedCode(const std::string& email) {
    std::smatch found;
    std::string body = lastMail(email, "body");
    // Answers the six digits after the first "code is " in the newest body. "(no code)" never
    // matches a real code, so a missing mail fails the comparisons that use it.
    if (!std::regex_search(body, found, std::regex("code is ([0-9]{6})"))) return "(no code)";
    return found[1];
  }

  // True while the backend client still holds a session, whatever the AuthContext state says.
  bool backendSessionExists() { return fixture.run(fixture.client->getSession()).has_value(); }

  // A founder's store registration for `email`, whose sign-up code was confirmed.
  static OwnerRegistration registrationOf(const std::string& email, const std::string& tag) {
    OwnerRegistration registration;
    registration.name = "Founder";
    registration.email = email;
    registration.password = kPassword;
    registration.storeName = "Founder Goods";
    // The store code is "R" plus the tag's last five characters, so a tag "1234567890" gives
    // "R67890". The tag needs at least five characters, or substr throws.
    registration.storeCode = "R" + tag.substr(tag.size() - 5);
    registration.country = "Kenya";
    registration.currency = "KES";
    registration.ownerPermissions = {"all_stores", "manage_stores", "manage_users"};
    registration.marketingOptIn = true;
    return registration;
  }

  // Runs the loop until `done` holds, with real time for the backend's answers.
  void runUntil(const std::function<bool()>& done) { fixture.runtime.loop.runUntil(done, 20000); }

  // The empty string stands for "no toast yet". Otherwise this answers the newest toast as "title
  // | message".
  std::string lastToast() const {
    if (fixture.toasts.empty()) return "";
    return fixture.toasts.back().title + " | " + fixture.toasts.back().message;
  }

  static constexpr const char* kPassword = "Tested-pass-42";
  TestStack stack;
  ClientFixture fixture;
  std::unique_ptr<AuthContext> context;
  // Navigations in order, as written by the navigator set in the constructor.
  std::vector<std::string> visits;
  // One entry per store load: the person's id, or "(no local copy)" when the local user key was
  // still missing.
  std::vector<std::string> storeLoads;
  // Counts store resets, so a loss of session that is seen by several checks can be shown to reset
  // only once.
  int storeResets = 0;
  std::string accountId;
};

TEST_F(AuthStackTest, OwnerSignsInWithTheirStoresAndLocalCopies) {
  // A stale stores copy is written first so the sign-in can be seen to remove it.
  writeLocalKey("all_stores_data", "[stale]");
  LoginCredentials credentials{stack.ownerEmail(), stack.ownerPassword(), std::nullopt,
                               std::nullopt};
  // The owner signs in with no redirect and lands on the dashboard.
  EXPECT_EQ(fixture.run(context->login(credentials)), "/dashboard");

  const AuthState& state = context->state();
  ASSERT_TRUE(state.user);
  EXPECT_TRUE(state.isAuthenticated);
  EXPECT_FALSE(state.isLoading);
  EXPECT_TRUE(context->isStoreOwner(kDemoStoreId));
  EXPECT_TRUE(context->hasPermission("manage_users", kDemoStoreId));
  // Signing in stamps last_login_at on the person's row.
  EXPECT_FALSE(state.user->row.value("last_login_at", nlohmann::json()).is_null());
  EXPECT_EQ(AppUser::fromJson(*readLocalKey("user")), state.user);
  EXPECT_TRUE(readLocalKey("session"));
  EXPECT_FALSE(readLocalKey("all_stores_data"));
  // A single load with the id proves the local user copy was written before the stores were
  // loaded.
  EXPECT_EQ(storeLoads, std::vector<std::string>{state.user->id()});
  EXPECT_EQ(lastToast(), "Login successful | Welcome back, " + state.user->name() + "!");

  // A redirect that is not a sign-in screen is followed as given, query included.
  credentials.redirect = "/orders?tab=open";
  EXPECT_EQ(fixture.run(context->login(credentials)), "/orders?tab=open");
  // A way back to a sign-in screen (left by a sign-out) would only open sign-in again.
  for (const char* signInScreen : {"/login", "/login?redirect=%2Flogin", "/register/owner"}) {
    credentials.redirect = signInScreen;
    EXPECT_EQ(fixture.run(context->login(credentials)), "/dashboard") << signInScreen;
  }
}

TEST_F(AuthStackTest, SigningInOverAnotherPersonEndsTheirSessionAndStartsClean) {
  // A query cache is installed for this test only. The Uninstall guard's destructor removes it
  // even when an ASSERT below ends the test early.
  QueryCache cache;
  installQueryCache(&cache);
  struct Uninstall {
    ~Uninstall() { installQueryCache(nullptr); }
  } uninstall;

  LoginCredentials owner{stack.ownerEmail(), stack.ownerPassword(), std::nullopt, std::nullopt};
  fixture.run(context->login(owner));
  const std::string ownerId = context->state().user->id();
  EXPECT_EQ(cache.person(), ownerId);
  const Session ownerSession = *fixture.run(fixture.client->getSession());
  // The owner's backend session id, read from the access token's claims, is used at the end to
  // check the session row was deleted.
  const std::string ownerSessionId = (*readTokenClaims(ownerSession.accessToken))["session_id"];
  // One cached query is stored so the switch of person can be seen to empty the cache.
  fixture.run(
      cache.fetch({"stores", kDemoStoreId}, [] { return from("stores").select("id").rows(); }));
  ASSERT_EQ(cache.size(), 1u);
  testing::PlatformAdmin platformAdmin(stack, ownerId);
  // The super-admin wildcard is turned on here so the next sign-in can be seen to turn it off.
  fixture.run(setSuperAdminContext());
  ASSERT_TRUE(isSuperAdminWildcardActive());

  // An empty store id means the cashier has no store.
  const std::string email = newPerson("next", "cashier", "active", "");
  login(email);

  EXPECT_EQ(context->state().user->email(), email);
  EXPECT_EQ(storeResets, 1) << "the first person's stores are forgotten";
  EXPECT_EQ(storeLoads, (std::vector<std::string>{ownerId, accountId}));
  EXPECT_FALSE(isSuperAdminWildcardActive());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.person(), accountId);
  EXPECT_EQ(
      stack.superuserSql("select count(*) from auth.sessions where id = '" + ownerSessionId + "'"),
      "0")
      << "the first person's session is signed out, not left open behind the new one";
  EXPECT_EQ(lastToast(), "Login successful | Welcome back, Test next!");
}

TEST_F(AuthStackTest, WrongPasswordIsRefusedWithoutAUser) {
  EXPECT_EQ(loginFailure(stack.ownerEmail(), "not-the-password"), "Invalid email or password");
  EXPECT_FALSE(context->state().user);
  EXPECT_EQ(context->state().error, "Invalid email or password");
  // An empty e-mail gets its own message. The first failure's toast is the one checked below.
  EXPECT_EQ(loginFailure("", "x"), "Email and password are required");
  EXPECT_FALSE(readLocalKey("user"));
  EXPECT_EQ(fixture.toasts.front().title, "Login failed");
  // clearError leaves the state with no error at all, not an empty one.
  context->clearError();
  EXPECT_FALSE(context->state().error);
}

TEST_F(AuthStackTest, MemberWithoutAnActiveStoreSignsInWithNoStore) {
  std::string email = newPerson("nostore", "cashier", "active", "");
  // With no store, this person lands on "/customers" instead of the dashboard.
  EXPECT_EQ(login(email), "/customers");
  EXPECT_TRUE(context->state().isAuthenticated);
  EXPECT_TRUE(context->userStores().empty());
  EXPECT_FALSE(context->getCurrentUserStore());
  // The users row lists process_sales, yet with no current store the permission check says no.
  EXPECT_FALSE(context->hasPermission("process_sales"));
}

TEST_F(AuthStackTest, DisabledAccountHoldsNoActiveMembership) {
  // The person is inactive and the one membership has is_active false, so no store may grant a
  // role or permission.
  std::string email = newPerson(
      "disabled", "cashier", "inactive", kDemoStoreId,
      "insert into public.user_stores (user_id, store_id, role, permissions, is_active) values "
      "(:id, '" +
          std::string(kDemoStoreId) + "', 'cashier', '{process_sales}', false);");
  login(email);
  EXPECT_TRUE(std::none_of(context->userStores().begin(), context->userStores().end(),
                           [](const StoreMembership& each) { return each.isActive; }));
  EXPECT_FALSE(context->hasPermission("process_sales"));
  EXPECT_FALSE(context->hasPermission("process_sales", kDemoStoreId));
  EXPECT_EQ(context->getUserRoleInStore(kDemoStoreId), std::nullopt);
}

TEST_F(AuthStackTest, AccountUnknownToThePlatformIsRefused) {
  // The account exists in auth.users but has no public.users row.
  std::string email = newAccount("stranger");
  EXPECT_EQ(loginFailure(email, kPassword), "This account can't sign in here.");
  EXPECT_FALSE(backendSessionExists()) << "no half-signed session remains";
  EXPECT_FALSE(context->state().user);

  // An account that owns a store but whose setup never finished is told how to go on.
  std::string unfinished = newAccount(
      "unfinished", "insert into public.agencies (name, owner_user_id) values ('Agency', :id)");
  EXPECT_EQ(loginFailure(unfinished, kPassword), std::string(kUnfinishedSetupText));
  EXPECT_TRUE(backendSessionExists()) << "the person goes on at \"Create a store\"";
}

TEST_F(AuthStackTest, SecondFactorIsEnrolledThenAskedForAtSignIn) {
  std::string email = newPerson("totp", "cashier", "active", "");
  login(email);
  // Enrolment needs a signed-in session. It answers a secret, an SVG QR code and a factor id.
  AuthenticatorEnrolment enrolment = fixture.run(enrolAuthenticator());
  ASSERT_FALSE(enrolment.secret.empty());
  EXPECT_NE(enrolment.qrCode.find("<svg"), std::string::npos);
  // A code changed by otherCode is refused. The right code is accepted even with spaces around it.
  EXPECT_FALSE(fixture.run(
      checkAuthenticatorCode(enrolment.factorId, otherCode(oathtoolCode(enrolment.secret)))));
  EXPECT_TRUE(fixture.run(
      checkAuthenticatorCode(enrolment.factorId, " " + oathtoolCode(enrolment.secret) + " ")));
  std::vector<AuthenticatorFactor> factors = fixture.run(listAuthenticatorFactors());
  ASSERT_EQ(factors.size(), 1u);
  EXPECT_EQ(factors[0].friendlyName.rfind("Authenticator 20", 0), 0u) << factors[0].friendlyName;
  // Signing out here makes the next sign-in go through the second-factor check.
  fixture.run(context->logout());

  // Without a code, login throws MfaRequiredError and leaves no session.
  EXPECT_EQ(loginFailure(email, kPassword), "second factor: " + std::string(kMfaRequiredText));
  EXPECT_FALSE(backendSessionExists());
  EXPECT_FALSE(context->state().isAuthenticated);

  // Each step asks oathtool again because the current code can change between steps. This one is
  // kept only to make wrong codes from it.
  std::string code = oathtoolCode(enrolment.secret);
  EXPECT_EQ(loginFailure(email, kPassword, otherCode(code)),
            std::string(kWrongAuthenticatorCodeText));
  EXPECT_FALSE(backendSessionExists()) << "a wrong code leaves no session behind";
  EXPECT_FALSE(readLocalKey("session"));

  // With a correct code the session reaches assurance level aal2.
  login(email, oathtoolCode(enrolment.secret));
  EXPECT_TRUE(context->state().isAuthenticated);
  BackendClient::AssuranceLevel level =
      fixture.run(fixture.client->getAuthenticatorAssuranceLevel());
  EXPECT_EQ(level.currentLevel, "aal2");

  // Turning it off takes a correct code.
  EXPECT_FALSE(fixture.run(disableAuthenticator(enrolment.factorId, otherCode(code))));
  EXPECT_TRUE(
      fixture.run(disableAuthenticator(enrolment.factorId, oathtoolCode(enrolment.secret))));
  EXPECT_TRUE(fixture.run(listAuthenticatorFactors()).empty());
}

TEST_F(AuthStackTest, SessionRevokedElsewhereIsLostAtTheNextCheck) {
  std::string email = newPerson("revoked", "cashier", "active", "");
  login(email);
  fixture.run(context->validateSession());
  EXPECT_TRUE(context->state().isAuthenticated) << "a live session stays";

  // Deleting the account's session rows ends the session on the server while the client still
  // holds its tokens.
  stack.superuserSql("delete from auth.sessions where user_id = '" + accountId + "'");
  // The page held the token past its life: the check must renew it, and cannot.
  Session held = *fixture.run(fixture.client->getSession());
  // A token is signed with `exp` ten seconds before `iat`, so it was expired when issued. The next
  // check must refresh it, and the refresh fails because the session rows are gone.
  nlohmann::json claims = *readTokenClaims(held.accessToken);
  claims["exp"] = claims["iat"].get<long long>() - 10;
  held.accessToken = stack.signToken(claims);
  held.expiresAt = claims["exp"];
  fixture.run(fixture.client->setSession(held));

  fixture.run(context->validateSession());
  EXPECT_FALSE(context->state().isAuthenticated);
  EXPECT_FALSE(readLocalKey("user"));
  EXPECT_FALSE(readLocalKey("session"));
  // However many checks find the lost session, the stores reset once, and the user is sent to
  // "/login" by replace, not push.
  EXPECT_EQ(storeResets, 1) << "lost once, however many checks found it";
  EXPECT_EQ(lastToast(), "Session expired | Please sign in again to continue.");
  EXPECT_EQ(visits.back(), "replace /login");
}

TEST_F(AuthStackTest, AccountRemovedFromThePlatformIsRefusedAtTheNextCheck) {
  std::string email = newPerson("removed", "cashier", "active", "");
  login(email);
  fixture.run(context->validateSession());
  // Deleting the users row does not end the session on the next check, because the account check
  // cache still remembers the account as known.
  stack.superuserSql("delete from public.users where id = '" + accountId + "'");
  fixture.run(context->validateSession());
  EXPECT_TRUE(context->state().isAuthenticated) << "a known account is remembered for the page";

  // With the cache reset, the next check reads the account again, refuses it, signs out the
  // backend session and pushes "/login".
  resetAccountCheckCache();  // a fresh page
  fixture.run(context->validateSession());
  EXPECT_FALSE(context->state().isAuthenticated);
  EXPECT_FALSE(readLocalKey("user"));
  EXPECT_FALSE(backendSessionExists());
  EXPECT_EQ(storeResets, 1);
  EXPECT_NE(lastToast().find("This account can't sign in here."), std::string::npos);
  EXPECT_EQ(visits.back(), "push /login");
}

TEST_F(AuthStackTest, OwnerRegistersWithTheEmailCodeAndLandsSignedIn) {
  std::string tag = uniqueTag();
  std::string email = "founder-" + tag + "@auth-test.example";
  // The sign-up code goes to the outbox, where mailedCode reads it. A wrong code throws
  // EdgeFunctionError, and the right one answers the new account's id.
  fixture.run(sendOwnerSignupCode(email, kPassword));
  std::string code = mailedCode(email);
  EXPECT_THROW(fixture.run(verifyOwnerSignupCode(email, otherCode(code))), EdgeFunctionError);
  SignupCodeCheck check = fixture.run(verifyOwnerSignupCode(email, code));
  EXPECT_FALSE(check.existingAccount);

  OwnerRegistration registration = registrationOf(email, tag);
  // Registration ends signed in as owner of the new store, whose code is the one registered and
  // whose setup is complete.
  EXPECT_EQ(fixture.run(context->registerOwner(registration)), "/dashboard-redirect");

  ASSERT_TRUE(context->state().user);
  EXPECT_EQ(context->state().user->id(), check.userId);
  EXPECT_EQ(context->currentUserRole(), "owner");
  std::optional<StoreMembership> store = context->getCurrentUserStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(context->isStoreOwner(store->storeId));
  EXPECT_EQ(store->store->code(), registration.storeCode);
  EXPECT_TRUE(store->store->setupComplete());
  EXPECT_TRUE(readLocalKey("user") && readLocalKey("session"));
  EXPECT_EQ(lastToast(), "Registration successful | Welcome, Founder!");

  // Adding a second store with the wrong existing password is refused with its own words.
  registration.existingAccount = true;
  registration.password = "not-the-password";
  EXPECT_THROW(fixture.run(context->registerOwner(registration)), std::runtime_error);
  EXPECT_EQ(context->state().error, std::string(kExistingAccountPasswordText));
}

TEST_F(AuthStackTest, SignOutAndRegistrationRunToTheEndWhenTheScreenGoes) {
  std::string email = newPerson("leaving", "cashier", "active", "");
  login(email);
  {
    // The scope is destroyed right after spawning, so the sign-out outlives the screen that
    // started it. runUntil then drives it until it navigates to "/login".
    TaskScope screen;
    screen.spawn(context->logout());
  }  // the screen went while the sign-out waited for the backend
  runUntil([this] { return !visits.empty() && visits.back() == "replace /login"; });
  EXPECT_FALSE(context->state().isAuthenticated);
  EXPECT_FALSE(readLocalKey("user"));
  EXPECT_FALSE(backendSessionExists());
  EXPECT_EQ(storeResets, 1);
  EXPECT_EQ(lastToast(), "Logged out | You have been successfully logged out.");

  std::string tag = uniqueTag();
  std::string founder = "leaving-founder-" + tag + "@auth-test.example";
  fixture.run(sendOwnerSignupCode(founder, kPassword));
  // The founder's sign-up code is confirmed before registration, as registerOwner expects.
  fixture.run(verifyOwnerSignupCode(founder, mailedCode(founder)));
  {
    TaskScope screen;
    // The lambda captures nothing and takes its arguments by value, so they live in the coroutine
    // frame after the lambda object and the scope are gone.
    screen.spawn([](AuthContext* context, OwnerRegistration registration) -> Task<void> {
      co_await context->registerOwner(std::move(registration));
    }(context.get(), registrationOf(founder, tag)));
  }
  // Waiting for an error as well as a user means a failed registration ends the wait instead of
  // running to the limit.
  runUntil([this] { return context->state().user || context->state().error; });
  ASSERT_TRUE(context->state().user) << context->state().error.value_or("");
  std::optional<StoreMembership> store = context->getCurrentUserStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->store->setupComplete()) << "the store was made whole";
  EXPECT_TRUE(readLocalKey("user") && readLocalKey("session"));
}

TEST_F(AuthStackTest, EachSessionCheckReadsThePersonsRoleAgain) {
  // The person's users row says staff, while the demo-store membership says manager. The checks
  // below read the membership.
  std::string email = newPerson("demoted", "staff", "active", "",
                                "insert into public.user_stores (user_id, store_id, role, "
                                "permissions, is_active) values (:id, '" +
                                    std::string(kDemoStoreId) + "', 'manager', '{}', true);");
  login(email);
  ASSERT_EQ(context->getUserRoleInStore(kDemoStoreId), "manager");
  // `personReads` counts reads of the person from the backend. Each step's session check must add
  // exactly one, which gives reads + 2 after both steps.
  const std::uint64_t reads = context->state().personReads;

  struct Step {
    const char* change;
    std::optional<std::string> role;
  };
  // First the membership's role changes, then the membership is turned off, so its role in the
  // store disappears.
  const Step steps[] = {
      {"set role = 'cashier'", "cashier"},
      {"set is_active = false", std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    stack.superuserSql(std::string("update public.user_stores ") + step.change +
                       " where user_id = '" + accountId + "'");
    fixture.run(context->validateSession());
    EXPECT_EQ(context->getUserRoleInStore(kDemoStoreId), step.role);
    // After each check the local user copy is rewritten to match the state, so the next start sees
    // the new role.
    EXPECT_EQ(AppUser::fromJson(*readLocalKey("user")), context->state().user)
        << "the copy follows for the next start";
  }
  EXPECT_EQ(context->state().personReads, reads + 2);
  EXPECT_TRUE(context->state().isAuthenticated);
}

TEST_F(AuthStackTest, SignUpThenAChangedPasswordIsTheOneThatWorks) {
  std::string email = "signup-" + uniqueTag() + "@auth-test.example";
  nlohmann::json metadata = {{"name", "Kofi"}};
  // signUp answers the new user's JSON and leaves the client signed in. That session is what
  // updatePassword changes.
  nlohmann::json user = fixture.run(fixture.client->signUp(email, kPassword, metadata));
  EXPECT_EQ(user["email"], email);
  EXPECT_EQ(user["user_metadata"]["name"], "Kofi");
  ASSERT_TRUE(backendSessionExists());

  fixture.run(updatePassword("Changed-pass-7"));
  // The local sign-out drops only the client's session, so the password checks below start signed
  // out.
  fixture.run(fixture.client->signOut(SignOutScope::kLocal));
  EXPECT_THROW(fixture.run(fixture.client->signInWithPassword(email, kPassword)), BackendError);
  Session session = fixture.run(fixture.client->signInWithPassword(email, "Changed-pass-7"));
  EXPECT_EQ(session.user["id"], user["id"]);
}

TEST_F(AuthStackTest, StepUpCodeConfirmsAChangeOnce) {
  LoginCredentials owner{stack.ownerEmail(), stack.ownerPassword(), std::nullopt, std::nullopt};
  fixture.run(context->login(owner));
  std::string ownerEmail = context->state().user->email();
  // Earlier mail requests for the owner's address are deleted so this test starts with none.
  stack.superuserSql("delete from app.mail_requests where email = '" + ownerEmail + "'");
  // The scope is unique on each run, so no earlier confirmation has already opened its window.
  StepUpRequest request{"payments_" + uniqueTag(), std::nullopt};
  EXPECT_FALSE(fixture.run(stepUpWindowOpen(request.scope)));

  fixture.run(sendStepUpCode(request));
  std::string code = mailedCode(ownerEmail);
  // A wrong code is refused with a count of tries left. The right code, spaces and all, opens the
  // scope's window.
  StepUpVerdict wrong = fixture.run(verifyStepUpCode(request, otherCode(code)));
  EXPECT_FALSE(wrong.accepted);
  EXPECT_EQ(wrong.message, "That code is wrong or has expired. 4 tries left");
  EXPECT_TRUE(fixture.run(verifyStepUpCode(request, " " + code + " ")).accepted);
  EXPECT_TRUE(fixture.run(stepUpWindowOpen(request.scope)));
  // Using the same code again is refused without a count of tries.
  EXPECT_EQ(fixture.run(verifyStepUpCode(request, code)).message,
            "That code is wrong or has expired.")
      << "a code works once";
}

TEST_F(AuthStackTest, InvitationIsAcceptedOnceAndResetRequestsAreAnswered) {
  LoginCredentials owner{stack.ownerEmail(), stack.ownerPassword(), std::nullopt, std::nullopt};
  fixture.run(context->login(owner));
  // The owner's current store is set to the demo store before inviting into it.
  setGlobalStoreContext(kDemoStoreId);
  std::string email = "hire-" + uniqueTag() + "@auth-test.example";
  nlohmann::json invite = {
      {"action", "create"}, {"store_id", kDemoStoreId}, {"email", email}, {"role", "cashier"}};
  fixture.run(invokeServerFunction("user-invitations", invite));
  std::string link = lastMail(email, "link");
  // The token runs from after "token=" to the first '&' or newline. For example,
  // "...?token=abc&x=1" gives "abc".
  std::string token = link.substr(link.find("token=") + 6);
  token = token.substr(0, token.find_first_of("&\n"));
  // The owner's session is dropped locally so the invitation is accepted signed out.
  fixture.run(fixture.client->signOut(SignOutScope::kLocal));

  // The name " New Hire " is stored trimmed, as the sign-in below shows. A second acceptance of
  // the same token throws a runtime_error with its own text.
  fixture.run(acceptInvitation(token, " New Hire ", "Hire-pass-1"));
  try {
    fixture.run(acceptInvitation(token, "New Hire", "Hire-pass-1"));
    ADD_FAILURE() << "accepted twice";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "This invitation has already been used.");
  }
  LoginCredentials hire{email, "Hire-pass-1", std::nullopt, std::nullopt};
  fixture.run(context->login(hire));
  EXPECT_EQ(context->state().user->name(), "New Hire");
  EXPECT_EQ(context->getUserRoleInStore(kDemoStoreId), "cashier");

  // An address without '@' is refused before anything is sent. A valid one gets a message that
  // starts the same way whether or not an account exists, and a reset link is mailed.
  PasswordResetOutcome refused =
      fixture.run(requestPasswordReset("no-at-sign", "http://localhost"));
  EXPECT_FALSE(refused.sent);
  EXPECT_EQ(refused.message, "Please enter a valid email address");
  PasswordResetOutcome sent = fixture.run(requestPasswordReset(email, "http://localhost:5173"));
  EXPECT_TRUE(sent.sent);
  EXPECT_EQ(sent.message.rfind("If an account exists for this email", 0), 0u);
  EXPECT_NE(lastMail(email, "link").find("reset-password"), std::string::npos);
}

TEST_F(AuthStackTest, SignOutClearsEveryLocalKeyButThisPersonsQrSettings) {
  std::string email = newPerson("signout", "cashier", "active", "");
  login(email);
  Session session = *fixture.run(fixture.client->getSession());
  // Only this person's QR settings key for this store, and the bare settings key, survive the
  // sign-out. The other person's key, "ui_sounds" and the current store are removed.
  std::string mine = "store-registration-qr-settings-" + accountId + "-" + kDemoStoreId;
  std::string someoneElses =
      "store-registration-qr-settings-someone-else-" + std::string(kDemoStoreId);
  KeyValueStorage& storage = fixture.runtime.local;
  storage.setItem(mine, "{\"size\":200}");
  storage.setItem(someoneElses, "{}");
  storage.setItem("store-registration-qr-settings", "{}");
  storage.setItem("ui_sounds", "off");
  writeLocalKey("current_store", kDemoStoreId);

  fixture.run(context->logout());

  std::vector<std::string> left = storage.keys();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"store-registration-qr-settings", mine}));
  EXPECT_EQ(storage.getItem(mine), "{\"size\":200}");
  EXPECT_FALSE(context->state().isAuthenticated);
  EXPECT_EQ(storeResets, 1);
  EXPECT_EQ(lastToast(), "Logged out | You have been successfully logged out.");
  EXPECT_EQ(visits.back(), "replace /login");
  EXPECT_FALSE(backendSessionExists());
  // Signed out everywhere: the old refresh token no longer opens a session.
  fixture.run(fixture.client->setSession(session));
  EXPECT_THROW(fixture.run(fixture.client->refreshSession()), BackendError);
}

}  // namespace
}  // namespace qm
