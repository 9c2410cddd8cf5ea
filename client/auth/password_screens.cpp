/*
 * Holds the two password-recovery screens. ForgotPasswordScreen sends the typed e-mail and the
 * page origin to requestPasswordReset and shows the outcome it gets back; a sent outcome replaces
 * the form. ResetPasswordScreen starts in a checking phase. On mount it turns recovery tokens in
 * the address fragment into the backend session, then reads the session to choose between the form
 * and a "link invalid" message. Saving the new password moves it to a done phase and, after
 * kBackToLoginDelayMs, to "/login".
 */
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/auth/auth_context.h"
#include "foundation/auth/password_rules.h"
#include "foundation/backend/backend_client.h"
#include "runtime/event_loop.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/form.h"

namespace qm {
namespace {

using namespace ui;
using auth_screens::authCard;
using auth_screens::errorAlert;
using auth_screens::submitButton;
using auth_screens::successAlert;

// In milliseconds, as sleepFor takes them: 2000 ms is the 2 s pause shown with the done message.
constexpr double kBackToLoginDelayMs = 2000;

struct ScreenProps {
  Router* router = nullptr;
};

class ForgotPasswordScreen final : public Component<ScreenProps> {
 public:
  explicit ForgotPasswordScreen(ScreenProps props) : Component(std::move(props)) {
    // Only an "@" is required here; anything beyond that is left to the request.
    form_.addField(
        "email",
        {rules::custom(
            [](std::string_view email) { return email.find('@') != std::string_view::npos; },
            "Please enter a valid email address")});
  }

  VNode render() override {
    Children body;
    // A sent outcome replaces the form with its message. A failed one keeps the form with the
    // message above it, so the person can try again.
    if (outcome_ && outcome_->sent) {
      body.push_back(successAlert(outcome_->message));
    } else {
      if (outcome_) body.push_back(errorAlert(outcome_->message));
      body.push_back(formView(
          form_, {.onValidSubmit = [this] { start(); }, .ariaLabel = "Reset your password"},
          {auth_screens::emailField(form_, busy_),
           submitButton("Send reset link", "Sending…", busy_)}));
    }
    return authCard({"forgot-password", "Reset your password",
                     "Enter the email address of your account and we will send you a link to "
                     "choose a new password."},
                    std::move(body),
                    {link(*props().router, "/login", {cls("qm-auth__link")}, "Back to sign in")});
  }

 private:
  void start() {
    busy_ = true;
    // The previous outcome is dropped so that a stale message does not show while the new request
    // runs.
    outcome_.reset();
    invalidate();
    spawn(send(this));
  }

  static Task<void> send(ForgotPasswordScreen* self) {
    Task<PasswordResetOutcome> sending =
        requestPasswordReset(self->form_.value("email"), pageOrigin());
    // The outcome is stored whichever way it went; render reads its sent flag to choose the alert.
    self->outcome_ = co_await std::move(sending);
    self->busy_ = false;
    self->invalidate();
  }

