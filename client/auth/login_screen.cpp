/*
 * Signs a person in, in up to two steps. The first card sends the e-mail and password through
 * auth().login. When that throws MfaRequiredError, the screen switches to the authenticator-code
 * card, and the next submit repeats the same call with the code added. A successful call yields a
 * path, which replaces the current route; any other failure shows as error_ on whichever card is
 * up. askingForCode_ picks the card, and backToPassword returns to the first card with the
 * password and code cleared.
 */
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/auth/auth_context.h"
#include "foundation/backend/errors.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/form.h"

namespace qm {
namespace {

using namespace ui;
using auth_screens::authCard;
using auth_screens::errorAlert;
using auth_screens::submitButton;

struct LoginProps {
  Router* router = nullptr;
};

class LoginScreen final : public Component<LoginProps> {
 public:
  explicit LoginScreen(LoginProps props) : Component(std::move(props)) {
    form_.addField("email", auth_screens::emailRules());
    form_.addField("password", {rules::required("Password is required")});
  }

  VNode render() override {
    // The code step leaves the e-mail and password in form_, because signIn sends them again
    // together with the code.
    if (askingForCode_) return codeStep();
    return authCard(
        {"login", "Sign in", "Welcome back. Sign in to your store."},
        {when(error_.has_value(), errorAlert(error_.value_or(""))),
         formView(
             form_, {.onValidSubmit = [this] { start(); }, .ariaLabel = "Sign in"},
             {auth_screens::emailField(form_, busy_),
              passwordField(form_, "password",
                            {.label = "Password",
                             .required = true,
                             .autocomplete = "current-password",
                             .disabled = busy_}),
              div({cls("qm-auth__row-end")}, {link(*props().router, "/forgot-password",
                                                   {cls("qm-auth__link")}, "Forgot password?")}),
              submitButton("Sign in", "Signing in…", busy_)})},
        {p({}, {text("New to Quillmart? "), link(*props().router, "/register/owner",
                                                 {cls("qm-auth__link")}, "Create a store")})});
  }

 private:
  VNode codeStep() {
    return authCard(
        {"login-code", "Two-step verification",
         "Open your authenticator app and enter the 6-digit code for this account."},
        {when(error_.has_value(), errorAlert(error_.value_or(""))),
         auth_screens::codeForm({.ariaLabel = "Authenticator code",
                                 .field = auth_screens::codeFieldProps(
                                     "login-authenticator-code", "Authentication code", code_,
                                     codeField_, busy_, [this] { invalidate(); }),
                                 .submitLabel = "Verify and sign in",
                                 .onSubmit = [this] { start(); },
                                 .secondaryLabel = "Back to password",
                                 .onSecondary = [this] { backToPassword(); }})});
  }

  void start() {
    // Both cards submit through start, so a single task serves both steps.
    busy_ = true;
    error_.reset();
    invalidate();
    spawn(signIn(this));
  }

  void backToPassword() {
    askingForCode_ = false;
    code_.clear();
    error_.reset();
    // Clearing the password makes the person type it again before the first step repeats.
    form_.setValue("password", "");
    invalidate();
  }

  static Task<void> signIn(LoginScreen* self) {
    LoginCredentials credentials;
    credentials.email = self->form_.value("email");
    credentials.password = self->form_.value("password");
    // The code is attached only on the second step; a first attempt never sends one.
    if (self->askingForCode_) credentials.totpCode = self->code_;
    const auto& query = self->props().router->current().query;
    // The redirect value is handed to login unchanged, and the router goes to whatever path login
    // answers.
    if (auto redirect = query.find("redirect"); redirect != query.end()) {
      credentials.redirect = redirect->second;
    }
    std::optional<std::string> target;
    bool needsCode = false;
    try {
      Task<std::string> signingIn = auth().login(std::move(credentials));
      target = co_await std::move(signingIn);
    } catch (const MfaRequiredError&) {
      needsCode = true;
    } catch (...) {
      self->error_ = errorMessage(std::current_exception(), "Login failed");
    }
    // Cleared on every outcome, before any navigation.
    self->busy_ = false;
    if (target) {
      self->props().router->replace(*target);
      co_return;
    }
    // This can be reached from the password step or again from the code step. Either way the code
    // starts empty and its field gets focus after the next render.
    if (needsCode) {
      self->askingForCode_ = true;
      self->code_.clear();
      self->focusAfterRender(self->codeField_);
    } else if (self->askingForCode_) {
      // A wrong code signed the attempt out: the next code starts a fresh sign-in.
      self->code_.clear();
      self->focusAfterRender(self->codeField_);
    }
    self->invalidate();
  }

  // Field changes re-render the screen through this callback.
  FormState form_{[this] { invalidate(); }};
  bool askingForCode_ = false;
  std::string code_;
  bool busy_ = false;
  std::optional<std::string> error_;
  ElementRef codeField_;
};

}  // namespace

VNode loginScreen(Router& router) { return component<LoginScreen>(LoginProps{&router}); }

}  // namespace qm
