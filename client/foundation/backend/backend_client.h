#pragma once

// The one backend client of the page: every request to the backend (REST tables and
// procedures, authentication, storage, server functions) goes through it, so every request
// inherits the same rules:
//   1. REST requests carry "x-store-context" with the store context (store_context.h);
//   2. an HTTP 429 is sent once more after its "retry-after" wait when that is at most 12 s
//      (1.2 s without a usable header); otherwise the rate limit is reported (console line,
//      and a toast at most every 15 s) and the 429 goes to the caller;
//   3. a REST request answered 401 "JWT expired" / PGRST303 renews the session once, shared by
//      every request failing at the same moment and raced against 15 s, and is sent once more
//      with the new token. Bodies that are form data or streams are never sent twice.
//
//   BackendClient client(loadBuildSettings(), createSessionStorageAdapter());
//   installBackendClient(&client);
//   Session session = co_await client.signInWithPassword(email, password);
//   nlohmann::json rows = co_await from("stores").select("id,name").rows();   (query.h)

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/backend/session.h"
#include "foundation/build_settings.h"
#include "foundation/session_storage.h"
#include "runtime/event_loop.h"
#include "runtime/http.h"
#include "runtime/listeners.h"
#include "runtime/task.h"

namespace qm {

// What the body of a request is; form data and streams cannot be sent a second time.
enum class BodyKind { kNone, kText, kFormData, kStream };

// One request to the backend. Without an "Authorization" header the client adds the
// session's bearer token (or the anonymous key while no one is signed in).
struct BackendRequest {
  BackendRequest() = default;
  BackendRequest(HttpRequest http, BodyKind bodyKind) : http(std::move(http)), bodyKind(bodyKind) {}
  HttpRequest http;
  BodyKind bodyKind = BodyKind::kNone;
  // The store a REST request works in. Nothing: the page's store context at the moment the
  // request starts (see store_context.h). Either way the request keeps it to the end, through
  // its retries, whatever the page switches to meanwhile.
  std::optional<std::string> storeId;
};

enum class AuthEvent { kSignedIn, kTokenRefreshed, kSignedOut, kMfaChallengeVerified };

// The name the authentication service gives the event ("SIGNED_IN", "TOKEN_REFRESHED", ...).
std::string_view authEventName(AuthEvent event);

enum class SignOutScope { kGlobal, kLocal, kOthers };

// Timing rules of the request pipeline and the session.
inline constexpr double kLongestRateLimitRetryWaitMs = 12000;
inline constexpr double kRateLimitDefaultWaitMs = 1200;
inline constexpr double kRateLimitToastIntervalMs = 15000;
inline constexpr double kTokenRefreshTimeoutMs = 15000;
// A session this close to its expiry is renewed before it is used.
inline constexpr double kSessionRefreshMarginMs = 90000;

class BackendClient {
 public:
  // `sessionStorage` keeps the session across restarts (the desktop host's key-value store,
  // the mobile shell's preferences); nullptr keeps it in localStorage(). Runs on the installed
  // event loop and HTTP client, which must outlive it.
  BackendClient(BuildSettings settings, std::unique_ptr<SessionStorageAdapter> sessionStorage);
  BackendClient(const BackendClient&) = delete;
  BackendClient& operator=(const BackendClient&) = delete;
  ~BackendClient();

  const BuildSettings& settings() const { return settings_; }

  // Absolute addresses below the backend: restUrl("products?select=*"), authUrl("token"),
  // functionsUrl("send-receipt").
  std::string restUrl(std::string_view pathAndQuery) const;
  std::string authUrl(std::string_view pathAndQuery) const;
  std::string functionsUrl(std::string_view name) const;

  // The headers every request carries: "apikey" and "x-client-info: quillmart".
  HeaderList baseHeaders() const;

  // ---- Authentication ----

  // Signs in with email and password and keeps the session. Throws BackendError with the
  // service's code and message ("invalid_credentials", ...) or NetworkError.
  Task<Session> signInWithPassword(std::string email, std::string password);

  // The session, read from storage on first use; renewed first when it expires within
  // kSessionRefreshMarginMs (automatic refresh). Nothing when no one is signed in.
  Task<std::optional<Session>> getSession();

  // Keeps `session` as the signed-in session (a recovery link's tokens, say).
  Task<void> setSession(Session session);

  // Renews the session with its refresh token and keeps the new one (TOKEN_REFRESHED).
  // Throws BackendError when there is no session or the service refuses; a refused refresh
  // token also ends the session (SIGNED_OUT).
  Task<Session> refreshSession();

  // The signed-in person as the service knows them now. Throws BackendError.
  Task<nlohmann::json> getUser();

  // Ends the session (on the server for `scope`) and forgets it locally, even when the server
  // cannot be reached or already forgot it.
  Task<void> signOut(SignOutScope scope = SignOutScope::kGlobal);

  // Creates an account with email and password (`data`: the user metadata) and keeps the
  // session when the service answers one. Answers the service's user. Throws BackendError.
  Task<nlohmann::json> signUp(std::string email, std::string password, nlohmann::json data);
  // The same without user metadata. An overload, not a defaulted argument: g++ 12 frees a
  // defaulted class-type temporary twice inside `co_await`.
  Task<nlohmann::json> signUp(std::string email, std::string password);