  FormState form_{[this] { invalidate(); }};
  bool busy_ = false;
  std::optional<PasswordResetOutcome> outcome_;
};

// The recovery link's tokens from the address fragment ("access_token=...&type=recovery&...").
std::optional<Session> recoverySessionFrom(std::string_view fragment) {
  // Returns nothing unless type is exactly "recovery", so an empty or unrelated fragment yields no
  // session.
  const auto parameters = parseQuery(fragment);
  const auto type = parameters.find("type");
  if (type == parameters.end() || type->second != "recovery") return std::nullopt;
  nlohmann::json tokens = nlohmann::json::object();
  // Token fields absent from the fragment are left out of the JSON rather than set to empty
  // strings.
  for (const char* name : {"access_token", "refresh_token", "token_type"}) {
    if (auto found = parameters.find(name); found != parameters.end()) tokens[name] = found->second;
  }
  for (const char* name : {"expires_in", "expires_at"}) {
    if (auto found = parameters.find(name); found != parameters.end()) {
      try {
        // For example, "expires_in=3600" becomes the number 3600. A value such as "abc", or one
        // too large for long long, makes stoll throw, and the whole link is refused.
        tokens[name] = std::stoll(found->second);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  // The loop clock is divided by 1000 so the current time goes in as seconds, matching expires_at.
  return Session::fromJson(tokens, eventLoop().now() / 1000);
}

class ResetPasswordScreen final : public Component<ScreenProps> {
 public:
  explicit ResetPasswordScreen(ScreenProps props) : Component(std::move(props)) {
    form_.addField("password");
    form_.addField("confirmation");
  }

  VNode render() override {
    Children body;
    switch (phase_) {
      case Phase::kChecking:
        body.push_back(
            div({cls("qm-auth__pending"), role("status")},
                {span({cls("qm-spinner"), ariaHidden(true)}), text("Checking your reset link…")}));
        break;
      case Phase::kNoSession:
        body.push_back(
            errorAlert("Your reset link is invalid or has expired. Please request a new one."));
        body.push_back(link(*props().router, "/forgot-password",
                            {cls("qm-button"), cls("qm-button--primary"), cls("qm-button--block")},
                            "Request a new link"));
        break;
      case Phase::kDone:
        body.push_back(successAlert(
            "Your password has been reset successfully. You can now log in with your new "
            "password."));
        break;
      case Phase::kForm:
        body.push_back(passwordForm());
        break;
    }
    return authCard({"reset-password", "Choose a new password", ""}, std::move(body),
                    {link(*props().router, "/login", {cls("qm-auth__link")}, "Back to sign in")});
  }

 protected:
  // The check starts on mount, so the first render always shows the checking phase.
  void onMount() override { spawn(checkSession(this)); }

 private:
  enum class Phase { kChecking, kNoSession, kForm, kDone };

  VNode passwordForm() {
    // Read on each render, so the strength meter follows every keystroke.
    const std::string& password = form_.value("password");
    return fragment(
        {when(error_.has_value(), errorAlert(error_.value_or(""))),
         formView(form_, {.onValidSubmit = [this] { start(); }, .ariaLabel = "New password"},
                  {passwordField(form_, "password",
                                 {.label = "New password",
                                  .hint = "At least 8 characters with an uppercase letter, a "
                                          "lowercase letter and a number.",
                                  .required = true,
                                  .autocomplete = "new-password",
                                  .disabled = busy_}),
                   auth_screens::passwordStrengthMeter(password),
                   passwordField(form_, "confirmation",
                                 {.label = "Confirm new password",
                                  .required = true,
                                  .autocomplete = "new-password",
                                  .disabled = busy_}),
                   submitButton("Reset password", "Resetting…", busy_)})});
  }

  // The first problem of the two fields, in the order the person reads them.
  std::optional<std::string> formProblem() const {
    const std::string& password = form_.value("password");
    const std::string& confirmation = form_.value("confirmation");
    // Problems are checked in a fixed order: empty, then mismatch, then strength rules. For
    // example, "abc" against "abd" reports the mismatch before the rules.
    if (password.empty() || confirmation.empty()) {
      return "Please enter and confirm your new password.";
    }
    if (password != confirmation) return "Passwords do not match.";
    if (std::string rules = passwordRulesMessage(password); !rules.empty()) return rules;
    return std::nullopt;
  }

  void start() {
    // error_ is set or cleared on every submit; only a form with no problem starts save.
    error_ = formProblem();
    if (!error_) {
      busy_ = true;
      spawn(save(this));
    }
    invalidate();
  }

  static Task<void> checkSession(ResetPasswordScreen* self) {
    // A recovery link lands with its tokens in the fragment: they become the session, and the
    // address drops them so they do not stay in the history.
    if (std::optional<Session> recovery =
            recoverySessionFrom(auth_screens::readPageAddress().fragment)) {
      try {
        // setSession is awaited before the replace, so the session is in place before the tokens
        // leave the address.
        Task<void> adopting = backendClient().setSession(*recovery);
        co_await std::move(adopting);
        // Replacing the route drops the fragment from the address and from the history entry.
        self->props().router->replace("/reset-password");
      } catch (const std::exception&) {
        // Falls through to the session read: without a session the link is refused.
      }
    }
    // Runs even after the link was adopted, so either a session from the link or one already
    // present leads to the form.
    std::optional<Session> session;
    try {
      Task<std::optional<Session>> reading = backendClient().getSession();
      session = co_await std::move(reading);
    } catch (const std::exception&) {
      session.reset();
    }
    // No session, or a failed read, gives the invalid-link message.
    self->phase_ = session ? Phase::kForm : Phase::kNoSession;
    self->invalidate();
  }

  static Task<void> save(ResetPasswordScreen* self) {
    try {
      Task<void> updating = updatePassword(self->form_.value("password"));
      co_await std::move(updating);
    } catch (const std::exception&) {
      // On failure the phase stays kForm so the person can retry. Only a fixed sentence is shown,
      // not the backend's text.
      self->busy_ = false;
      self->error_ = "Failed to reset password";
      self->invalidate();
      co_return;
    }
    self->busy_ = false;
    self->phase_ = Phase::kDone;
    self->invalidate();
    // The done message stays up for the pause before the router moves on.
    Task<void> pause = sleepFor(kBackToLoginDelayMs);
    co_await std::move(pause);
    self->props().router->navigate("/login");
  }

  FormState form_{[this] { invalidate(); }};
  Phase phase_ = Phase::kChecking;
  bool busy_ = false;
  std::optional<std::string> error_;
};

}  // namespace

VNode forgotPasswordScreen(Router& router) {
  return component<ForgotPasswordScreen>(ScreenProps{&router});
}

VNode resetPasswordScreen(Router& router) {
  return component<ResetPasswordScreen>(ScreenProps{&router});
}

}  // namespace qm
