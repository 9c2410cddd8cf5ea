/*
 * Talks to the backend's REST, sign-in and function endpoints and keeps the signed-in session.
 * Every request goes through send, which fixes the store context first. runPipeline then adds base
 * headers and a bearer token, attaches the store-context header to REST addresses, retries once
 * after a 429, and on an expired-token 401 renews the session once and resends. The session lives
 * in session_, with restored_ marking that storage was read; it is mirrored to the session storage
 * adapter or to localStorage, and every change is announced to listeners. Concurrent renewals
 * share one RefreshFlight with a time-out.
 */
#include "foundation/backend/backend_client.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "foundation/backend/errors.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/notify.h"
#include "runtime/clock.h"
#include "runtime/storage.h"

namespace qm {

// One renewal shared by every request that found its token expired. The outer optional of result
// says whether it settled, and the inner one holds the new token or none. timeout is the time-out
// timer's id, and 0 when none is pending.
struct BackendClient::RefreshFlight {
  std::optional<std::optional<std::string>> result;  // set once it settled
  std::vector<Pending<std::optional<std::string>>> waiters;
  TimerId timeout = 0;
};

namespace {

// Non-owning. Set by installBackendClient and cleared by the destructor only when it still points
// at the client being destroyed.
BackendClient* installedClient = nullptr;

// The session's key in the session storage (or localStorage in a browser).
constexpr const char* kSessionStorageKey = "qm-auth-session";

// Page-wide throttles shared by every client: when the last rate-limit toast showed, and whether
// the clock warning was already given. resetBackendPageState empties both.
struct PageState {
  std::optional<double> lastRateLimitToastMs;
  bool clockWarningShown = false;
};

PageState& pageState() {
  static PageState state;
  return state;
}

// Header names compare without regard to letter case.
bool sameHeaderName(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The first case-insensitive match wins; a later header with the same name is never returned.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameHeaderName(key, name)) return value;
  }
  return std::nullopt;
}

