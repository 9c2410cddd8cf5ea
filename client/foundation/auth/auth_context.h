#pragma once

// The signed-in state of the page and everything that changes it: signing in (with the
// authenticator code as a second step), owner registration, signing out, keeping the session
// across restarts and noticing when it is gone. One AuthContext per page, installed at start:
//
//   AuthContext auth;                      // the first screen renders from the local copies
//   auth.setStoreHooks({refreshStores, resetStores});      // the store provider's two calls
//   auth.setNavigator([&](std::string path, bool replace) { ... router ... });
//   installAuthContext(&auth);
//   auth.start();                          // validates the session, listens to auth events
//   ... page becomes visible / window gets focus: auth.validateSession() ...
//
// Screens read auth().state() and listen() to re-render; they call login, registerOwner and
// logout and show what those throw (what() is the text for the person).

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/auth/app_user.h"
#include "foundation/backend/backend_client.h"
#include "runtime/listeners.h"
#include "runtime/task.h"

namespace qm {

// ---- Texts the screens and tests share ----

inline constexpr std::string_view kMfaRequiredText =
    "Enter the 6-digit code from your authenticator app to finish signing in.";
inline constexpr std::string_view kWrongAuthenticatorCodeText =
    "That code did not match. Check your authenticator app and try again.";
inline constexpr std::string_view kNoAuthenticatorText =
    "Could not check the code. Please sign in again.";
inline constexpr std::string_view kInvalidCredentialsText = "Invalid email or password";
inline constexpr std::string_view kAccountRefusedText = "This account can't sign in here.";
inline constexpr std::string_view kUnfinishedSetupText =
    "Your account exists but its store setup was never finished. Continue at \"Create a store\" "
    "with this same email and password to finish it.";
inline constexpr std::string_view kExistingAccountPasswordText =
    "That email already has an account. Please enter your existing password to add another "
    "store.";

// The local key prefix of the store registration QR settings, which sign-out keeps for the
// person signing out ("store-registration-qr-settings-" + user id + "-" ...).
inline constexpr std::string_view kQrSettingsKey = "store-registration-qr-settings";

// Sign-in needs the code from the person's authenticator app: the screen shows the code form
// and runs login again with the code. The state stays signed out.
class MfaRequiredError : public std::runtime_error {
 public:
  MfaRequiredError() : std::runtime_error(std::string(kMfaRequiredText)) {}
};

// ---- The state screens show ----

struct AuthState {
  std::optional<AppUser> user;
  bool isAuthenticated = false;
  bool isLoading = false;  // a sign-in, registration or sign-out is under way
  std::optional<std::string> error;
  bool isInitialized = false;        // the start-up check has finished
  bool isValidatingSession = false;  // a session check is under way
  // Grows each time the person and their memberships are read from the backend (sign-in,
  // registration, and every session check at start and when the window regains the focus), so
  // that what depends on them (permissions) is read again too.
  std::uint64_t personReads = 0;
};

struct LoginCredentials {
  std::string email;
  std::string password;
  std::optional<std::string> totpCode;  // the authenticator code, on the second round
  std::optional<std::string> redirect;  // the decoded "redirect" query parameter, if any
};

// The sign-in form's field errors, each empty when the field is fine: "Email is required",
// "Invalid email address" (no "@"), "Password is required".
struct LoginFormErrors {
  std::string email;
  std::string password;
  bool ok() const { return email.empty() && password.empty(); }
};
LoginFormErrors validateLoginForm(std::string_view email, std::string_view password);

// What owner registration needs once the e-mail code was confirmed.
struct OwnerRegistration {
  std::string name;
  std::string email;
  std::string password;
  bool existingAccount = false;  // an owner adding a store to an account they already have
  std::string storeName;
  std::string storeCode;
  std::string businessType = "retail";
  bool b2bEnabled = false;
  std::optional<std::string> vendorType;
  std::string fullAddress;
  std::string phone;
  std::optional<std::string> description;
  std::string country;
  std::string currency;
  std::string storeEmail;
  std::optional<std::string> agencyId;
  // The owner's default permission list (legacyPermissionsFor("owner") of the store roles).
  std::vector<std::string> ownerPermissions;
  bool marketingOptIn = false;  // the box "Send me product updates and tips by email"
  std::string marketingCheckboxText = "Send me product updates and tips by email";
};

// The store provider's side of the auth context, installed by the store provider.
struct StoreHooks {
  // Loads `person`'s stores and picks the active one; `force` skips its cache.
  std::function<Task<void>(const AppUser& person, bool force)> refreshStores;
  // Forgets the stores and the active store (sign-out, session lost).
  std::function<void()> resetStores;
};

// Goes to `path` (an app path); `replace` replaces the current history entry.
using AuthNavigator = std::function<void(const std::string& path, bool replace)>;

class AuthContext {
 public:
  // Takes the state from the "user" and "session" local keys: both present means signed in
  // (not yet initialized; start() checks the session).
  AuthContext();
  AuthContext(const AuthContext&) = delete;
  AuthContext& operator=(const AuthContext&) = delete;
  ~AuthContext();

