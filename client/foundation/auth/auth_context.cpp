/*
 * Holds the signed-in person for the client and runs every path that changes that person: sign-in,
 * owner registration, sign-out, the start-up session check and the backend's auth events.
 * AuthContext keeps one AuthState and notifies its listeners after each update. The person and the
 * session are mirrored under the "user" and "session" local keys, which the constructor reads to
 * paint the first screen before validateSession asks the backend. Sign-in paths first end any held
 * session and mark their own sign-outs with QuietSignOuts so that onAuthEvent stays silent.
 * Unknown accounts are settled through accountIsKnown, which fans out five reads and caches the
 * ids it finds known. Free functions cover landing routes, the authenticator app, sign-up codes,
 * password reset, invitations and step-up codes.
 */
#include "foundation/auth/auth_context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <type_traits>

#include "foundation/auth/local_keys.h"
#include "foundation/auth/page_cookie.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/query_cache.h"
#include "foundation/backend/rows.h"
#include "foundation/backend/server_functions.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/notify.h"
#include "runtime/clock.h"
#include "runtime/storage.h"
#include "ui/router.h"

namespace qm {
namespace {

// This is the context that auth() hands out. installAuthContext sets it, and the destructor clears
// it only if it still points at the context being destroyed.
AuthContext* installedContext = nullptr;

// People the account check already found known; a known account stays known for the page.
std::set<std::string>& knownAccounts() {
  // Only accountIsKnown inserts ids and only resetAccountCheckCache clears them, so an id found
  // known skips the five reads on every later check.
  static std::set<std::string> accounts;
  return accounts;
}

std::string trimmed(std::string_view text) {
  // Text made only of spaces, tabs and line breaks gives an empty string; this is used on typed
  // codes and names.
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

std::string textOf(const nlohmann::json& object, const char* key) {
  return RowReader(object).text(key);
}

// `epochMs` as the backend writes timestamps ("2026-12-15T13:04:05.123Z").
std::string isoTimestamp(double epochMs) {
  // Seconds are floored and the milliseconds are taken with fmod, e.g. 1765803845123 ms gives
  // second 1765803845 and ".123Z".
  std::time_t seconds = static_cast<std::time_t>(std::floor(epochMs / 1000));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char withMillis[40];
  std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", text,
                static_cast<int>(std::fmod(epochMs, 1000.0)));
  return withMillis;
}

// An ISO timestamp ("2026-10-01T08:00:00Z", "...+02:00", a bare date) or epoch milliseconds
// as epoch milliseconds; nothing when it is neither.
std::optional<double> epochMsOf(const nlohmann::json& value) {
  // Numbers are taken as epoch milliseconds unchanged.
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  std::tm parts{};
  int consumed = 0;
  // %n records how many characters the date used, so the time is read right after it; text that
  // does not begin with year-month-day gives nothing.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &consumed) != 3) {
    return std::nullopt;
  }
  // The time is optional: a bare date leaves the hour, minute and second at zero, which is
  // midnight UTC.
  std::sscanf(text.c_str() + consumed, "T%2d:%2d:%2d", &parts.tm_hour, &parts.tm_min,
              &parts.tm_sec);
  // std::tm counts years from 1900 and months from 0, and timegm reads the fields as UTC.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  double ms = static_cast<double>(timegm(&parts)) * 1000;
  // A numeric offset moves the instant; "Z" and none read as UTC.
  std::size_t sign = text.find_last_of("+-");
  // Only a sign after the tenth character counts, so the date's own hyphens at 4 and 7 are never
  // taken for an offset. For "...T08:00:00+02:00", 7,200,000 ms are subtracted; for "-05:00",
  // 18,000,000 ms are added.
  if (sign != std::string::npos && sign > 10) {
    int hours = 0;
    int minutes = 0;
    if (std::sscanf(text.c_str() + sign + 1, "%2d:%2d", &hours, &minutes) >= 1) {
      double offsetMs = (hours * 60.0 + minutes) * 60000;
      ms += text[sign] == '+' ? -offsetMs : offsetMs;
    }
  }
  return ms;
}

// Today's date on this device as year-month-day.
std::string localDate() {
  // Unlike isoTimestamp, this uses the device's own time zone, so the date is the device's
  // calendar day.
  std::time_t seconds = static_cast<std::time_t>(epochMs() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

void writeSessionCopy(const Session& session) {
  // A storage failure here is not a sign-in failure: the backend client keeps its own copy.
  writeLocalKey("session", session.toJson().dump());
}

void removeUserCopies() {
  // Both copies go together; the constructor restores a person only when both exist.
  removeLocalKey("user");
  removeLocalKey("session");
}

// ---- The account check's five reads ----

struct AccountTally {
  // The number of reads still outstanding; the read that brings it to zero resolves `done`.
  int pending = 0;
  // Only ever turns from false to true: one table with a row is enough, whatever the others
  // answer.
  bool known = false;
  // Set by accountIsKnown only when it has to wait; if every read settled first, it stays empty
  // and nothing is resolved.
  std::optional<Pending<bool>> done;
};

Task<void> probeAccount(std::shared_ptr<AccountTally> tally, Query query) {
  bool found = true;  // a read error counts as known
  try {
    nlohmann::json rows = co_await query.rows();
    found = !rows.empty();
  } catch (...) {
    // An account the read cannot see counts as unknown here.
  }
  // `found` changes only after a read succeeds, so a read that throws leaves it true and marks the
  // account known.
  tally->known = tally->known || found;
  // The last read to settle resolves the waiter, if accountIsKnown installed one.
  if (--tally->pending == 0 && tally->done) tally->done->resolve(tally->known);
}

// ---- Sign-in steps shared by login and registration ----

// Asks for and checks the authenticator code when the account has one (see MfaRequiredError).
Task<void> completeSecondFactor(std::optional<std::string> code) {
  BackendClient& client = backendClient();
  BackendClient::AssuranceLevel level = co_await client.getAuthenticatorAssuranceLevel();
  // Only a session at aal1 that the service says can reach aal2 needs a code; any other pair of
  // levels returns at once.
  if (level.nextLevel != "aal2" || level.currentLevel != "aal1") co_return;
  // Every failure below ends the half-signed session so that none is left behind.
  std::exception_ptr failure;
  if (!code) {
    // Without a code, the caller learns through MfaRequiredError that one is needed; login
    // rethrows it with loading cleared so that the form can ask for the code.
    failure = std::make_exception_ptr(MfaRequiredError());
  } else {
    try {
      std::vector<AuthenticatorFactor> factors = co_await listAuthenticatorFactors();
      bool correct = false;
      // Only the first verified factor is checked. A wrong code gives false rather than an
      // exception, and no factor at all gives the no-authenticator text.
      if (!factors.empty()) correct = co_await checkAuthenticatorCode(factors.front().id, *code);
      if (factors.empty()) {
        failure = std::make_exception_ptr(std::runtime_error(std::string(kNoAuthenticatorText)));
      } else if (!correct) {
        failure =
            std::make_exception_ptr(std::runtime_error(std::string(kWrongAuthenticatorCodeText)));
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) co_return;
  try {
    // The half-signed session ends before the failure is rethrown. Login holds QuietSignOuts
    // around this call, so the signed-out event that follows shows no expiry toast.
    co_await client.signOut(SignOutScope::kLocal);
  } catch (...) {
    // Forgotten locally even when the service cannot hear it.
  }
  std::rethrow_exception(failure);
}

// The person's active memberships with their stores; without any, the single store the
// `users` row names (when active), as a membership made from the row itself.
Task<std::vector<StoreMembership>> loadMemberships(nlohmann::json userRow) {
  std::string userId = textOf(userRow, "id");
  // Only active user_stores rows are read, each with its store embedded as "store"; rows whose
  // store did not come back are dropped.
  nlohmann::json rows = co_await from("user_stores")
                            .select("*, store:stores(*)")
                            .eq("user_id", userId)
                            .eq("is_active", true)
                            .rows();
  std::vector<StoreMembership> memberships;
  for (const auto& row : rows) {
    StoreMembership membership = StoreMembership::fromRow(row);
    if (membership.store) memberships.push_back(std::move(membership));
  }
  std::string storeId = textOf(userRow, "store_id");
  // The fallback runs only when no membership survived and the users row names a store_id.
  if (!memberships.empty() || storeId.empty()) co_return memberships;
  nlohmann::json store = co_await from("stores")
                             .select("*")
                             .eq("id", storeId)
                             .eq("is_active", true)
                             .maybeSingle()
                             .json();
  // A missing or inactive store leaves the list empty.
  if (!store.is_object()) co_return memberships;
  // The membership made here has no id and no timestamps. Its role and permissions come from the
  // users row, and it is active only when status is exactly "active", so a missing status makes it
  // inactive.
  StoreMembership fromRow;
  fromRow.storeId = storeId;
  fromRow.userId = userId;
  fromRow.role = textOf(userRow, "role");
  fromRow.permissions = permissionListOf(userRow.value("permissions", nlohmann::json()));
  fromRow.isActive = textOf(userRow, "status") == "active";
  fromRow.store = Store::fromRow(store);
  memberships.push_back(std::move(fromRow));
  co_return memberships;
}

// The person's `users` row and memberships as the backend has them now; nothing without a row.
Task<std::optional<AppUser>> readPerson(std::string userId) {
  Query userRead = from("users").select("*").eq("id", userId).maybeSingle();
  nlohmann::json row = co_await userRead.json();
  // Anything other than an object, such as no row, gives nothing rather than an error.
  if (!row.is_object()) co_return std::nullopt;
  std::vector<StoreMembership> memberships = co_await loadMemberships(row);
  co_return AppUser::fromRow(std::move(row), std::move(memberships));
}

// Signs in with the password (and the code), then reads the person and their memberships.
Task<AppUser> signInAndReadPerson(std::string email, std::string password,
                                  std::optional<std::string> code) {
  // Empty fields fail before any request is made.
  if (email.empty() || password.empty()) {
    throw std::runtime_error("Email and password are required");
  }
  BackendClient& client = backendClient();
  std::optional<Session> session;
  try {
    session = co_await client.signInWithPassword(email, password);
  } catch (...) {
    // A refused password tells nothing yet: the account check below decides.
  }
  // No session, or a session without a user id, becomes the invalid-credentials text. Login then
  // passes that text through judgeSignInFailure, which may replace it with the refusal.
  std::string userId = session ? textOf(session->user, "id") : std::string();
  if (userId.empty()) throw std::runtime_error(std::string(kInvalidCredentialsText));
  // The second factor is settled before any table is read.
  co_await completeSecondFactor(std::move(code));

  nlohmann::json row = co_await from("users").select("*").eq("id", userId).maybeSingle().json();
  // A signed-in account without a users row fails with the unfinished-setup text.
  if (!row.is_object()) throw std::runtime_error(std::string(kUnfinishedSetupText));

  // Both columns get the service's last_sign_in_at, or the current time when it is missing. A
  // failed update is only logged, the row keeps its old values and sign-in goes on.
  std::string lastSignIn = textOf(session->user, "last_sign_in_at");
  if (lastSignIn.empty()) lastSignIn = isoTimestamp(epochMs());
  nlohmann::json seen = {{"last_login_at", lastSignIn}, {"last_active", lastSignIn}};
  try {
    co_await from("users").update(seen).eq("id", userId).json();
    row["last_login_at"] = lastSignIn;
    row["last_active"] = lastSignIn;
  } catch (const std::exception& error) {
    consoleWarn(std::string("The last sign-in time was not recorded: ") + error.what());
  }
  std::vector<StoreMembership> memberships = co_await loadMemberships(row);
  co_return AppUser::fromRow(std::move(row), std::move(memberships));
}

// The failure to show for a sign-in that did not finish: an account the platform does not know
// is refused (and its session ended); a known one sees what went wrong.
Task<std::exception_ptr> judgeSignInFailure(std::exception_ptr failure) {
  // A known account keeps its original failure. An unknown one is signed out locally and sees only
  // the refusal text.
  bool known = co_await accountIsKnown();
  if (known) co_return failure;
  try {
    co_await backendClient().signOut(SignOutScope::kLocal);
  } catch (...) {
    // The refusal stands whether or not the half-made session could be ended.
  }
  co_return std::make_exception_ptr(std::runtime_error(std::string(kAccountRefusedText)));
}

// Marks our own sign-outs for as long as it lives.
class QuietSignOuts {
 public:
  // This is a counter rather than a flag, so overlapping flows stay quiet until the last guard
  // ends. The destructor also runs when the coroutine holding the guard unwinds through an
  // exception.
  explicit QuietSignOuts(int& count) : count_(count) { ++count_; }
  QuietSignOuts(const QuietSignOuts&) = delete;
  QuietSignOuts& operator=(const QuietSignOuts&) = delete;
  ~QuietSignOuts() { --count_; }

 private:
  // Refers to AuthContext::quietSignOuts_, so a guard must not outlive its context.
  int& count_;
};

// The outcome of work that runs on its own, for the caller that may still be waiting for it.
template <class T>
struct KeptOutcome {
  // runAndKeep fills the value or the error when the work ends, and runToTheEnd sets the waiter
  // once the caller awaits. Whichever of the two comes second calls tell.
  std::optional<detail::StoredResult<T>> value;
  std::exception_ptr error;
  std::optional<Pending<T>> waiter;

  void tell() {
    // Without a waiter nothing happens, so an outcome that lands first is kept until the caller
    // arrives.
    if (!waiter) return;
    if (error) {
      waiter->reject(error);
    } else if constexpr (std::is_void_v<T>) {
      waiter->resolve();
    } else {
      waiter->resolve(std::move(*value));
    }
  }
};

template <class T>
Task<void> runAndKeep(Task<T> work, std::shared_ptr<KeptOutcome<T>> outcome) {
  // Every exception is caught and kept, so the spawned task itself never fails on the scope.
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      outcome->value.emplace();
    } else {
      T result = co_await std::move(work);
      outcome->value.emplace(std::move(result));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->tell();
}

// Runs `work` on `scope` rather than on the caller's chain, so that it ends even when the
// caller goes (a screen left halfway, or removed by the very sign-out it started); the caller
// gets its outcome while it is still there.
template <class T>
Task<T> runToTheEnd(TaskScope& scope, Task<T> work) {
  auto outcome = std::make_shared<KeptOutcome<T>>();
  scope.spawn(runAndKeep(std::move(work), outcome));
  auto finished = awaitCallback<T>([outcome](Pending<T> done) {
    outcome->waiter = done;
    // If the work finished before this callback ran, the outcome is told at once; otherwise
    // runAndKeep tells it when the work is done.
    if (outcome->value || outcome->error) outcome->tell();
  });
  if constexpr (std::is_void_v<T>) {
    co_await finished;
  } else {
    T result = co_await finished;
    co_return result;
  }
}

bool isLocalRedirect(std::string_view path) {
  // A path with one leading slash stays on this page; "//host/..." names another host and is
  // refused.
  return startsWith(path, "/") && !startsWith(path, "//");
}

// A redirect worth following after sign-in: a path of this page that is not a sign-in screen.
bool isKeptRedirect(std::string_view path) {
  return isLocalRedirect(path) && !isSignInScreen(path);
}

// Keys of the store registration QR settings that outlive sign-out for `userId`.
bool isKeptQrSettingsKey(std::string_view key, const std::string& userId) {
  // Keys may carry the local-key namespace, which is stripped before comparing.
  std::string namespaced = localKey("");
  if (startsWith(key, namespaced)) key.remove_prefix(namespaced.size());
  if (key == kQrSettingsKey) return true;
  // Besides the bare key, only keys of the form kQrSettingsKey-userId-... for this person are
  // kept; with no user id, only the bare key survives.
  return !userId.empty() && startsWith(key, std::string(kQrSettingsKey) + "-" + userId + "-");
}

std::string firstMatchText(std::string_view message) {
  static const std::pair<std::string_view, std::string_view> kTexts[] = {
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
  };
  // The first marker in table order that appears anywhere in the message picks the text, e.g. a
  // message holding both "revoked" and "expired" shows the withdrawn text. No marker gives the
  // resend text.
  for (const auto& [marker, text] : kTexts) {
    if (message.find(marker) != std::string_view::npos) return std::string(text);
  }
  return "We could not accept this invitation. Please ask your manager to resend it.";
}

bool isRateLimited(const EdgeFunctionError& error) {
  // Either the error code or HTTP 429 marks a rate limit; callers then show the server's own
  // message.
  return error.code == "rate_limited" || error.status == 429;
}

}  // namespace

// ---- The form ----

LoginFormErrors validateLoginForm(std::string_view email, std::string_view password) {
  LoginFormErrors errors;
  // Only emptiness and an "@" are checked, and each field gets its own error so that both can show
  // together.
  if (email.empty()) {
    errors.email = "Email is required";
  } else if (email.find('@') == std::string_view::npos) {
    errors.email = "Invalid email address";
  }
  if (password.empty()) errors.password = "Password is required";
  return errors;
}

// ---- The context ----

AuthContext::AuthContext() {
  std::optional<std::string> userText = readLocalKey("user");
  std::optional<AppUser> user = userText ? AppUser::fromJson(*userText) : std::nullopt;
  // The stored person is restored only when the session copy also exists and the text parses as a
  // person with an id. Otherwise the state stays signed out, and isInitialized stays false until
  // startUp ends.
  if (user && readLocalKey("session")) {
    state_.user = std::move(user);
    state_.isAuthenticated = true;
  }
}

AuthContext::~AuthContext() {
  // The auth-event subscription is dropped before the tasks are cancelled, so no event reaches a
  // context that is being destroyed.
  clientListening_.reset();
  tasks_.cancelAll();
  if (installedContext == this) installedContext = nullptr;
}

Task<void> AuthContext::startUp() {
  co_await validateSession();
  // isInitialized is set only after validateSession returns, so screens can tell a painted copy
  // from a checked one.
  update([](AuthState& state) { state.isInitialized = true; });
}

void AuthContext::start() {
  // The query cache is keyed to the restored person before any screen reads through it.
  setCachedQueriesPerson(state_.user ? std::optional<std::string>(state_.user->id())
                                     : std::nullopt);
  clientListening_ = backendClient().onAuthStateChange(
      [this](AuthEvent event, const std::optional<Session>& session) {
        onAuthEvent(event, session);
      });
  // startUp runs on tasks_, so the destructor's cancelAll stops it.
  tasks_.spawn(startUp());
}

Subscription AuthContext::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

void AuthContext::setStoreHooks(StoreHooks hooks) { hooks_ = std::move(hooks); }

void AuthContext::setNavigator(AuthNavigator navigator) { navigator_ = std::move(navigator); }

void AuthContext::update(const std::function<void(AuthState&)>& change) {
  // Every state change passes through here, so listeners hear about each step, which can mean
  // several notifications for one sign-in.
  change(state_);
  listeners_.notify();
}

void AuthContext::resetState() {
  update([](AuthState& state) {
    state.user.reset();
    state.isAuthenticated = false;
    state.isLoading = false;
    state.error.reset();
  });
}

void AuthContext::resetStores() {
  if (hooks_.resetStores) hooks_.resetStores();
}

void AuthContext::forgetPerson() {
  // The all-stores right was the person's own; the next person starts without it.
  clearSuperAdminContext();
  setCachedQueriesPerson(std::nullopt);
  resetStores();
  resetState();
}

void AuthContext::keepPersonRead(AppUser person) {
  // Unlike finishSignIn, this leaves loading, the error and the store copies alone; personReads
  // still increases.
  setCachedQueriesPerson(person.id());
  writeLocalKey("user", person.toJson().dump());
  update([&person](AuthState& state) {
    state.user = std::move(person);
    state.isAuthenticated = true;
    ++state.personReads;
  });
}

void AuthContext::go(const std::string& path, bool replace) {
  // Without a navigator, navigation requests are dropped.
  if (navigator_) navigator_(path, replace);
}

Task<void> AuthContext::finishSignIn(AppUser person) {
  // The local copies first: the store provider reads the person from them.
  removeLocalKey("current_store_data");
  removeLocalKey("all_stores_data");
  writeLocalKey("user", person.toJson().dump());
  // The session copy is written from the client's current session, if one exists.
  std::optional<Session> session = co_await backendClient().getSession();
  if (session) writeSessionCopy(*session);
  // A failed store refresh is only logged, and sign-in still completes.
  if (hooks_.refreshStores) {
    try {
      co_await hooks_.refreshStores(person, true);
    } catch (const std::exception& error) {
      consoleWarn(std::string("The stores could not be loaded after sign-in: ") + error.what());
    }
  }
  setCachedQueriesPerson(person.id());
  // The state changes last, so listeners see the person only after the copies, the stores and the
  // cache are in place.
  update([&person](AuthState& state) {
    state.user = std::move(person);
    state.isAuthenticated = true;
    state.isLoading = false;
    state.error.reset();
    ++state.personReads;
  });
}

std::string AuthContext::failSignIn(const std::exception_ptr& failure, std::string_view title) {
  // errorMessage turns the failure into text under the title. That text goes into the state, into
  // a toast and back to the caller, which throws it.
  std::string message = errorMessage(failure, title);
  update([&message](AuthState& state) {
    state.isLoading = false;
    state.error = message;
  });
  notify(ToastVariant::kDestructive, std::string(title), message);
  return message;
}

void AuthContext::beginSignIn() {
  update([](AuthState& state) {
    state.isLoading = true;
    state.error.reset();
  });
}

Task<void> AuthContext::endHeldSession() {
  BackendClient& client = backendClient();
  // A session counts as held when the state or the local copy has a person, or, failing both, when
  // the client still reports a session.
  bool held = state_.user.has_value() || readLocalKey("user").has_value();
  if (!held) {
    try {
      std::optional<Session> session = co_await client.getSession();
      held = session.has_value();
    } catch (...) {
      // An unreadable session is no session to end.
    }
  }
  if (!held) co_return;
  {
    // The guard is scoped so that only the sign-out itself is quiet; forgetPerson runs after it
    // ends.
    QuietSignOuts quiet(quietSignOuts_);
    try {
      co_await client.signOut(SignOutScope::kLocal);
    } catch (...) {
      // Forgotten here even when the service cannot hear it.
    }
  }
  removeUserCopies();
  forgetPerson();
}

Task<std::string> AuthContext::login(LoginCredentials credentials) {
  // The earlier person is cleared before beginSignIn, because forgetPerson's resetState would
  // otherwise clear the loading flag just set.
  co_await endHeldSession();
  beginSignIn();
  // Held for the whole attempt, so sign-outs made by completeSecondFactor or judgeSignInFailure
  // raise no expiry toast.
  QuietSignOuts quiet(quietSignOuts_);
  std::exception_ptr failure;
  try {
    AppUser person =
        co_await signInAndReadPerson(credentials.email, credentials.password, credentials.totpCode);
    // Name, role and permissions are copied before the person is moved into finishSignIn.
    std::string name = person.name();
    std::string role = person.role();
    std::vector<std::string> permissions = person.permissions();
    co_await finishSignIn(std::move(person));
    notifySuccess("Login successful", "Welcome back, " + name + "!");
    // A kept redirect wins. Otherwise users-row roles "owner" and "admin" go to "/dashboard" and
    // everyone else goes through landingRouteFor, e.g. ["view_inventory"] lands on "/products".
    if (credentials.redirect && isKeptRedirect(*credentials.redirect)) {
      co_return *credentials.redirect;
    }
    if (role == "owner" || role == "admin") co_return "/dashboard";
    co_return landingRouteFor(permissions);
  } catch (const MfaRequiredError&) {
    update([](AuthState& state) { state.isLoading = false; });
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Every other failure is judged first, so an unknown account sees the refusal instead of, for
  // example, the invalid-credentials text.
  failure = co_await judgeSignInFailure(failure);
  throw std::runtime_error(failSignIn(failure, "Login failed"));
}

Task<void> recordSignupAttribution() {
  // The marketing site leaves the first touch in local storage or in its cookie.
  std::optional<std::string> stored = localStorage().getItem("qm_ft");
  // Local storage is read first; the cookie is read only when storage has no record.
  if (!stored) stored = readPageCookie("qm_ft");
  if (!stored) co_return;  // nothing is sent without a first-touch record
  nlohmann::json record = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) co_return;
  std::optional<double> firstTouch = epochMsOf(record.value("first_touch_at", nlohmann::json()));
  constexpr double kNinetyDaysMs = 90.0 * 24 * 60 * 60 * 1000;
  // A record with an unreadable first_touch_at, or one 90 days old or older (7,776,000,000 ms), is
  // not sent. epochMsOf accepts either ISO text or epoch milliseconds.
  if (!firstTouch || epochMs() - *firstTouch >= kNinetyDaysMs) co_return;
  try {
    nlohmann::json arguments = {{"p_attr", record}};
    // The whole record is sent as p_attr, and a failed call is only logged.
    co_await backendClient().rpc("record_owner_signup_attribution", arguments);
  } catch (const std::exception& error) {
    consoleWarn(std::string("signup attribution not recorded: ") + error.what());
  }
}

Task<void> recordMarketingConsent(std::string ownerId, bool optedIn, std::string checkboxText) {
  nlohmann::json arguments = {
      {"p_owner_id", ownerId},
      {"p_status", optedIn ? "opted_in" : "opted_out"},
      {"p_source", "signup"},
      {"p_evidence",
       {{"form", "owner_signup"}, {"checkbox_text", checkboxText}, {"ui_version", "2026-10-16"}}}};
  // A failure is logged and never thrown, so registration goes on without consent being recorded.
  try {
    co_await backendClient().rpc("set_owner_marketing_consent", arguments);
  } catch (const std::exception& error) {
    consoleWarn(std::string("marketing consent not recorded: ") + error.what());
  }
}

// Creates the owner's store and fills it with its defaults; answers the store's id.
Task<std::string> createOwnerStore(std::string userId, OwnerRegistration registration) {
  auto optionalText = [](const std::optional<std::string>& text) {
    // Absent optional fields are sent as JSON null rather than as empty strings.
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  nlohmann::json arguments = {{"p_user_id", userId},
                              {"p_name", registration.name},
                              {"p_email", registration.email},
                              {"p_permissions", registration.ownerPermissions},
                              {"p_store_name", registration.storeName},
                              {"p_store_code", registration.storeCode},
                              {"p_business_type", registration.businessType},
                              {"p_b2b_enabled", registration.b2bEnabled},
                              {"p_vendor_type", optionalText(registration.vendorType)},
                              {"p_full_address", registration.fullAddress},
                              {"p_phone", registration.phone},
                              {"p_description", optionalText(registration.description)},
                              {"p_avatar", nullptr},
                              {"p_country", registration.country},
                              {"p_currency", registration.currency},
                              {"p_store_email", registration.storeEmail},
                              {"p_agency_id", optionalText(registration.agencyId)}};
  BackendClient& client = backendClient();
  nlohmann::json store;
  std::exception_ptr failure;
  try {
    store = co_await client.rpc("create_owner_store", arguments);
  } catch (...) {
    failure = std::current_exception();
  }
  // The function may answer with a row or with a one-row array; in the second case the first
  // element is used.
  if (store.is_array() && !store.empty()) store = store.front();
  std::string storeId = textOf(store, "id");
  if (storeId.empty()) {
    ErrorFields fields = failure ? readError(failure) : ErrorFields{};
    throw std::runtime_error(fields.message.empty() ? "Failed to create store" : fields.message);
  }
  // The defaults and setup_complete are best effort: a failure is logged and the store id is still
  // returned.
  try {
    nlohmann::json provision = {{"p_store_id", storeId},
                                {"p_owner_id", userId},
                                {"p_business_type", registration.businessType},
                                {"p_country", registration.country}};
    co_await client.rpc("provision_store_defaults", provision);
    nlohmann::json complete = {{"setup_complete", true}};
    co_await from("stores").update(complete).eq("id", storeId).inStore(storeId).json();
  } catch (const std::exception& error) {
    consoleError(std::string("Store provisioning RPC failed (non-fatal): ") + error.what());
  }
  co_return storeId;
}

Task<std::string> AuthContext::registerOwner(OwnerRegistration registration) {
  // Runs on tasks_, so registration finishes even if the calling screen goes away; the caller
  // receives the route only if it is still waiting.
  Task<std::string> registering = registerAndSignIn(std::move(registration));
  co_return co_await runToTheEnd(tasks_, std::move(registering));
}

Task<std::string> AuthContext::registerAndSignIn(OwnerRegistration registration) {
  co_await endHeldSession();
  beginSignIn();
  QuietSignOuts quiet(quietSignOuts_);
  std::exception_ptr failure;
  try {
    BackendClient& client = backendClient();
    std::optional<Session> session;
    try {
      session = co_await client.signInWithPassword(registration.email, registration.password);
    } catch (...) {
      // No session yet: the account check below decides what to say.
    }
    std::string userId = session ? textOf(session->user, "id") : std::string();
    // When the registration marks an existing account, a refused password gets its own text.
    if (userId.empty()) {
      throw std::runtime_error(std::string(
          registration.existingAccount ? kExistingAccountPasswordText : kInvalidCredentialsText));
    }
    // Attribution and marketing consent are recorded only for a new account, and neither can fail
    // the registration.
    if (!registration.existingAccount) {
      co_await recordSignupAttribution();
      co_await recordMarketingConsent(userId, registration.marketingOptIn,
                                      registration.marketingCheckboxText);
    }
    // The store is created first, and then signInAndReadPerson signs in again with the same
    // password and reads the person and their memberships afresh.
    co_await createOwnerStore(userId, registration);
    AppUser person =
        co_await signInAndReadPerson(registration.email, registration.password, std::nullopt);
    std::string name = person.name();
    co_await finishSignIn(std::move(person));
    notifySuccess("Registration successful", "Welcome, " + name + "!");
    co_return "/dashboard-redirect";
  } catch (...) {
    // Unlike login, a registration failure does not go through the account check.
    failure = std::current_exception();
  }
  throw std::runtime_error(failSignIn(failure, "Registration failed"));
}

Task<void> AuthContext::logout() {
  // Runs on tasks_, so a sign-out started from a screen that the sign-out itself removes still
  // finishes.
  Task<void> signingOut = signOutEverywhere();
  co_await runToTheEnd(tasks_, std::move(signingOut));
}

Task<void> AuthContext::signOutEverywhere() {
  std::string userId = state_.user ? state_.user->id() : std::string();
  BackendClient& client = backendClient();
  // Optional so that the quiet guard ends right after the server sign-out, before the storage is
  // cleared.
  std::optional<QuietSignOuts> quiet(std::in_place, quietSignOuts_);
  nlohmann::json everyOperator = {{"p_user_id", nullptr}};
  try {
    // Best effort: a failed call does not stop the sign-out.
    co_await client.rpc("close_operator_sessions", everyOperator);
  } catch (...) {
    // Open operator sessions close on their own; sign-out goes on.
  }
  try {
    // Global scope asks the service to end the person's sessions everywhere, not just on this
    // device.
    co_await client.signOut(SignOutScope::kGlobal);
  } catch (...) {
    // The device forgets the session whatever the server answers.
  }
  quiet.reset();
  removeLocalKey("current_store");
  KeyValueStorage& storage = localStorage();
  std::vector<std::pair<std::string, std::string>> kept;
  // Every local key is wiped except this person's QR settings, which are read first and written
  // back after the wipe.
  for (const std::string& key : storage.keys()) {
    std::optional<std::string> value = storage.getItem(key);
    if (value && isKeptQrSettingsKey(key, userId)) kept.emplace_back(key, *value);
  }
  for (const std::string& key : storage.keys()) storage.removeItem(key);
  for (const auto& [key, value] : kept) storage.setItem(key, value);
  // forgetPerson and the toast come after the storage is cleared, and the navigation replaces the
  // current history entry.
  forgetPerson();
  notify(ToastVariant::kDefault, "Logged out", "You have been successfully logged out.");
  go("/login", true);
}

void AuthContext::clearError() {
  update([](AuthState& state) { state.error.reset(); });
}

namespace {

const StoreMembership* activeMembership(const std::optional<AppUser>& user,
                                        std::string_view storeId) {
  // Returns a pointer into the current person's memberships, which stays valid only until the
  // person changes.
  if (!user) return nullptr;
  for (const StoreMembership& membership : user->stores) {
    if (membership.storeId == storeId && membership.isActive) return &membership;
  }
  return nullptr;
}

bool grants(const StoreMembership& membership, std::string_view permission) {
  // Owners hold every permission; anyone else needs the exact key in their list, and no other key,
  // "all" included, widens that list here.
  return membership.role == "owner" ||
         std::find(membership.permissions.begin(), membership.permissions.end(), permission) !=
             membership.permissions.end();
}

}  // namespace

bool AuthContext::hasPermission(std::string_view permission,
                                std::optional<std::string_view> storeId) const {
  // With a store id, only that store's active membership counts; without one, any active
  // membership that grants the permission is enough.
  if (storeId) {
    const StoreMembership* membership = activeMembership(state_.user, *storeId);
    return membership != nullptr && grants(*membership, permission);
  }
  return std::any_of(userStores().begin(), userStores().end(), [permission](const auto& each) {
    return each.isActive && grants(each, permission);
  });
}

bool AuthContext::isStoreOwner(std::string_view storeId) const {
  const StoreMembership* membership = activeMembership(state_.user, storeId);
  return membership != nullptr && membership->role == "owner";
}

std::optional<std::string> AuthContext::getUserRoleInStore(std::string_view storeId) const {
  const StoreMembership* membership = activeMembership(state_.user, storeId);
  if (membership == nullptr) return std::nullopt;
  return membership->role;
}

std::optional<StoreMembership> AuthContext::getCurrentUserStore() const {
  // The first membership in stored order, which follows the order loadMemberships read them in.
  if (userStores().empty()) return std::nullopt;
  return userStores().front();
}

const std::vector<StoreMembership>& AuthContext::userStores() const {
  // A static empty vector lets callers keep a reference even when no one is signed in.
  static const std::vector<StoreMembership> none;
  return state_.user ? state_.user->stores : none;
}

std::string AuthContext::currentUserRole() const {
  return state_.user ? state_.user->role() : std::string();
}

Task<void> AuthContext::refreshStores(bool force) {
  if (!state_.user || !hooks_.refreshStores) co_return;
  // The hook gets a copy of the person, so later changes to state_ do not reach it while it runs.
  AppUser person = *state_.user;
  co_await hooks_.refreshStores(person, force);
}

void AuthContext::setUser(AppUser user) {
  // Writes the person copy and the state, but neither the session copy nor the cache's person.
  writeLocalKey("user", user.toJson().dump());
  update([&user](AuthState& state) {
    state.user = std::move(user);
    state.isAuthenticated = true;
  });
}

Task<void> AuthContext::validateSession() {
  // Runs only when a person copy exists; a fresh visitor skips the check.
  if (!readLocalKey("user")) co_return;
  update([](AuthState& state) { state.isValidatingSession = true; });
  BackendClient& client = backendClient();
  std::optional<Session> session;
  bool readFailed = false;
  try {
    session = co_await client.getSession();
  } catch (...) {
    readFailed = true;  // an outage is not a lost session
  }
  if (readFailed) {
    update([](AuthState& state) { state.isValidatingSession = false; });
    co_return;
  }
  // No session means the session was lost: loseSession clears everything and sends the person to
  // sign-in.
  if (!session) {
    loseSession();
    update([](AuthState& state) { state.isValidatingSession = false; });
    co_return;
  }
  bool known = co_await accountIsKnown();
  // A session for an account no platform table knows is ended quietly, the copies are cleared, and
  // a refusal toast is shown before going to sign-in.
  if (!known) {
    std::optional<QuietSignOuts> quiet(std::in_place, quietSignOuts_);
    try {
      co_await client.signOut(SignOutScope::kLocal);
    } catch (...) {
      // The local copies are cleared whatever the server answers.
    }
    quiet.reset();
    removeUserCopies();
    forgetPerson();
    notify(ToastVariant::kDestructive, std::string(kAccountRefusedText));
    go("/login", false);
  } else if (state_.user) {
    // The copy painted the first screen; what the person may do now is the backend's word.
    try {
      std::optional<AppUser> person = co_await readPerson(textOf(session->user, "id"));
      // The fresh read replaces the state only if the same person is still signed in after the
      // awaits, so a sign-out or a switch in the meantime is not undone.
      if (person && state_.user && person->id() == state_.user->id()) {
        keepPersonRead(std::move(*person));
      }
    } catch (const std::exception& error) {
      consoleWarn(std::string("The person could not be read again: ") + error.what());
    }
  }
  update([](AuthState& state) { state.isValidatingSession = false; });
}

void AuthContext::loseSession() {
  // The start, visibility and focus checks and the auth events may all find the loss.
  if (!readLocalKey("user") && !state_.user) return;
  // The early return above makes repeated detection harmless: the first caller clears everything,
  // and later callers find nothing to clear and show no second toast.
  removeUserCopies();
  forgetPerson();
  notify(ToastVariant::kDestructive, "Session expired", "Please sign in again to continue.");
  go("/login", true);
}

void AuthContext::onAuthEvent(AuthEvent event, const std::optional<Session>& session) {
  switch (event) {
    case AuthEvent::kSignedOut:
      // Our own sign-outs (sign-out, refusals, second-factor failures) say what happened
      // themselves.
      if (quietSignOuts_ > 0) return;
      // With a person copy, the loss is announced; without one, any leftovers are cleared
      // silently.
      if (readLocalKey("user")) {
        loseSession();
      } else {
        removeUserCopies();
        setCachedQueriesPerson(std::nullopt);
        resetState();
      }
      return;
    case AuthEvent::kTokenRefreshed:
      // A refresh without a session counts as a lost session; a refresh while signed in updates
      // the session copy.
      if (!session) {
        loseSession();
      } else if (readLocalKey("user")) {
        writeSessionCopy(*session);
      }
      return;
    case AuthEvent::kSignedIn:
      // Written only while no person is set; the sign-in flows write the copy themselves in
      // finishSignIn.
      if (session && !state_.user) writeSessionCopy(*session);
      return;
    case AuthEvent::kMfaChallengeVerified:
      return;
  }
}

AuthContext& auth() {
  // Throws std::logic_error when no context is installed.
  if (installedContext == nullptr) {
    throw std::logic_error("useAuth must be used within an AuthProvider");
  }
  return *installedContext;
}

void installAuthContext(AuthContext* context) { installedContext = context; }

// ---- Where to go ----

std::string landingRouteFor(const std::vector<std::string>& permissions) {
  auto holds = [&permissions](std::string_view key) {
    return std::find(permissions.begin(), permissions.end(), key) != permissions.end();
  };
  // The first matching rule in this order wins, e.g. ["view_customers", "view_sales"] goes to
  // "/sales"; no match also gives "/sales".
  if (holds("all") || holds("view_dashboard")) return "/app/dashboard";
  if (holds("view_sales") || holds("create_sales")) return "/sales";
  if (holds("view_inventory")) return "/products";
  if (holds("view_customers")) return "/customers";
  if (holds("view_settings")) return "/settings";
  return "/sales";
}

std::string dashboardRedirectTarget(const std::optional<AppUser>& user,
                                    std::string_view currentPathAndQuery,
                                    const std::optional<std::string>& redirect) {
  // A signed-out visitor is sent to sign-in with the current address as the redirect. A signed-in
  // person gets a kept redirect, or else a route from the users row's own permissions.
  if (!user) return signInAddressFor(currentPathAndQuery);
  if (redirect && isKeptRedirect(*redirect)) return *redirect;
  return landingRouteFor(user->permissions());
}

bool isSignInScreen(std::string_view pathAndQuery) {
  // The query and the fragment are cut off and trailing slashes dropped, so "/login/?x=1" counts
  // as "/login", while the root "/" keeps its slash.
  std::string_view path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (std::string_view screen : {"/login", "/forgot-password", "/reset-password", "/join"}) {
    if (path == screen) return true;
  }
  return path == "/register" || startsWith(path, "/register/");
}

std::string signInAddressFor(std::string_view currentPathAndQuery) {
  // Sign-in screens and an empty address give a bare "/login". Any other address goes into
  // redirect percent-encoded, e.g. "/sales?day=1".
  if (currentPathAndQuery.empty() || isSignInScreen(currentPathAndQuery)) return "/login";
  return "/login?redirect=" + ui::percentEncode(currentPathAndQuery);
}

std::optional<std::string> signedInVisitorTarget(const std::optional<AppUser>& user) {
  if (!user) return std::nullopt;
  return landingRouteFor(user->permissions());
}

std::optional<std::string> recoveryLinkTarget(std::string_view origin, std::string_view path,
                                              std::string_view query, std::string_view fragment) {
  // A recovery link has type=recovery and a non-empty access_token in its fragment. Such a link is
  // moved to /reset-password on `origin` with its query and fragment kept, unless the path is
  // already /reset-password.
  std::map<std::string, std::string> parameters = ui::parseQuery(fragment);
  auto type = parameters.find("type");
  auto token = parameters.find("access_token");
  if (type == parameters.end() || type->second != "recovery" || token == parameters.end() ||
      token->second.empty() || startsWith(path, "/reset-password")) {
    return std::nullopt;
  }
  std::string target = std::string(origin) + "/reset-password";
  // A query without a leading "?" gets one.
  if (!query.empty()) target += (query.front() == '?' ? "" : "?") + std::string(query);
  target += "#" + std::string(fragment);
  return target;
}

// ---- The account check ----

Task<bool> accountIsKnown() {
  nlohmann::json user;
  try {
    user = co_await backendClient().getUser();
  } catch (...) {
    co_return true;  // no authentication user, or the read failed
  }
  std::string userId = textOf(user, "id");
  // A missing id, or an id already known, answers true without any read.
  if (userId.empty() || knownAccounts().count(userId) > 0) co_return true;
  auto tally = std::make_shared<AccountTally>();
  std::vector<Query> reads;
  // Each read asks for at most one id. A row in users, owned stores, memberships, owned agencies
  // or agency memberships makes the account known.
  reads.push_back(std::move(from("users").select("id").eq("id", userId).limit(1)));
  reads.push_back(std::move(from("stores").select("id").eq("owner_id", userId).limit(1)));
  reads.push_back(std::move(from("user_stores").select("id").eq("user_id", userId).limit(1)));
  reads.push_back(std::move(from("agencies").select("id").eq("owner_user_id", userId).limit(1)));
  reads.push_back(std::move(from("agency_members").select("id").eq("user_id", userId).limit(1)));
  tally->pending = static_cast<int>(reads.size());
  // All five at once; the answer comes when the last one settles.
  for (Query& read : reads) spawnDetached(probeAccount(tally, std::move(read)));
  // The reads may settle before the code reaches this line; if all did, pending is 0 and no waiter
  // is installed.
  bool known = tally->known;
  if (tally->pending > 0) {
    auto lastRead = awaitCallback<bool>([tally](Pending<bool> done) { tally->done = done; });
    known = co_await lastRead;
  }
  // Only known answers are cached, so an unknown account is checked again on the next call.
  if (known) knownAccounts().insert(userId);
  co_return known;
}

void resetAccountCheckCache() { knownAccounts().clear(); }

// ---- The authenticator app ----

Task<std::vector<AuthenticatorFactor>> listAuthenticatorFactors() {
  nlohmann::json factors = co_await backendClient().listFactors();
  std::vector<AuthenticatorFactor> confirmed;
  for (const auto& factor : factors) {
    // Only TOTP factors with status "verified" are listed, so the last field is always true.
    if (textOf(factor, "factor_type") != "totp" || textOf(factor, "status") != "verified") continue;
    confirmed.push_back({textOf(factor, "id"), textOf(factor, "friendly_name"),
                         textOf(factor, "created_at"), true});
  }
  co_return confirmed;
}

Task<AuthenticatorEnrolment> enrolAuthenticator(std::optional<std::string> issuer) {
  BackendClient& client = backendClient();
  // An enrolment left half-way would block the name and confuse the list: remove it first.
  nlohmann::json factors = co_await client.listFactors();
  for (const auto& factor : factors) {
    if (textOf(factor, "status") == "verified") continue;
    co_await client.unenrollFactor(textOf(factor, "id"));
  }
  nlohmann::json enrolled =
      co_await client.enrollFactor("Authenticator " + localDate(), std::move(issuer));
  // A missing "totp" object gives an empty QR code, secret and URI.
  nlohmann::json totp = enrolled.value("totp", nlohmann::json::object());
  co_return AuthenticatorEnrolment{textOf(enrolled, "id"), textOf(totp, "qr_code"),
                                   textOf(totp, "secret"), textOf(totp, "uri")};
}

Task<AuthenticatorEnrolment> enrolAuthenticator() {
  std::optional<std::string> noIssuer;
  co_return co_await enrolAuthenticator(std::move(noIssuer));
}

Task<bool> checkAuthenticatorCode(std::string factorId, std::string code) {
  BackendClient& client = backendClient();
  // Each check opens a new challenge. A 400 or 422 from verification means a wrong code and gives
  // false; other backend errors, and any error from the challenge, propagate.
  std::string challengeId = co_await client.challengeFactor(factorId);
  try {
    co_await client.verifyFactor(factorId, challengeId, trimmed(code));
  } catch (const BackendError& error) {
    if (error.status == 400 || error.status == 422) co_return false;
    throw;
  }
  co_return true;
}

Task<bool> disableAuthenticator(std::string factorId, std::string code) {
  bool correct = co_await checkAuthenticatorCode(factorId, std::move(code));
  // The factor is removed only after a correct code; a wrong code gives false and leaves the
  // factor in place.
  if (!correct) co_return false;
  co_await backendClient().unenrollFactor(factorId);
  co_return true;
}

// ---- Owner sign-up e-mail code ----

Task<void> sendOwnerSignupCode(std::string email, std::string password) {
  // The same function handles both sending and verifying, chosen by "action".
  nlohmann::json body = {{"action", "send"}, {"email", email}, {"password", password}};
  ServerFunctionOptions quiet{.skipLog = true};
  co_await invokeServerFunction("merchant-signup-verify", body, quiet);
}

Task<SignupCodeCheck> verifyOwnerSignupCode(std::string email, std::string code) {
  nlohmann::json body = {{"action", "verify"}, {"email", email}, {"code", trimmed(code)}};
  ServerFunctionOptions quiet{.skipLog = true};
  nlohmann::json answer = co_await invokeServerFunction("merchant-signup-verify", body, quiet);
  // existing_account reads as false when the answer lacks it.
  co_return SignupCodeCheck{textOf(answer, "user_id"), answer.value("existing_account", false)};
}

// ---- Password reset ----

Task<PasswordResetOutcome> requestPasswordReset(std::string email, std::string origin) {
  // Only an "@" is checked before the request; the link returns to /reset-password on the given
  // origin.
  if (email.find('@') == std::string::npos) {
    co_return PasswordResetOutcome{false, "Please enter a valid email address"};
  }
  nlohmann::json body = {
      {"type", "recovery"}, {"email", email}, {"redirect_to", origin + "/reset-password"}};
  try {
    ServerFunctionOptions options;  // named: a defaulted one trips g++ 12 (see STYLE)
    co_await invokeServerFunction("auth-email", body, options);
  } catch (const EdgeFunctionError& error) {
    // Only a rate-limit error shows the server's text; every other failure shares one message.
    co_return PasswordResetOutcome{
        false, isRateLimited(error) ? error.what() : "Failed to process request"};
  } catch (...) {
    co_return PasswordResetOutcome{false, "Failed to process request"};
  }
  // The success text does not say whether an account exists.
  co_return PasswordResetOutcome{
      true,
      "If an account exists for this email, a password reset link has been sent. Please check "
      "your inbox — and your spam or junk folder if you don't see it."};
}

Task<void> updatePassword(std::string newPassword) {
  nlohmann::json attributes = {{"password", std::move(newPassword)}};
  co_await backendClient().updateUser(std::move(attributes));
}

// ---- Staff invitations ----

std::string invitationFormError(std::string_view password, std::string_view confirmation) {
  // Checks run in order: empty, shorter than 8 bytes, then mismatch. An empty result means the
  // form is acceptable.
  if (password.empty()) return "Please choose a password.";
  if (password.size() < 8) return "Please use at least 8 characters.";
  if (password != confirmation) return "Those passwords do not match.";
  return {};
}

std::string invitationFailureText(std::string_view serverMessage) {
  return firstMatchText(serverMessage);
}

Task<void> acceptInvitation(std::string token, std::string name, std::string password) {
  nlohmann::json body = {
      {"action", "accept"}, {"token", token}, {"name", trimmed(name)}, {"password", password}};
  std::string failure;
  try {
    ServerFunctionOptions quiet{.skipLog = true};
    co_await invokeServerFunction("user-invitations", body, quiet);
    co_return;
  } catch (const EdgeFunctionError& error) {
    // A rate limit keeps errorMessage's text. Other errors are matched on the raw message plus the
    // code, so the code alone can pick the text.
    failure = isRateLimited(error)
                  ? errorMessage(std::current_exception())
                  : invitationFailureText(error.rawMessage + " " + error.code.value_or(""));
  } catch (...) {
    // Any other failure has no marker and so gets the resend text.
    failure = invitationFailureText("");
  }
  throw std::runtime_error(failure);
}

// ---- Step-up confirmation ----

Task<void> sendStepUpCode(StepUpRequest request) {
  std::string email;
  try {
    nlohmann::json user = co_await backendClient().getUser();
    email = textOf(user, "email");
  } catch (...) {
    // No address read: the check right below says so.
  }
  // The code goes to the address on the authentication user; a failed read and an empty address
  // end the same way.
  if (email.empty()) throw std::runtime_error("No email address is on file for this account.");
  // The action is "send_" followed by the scope, and the agency id is sent as null when absent.
  nlohmann::json body = {{"action", "send_" + request.scope},
                         {"email", email},
                         {"agency_id", request.agencyId ? nlohmann::json(*request.agencyId)
                                                        : nlohmann::json(nullptr)}};
  std::string failure;
  try {
    ServerFunctionOptions options;  // named: a defaulted one trips g++ 12 (see STYLE)
    co_await invokeServerFunction(request.function, body, options);
    co_return;
  } catch (const EdgeFunctionError& error) {
    // Only a rate limit shows the server's text.
    failure = isRateLimited(error) ? error.what() : "Could not send the code.";
  } catch (...) {
    failure = "Could not send the code.";
  }
  throw std::runtime_error(failure);
}

StepUpVerdict stepUpVerdictOf(const nlohmann::json& answer) {
  // The last field is true only for a locked verdict, and an answer that is not an object counts
  // as unchecked.
  if (!answer.is_object()) return {false, "Could not check the code.", false};
  if (answer.value("ok", false) == true) return {true, {}, false};
  if (textOf(answer, "reason") == "locked") {
    nlohmann::json retry = answer.value("retry_after_seconds", nlohmann::json());
    // A missing retry time counts as 900 seconds. Minutes round up with a floor of one, e.g. 61 s
    // gives 2 minutes and 30 s gives 1 minute.
    double seconds = retry.is_number() ? retry.get<double>() : 900;
    long long minutes = std::max(1LL, static_cast<long long>(std::ceil(seconds / 60)));
    return {false,
            "Too many wrong codes. Wait " + std::to_string(minutes) + " minute" +
                (minutes == 1 ? "" : "s") + ", then send a new code.",
            true};
  }
  std::string message = "That code is wrong or has expired.";
  nlohmann::json left = answer.value("attempts_left", nlohmann::json());
  // attempts_left is added only when it is an integer, e.g. 1 gives "1 try left" and 3 gives "3
  // tries left".
  if (left.is_number_integer()) {
    long long count = left.get<long long>();
    message += " " + std::to_string(count) + (count == 1 ? " try left" : " tries left");
  }
  return {false, message, false};
}

Task<StepUpVerdict> verifyStepUpCode(StepUpRequest request, std::string code) {
  nlohmann::json arguments = {{"p_scope", request.scope},
                              {"p_code", trimmed(code)},
                              {"p_agency_id", request.agencyId ? nlohmann::json(*request.agencyId)
                                                               : nlohmann::json(nullptr)}};
  nlohmann::json answer;
  try {
    answer = co_await backendClient().rpc("verify_step_up_code", arguments);
  } catch (...) {
    // A failed call becomes a verdict, not an exception.
    co_return StepUpVerdict{false, "Could not check the code.", false};
  }
  co_return stepUpVerdictOf(answer);
}

Task<bool> stepUpWindowOpen(std::string scope, std::optional<std::string> agencyId) {
  nlohmann::json arguments = {
      {"p_scope", scope},
      {"p_agency_id", agencyId ? nlohmann::json(*agencyId) : nlohmann::json(nullptr)}};
  nlohmann::json open = co_await backendClient().rpc("step_up_window_open", arguments);
  // Anything other than a JSON true counts as closed.
  co_return open.is_boolean() && open.get<bool>();
}

Task<bool> stepUpWindowOpen(std::string scope) {
  std::optional<std::string> noAgency;
  co_return co_await stepUpWindowOpen(std::move(scope), std::move(noAgency));
}

}  // namespace qm