// Replaces the first case-insensitive match in place and keeps its spelling and position, so an
// existing "authorization" header keeps that key. A new header is appended only when none matches.
void setHeader(HeaderList& headers, std::string_view name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (sameHeaderName(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

// A substring test on the whole address; addresses built by restUrl always pass because of their
// "/rest/v1/" segment.
bool isRestAddress(const std::string& url) { return url.find("/rest/") != std::string::npos; }

// Cuts at the first '?' or '#'; an address with neither comes back whole.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// The "retry-after" header in milliseconds when it is a finite number of seconds above zero.
double rateLimitWaitMs(const HttpResponse& response) {
  // A missing, blank, partly numeric, infinite, NaN, zero or negative value falls back to
  // kRateLimitDefaultWaitMs. Example: " 2.5 " trims to "2.5", strtod consumes all three
  // characters, and the wait is 2500 ms. "2s" stops before 's' and gets the default.
  std::optional<std::string> header = response.header("retry-after");
  if (!header) return kRateLimitDefaultWaitMs;
  std::size_t begin = header->find_first_not_of(" \t");
  std::size_t end = header->find_last_not_of(" \t");
  if (begin == std::string::npos) return kRateLimitDefaultWaitMs;
  std::string number = header->substr(begin, end - begin + 1);
  char* parsedEnd = nullptr;
  double seconds = std::strtod(number.c_str(), &parsedEnd);
  bool whole = parsedEnd == number.c_str() + number.size();
  if (!whole || !std::isfinite(seconds) || seconds <= 0) return kRateLimitDefaultWaitMs;
  return seconds * 1000;
}

// Every 429 that is finally given up is logged. The toast appears at most once per
// kRateLimitToastIntervalMs of event-loop time, and the very first one always shows.
void reportRateLimit(const std::string& url) {
  consoleWarn("[rate-limit] 429 on " + withoutQuery(url) +
              " — a request ceiling was hit. Reads are limited at the edge per IP; writes are "
              "limited per store. See Security_SECDEF_RPC_Exposure.md §22.");
  double now = eventLoop().now();
  std::optional<double>& last = pageState().lastRateLimitToastMs;
  if (last && now - *last < kRateLimitToastIntervalMs) return;
  last = now;
  try {
    notify(ToastVariant::kDestructive, "Too many requests",
           "Your store sent more requests than the limit allows, so some were declined. Wait a "
           "few seconds and try again. If this keeps happening, contact support — it usually "
           "means something is retrying in the background.");
  } catch (...) {
    // The toast is a courtesy; the caller still gets its 429.
  }
}

// Steps 1 and 2 of the pipeline: the store-context header, then the send with its single
// retry after a 429.
Task<HttpResponse> sendWithStoreContext(HttpRequest request, std::optional<std::string> context,
                                        bool repeatable) {
  // The store id goes into the header only for REST addresses; other addresses are sent without
  // it.
  if (context && isRestAddress(request.url)) {
    setHeader(request.headers, "x-store-context", std::move(*context));
  }
  // fetch consumes its request, so a copy is sent and `request` stays whole for the one retry and
  // for the report.
  HttpRequest first = request;
  HttpResponse response = co_await fetch(std::move(first));
  if (response.status != 429) co_return response;
  double waitMs = rateLimitWaitMs(response);
  // There is at most one retry, and only for a body that can be sent again and a wait no longer
  // than kLongestRateLimitRetryWaitMs. A second 429, or a retry that was skipped, is reported and
  // returned.
  if (repeatable && waitMs <= kLongestRateLimitRetryWaitMs) {
    co_await sleepFor(waitMs);
    HttpRequest again = request;
    response = co_await fetch(std::move(again));
    if (response.status != 429) co_return response;
  }
  reportRateLimit(request.url);
  co_return response;
}

// Only a 401 whose body contains either expiry marker counts; any other 401 goes back to the
// caller without a renewal.
bool saysTokenExpired(const HttpResponse& response) {
  return response.status == 401 && (response.body.find("PGRST303") != std::string::npos ||
                                    response.body.find("JWT expired") != std::string::npos);
}

std::optional<std::string> bearerOf(const HeaderList& headers) {
  std::optional<std::string> authorization = findHeader(headers, "authorization");
  if (!authorization) return std::nullopt;
  constexpr std::string_view kBearer = "Bearer ";
  // rfind at position 0 is a prefix test; unless the value starts exactly with "Bearer ", the
  // result is nullopt.
  if (authorization->rfind(kBearer, 0) != 0) return std::nullopt;
  return authorization->substr(kBearer.size());
}

// Headers the caller set take precedence: base headers and Authorization are added only when
// absent. For that reason, auth calls that already carry the anon key never ask accessToken for a
// token, and so cannot recurse into a renewal.
Task<HttpResponse> runPipeline(BackendClient* client, BackendRequest request) {
  HttpRequest& http = request.http;
  for (auto& [name, value] : client->baseHeaders()) {
    if (!findHeader(http.headers, name)) http.headers.emplace_back(name, value);
  }
  if (!findHeader(http.headers, "authorization")) {
    std::optional<std::string> token = co_await client->accessToken();
    // With no session, the anon key is sent as the bearer token.
    setHeader(http.headers, "Authorization",
              "Bearer " + token.value_or(client->settings().anonKey));
  }
  // Only empty or text bodies can be sent twice. Any other body kind gets neither the 429 retry
  // nor the resend after a renewal.
  const bool repeatable =
      request.bodyKind == BodyKind::kNone || request.bodyKind == BodyKind::kText;
  HttpResponse response = co_await sendWithStoreContext(http, request.storeId, repeatable);

  if (!repeatable || !isRestAddress(http.url) || !saysTokenExpired(response)) co_return response;
  // Taken from the header actually sent, so the renewal can tell whether another path has already
  // replaced this token.
  std::optional<std::string> staleToken = bearerOf(http.headers);
  std::optional<std::string> freshToken = co_await client->refreshExpiredSession(staleToken);
  // No new token, or the same one back, means resending cannot help, so the original 401 goes to
  // the caller.
  if (!freshToken || freshToken == staleToken) co_return response;
  setHeader(http.headers, "Authorization", "Bearer " + *freshToken);
  // This second send still handles a 429 but never renews again, so each request causes at most
  // one renewal.
  co_return co_await sendWithStoreContext(http, request.storeId, repeatable);
}

// Rounds halves up: 2.5 gives 3. Every caller here passes a value of zero or more.
long long roundHalfUp(double value) { return static_cast<long long>(std::floor(value + 0.5)); }

// Warns once per page when the token's issue time and the device clock differ by 5 minutes or
// more: receipts and the business day would be stamped wrong.
void checkDeviceClock(const std::string& accessToken) {
  // Returns quietly when the warning was already shown, the token has no readable claims, or it
  // has no numeric iat claim.
  if (pageState().clockWarningShown) return;
  std::optional<nlohmann::json> claims = readTokenClaims(accessToken);
  if (!claims) return;
  auto issuedAt = claims->find("iat");
  if (issuedAt == claims->end() || !issuedAt->is_number()) return;
  // iat is in seconds, so it is scaled to milliseconds before it is compared with epochMs.
  double differenceMs = epochMs() - issuedAt->get<double>() * 1000;
  if (std::fabs(differenceMs) < 300000) return;
  pageState().clockWarningShown = true;
  // Example: a token issued 150 minutes after the device's time gives a differenceMs of
  // -9,000,000, which is 150 minutes. That is at least 90, so roundHalfUp(2.5) produces "about 3
  // hours behind". A device 10 minutes ahead gets "about 10 minutes ahead".
  long long minutes = roundHalfUp(std::fabs(differenceMs) / 60000);
  std::string amount = minutes >= 90
                           ? "about " + std::to_string(roundHalfUp(minutes / 60.0)) + " hours"
                           : "about " + std::to_string(minutes) + " minutes";
  bool behind = differenceMs < 0;
  consoleWarn("[clock] device clock is " + amount + (behind ? " behind" : " ahead of") +
              " the server.");
  notify(ToastVariant::kDestructive, "This device's clock is wrong",
         "It is " + amount + (behind ? " behind" : " ahead") +
             ". Set the date and time to update automatically in this device's settings, or "
             "receipts and today's sales will show the wrong time.");
}

// The message is the first string found among msg, message, error_description and error; the code
// is the first string among error_code and code. A body that is not a JSON object, unparseable
// text included, gives a message naming the HTTP status and an empty code.
BackendError authErrorFrom(const HttpResponse& response) {
  nlohmann::json body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  std::string message;
  std::string code;
  if (body.is_object()) {
    for (const char* key : {"msg", "message", "error_description", "error"}) {
      auto found = body.find(key);
      if (found != body.end() && found->is_string() && message.empty()) message = *found;
    }
    for (const char* key : {"error_code", "code"}) {
      auto found = body.find(key);
      if (found != body.end() && found->is_string() && code.empty()) code = *found;
    }
  }
  if (message.empty()) {
    message = "The sign-in service answered HTTP " + std::to_string(response.status);
  }
  return BackendError(message, code, {}, {}, response.status);
}

// Any value not listed, kGlobal included, gives "global".
const char* scopeName(SignOutScope scope) {
  switch (scope) {
    case SignOutScope::kLocal:
      return "local";
    case SignOutScope::kOthers:
      return "others";
    case SignOutScope::kGlobal:
      break;
  }
  return "global";
}

}  // namespace

// kSignedOut and any unlisted value give "SIGNED_OUT".
std::string_view authEventName(AuthEvent event) {
  switch (event) {
    case AuthEvent::kSignedIn:
      return "SIGNED_IN";
    case AuthEvent::kTokenRefreshed:
      return "TOKEN_REFRESHED";
    case AuthEvent::kMfaChallengeVerified:
      return "MFA_CHALLENGE_VERIFIED";
    case AuthEvent::kSignedOut:
      break;
  }
  return "SIGNED_OUT";
}

// A stored token that differs from the stale one is reused, because another path already renewed
// it. Otherwise a stored session is renewed. With no stored session, or after any failure, the
// flight settles with no token.
Task<void> runRefreshFlight(BackendClient* client,
                            std::shared_ptr<BackendClient::RefreshFlight> flight,
                            std::optional<std::string> staleToken) {
  std::optional<std::string> token;
  try {
    std::optional<Session> current = co_await client->restoredSession();
    if (current && staleToken && current->accessToken != *staleToken) {
      token = current->accessToken;  // someone renewed it already
    } else if (current) {
      Session renewed = co_await client->refreshSession();
      token = renewed.accessToken;
    }
  } catch (...) {
    // A renewal that failed leaves no token: every waiting request then reports its own 401.
    token.reset();
  }
  // Settles even after a failure so that no waiter stays suspended. If the time-out settled the
  // flight first, this result is dropped.
  client->settleRefreshFlight(flight, std::move(token));
}

// Reads from the adapter when one was given, otherwise from localStorage. A read failure is logged
// and treated as no saved session; Session::fromJson is given the current time in seconds.
Task<std::optional<Session>> loadStoredSession(BackendClient* client) {
  std::optional<std::string> stored;
  try {
    if (client->sessionStorage_) {
      stored = co_await client->sessionStorage_->getItem(kSessionStorageKey);
    } else {
      stored = localStorage().getItem(kSessionStorageKey);
    }
  } catch (const std::exception& error) {
    consoleWarn(std::string("The saved session could not be read: ") + error.what());
  }
  if (!stored) co_return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) co_return std::nullopt;  // a damaged copy is no session
  co_return Session::fromJson(value, epochMs() / 1000);
}

BackendClient::BackendClient(BuildSettings settings,
                             std::unique_ptr<SessionStorageAdapter> sessionStorage)
    : settings_(std::move(settings)), sessionStorage_(std::move(sessionStorage)) {
  // The subscription is held in clockCheck_, so the clock check lasts as long as the client. Only
  // kTokenRefreshed events with a non-empty token trigger it, and these include the session
  // re-kept by updateUser.
  clockCheck_ = onAuthStateChange([](AuthEvent event, const std::optional<Session>& session) {
    if (event != AuthEvent::kTokenRefreshed || !session || session->accessToken.empty()) return;
    // On the next turn of the loop, after everyone else heard of the new session.
    eventLoop().setTimeout(0, [token = session->accessToken] { checkDeviceClock(token); });
  });
}

// The time-out callback captures `this`, so its timer is cleared before the client goes away;
// spawned renewal tasks are cancelled for the same reason.
BackendClient::~BackendClient() {
  if (refreshFlight_ && refreshFlight_->timeout != 0)
    eventLoop().clearTimeout(refreshFlight_->timeout);
  tasks_.cancelAll();
  if (installedClient == this) installedClient = nullptr;
}

// backendUrl and the path are joined as given: no slash is added or removed and nothing is
// escaped.
std::string BackendClient::restUrl(std::string_view pathAndQuery) const {
  return settings_.backendUrl + "/rest/v1/" + std::string(pathAndQuery);
}

std::string BackendClient::authUrl(std::string_view pathAndQuery) const {
  return settings_.backendUrl + "/auth/v1/" + std::string(pathAndQuery);
}

std::string BackendClient::functionsUrl(std::string_view name) const {
  return settings_.backendUrl + "/functions/v1/" + std::string(name);
}

HeaderList BackendClient::baseHeaders() const {
  return {{"apikey", settings_.anonKey}, {"x-client-info", "quillmart"}};
}

// Storage is read only once. restored_ is checked again after the wait because keepSession or
// forgetSession may have run in the meantime, and their session must not be replaced by the older
// stored copy.
Task<std::optional<Session>> BackendClient::restoredSession() {
  if (!restored_) {
    std::optional<Session> stored = co_await loadStoredSession(this);
    // A sign-in that finished while storage was being read wins over the stored copy.
    if (!restored_) {
      restored_ = true;
      session_ = std::move(stored);
    }
  }
  co_return session_;
}

// The memory copy and restored_ are set before the first wait, so callers see the new session at
// once. A failed save is only logged, and listeners hear the event after the save was tried,
// receiving session_ as it is at that moment.
Task<void> BackendClient::keepSession(Session session, AuthEvent event) {
  session_ = std::move(session);
  restored_ = true;
  std::string stored = session_->toJson().dump();
  try {
    if (sessionStorage_) {
      co_await sessionStorage_->setItem(kSessionStorageKey, stored);
    } else if (!localStorage().setItem(kSessionStorageKey, stored)) {
      consoleWarn("The session could not be saved; it lasts until the page closes.");
    }
  } catch (const std::exception& error) {
    consoleWarn(std::string("The session could not be saved: ") + error.what());
  }
  emit(event);
}

// Follows the same order as keepSession: memory first, then storage, then the kSignedOut event. A
// failed removal is only logged.
Task<void> BackendClient::forgetSession() {
  session_.reset();
  restored_ = true;
  try {
    if (sessionStorage_) {
      co_await sessionStorage_->removeItem(kSessionStorageKey);
    } else {
      localStorage().removeItem(kSessionStorageKey);
    }
  } catch (const std::exception& error) {
    consoleWarn(std::string("The saved session could not be removed: ") + error.what());
  }
  emit(AuthEvent::kSignedOut);
}

// The anon key is already the bearer, so runPipeline adds no session token. An auth address is not
// a REST address, so no resend follows an expired token. A failure status throws; a success with
// unreadable JSON returns a discarded value.
Task<nlohmann::json> BackendClient::postWithoutSession(std::string pathAndQuery,
                                                       nlohmann::json body) {
  HttpRequest http("POST", authUrl(pathAndQuery),
                   {{"Authorization", "Bearer " + settings_.anonKey},
                    {"Content-Type", "application/json;charset=UTF-8"},
                    {"X-Supabase-Api-Version", "2024-01-01"}},
                   body.dump());
  BackendRequest request(std::move(http), BodyKind::kText);
  HttpResponse response = co_await send(std::move(request));
  if (!response.ok()) throw authErrorFrom(response);
  co_return nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
}

Task<Session> BackendClient::requestSession(std::string pathAndQuery, nlohmann::json body) {
  nlohmann::json answer = co_await postWithoutSession(std::move(pathAndQuery), std::move(body));
  std::optional<Session> session = Session::fromJson(answer, epochMs() / 1000);
  if (!session) throw BackendError("The sign-in service answered without a session.");
  co_return *session;
}

// The session is saved and kSignedIn is emitted before the caller receives it.
Task<Session> BackendClient::signInWithPassword(std::string email, std::string password) {
  nlohmann::json body = {{"email", std::move(email)},
                         {"password", std::move(password)},
                         {"gotrue_meta_security", nlohmann::json::object()}};
  Session session = co_await requestSession("token?grant_type=password", std::move(body));
  co_await keepSession(session, AuthEvent::kSignedIn);
  co_return session;
}

// Renews when the session expires within kSessionRefreshMarginMs; expiresAt is in seconds. The
// result is session_ after that step: the renewed session on success, and none after a refused
// renewal, because refreshSession then forgot the session.
Task<std::optional<Session>> BackendClient::getSession() {
  std::optional<Session> session = co_await restoredSession();
  if (session &&
      static_cast<double>(session->expiresAt) * 1000 - epochMs() < kSessionRefreshMarginMs) {
    std::optional<std::string> staleToken = session->accessToken;
    co_await refreshExpiredSession(staleToken);
  }
  co_return session_;
}

Task<void> BackendClient::setSession(Session session) {
  co_await keepSession(std::move(session), AuthEvent::kSignedIn);
}

// A 4xx other than 429 means the refresh token was refused, so the session is forgotten (emitting
// kSignedOut) and the error is rethrown. A 429, a 5xx, or any exception that is not a BackendError
// leaves the session in place.
Task<Session> BackendClient::refreshSession() {
  std::optional<Session> current = co_await restoredSession();
  if (!current) throw BackendError("There is no session to renew.", "session_missing");
  nlohmann::json body = {{"refresh_token", current->refreshToken}};
  std::exception_ptr failure;
  bool refused = false;
  try {
    Session renewed = co_await requestSession("token?grant_type=refresh_token", std::move(body));
    co_await keepSession(renewed, AuthEvent::kTokenRefreshed);
    co_return renewed;
  } catch (const BackendError& error) {
    failure = std::current_exception();
    // A refused refresh token will never work again; an outage or a rate limit may pass.
    refused = error.status >= 400 && error.status < 500 && error.status != 429;
  }
  if (refused) co_await forgetSession();
  std::rethrow_exception(failure);
}

// Sends its own bearer header, which runPipeline keeps; the answer must be a JSON object.
Task<nlohmann::json> BackendClient::getUser() {
  std::optional<std::string> token = co_await accessToken();
  if (!token) throw BackendError("No one is signed in.", "session_missing");
  HttpRequest http(
      "GET", authUrl("user"),
      {{"Authorization", "Bearer " + *token}, {"X-Supabase-Api-Version", "2024-01-01"}});
  BackendRequest request(std::move(http), BodyKind::kNone);
  HttpResponse response = co_await send(std::move(request));
  if (!response.ok()) throw authErrorFrom(response);
  nlohmann::json user = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!user.is_object()) throw BackendError("The sign-in service answered an unreadable user.");
  co_return user;
}

