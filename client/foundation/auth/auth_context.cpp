#include "foundation/auth/auth_context.h"

#include "foundation/auth/local_keys.h"

namespace qm {
namespace {

AuthContext* installedContext = nullptr;

[[noreturn]] void notBuiltYet() { throw std::logic_error("The auth context is being built"); }

}  // namespace

LoginFormErrors validateLoginForm(std::string_view email, std::string_view password) {
  LoginFormErrors errors;
  if (email.empty()) {
    errors.email = "Email is required";
  } else if (email.find('@') == std::string_view::npos) {
    errors.email = "Invalid email address";
  }
  if (password.empty()) errors.password = "Password is required";
  return errors;
}

AuthContext::AuthContext() {
  std::optional<std::string> userText = readLocalKey("user");
  std::optional<AppUser> user = userText ? AppUser::fromJson(*userText) : std::nullopt;
  if (user && readLocalKey("session")) {
    state_.user = std::move(user);
    state_.isAuthenticated = true;
  }
}

AuthContext::~AuthContext() {
  tasks_.cancelAll();
  if (installedContext == this) installedContext = nullptr;
}

void AuthContext::start() { state_.isInitialized = true; }

AuthContext::ListenerId AuthContext::subscribe(std::function<void()> listener) {
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void AuthContext::unsubscribe(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void AuthContext::setStoreHooks(StoreHooks hooks) { hooks_ = std::move(hooks); }
void AuthContext::setNavigator(AuthNavigator navigator) { navigator_ = std::move(navigator); }

Task<std::string> AuthContext::login(LoginCredentials) { notBuiltYet(); }
Task<std::string> AuthContext::registerOwner(OwnerRegistration) { notBuiltYet(); }
Task<void> AuthContext::logout() { notBuiltYet(); }
void AuthContext::clearError() {}
bool AuthContext::hasPermission(std::string_view, std::optional<std::string_view>) const {
  return false;
}
bool AuthContext::isStoreOwner(std::string_view) const { return false; }
std::optional<std::string> AuthContext::getUserRoleInStore(std::string_view) const { return {}; }
std::optional<StoreMembership> AuthContext::getCurrentUserStore() const { return {}; }
const std::vector<StoreMembership>& AuthContext::userStores() const {
  static const std::vector<StoreMembership> none;
  return state_.user ? state_.user->stores : none;
}
std::string AuthContext::currentUserRole() const { return state_.user ? state_.user->role() : ""; }
Task<void> AuthContext::refreshStores(bool) { notBuiltYet(); }
Task<void> AuthContext::validateSession() { notBuiltYet(); }
void AuthContext::setUser(AppUser user) { state_.user = std::move(user); }

AuthContext& auth() {
  if (installedContext == nullptr) {
    throw std::logic_error("useAuth must be used within an AuthProvider");
  }
  return *installedContext;
}

void installAuthContext(AuthContext* context) { installedContext = context; }

std::string landingRouteFor(const std::vector<std::string>&) { return "/sales"; }
std::string dashboardRedirectTarget(const std::optional<AppUser>&, std::string_view,
                                    const std::optional<std::string>&) {
  return "/login";
}
std::optional<std::string> recoveryLinkTarget(std::string_view, std::string_view, std::string_view,
                                              std::string_view) {
  return {};
}
Task<bool> accountIsKnown() { notBuiltYet(); }
void resetAccountCheckCache() {}
Task<std::vector<AuthenticatorFactor>> listAuthenticatorFactors() { notBuiltYet(); }
Task<AuthenticatorEnrolment> enrolAuthenticator(std::optional<std::string>) { notBuiltYet(); }
Task<bool> checkAuthenticatorCode(std::string, std::string) { notBuiltYet(); }
Task<bool> disableAuthenticator(std::string, std::string) { notBuiltYet(); }
Task<void> sendOwnerSignupCode(std::string, std::string) { notBuiltYet(); }
Task<SignupCodeCheck> verifyOwnerSignupCode(std::string, std::string) { notBuiltYet(); }
Task<PasswordResetOutcome> requestPasswordReset(std::string, std::string) { notBuiltYet(); }
Task<void> updatePassword(std::string) { notBuiltYet(); }
std::string invitationFormError(std::string_view, std::string_view) { return {}; }
Task<void> acceptInvitation(std::string, std::string, std::string) { notBuiltYet(); }
std::string invitationFailureText(std::string_view) { return {}; }
Task<void> sendStepUpCode(StepUpRequest) { notBuiltYet(); }
Task<StepUpVerdict> verifyStepUpCode(StepUpRequest, std::string) { notBuiltYet(); }
StepUpVerdict stepUpVerdictOf(const nlohmann::json&) { return {}; }
Task<bool> stepUpWindowOpen(std::string, std::optional<std::string>) { notBuiltYet(); }

}  // namespace qm
