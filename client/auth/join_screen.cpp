/*
 * Accepts a staff invitation. The invitation token comes from the current route's "token" query
 * parameter, and the form collects a name and the password twice. Submitting starts an
 * asynchronous acceptance that switches the card to a "You're all set" state with a sign-in
 * button. render picks one of three cards: a missing or empty token, the accepted state, or the
 * form. busy_ disables the fields while the request runs, and error_ holds the last problem, which
 * is shown above the form.
 */
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/auth/auth_context.h"
#include "foundation/backend/errors.h"
#include "ui/component.h"
#include "ui/widgets/form.h"

namespace qm {
namespace {

using namespace ui;
using auth_screens::authCard;
using auth_screens::errorAlert;
using auth_screens::submitButton;

struct JoinProps {
  Router* router = nullptr;
  // Run by the "Sign in" button once the invitation is accepted; joinScreen supplies one that
  // loads "/login" afresh.
  std::function<void()> reloadLogin;
};

class JoinScreen final : public Component<JoinProps> {
 public:
  explicit JoinScreen(JoinProps props) : Component(std::move(props)) {
    // Only the name carries a form rule; the password and its confirmation are checked together by
    // invitationFormError in start.
    form_.addField("name", {rules::required("Please enter your name.")});
    form_.addField("password");
    form_.addField("confirmation");
  }

  VNode render() override {
    const auto& query = props().router->current().query;
    const auto token = query.find("token");
    // A link with "?token=" and nothing after it counts as incomplete too.
    if (token == query.end() || token->second.empty()) {
      return authCard({"join", "This invitation link is incomplete",
                       "This link is missing its invitation code. Please open the link from "
                       "your invitation email."},
                      {});
    }
    if (accepted_) {
      return authCard(
          {"join", "You're all set!", "Your account is ready. Sign in to get started."},
          {button({attr("type", "button"), cls("qm-button"), cls("qm-button--primary"),
                   cls("qm-button--block"), onClick([this](Event&) { props().reloadLogin(); })},
                  "Sign in")});
    }
    return authCard(
        {"join", "Join your team", "Choose your name and a password to accept the invitation."},
        {when(error_.has_value(), errorAlert(error_.value_or(""))),
         formView(form_, {.onValidSubmit = [this] { start(); }, .ariaLabel = "Accept invitation"},
                  {textField(form_, "name",
                             {.label = "Your name",
                              .required = true,
                              .autocomplete = "name",
                              .disabled = busy_}),
                   passwordField(form_, "password",
                                 {.label = "Password",
                                  .hint = "At least 8 characters.",
                                  .required = true,
                                  .autocomplete = "new-password",
                                  .disabled = busy_}),
                   passwordField(form_, "confirmation",
                                 {.label = "Confirm password",
                                  .required = true,
                                  .autocomplete = "new-password",
                                  .disabled = busy_}),
                   submitButton("Accept invitation", "Joining…", busy_)})});
  }

 private:
  void start() {
    // An empty string means the two passwords passed the check; any other text becomes the error
    // and no request starts.
    const std::string problem =
        invitationFormError(form_.value("password"), form_.value("confirmation"));
    if (problem.empty()) {
      error_.reset();
      busy_ = true;
      spawn(accept(this));
    } else {
      error_ = problem;
    }
    invalidate();
  }

  static Task<void> accept(JoinScreen* self) {
    // The token, name and password are copied into locals before the first await, so edits to the
    // form during the request do not change what is sent.
    const std::string token = self->props().router->current().query.at("token");
    const std::string name = self->form_.value("name");
    const std::string password = self->form_.value("password");
    try {
      Task<void> accepting = acceptInvitation(token, name, password);
      co_await std::move(accepting);
      self->accepted_ = true;
    } catch (...) {
      // Any failure, not only backend errors, becomes the message; the resend sentence is passed
      // as the default wording.
      self->error_ = errorMessage(std::current_exception(),
                                  "We could not accept this invitation. Please ask your manager "
                                  "to resend it.");
    }
    // busy_ is cleared on both outcomes, so the form can be submitted again after a failure.
    self->busy_ = false;
    self->invalidate();
  }

  // Every field change re-renders the screen through this callback.
  FormState form_{[this] { invalidate(); }};
  bool busy_ = false;
  bool accepted_ = false;
  std::optional<std::string> error_;
};

}  // namespace

VNode joinScreen(Router& router) {
  // "Sign in" loads the sign-in screen afresh: nothing of the invitation's page stays behind.
  return component<JoinScreen>(
      JoinProps{&router, [&router] { auth_screens::loadAfresh(router, "/login"); }});
}

}  // namespace qm