  // Listens to the backend client's auth events and runs the start-up session check; the state
  // is initialized when it ends. Call once, after the hooks, navigator and backend client.
  void start();

  const AuthState& state() const { return state_; }

  // Calls `listener` after every change of state(), for as long as the returned subscription
  // lives.
  Subscription listen(std::function<void()> listener);

  void setStoreHooks(StoreHooks hooks);
  void setNavigator(AuthNavigator navigator);

  // Signs in. A session still held (someone else's, or an older one) is signed out first and
  // the new person starts clean: no stores, no store context or all-stores wildcard, an empty
  // query cache. Answers where to go next (the redirect unless it is a sign-in screen,
  // "/dashboard" for owners and administrators, else the landing route of the person's
  // permissions). Throws
  // MfaRequiredError when the account needs the authenticator code and none was given;
  // std::runtime_error with the text for the form for any other failure (also shown as the
  // state's error and a "Login failed" toast). A failure never sets the user.
  Task<std::string> login(LoginCredentials credentials);

  // Registers an owner's store after the e-mail code was confirmed (see verifyOwnerSignupCode),
  // then signs in (starting clean, as login). Answers "/dashboard-redirect". Throws
  // std::runtime_error with the text for the form (also the state's error and a "Registration
  // failed" toast). Runs to the end on the context's own tasks even when the caller goes (the
  // person left the screen): a store half made is never left behind.
  Task<std::string> registerOwner(OwnerRegistration registration);

  // Signs out everywhere, clears the page's local storage except the person's QR settings,
  // forgets the stores and the query cache and goes to "/login". Never throws. Runs to the end
  // on the context's own tasks even when the caller goes (the screen holding the button is
  // itself removed by the sign-out).
  Task<void> logout();

  void clearError();

  // Membership checks. With a store id: the active membership of that store holds the key or
  // has the role "owner"; without one: any active membership does.
  bool hasPermission(std::string_view permission,
                     std::optional<std::string_view> storeId = std::nullopt) const;
  // The active membership of `storeId` has the role "owner".
  bool isStoreOwner(std::string_view storeId) const;
  // The role of the active membership of `storeId`, else nothing.
  std::optional<std::string> getUserRoleInStore(std::string_view storeId) const;
  // The first membership, else nothing.
  std::optional<StoreMembership> getCurrentUserStore() const;
  // The memberships (empty while signed out).
  const std::vector<StoreMembership>& userStores() const;
  // The `users` row's role ("" while signed out).
  std::string currentUserRole() const;
  // Asks the store provider to load the signed-in person's stores again.
  Task<void> refreshStores(bool force = false);

  // Checks the session now (at start, and whenever the page becomes visible or the window gets
  // the focus): without a "user" key nothing happens; a read error changes nothing; no session
  // means the session is lost; an account the platform does not know is refused. A known
  // person is read again with their memberships (a changed role counts at once; a failed read
  // keeps the copy).
  Task<void> validateSession();