// A body adds the JSON content type and makes this a text request, so it stays repeatable. An
// empty success body gives JSON null; unreadable JSON throws.
Task<nlohmann::json> BackendClient::requestAuthJson(std::string method, std::string pathAndQuery,
                                                    std::optional<nlohmann::json> body) {
  std::optional<std::string> token = co_await accessToken();
  if (!token) throw BackendError("No one is signed in.", "session_missing");
  HeaderList headers = {{"Authorization", "Bearer " + *token},
                        {"X-Supabase-Api-Version", "2024-01-01"}};
  if (body) headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
  HttpRequest http(std::move(method), authUrl(pathAndQuery), std::move(headers),
                   body ? body->dump() : std::string());
  BackendRequest request(std::move(http), body ? BodyKind::kText : BodyKind::kNone);
  HttpResponse response = co_await send(std::move(request));
  if (!response.ok()) throw authErrorFrom(response);
  if (response.body.empty()) co_return nullptr;
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) throw BackendError("The sign-in service answered unreadable JSON.");
  co_return answer;
}

Task<nlohmann::json> BackendClient::signUp(std::string email, std::string password) {
  nlohmann::json noMetadata = nlohmann::json::object();
  co_return co_await signUp(std::move(email), std::move(password), std::move(noMetadata));
}