  // Changes the signed-in person's account ({"password": ...}, {"data": {...}}) and answers
  // the updated user. Throws BackendError.
  Task<nlohmann::json> updateUser(nlohmann::json attributes);

  // ---- Second factor (time-based authenticator codes) ----

  // Every factor of the signed-in person (the user's "factors": id, friendly_name,
  // factor_type, status "verified" or "unverified", created_at). Throws BackendError.
  Task<nlohmann::json> listFactors();
  // Starts a new authenticator factor: answers {id, type, friendly_name, totp: {qr_code,
  // secret, uri}}. Throws BackendError.
  Task<nlohmann::json> enrollFactor(std::string friendlyName, std::optional<std::string> issuer);
  // Removes a factor. Throws BackendError.
  Task<void> unenrollFactor(std::string factorId);
  // Opens a challenge for a factor and answers its id. Throws BackendError.
  Task<std::string> challengeFactor(std::string factorId);
  // Checks `code` against the challenge; on success keeps the raised session
  // (MFA_CHALLENGE_VERIFIED) and answers it. A wrong code throws BackendError with status 422
  // ("mfa_verification_failed").
  Task<Session> verifyFactor(std::string factorId, std::string challengeId, std::string code);

  // The session's assurance level ("aal1", "aal2"; nothing without a session) and the level
  // it could reach: "aal2" when the person has a confirmed factor, else the current one.
  struct AssuranceLevel {
    std::optional<std::string> currentLevel;
    std::optional<std::string> nextLevel;
  };
  Task<AssuranceLevel> getAuthenticatorAssuranceLevel();

  // The access token to send for a request now: the session's, or nothing.
  Task<std::optional<std::string>> accessToken();

  // Single-flight renewal after an expired token: any number of callers at once share one
  // refresh and one 15 s time-out. Answers the new access token, the current one when someone
  // else already renewed `staleToken`, or nothing (no session, failure, time-out).
  Task<std::optional<std::string>> refreshExpiredSession(std::optional<std::string> staleToken);

  using AuthListener = std::function<void(AuthEvent event, const std::optional<Session>& session)>;
  // Calls `listener` after every sign-in, refresh and sign-out, on the event loop, for as long
  // as the returned subscription lives.
  Subscription onAuthStateChange(AuthListener listener);

  // ---- Requests ----

  // Sends `request` through the pipeline (see the top of this file). The store context is
  // taken here, when the request starts (see BackendRequest::storeId). HTTP error statuses are
  // answers; throws NetworkError when no answer came.
  Task<HttpResponse> send(BackendRequest request);

  // Runs `work` on the client's own scope, after the caller moved on (reports, cache refreshes);
  // it is cancelled when the client goes. Errors escaping it go to the unhandled-error handler.
  void runInBackground(Task<void> work) { tasks_.spawn(std::move(work)); }

  // Work started with runInBackground (and refreshes in flight) not finished yet.
  std::size_t pendingBackgroundWork() const { return tasks_.pendingCount(); }

  // Calls the procedure `name` with named arguments and answers its JSON result (null for an
  // empty answer). Throws BackendError with the backend's error object.
  Task<nlohmann::json> rpc(std::string name, nlohmann::json arguments);
  // The same, working in the store `storeId` (its "x-store-context").
  Task<nlohmann::json> rpc(std::string name, nlohmann::json arguments, std::string storeId);

 private:
  struct RefreshFlight;
  friend Task<void> runRefreshFlight(BackendClient* client, std::shared_ptr<RefreshFlight> flight,
                                     std::optional<std::string> staleToken);
  friend Task<std::optional<Session>> loadStoredSession(BackendClient* client);

  Task<std::optional<Session>> restoredSession();
  Task<void> keepSession(Session session, AuthEvent event);
  Task<void> forgetSession();
  // Posts `body` to the authentication service with the anonymous key; answers its JSON
  // (discarded when unreadable). Throws BackendError for an error status.
  Task<nlohmann::json> postWithoutSession(std::string pathAndQuery, nlohmann::json body);
  Task<Session> requestSession(std::string pathAndQuery, nlohmann::json body);
  Task<nlohmann::json> requestAuthJson(std::string method, std::string pathAndQuery,
                                       std::optional<nlohmann::json> body);
  void settleRefreshFlight(const std::shared_ptr<RefreshFlight>& flight,
                           std::optional<std::string> token);
  void emit(AuthEvent event);

  BuildSettings settings_;
  std::unique_ptr<SessionStorageAdapter> sessionStorage_;
  std::optional<Session> session_;
  bool restored_ = false;
  std::shared_ptr<RefreshFlight> refreshFlight_;
  ListenerList<AuthEvent, std::optional<Session>> listeners_;
  Subscription clockCheck_;
  TaskScope tasks_;
};

// The page's backend client; throws std::logic_error when none is installed.
BackendClient& backendClient();
// Makes `client` the page's backend client (nullptr: none). Set once at start; tests install
// theirs.
void installBackendClient(BackendClient* client);

// The header value of the last rate-limit toast's time and the clock warning are page-wide;
// tests that need a fresh page call this.
void resetBackendPageState();

}  // namespace qm
