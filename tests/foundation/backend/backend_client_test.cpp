// The backend client against the real stand-in backend (ctest fixture backend_stack).

#include "foundation/backend/backend_client.h"

#include <chrono>

#include <gtest/gtest.h>

#include "foundation/backend/client_fixture.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/stack.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::headerOf;
using testing::kDemoStoreId;
using testing::TestStack;

// Reads the host's real wall clock in milliseconds, not the runtime's settable clock, so token
// times and the device-clock offsets below are measured from real time.
double realEpochMs() {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// Keeps the session in memory, as the host's key-value store would.
class MemorySessionStorage : public SessionStorageAdapter {
 public:
  // The map is borrowed, not owned, and must outlive the adapter; this lets a test inspect what
  // was stored and give the same map to a second client.
  explicit MemorySessionStorage(std::map<std::string, std::string>* values) : values_(values) {}
  // A missing key yields nullopt rather than an empty string, so a caller can tell "nothing
  // stored" from a stored value.
  Task<std::optional<std::string>> getItem(std::string key) override {
    auto found = values_->find(key);
    if (found == values_->end()) co_return std::nullopt;
    co_return found->second;
  }
  Task<void> setItem(std::string key, std::string value) override {
    (*values_)[key] = std::move(value);
    co_return;
  }
  // Erasing a key that is not there leaves the map unchanged, so removing an absent session is
  // harmless.
  Task<void> removeItem(std::string key) override {
    values_->erase(key);
    co_return;
  }

 private:
  std::map<std::string, std::string>* values_;
};

class BackendClientTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, and stack is declared before fixture, so
  // stack.settings() is already usable when the fixture is built.
  BackendClientTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {}

  // Signs in as the stack's owner through the fixture's client and runs the task to completion on
  // the fixture's runtime.
  Session signIn() {
    return fixture.run(
        fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
  }

  // The signed-in session with its access token replaced by an expired copy (same person,
  // signed by the backend's own secret), as a page left open past the token's life holds it.
  Session expireAccessToken(Session session) {
    // Keeps every claim of the real token, including the person, and changes only its times.
    nlohmann::json claims = *readTokenClaims(session.accessToken);
    // Token times are in whole seconds, so the millisecond clock is divided by 1000.
    long long now = static_cast<long long>(realEpochMs() / 1000);
    // Issued 3700 s ago and expired 100 s ago gives a 3600 s lifetime that ended shortly before
    // now.
    claims["iat"] = now - 3700;
    claims["exp"] = now - 100;
    // Re-signing with the stack's secret keeps the signature valid, so the only reason the backend
    // can refuse the token is its expiry; setSession then makes the client send it.
    session.accessToken = stack.signToken(claims);
    fixture.run(fixture.client->setSession(session));
    return session;
  }

  TestStack stack;
  ClientFixture fixture;
};

TEST_F(BackendClientTest, SessionIsKeptAcrossClientsAndForgottenOnSignOut) {
  Session session = signIn();
  // With a null adapter, the client keeps the session in the runtime's local store under this key.
  std::optional<std::string> stored = fixture.runtime.local.getItem("qm-auth-session");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find(session.refreshToken), std::string::npos);

  // A new page start finds the same session and the person behind it.
  BackendClient restarted(stack.settings(), nullptr);
  // A second client, also without an adapter, reads the same local entry and so restores the
  // session without signing in again.
  std::optional<Session> restored = fixture.run(restarted.getSession());
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->accessToken, session.accessToken);
  EXPECT_EQ(fixture.run(restarted.getUser())["email"], stack.ownerEmail());

  // Signing out removes the stored entry as well as the in-memory session, so a later getSession
  // finds nothing.
  fixture.run(restarted.signOut());
  EXPECT_FALSE(fixture.runtime.local.getItem("qm-auth-session"));
  EXPECT_FALSE(fixture.run(restarted.getSession()));
}