Task<nlohmann::json> BackendClient::signUp(std::string email, std::string password,
                                           nlohmann::json data) {
  nlohmann::json body = {{"email", std::move(email)},
                         {"password", std::move(password)},
                         {"data", std::move(data)},
                         {"gotrue_meta_security", nlohmann::json::object()}};
  nlohmann::json answer = co_await postWithoutSession("signup", std::move(body));
  if (!answer.is_object()) throw BackendError("The sign-in service answered unreadable JSON.");
  // With confirmation off the service answers a session; otherwise only the user.
  std::optional<Session> session = Session::fromJson(answer, epochMs() / 1000);
  // With a session, the person comes from that session. Otherwise the answer's "user" member is
  // returned, or the whole answer when it has none.
  if (session) {
    co_await keepSession(*session, AuthEvent::kSignedIn);
    co_return session->user;
  }
  co_return answer.contains("user") ? answer["user"] : answer;
}

// The person is replaced in the kept session, which is saved again and announced as
// kTokenRefreshed, so listeners and the constructor's clock check see it. With no session in
// memory, nothing is kept.
Task<nlohmann::json> BackendClient::updateUser(nlohmann::json attributes) {
  nlohmann::json user = co_await requestAuthJson("PUT", "user", std::move(attributes));
  if (!user.is_object()) throw BackendError("The sign-in service answered an unreadable user.");
  // The kept session carries the person as they are now.
  if (session_) {
    session_->user = user;
    co_await keepSession(*session_, AuthEvent::kTokenRefreshed);
  }
  co_return user;
}