  // Puts `user` in the state and writes the "user" copy (the store provider's updates).
  void setUser(AppUser user);

 private:
  Task<void> startUp();
  Task<void> signOutEverywhere();
  Task<std::string> registerAndSignIn(OwnerRegistration registration);
  // Signs out a session still held before another sign-in, and forgets its person.
  Task<void> endHeldSession();
  void update(const std::function<void(AuthState&)>& change);
  void resetState();
  void resetStores();
  // Forgets the signed-in person everywhere: the state, the stores, the query cache.
  void forgetPerson();
  // Puts `person`, just read from the backend, in the state and the "user" copy.
  void keepPersonRead(AppUser person);
  void go(const std::string& path, bool replace);
  void beginSignIn();
  // Writes the local copies, lets the store provider load the stores, then sets the user.
  Task<void> finishSignIn(AppUser person);
  // Shows a failed sign-in or registration (state error, toast); answers its text.
  std::string failSignIn(const std::exception_ptr& failure, std::string_view title);
  void loseSession();
  void onAuthEvent(AuthEvent event, const std::optional<Session>& session);

  AuthState state_;
  StoreHooks hooks_;
  AuthNavigator navigator_;
  ListenerList<> listeners_;
  Subscription clientListening_;
  // Sign-outs of our own under way: their SIGNED_OUT event is not a lost session.
  int quietSignOuts_ = 0;
  TaskScope tasks_;
};

// The page's auth context; throws std::logic_error ("useAuth must be used within an
// AuthProvider") when none is installed.
AuthContext& auth();
// Makes `context` the page's auth context (nullptr: none).
void installAuthContext(AuthContext* context);

// ---- Where to go ----

// The first screen for a permission list: "/app/dashboard" for "all" or view_dashboard, then
// "/sales" (view_sales, create_sales), "/products" (view_inventory), "/customers"
// (view_customers), "/settings" (view_settings), else "/sales".
std::string landingRouteFor(const std::vector<std::string>& permissions);

// Where "/dashboard-redirect" sends the visitor: signed out, signInAddressFor(
// `currentPathAndQuery`); a `redirect` that starts with "/" but not "//" and is not a sign-in
// screen; else the landing route of `user`'s own permissions.
std::string dashboardRedirectTarget(const std::optional<AppUser>& user,
                                    std::string_view currentPathAndQuery,
                                    const std::optional<std::string>& redirect);

// True for the screens of signing in and around it ("/login", "/forgot-password",
// "/reset-password", "/register/...", "/join"), whatever query or fragment follows: a redirect
// back to one of them is never kept, or the next sign-in would land on a sign-in screen again.
bool isSignInScreen(std::string_view pathAndQuery);

// Where a signed-out visitor of `currentPathAndQuery` signs in: "/login?redirect=" + the encoded
// path and query, or "/login" alone when the visitor is on a sign-in screen already.
std::string signInAddressFor(std::string_view currentPathAndQuery);

// Where "/login" sends a visitor who is signed in already: the landing route of their own
// permissions; nothing while signed out.
std::optional<std::string> signedInVisitorTarget(const std::optional<AppUser>& user);

// Where a recovery link should open: when the fragment (without "#") carries type=recovery and
// an access_token and `path` does not begin with "/reset-password", `origin` +
// "/reset-password" + the same query and fragment; else nothing.
std::optional<std::string> recoveryLinkTarget(std::string_view origin, std::string_view path,
                                              std::string_view query, std::string_view fragment);

// ---- The account check ----

// Whether the platform knows the signed-in person (a `users` row, an owned store, a
// membership, an owned agency or an agency membership). No authentication user and any read
// error count as known. A known answer is remembered for the user for the page's life.
Task<bool> accountIsKnown();
// Forgets the remembered answers (tests that need a fresh page).
void resetAccountCheckCache();

// ---- The authenticator app (second factor) ----

struct AuthenticatorFactor {
  std::string id;
  std::string friendlyName;
  std::string createdAt;
  bool verified = false;
};

struct AuthenticatorEnrolment {
  std::string factorId;
  std::string qrCode;  // an SVG image of the otpauth address
  std::string secret;  // base32, for entering by hand
  std::string uri;     // the otpauth address
};

// The signed-in person's confirmed authenticator factors. Throws BackendError.
Task<std::vector<AuthenticatorFactor>> listAuthenticatorFactors();
// Removes unfinished factors, then enrols a new one named "Authenticator " + today's date
// (year-month-day), with `issuer` named in the authenticator app. Throws BackendError.
Task<AuthenticatorEnrolment> enrolAuthenticator(std::optional<std::string> issuer);
// The same without an issuer. Overloads rather than defaulted arguments throughout: g++ 12
// frees a defaulted class-type temporary twice inside `co_await`.
Task<AuthenticatorEnrolment> enrolAuthenticator();
// Checks `code` (trimmed) against `factorId` (challenge, then verify); a correct code also
// confirms a new factor and raises the session to the second-factor level. False for a wrong
// code; throws BackendError for any other failure.
Task<bool> checkAuthenticatorCode(std::string factorId, std::string code);
// Turns the factor off after a correct code; false (nothing changed) for a wrong one.
Task<bool> disableAuthenticator(std::string factorId, std::string code);

// ---- Owner sign-up e-mail code ----

struct SignupCodeCheck {
  std::string userId;
  bool existingAccount = false;
};
// Sends the 6-digit code to `email`. Throws EdgeFunctionError.
Task<void> sendOwnerSignupCode(std::string email, std::string password);
// Confirms the code; throws EdgeFunctionError (rawMessage: "invalid_code: N attempts left",
// "expired", "locked: ...").
Task<SignupCodeCheck> verifyOwnerSignupCode(std::string email, std::string code);

// ---- Password reset ----

struct PasswordResetOutcome {
  bool sent = false;
  std::string message;  // the sentence to show, success or failure
};
// Asks for a recovery e-mail whose link opens `origin` + "/reset-password". Never throws: an
// address without "@" is refused before sending.
Task<PasswordResetOutcome> requestPasswordReset(std::string email, std::string origin);
// Sets the signed-in (or recovering) person's password. Throws BackendError.
Task<void> updatePassword(std::string newPassword);

// ---- Staff invitations ----

// The invitation form's error, or "" when it is fine: "Please choose a password.", "Please use
// at least 8 characters.", "Those passwords do not match.".
std::string invitationFormError(std::string_view password, std::string_view confirmation);
// Accepts the invitation `token`; throws std::runtime_error with the sentence for the person.
Task<void> acceptInvitation(std::string token, std::string name, std::string password);
// The sentence for a failed acceptance, from the server's message (first match wins).
std::string invitationFailureText(std::string_view serverMessage);

// ---- Step-up confirmation ----

struct StepUpRequest {
  std::string scope;
  std::optional<std::string> agencyId;
  std::string function = "super-admin-otp";  // the server function that sends the code
};

// Sends the code to the signed-in person's e-mail. Throws std::runtime_error with the sentence
// to show: "No email address is on file for this account.", the rate limit's text, else
// "Could not send the code.".
Task<void> sendStepUpCode(StepUpRequest request);

struct StepUpVerdict {
  bool accepted = false;
  std::string message;      // the sentence to show when not accepted
  bool mustResend = false;  // locked: clear the field and send a new code
};
// Checks `code` (trimmed) for the scope.
Task<StepUpVerdict> verifyStepUpCode(StepUpRequest request, std::string code);
// The verdict for an answer of verify_step_up_code.
StepUpVerdict stepUpVerdictOf(const nlohmann::json& answer);
// True while a confirmation window for the scope (of `agencyId`'s agency) is open. Throws
// BackendError.
Task<bool> stepUpWindowOpen(std::string scope, std::optional<std::string> agencyId);
// The same outside any agency.
Task<bool> stepUpWindowOpen(std::string scope);

}  // namespace qm