TEST_F(BackendClientTest, SessionGoesThroughTheAdapterWhenThePlatformHasOne) {
  std::map<std::string, std::string> hostStore;
  // Given an adapter, the client writes the session through it and leaves the runtime's local
  // store untouched, as the next two checks show.
  BackendClient desktop(stack.settings(), std::make_unique<MemorySessionStorage>(&hostStore));
  Session session =
      fixture.run(desktop.signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
  // operator[] inserts an empty entry when the key is missing, so a missing session makes find
  // return npos and the check fails instead of crashing.
  EXPECT_NE(hostStore["qm-auth-session"].find(session.accessToken), std::string::npos);
  EXPECT_FALSE(fixture.runtime.local.getItem("qm-auth-session"));

  // A fresh adapter over the same map is enough to restore the session.
  BackendClient restarted(stack.settings(), std::make_unique<MemorySessionStorage>(&hostStore));
  EXPECT_EQ(fixture.run(restarted.getSession())->accessToken, session.accessToken);
}

TEST_F(BackendClientTest, WrongPasswordIsRefusedWithTheServicesCode) {
  try {
    fixture.run(fixture.client->signInWithPassword(stack.ownerEmail(), "not the password"));
    FAIL() << "signed in with a wrong password";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.code, "invalid_credentials");
    EXPECT_EQ(error.status, 400);
  }
  // A refused sign-in leaves no session behind.
  EXPECT_FALSE(fixture.run(fixture.client->getSession()));
}

TEST_F(BackendClientTest, StoreContextGoesOnRestRequestsOnly) {
  signIn();
  // Searches newest first for the most recent request to a matching address; when there is none,
  // it records a failure and returns an empty request, so headerOf yields "" and the test carries
  // on.
  auto lastTo = [this](const std::string& part) {
    for (auto it = fixture.http.sent.rbegin(); it != fixture.http.sent.rend(); ++it) {
      if (it->url.find(part) != std::string::npos) return *it;
    }
    ADD_FAILURE() << "no request to " << part;
    return HttpRequest();
  };

  // Before any store is chosen, REST requests carry no store header; headerOf reports an absent
  // header as "".
  fixture.run(from("stores").select("id").rows());
  EXPECT_EQ(headerOf(lastTo("/rest/v1/stores"), "x-store-context"), "");

  setGlobalStoreContext(kDemoStoreId);
  nlohmann::json stores = fixture.run(from("stores").select("id").eq("id", kDemoStoreId).rows());
  EXPECT_EQ(stores.size(), 1u);
  EXPECT_EQ(headerOf(lastTo("/rest/v1/stores"), "x-store-context"), kDemoStoreId);
  EXPECT_EQ(headerOf(lastTo("/rest/v1/stores"), "x-client-info"), "quillmart");
  // Auth requests get the client-info header but never the store header, even while a store is
  // chosen.
  fixture.run(fixture.client->getUser());
  EXPECT_EQ(headerOf(lastTo("/auth/v1/user"), "x-store-context"), "");
  EXPECT_EQ(headerOf(lastTo("/auth/v1/user"), "x-client-info"), "quillmart");

  // Not a platform administrator: refused, and the wildcard stays off.
  EXPECT_THROW(fixture.run(setSuperAdminContext()), BackendError);
  // The refused call leaves the store chosen earlier in place.
  EXPECT_FALSE(isSuperAdminWildcardActive());
  EXPECT_EQ(getGlobalStoreContext(), kDemoStoreId);

  std::string userId = fixture.run(fixture.client->getUser())["id"];
  // Once PlatformAdmin is constructed for this user, the same setSuperAdminContext call succeeds.
  testing::PlatformAdmin platformAdmin(stack, userId);

  fixture.run(setSuperAdminContext());
  EXPECT_TRUE(isSuperAdminWildcardActive());
  // Turning the wildcard on clears the chosen store, and REST requests then send "*" instead.
  EXPECT_EQ(getGlobalStoreContext(), std::nullopt);
  fixture.run(from("stores").select("id").rows());
  EXPECT_EQ(headerOf(lastTo("/rest/v1/stores"), "x-store-context"), "*");
  fixture.run(fixture.client->getUser());
  EXPECT_EQ(headerOf(lastTo("/auth/v1/user"), "x-store-context"), "");

  // A request naming its store still works across all stores while the wildcard is on; a
  // store from the store provider ends it.
  fixture.run(from("stores").select("id").inStore(kDemoStoreId).rows());
  // While the wildcard is on it wins over the store named with inStore.
  EXPECT_EQ(headerOf(lastTo("/rest/v1/stores"), "x-store-context"), "*");
  EXPECT_TRUE(isSuperAdminWildcardActive());
  // Choosing a store through the global context is what turns the wildcard off.
  setGlobalStoreContext(kDemoStoreId);
  EXPECT_FALSE(isSuperAdminWildcardActive());
}