// A missing or non-array "factors" member gives an empty array.
Task<nlohmann::json> BackendClient::listFactors() {
  nlohmann::json user = co_await getUser();
  nlohmann::json factors = user.value("factors", nlohmann::json::array());
  co_return factors.is_array() ? factors : nlohmann::json::array();
}

// The factor type is always "totp"; issuer is sent only when given.
Task<nlohmann::json> BackendClient::enrollFactor(std::string friendlyName,
                                                 std::optional<std::string> issuer) {
  nlohmann::json body = {{"factor_type", "totp"}, {"friendly_name", std::move(friendlyName)}};
  if (issuer) body["issuer"] = *issuer;
  co_return co_await requestAuthJson("POST", "factors", std::move(body));
}

Task<void> BackendClient::unenrollFactor(std::string factorId) {
  co_await requestAuthJson("DELETE", "factors/" + factorId, std::nullopt);
}

// Throws unless the answer is an object with a string "id".
Task<std::string> BackendClient::challengeFactor(std::string factorId) {
  nlohmann::json challenge =
      co_await requestAuthJson("POST", "factors/" + factorId + "/challenge", std::nullopt);
  if (!challenge.is_object() || !challenge.value("id", nlohmann::json()).is_string()) {
    throw BackendError("The sign-in service answered a challenge without an id.");
  }
  co_return challenge["id"].get<std::string>();
}

