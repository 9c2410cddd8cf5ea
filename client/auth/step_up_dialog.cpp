/*
 * Shows a small modal that asks for an emailed one-time code before a sensitive action goes ahead.
 * The Send button spawns sendCode, and Confirm or Enter spawns checkCode. Both coroutines write
 * their outcome into the component's flags and then call invalidate. sending_ and checking_ each
 * block the other action. done_ lets onDone run at most once: with the accepted code, or with
 * nullopt on Cancel or close.
 */
#include <optional>
#include <string>
#include <utility>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/auth/auth_context.h"
#include "foundation/backend/errors.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/widgets/modal.h"

namespace qm {
namespace {

using namespace ui;

// This is only a minimum length for enabling Confirm. The code's content and upper length are left
// to the backend.
constexpr std::size_t kShortestCode = 4;

class StepUpDialog final : public Component<StepUpDialogProps> {
 public:
  using Component::Component;

  VNode render() override {
    const std::string fieldId = "step-up-code";
    // This repeats the guard in confirm(), so the disabled state of the button matches what the
    // Enter key path accepts. For example, "123" (3 < 4) keeps Confirm disabled.
    const bool confirmable = code_.size() >= kShortestCode && !checking_ && !sending_;
    Children body{
        p({attr("id", "step-up-description")},
          "You are about to " + props().actionLabel +
              ". Confirm with a code sent to your email address."),
        when(error_.has_value(), auth_screens::errorAlert(error_.value_or(""))),
        when(sent_ && !error_, auth_screens::successAlert("We sent a code to your email.")),
        button({attr("type", "button"), cls("qm-button"), cls("qm-button--secondary"),
                disabled(sending_ || checking_), when(sending_, attr("aria-busy", "true")),
                onClick([this](Event&) { send(); })},
               sending_ ? "Sending…" : "Send code"),
        div({cls("qm-field")},
            {label({cls("qm-field__label"), attr("for", fieldId)},
                   "Enter the code from your email"),
             input({ref(codeField_), attr("id", fieldId), cls("qm-input"), attr("type", "text"),
                    attr("inputmode", "numeric"), attr("autocomplete", "one-time-code"),
                    ariaDescribedBy(fieldId + "-hint"), value(code_), disabled(checking_),
                    onInput([this](Event& e) {
                      // A re-render runs on every keystroke so that confirmable follows the typed
                      // length.
                      code_ = e.value;
                      invalidate();
                    }),
                    onKeyDown([this](Event& e) {
                      // Enter goes through confirm()'s own guard, so it does nothing with a short
                      // code or while a request is running.
                      if (e.key == "Enter") confirm();
                    })}),
             div({cls("qm-field__hint"), attr("id", fieldId + "-hint")},
                 "The code expires in 10 minutes and works once.")})};
    Children footer{button({attr("type", "button"), cls("qm-button"), cls("qm-button--ghost"),
                            onClick([this](Event&) { finish(std::nullopt); })},
                           "Cancel"),
                    button({attr("type", "button"), cls("qm-button"), cls("qm-button--primary"),
                            disabled(!confirmable), when(checking_, attr("aria-busy", "true")),
                            onClick([this](Event&) { confirm(); })},
                           checking_ ? "Checking…" : "Confirm")};
    // The backdrop does not close the dialog. The modal's own close path counts as Cancel and
    // reports nullopt.
    return modalDialog({.title = "Confirm this change",
                        .body = std::move(body),
                        .footer = std::move(footer),
                        .onClose = [this] { finish(std::nullopt); },
                        .size = DialogSize::kSmall,
                        .closeOnBackdrop = false,
                        .describedBy = "step-up-description"});
  }

 private:
  // The request is rebuilt from the current props on each call. sendFunction replaces the
  // request's function only when it is non-empty.
  StepUpRequest request() const {
    StepUpRequest request{props().scope, props().agencyId};
    if (!props().sendFunction.empty()) request.function = props().sendFunction;
    return request;
  }

  // A second click while a send is running is ignored. A stale error is cleared before the new
  // attempt.
  void send() {
    if (sending_) return;
    sending_ = true;
    error_.reset();
    invalidate();
    spawn(sendCode(this));
  }

  // A short code, a running check or a running send makes this a no-op.
  void confirm() {
    if (code_.size() < kShortestCode || checking_ || sending_) return;
    checking_ = true;
    error_.reset();
    invalidate();
    spawn(checkCode(this));
  }

  void finish(std::optional<std::string> code) {
    // Cancel, the modal's close and an accepted verdict can all reach this, but only the first one
    // reaches onDone.
    if (done_) return;
    done_ = true;
    // Copied: the owner removes the dialog from inside the callback.
    auto onDone = props().onDone;
    if (onDone) onDone(std::move(code));
  }

  // This runs as a coroutine that holds a raw pointer to the dialog and writes to its members
  // after the await.
  static Task<void> sendCode(StepUpDialog* self) {
    try {
      Task<void> sending = sendStepUpCode(self->request());
      co_await std::move(sending);
      self->sent_ = true;
      // The focus moves to the code field once the next render has placed it.
      self->focusAfterRender(self->codeField_);
    } catch (...) {
      self->error_ = errorMessage(std::current_exception(), "Could not send the code.");
    }
    // sending_ is cleared on success and on failure alike, which re-enables both buttons.
    self->sending_ = false;
    self->invalidate();
  }

  static Task<void> checkCode(StepUpDialog* self) {
    // The code sent is the one held in code_ when confirm() ran.
    Task<StepUpVerdict> checking = verifyStepUpCode(self->request(), self->code_);
    StepUpVerdict verdict;
    try {
      verdict = co_await std::move(checking);
    } catch (...) {
      // A failed request becomes a verdict that carries only a message, so the error path below
      // shows it like a rejection.
      verdict.message = errorMessage(std::current_exception(), "Could not check the code.");
    }
    self->checking_ = false;
    // On acceptance, the typed code goes to onDone and the coroutine returns without invalidating.
    if (verdict.accepted) {
      self->finish(self->code_);
      co_return;
    }
    self->error_ = verdict.message;
    // When a resend is required, the typed code and the "sent" notice are dropped. With code_
    // empty, Confirm stays disabled until a new code is typed.
    if (verdict.mustResend) {
      self->code_.clear();
      self->sent_ = false;
    }
    self->invalidate();
  }

  // This holds the text typed so far; it is kept in sync by onInput and cleared only when a resend
  // is required.
  std::string code_;
  bool sending_ = false;
  bool sent_ = false;
  bool checking_ = false;
  // Set by the first call to finish() and never reset.
  bool done_ = false;
  // When this has a value, an error alert is shown and the "sent" notice is hidden.
  std::optional<std::string> error_;
  ElementRef codeField_;
};

}  // namespace

VNode stepUpDialog(StepUpDialogProps props) { return component<StepUpDialog>(std::move(props)); }

}  // namespace qm