// Each result is written through a pointer so the test can poll it from runUntil; the optional
// must outlive the spawned task.
Task<void> readStores(std::optional<QueryResult>* result) {
  *result = co_await from("stores").select("id").execute();
}

Task<void> readStoresOf(std::string storeId, std::optional<QueryResult>* result) {
  *result = co_await from("stores").select("id").inStore(storeId).execute();
}

// Ten reads all fail with the expired token. The expected counts are one refresh and 20 REST
// sends, that is ten first tries plus ten repeats, with exactly the ten repeats carrying the
// renewed token.
TEST_F(BackendClientTest, RequestsFailingTogetherWithAnExpiredTokenShareOneRefresh) {
  Session expired = expireAccessToken(signIn());
  // Clearing here keeps the sign-in and setSession requests out of the counts.
  fixture.http.sent.clear();

  std::vector<std::optional<QueryResult>> results(10);
  TaskScope scope;
  for (auto& result : results) scope.spawn(readStores(&result));
  // Runs virtual time until every result is filled, giving up after 20000 ms of virtual time.
  fixture.runtime.loop.runUntil(
      [&] {
        return std::all_of(results.begin(), results.end(), [](auto& r) { return r.has_value(); });
      },
      20000);

  for (const auto& result : results) EXPECT_EQ(result->status, 200);
  EXPECT_EQ(fixture.http.countTo("grant_type=refresh_token"), 1u);
  EXPECT_EQ(fixture.http.countTo("/rest/v1/stores"), 20u);
  // value() throws if the client holds no token after the renewal.
  std::string renewed = fixture.run(fixture.client->accessToken()).value();
  EXPECT_NE(renewed, expired.accessToken);
  std::size_t withNewToken = 0;
  for (const HttpRequest& request : fixture.http.sent) {
    withNewToken += headerOf(request, "authorization") == "Bearer " + renewed;
  }
  EXPECT_EQ(withNewToken, 10u);
  // A timer still pending here would mean the refresh's time-out was never cancelled.
  EXPECT_EQ(fixture.runtime.loop.pendingTimers(), 0u) << "the refresh time-out was left behind";
}

TEST_F(BackendClientTest, RequestKeepsTheStoreItStartedInThroughARenewalAndARepeat) {
  // The store is chosen only after the token has expired, so both reads below need a renewal and a
  // repeat.
  expireAccessToken(signIn());
  setGlobalStoreContext(kDemoStoreId);
  fixture.http.sent.clear();
  std::optional<QueryResult> pageStore;
  std::optional<QueryResult> namedStore;
  TaskScope scope;
  scope.spawn(readStores(&pageStore));
  scope.spawn(readStoresOf(kDemoStoreId, &namedStore));
  // The person switches while both wait for the renewed token.
  setGlobalStoreContext("5d000000-0000-4000-8000-0000000000ff");
  // Runs until both reads finish; the switch above came after both were started.
  fixture.runtime.loop.runUntil([&] { return pageStore && namedStore; }, 20000);

  ASSERT_TRUE(pageStore && namedStore);
  EXPECT_EQ(pageStore->status, 200);
  EXPECT_EQ(namedStore->status, 200);
  std::vector<std::string> contexts;
  for (const HttpRequest& request : fixture.http.sent) {
    if (request.url.find("/rest/v1/stores") == std::string::npos) continue;
    contexts.push_back(headerOf(request, "x-store-context"));
  }
  // Two reads times a first send and a repeat gives four requests, and each must name the store
  // that was in effect when its read started.
  EXPECT_EQ(contexts, std::vector<std::string>(4, kDemoStoreId))
      << "the first send and the repeat after the renewal both stay in the store it started in";
  // The switch itself still takes effect for the page; only requests already under way keep the
  // old store.
  EXPECT_EQ(getGlobalStoreContext(), "5d000000-0000-4000-8000-0000000000ff");
}