// The verified session replaces the kept one and is announced as kMfaChallengeVerified.
Task<Session> BackendClient::verifyFactor(std::string factorId, std::string challengeId,
                                          std::string code) {
  nlohmann::json body = {{"challenge_id", std::move(challengeId)}, {"code", std::move(code)}};
  nlohmann::json answer =
      co_await requestAuthJson("POST", "factors/" + factorId + "/verify", std::move(body));
  std::optional<Session> session = Session::fromJson(answer, epochMs() / 1000);
  if (!session) throw BackendError("The sign-in service answered without a session.");
  co_await keepSession(*session, AuthEvent::kMfaChallengeVerified);
  co_return *session;
}

// currentLevel is the token's "aal" claim when that claim is a string. nextLevel starts equal to
// it and becomes "aal2" when any factor on the session's person has status "verified". With no
// session, the default-built level is returned.
Task<BackendClient::AssuranceLevel> BackendClient::getAuthenticatorAssuranceLevel() {
  std::optional<Session> session = co_await getSession();
  AssuranceLevel level;
  if (!session) co_return level;
  std::optional<nlohmann::json> claims = readTokenClaims(session->accessToken);
  if (claims && claims->value("aal", nlohmann::json()).is_string()) {
    level.currentLevel = (*claims)["aal"].get<std::string>();
  }
  level.nextLevel = level.currentLevel;
  // The factors the session was issued with decide what the person could reach.
  nlohmann::json factors = session->user.value("factors", nlohmann::json::array());
  if (factors.is_array()) {
    for (const auto& factor : factors) {
      if (factor.is_object() && factor.value("status", "") == "verified") level.nextLevel = "aal2";
    }
  }
  co_return level;
}

