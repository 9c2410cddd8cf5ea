#include "ui/widgets/leave_question.h"

#include <functional>
#include <string>
#include <utility>

#include "runtime/task.h"
#include "ui/component.h"
#include "ui/widgets/modal.h"

namespace qm::ui {

namespace {

class LeaveQuestion final : public Component<Router*> {
 public:
  using Component::Component;

  VNode render() override { return dialogLayer(dialogs_); }

 protected:
  void onMount() override {
    props()->setLeaveQuestion(
        [this](std::function<void(bool)> answer) { spawn(ask(this, std::move(answer))); });
  }
  void onUnmount() override { props()->setLeaveQuestion(nullptr); }

 private:
  static Task<void> ask(LeaveQuestion* self, std::function<void(bool)> answer) {
    // Danger: the focus starts on "stay", so Enter alone loses nothing. Named before it is
    // awaited: g++ 12 frees a temporary twice inside co_await.
    ConfirmOptions options{.title = std::string(kLeaveTitle),
                           .message = std::string(kLeaveMessage),
                           .confirmLabel = std::string(kLeaveConfirm),
                           .cancelLabel = std::string(kLeaveCancel),
                           .danger = true};
    const bool leave = co_await confirm(self->dialogs_, std::move(options));
    answer(leave);
  }

  DialogService dialogs_;
};

}  // namespace

VNode leaveQuestion(Router& router) { return component<LeaveQuestion>(&router); }

}  // namespace qm::ui