// A form-data body is sent once and not repeated after a refresh, so the 401 comes back as a plain
// response.
TEST_F(BackendClientTest, ExpiredTokenOnAFormDataBodyIsHandedBackWithoutARefresh) {
  expireAccessToken(signIn());
  fixture.http.sent.clear();
  BackendRequest upload(
      HttpRequest("POST", fixture.client->restUrl("rpc/log_system_error"),
                  {{"Content-Type", "multipart/form-data; boundary=x"}},
                  "--x\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n1\r\n--x--\r\n"),
      BodyKind::kFormData);
  // send hands back the HTTP response instead of throwing on a 401.
  HttpResponse response = fixture.run(fixture.client->send(std::move(upload)));
  EXPECT_EQ(response.status, 401);
  EXPECT_NE(response.body.find("JWT expired"), std::string::npos);
  // A single recorded request shows that no refresh call and no second send happened.
  EXPECT_EQ(fixture.http.sent.size(), 1u);
}

TEST_F(BackendClientTest, FailedRefreshHandsBackTheFirst401) {
  Session expired = signIn();
  // Only the refresh token is spoiled; expireAccessToken then installs this session with an
  // expired access token.
  expired.refreshToken = "not-a-refresh-token";
  expireAccessToken(expired);
  try {
    fixture.run(from("stores").select("id").rows());
    FAIL() << "an expired token was accepted";
  } catch (const BackendError& error) {
    EXPECT_EQ(error.status, 401);
    // std::current_exception is valid only inside the catch block, where it still holds the
    // BackendError.
    EXPECT_EQ(translateError(std::current_exception()).title, "Your session timed out");
  }
  // The refresh is tried exactly once, and the first 401 is raised instead of the refresh's own
  // error.
  EXPECT_EQ(fixture.http.countTo("grant_type=refresh_token"), 1u);
  // The refused refresh token ended the session.
  EXPECT_FALSE(fixture.run(fixture.client->getSession()));
}

// 95 minutes behind reads as "about 2 hours" while 89 stays in minutes, so the wording changes
// somewhere between them; 4 minutes is too small for any warning; a negative value means ahead.
TEST_F(BackendClientTest, ClockWarningNamesTheDifferenceOnce) {
  struct Case {
    double deviceBehindMinutes;  // how far the device clock runs behind the server
    // An empty line marks a case where neither a console line nor a toast may appear.
    const char* consoleLine;     // "" for none
    const char* toastText;
  };
  const Case cases[] = {
      {95, "[clock] device clock is about 2 hours behind the server.",
       "It is about 2 hours behind. Set the date and time to update automatically in this "
       "device's settings, or receipts and today's sales will show the wrong time."},
      {89, "[clock] device clock is about 89 minutes behind the server.",
       "It is about 89 minutes behind. Set the date and time to update automatically in this "
       "device's settings, or receipts and today's sales will show the wrong time."},
      {-10, "[clock] device clock is about 10 minutes ahead of the server.",
       "It is about 10 minutes ahead. Set the date and time to update automatically in this "
       "device's settings, or receipts and today's sales will show the wrong time."},
      {4, "", ""},
  };
  signIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consoleLine);
    // Clearing page state lets the once-per-page warning fire again for each case.
    resetBackendPageState();
    fixture.console.clear();
    fixture.toasts.clear();
    // Sets the device clock behind real time, for example 95 × 60000 = 5700000 ms behind; the
    // negative case puts it ahead.
    fixture.runtime.services.setEpochMs(realEpochMs() - c.deviceBehindMinutes * 60000);
    // A session refresh is what gives the client the server's time to compare with the device
    // clock.
    fixture.run(fixture.client->refreshSession());
    // Runs whatever the refresh queued, such as the toast, before anything is checked.
    fixture.runtime.loop.runUntilIdle();
    std::vector<std::string> lines = fixture.consoleLines("[clock]");
    // Only the first character is tested, because an empty C string starts with its terminator.
    if (*c.consoleLine == '\0') {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(fixture.toasts.empty());
      continue;
    }
    EXPECT_EQ(lines, std::vector<std::string>{c.consoleLine});
    ASSERT_EQ(fixture.toasts.size(), 1u);
    EXPECT_EQ(fixture.toasts[0].title, "This device's clock is wrong");
    EXPECT_EQ(fixture.toasts[0].message, c.toastText);

    // Once per page: the next refresh says nothing.
    fixture.run(fixture.client->refreshSession());
    fixture.runtime.loop.runUntilIdle();
    // Still exactly one clock line: the second refresh adds none.
    EXPECT_EQ(fixture.consoleLines("[clock]").size(), 1u);
  }
}

}  // namespace
}  // namespace qm