// Only a NetworkError from the logout call is ignored, and the response status is not checked.
// kOthers keeps this device signed in; every other scope forgets the session here.
Task<void> BackendClient::signOut(SignOutScope scope) {
  std::optional<Session> session = co_await restoredSession();
  if (session) {
    HttpRequest http("POST", authUrl(std::string("logout?scope=") + scopeName(scope)),
                     {{"Authorization", "Bearer " + session->accessToken},
                      {"X-Supabase-Api-Version", "2024-01-01"}});
    BackendRequest request(std::move(http), BodyKind::kNone);
    try {
      co_await send(std::move(request));
    } catch (const NetworkError&) {
      // Signed out here even when the server cannot hear it; the token expires on its own.
    }
  }
  if (scope != SignOutScope::kOthers) co_await forgetSession();
}

// Goes through getSession, so a token close to expiry is renewed first.
Task<std::optional<std::string>> BackendClient::accessToken() {
  std::optional<Session> session = co_await getSession();
  if (!session) co_return std::nullopt;
  co_return session->accessToken;
}

// The first caller creates the flight, its time-out and the renewal task. Every later caller waits
// for the same result until it settles, and only the first caller's stale token is used. A flight
// that settled before this point answers at once.
Task<std::optional<std::string>> BackendClient::refreshExpiredSession(
    std::optional<std::string> staleToken) {
  std::shared_ptr<RefreshFlight> flight = refreshFlight_;
  if (!flight) {
    flight = std::make_shared<RefreshFlight>();
    refreshFlight_ = flight;
    // After kTokenRefreshTimeoutMs the flight settles with no token, so no waiter waits longer
    // than that.
    flight->timeout = eventLoop().setTimeout(kTokenRefreshTimeoutMs, [this, flight] {
      flight->timeout = 0;
      settleRefreshFlight(flight, std::nullopt);
    });
    tasks_.spawn(runRefreshFlight(this, flight, std::move(staleToken)));
  }
  if (flight->result) co_return *flight->result;
  // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr twice.
  auto joinFlight = awaitCallback<std::optional<std::string>>(
      [flight](Pending<std::optional<std::string>> done) { flight->waiters.push_back(done); });
  std::optional<std::string> token = co_await joinFlight;
  co_return token;
}

// The first settle wins. Clearing refreshFlight_ lets the next expiry start a fresh flight. The
// waiters are swapped out before resolving, so a resolver that starts another wait cannot change
// the list being walked.
void BackendClient::settleRefreshFlight(const std::shared_ptr<RefreshFlight>& flight,
                                        std::optional<std::string> token) {
  if (flight->result) return;  // the time-out or the refresh came first
  flight->result = token;
  if (flight->timeout != 0) eventLoop().clearTimeout(std::exchange(flight->timeout, 0));
  if (refreshFlight_ == flight) refreshFlight_.reset();
  for (auto& waiter : std::exchange(flight->waiters, {})) waiter.resolve(token);
}

// Only std::exception is caught and logged; any other thrown value still reaches the notifier.
Subscription BackendClient::onAuthStateChange(AuthListener listener) {
  // One failing listener must not keep the others from hearing of the change.
  return listeners_.listen(
      [listener = std::move(listener)](AuthEvent event, const std::optional<Session>& session) {
        try {
          listener(event, session);
        } catch (const std::exception& error) {
          consoleError(std::string("An authentication listener failed: ") + error.what());
        }
      });
}

// Listeners receive session_ as it is at the moment of emitting.
void BackendClient::emit(AuthEvent event) { listeners_.notify(event, session_); }

namespace {

// A procedure call through `client`, in `storeId` when given.
Task<nlohmann::json> callProcedure(BackendClient* client, std::string name,
                                   nlohmann::json arguments, std::optional<std::string> storeId) {
  // POSTs the arguments as JSON to rpc/<name>. A failure status throws backendErrorFrom's error,
  // an empty body gives JSON null, and unreadable JSON throws an error naming the procedure.
  HttpRequest http("POST", client->restUrl("rpc/" + name),
                   {{"Content-Type", "application/json"}, {"Content-Profile", "public"}},
                   arguments.dump());
  BackendRequest request(std::move(http), BodyKind::kText);
  request.storeId = std::move(storeId);
  HttpResponse response = co_await client->send(std::move(request));
  if (!response.ok()) throw backendErrorFrom(response);
  if (response.body.empty()) co_return nullptr;
  nlohmann::json result = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (result.is_discarded())
    throw BackendError("The backend answered " + name + " with unreadable JSON.");
  co_return result;
}

}  // namespace

Task<HttpResponse> BackendClient::send(BackendRequest request) {
  // Read now, before the pipeline first waits: a store switch while the token is renewed or a
  // 429 waits out must not move this request to the new store.
  request.storeId = storeContextForRequest(std::move(request.storeId));
  return runPipeline(this, std::move(request));
}

// No store id is passed; send asks storeContextForRequest for the context before the pipeline
// first waits.
Task<nlohmann::json> BackendClient::rpc(std::string name, nlohmann::json arguments) {
  return callProcedure(this, std::move(name), std::move(arguments), std::nullopt);
}

Task<nlohmann::json> BackendClient::rpc(std::string name, nlohmann::json arguments,
                                        std::string storeId) {
  return callProcedure(this, std::move(name), std::move(arguments), std::move(storeId));
}

// Throws std::logic_error until a client is installed, and again after the installed one is
// destroyed.
BackendClient& backendClient() {
  if (installedClient == nullptr) {
    throw std::logic_error("No backend client is installed: call installBackendClient at start-up");
  }
  return *installedClient;
}

// Takes no ownership; the client must outlive its use through backendClient, and its destructor
// uninstalls it.
void installBackendClient(BackendClient* client) { installedClient = client; }

// Forgets the time of the last rate-limit toast and re-arms the one-time clock warning.
void resetBackendPageState() { pageState() = PageState{}; }

}  // namespace qm
