/*
 * Modal draws a dialog or sheet panel inside a backdrop in the modal layer and focuses an initial
 * element on mount. It traps Tab and turns Escape, the close button and backdrop clicks into
 * onClose requests, leaving removal to its owner. DialogService keeps open confirmations as
 * entries, each with an id and a done callback, and notifies listeners whenever that list changes.
 * DialogLayer listens to the service and renders one small alertdialog per entry, whose buttons
 * and Escape call back into close. confirm wraps openConfirm in a Task, and DismissOnExit
 * dismisses the dialog if the task ends before the dialog is answered.
 */
#include "ui/widgets/modal.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/renderer.h"
#include "ui/widgets/ids.h"

namespace qm::ui {

namespace {

class Modal final : public Component<ModalProps> {
 public:
  explicit Modal(ModalProps props)
      : Component(std::move(props)), titleId_(uniqueId("qm-modal-title")) {}

  VNode render() override {
    const ModalProps& p = props();
    const bool isSheet = p.kind == ModalKind::kSheet;
    // Prefix of the class names, such as "qm-sheet__title" or "qm-dialog__footer".
    const std::string block = isSheet ? "qm-sheet" : "qm-dialog";

    Children header;
    header.push_back(h2({cls(block + "__title"), attr("id", titleId_)}, p.title));
    if (p.closeButton) {
      header.push_back(
          button({cls(block + "__close"), cls("qm-icon-button"), attr("type", "button"),
                  ariaLabel("Close"), onClick([this](Event&) { requestClose(); })},
                 "\u00d7"));
    }
    Children parts;
    parts.push_back(div({cls(block + "__header")}, std::move(header)));
    parts.push_back(div({cls(block + "__body")}, p.body));
    if (!p.footer.empty()) parts.push_back(div({cls(block + "__footer")}, p.footer));

    // Stays empty for a medium dialog; cls below adds the modifier only when it is not empty.
    const char* modifier = "";
    if (isSheet) {
      // Any side other than left or bottom, including the default, draws on the right.
      modifier = p.side == SheetSide::kLeft     ? "qm-sheet--left"
                 : p.side == SheetSide::kBottom ? "qm-sheet--bottom"
                                                : "qm-sheet--right";
    } else if (p.size != DialogSize::kMedium) {
      modifier = p.size == DialogSize::kSmall ? "qm-dialog--small" : "qm-dialog--large";
    }

    VNode panel = div({ref(panel_), cls(block), cls(modifier, *modifier != '\0'), role(p.role),
                       attr("aria-modal", "true"), ariaLabelledBy(titleId_),
                       when(!p.describedBy.empty(), ariaDescribedBy(p.describedBy)),
                       attr("tabindex", "-1"), onKeyDown([this](Event& e) { onKey(e); })},
                      std::move(parts));
    // The panel sits inside the backdrop, so clicks on the panel bubble here; that is why the
    // handler checks the target.
    return modalLayer({div({ref(backdrop_), cls("qm-backdrop"), onClick([this](Event& e) {
                              // Only a click on the backdrop itself, not one bubbling from the
                              // panel.
                              if (e.target == backdrop_.node && props().closeOnBackdrop) {
                                requestClose();
                              }
                            })},
                           {std::move(panel)})});
  }

 protected:
  // The layer gives the focus back when the modal goes.
  void onMount() override {
    Dom& dom = renderer().dom();
    const ElementRef* initial = props().initialFocus;
    // initialFocus may point to a ref whose element is not in the document; focus then goes to the
    // panel's first focusable element.
    if (initial && *initial) {
      dom.focus(initial->node);
    } else {
      focusFirstWithin(dom, panel_.node);
    }
  }

 private:
  void onKey(Event& e) {
    if (e.key == "Escape") {
      e.preventDefault();
      // Stopped so that an enclosing modal or the page's handlers do not act on the same Escape.
      e.stopPropagation();
      requestClose();
    } else if (e.key == "Tab") {
      trapFocus(renderer().dom(), panel_.node, e);
      // An enclosing modal must not trap this Tab again.
      e.stopPropagation();
    }
  }

  void requestClose() {
    // Only asks: the modal stays until its owner stops rendering it.
    if (props().onClose) props().onClose();
  }

  std::string titleId_;
  ElementRef panel_;
  ElementRef backdrop_;
};

}  // namespace

VNode modalDialog(ModalProps props) {
  // Overrides any kind the caller set.
  props.kind = ModalKind::kDialog;
  return component<Modal>(std::move(props));
}

VNode sheet(ModalProps props) {
  props.kind = ModalKind::kSheet;
  return component<Modal>(std::move(props));
}

// ---- DialogService ----

DialogService::~DialogService() {
  // Moved out first, so a done callback that calls back into this service finds an empty list
  // rather than one being walked. Each dialog still open answers false.
  auto entries = std::move(entries_);
  for (auto& entry : entries) {
    if (entry->done) entry->done(false);
  }
}

std::uint64_t DialogService::openConfirm(ConfirmOptions options, std::function<void(bool)> done) {
  auto entry = std::make_unique<Entry>();
  // Ids start at 1 and only grow, so 0 can mean "no dialog" in DismissOnExit.
  const std::uint64_t id = nextId_++;
  entry->id = id;
  entry->options = std::move(options);
  entry->done = std::move(done);
  entries_.push_back(std::move(entry));
  notify();
  return id;
}

void DialogService::dismiss(std::uint64_t id) { close(id, false); }

bool DialogService::answerNewest(bool confirmed) {
  if (entries_.empty()) return false;
  close(entries_.back()->id, confirmed);
  return true;
}

void DialogService::close(std::uint64_t id, bool confirmed) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [id](const auto& entry) { return entry->id == id; });
  if (found == entries_.end()) return;  // answered already (a double click)
  // The entry is removed and listeners are told before done runs, so done sees the dialog gone and
  // may open another. A second close of the same id finds nothing, so done runs at most once.
  std::unique_ptr<Entry> entry = std::move(*found);
  entries_.erase(found);
  notify();
  if (entry->done) entry->done(confirmed);
}

Subscription DialogService::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

void DialogService::notify() { listeners_.notify(); }

struct DialogLayerProps {
  DialogService* service = nullptr;
  bool operator==(const DialogLayerProps&) const = default;
};

class DialogLayer final : public Component<DialogLayerProps> {
 public:
  using Component::Component;

  VNode render() override {
    DialogService* service = props().service;
    // Pruned first, so buttons_ does not keep the refs of every dialog ever opened.
    forgetClosedButtons();
    Children dialogs;
    for (const auto& owned : service->entries_) {
      DialogService::Entry& entry = *owned;
      const std::uint64_t id = entry.id;
      // operator[] creates the refs of a new dialog. initialFocus below points into this entry, so
      // the entry must outlive this render.
      Buttons& buttons = buttons_[id];
      // Id 3 gives "qm-confirm-message-3", the paragraph that aria-describedby names.
      const std::string messageId = "qm-confirm-message-" + std::to_string(id);
      Children footer;
      footer.push_back(button(
          {ref(buttons.cancel), cls("qm-button"), cls("qm-button--secondary"),
           attr("type", "button"), onClick([service, id](Event&) { service->close(id, false); })},
          entry.options.cancelLabel));
      footer.push_back(button(
          {ref(buttons.confirm), cls("qm-button"),
           cls(entry.options.danger ? "qm-button--danger" : "qm-button--primary"),
           attr("type", "button"), onClick([service, id](Event&) { service->close(id, true); })},
          entry.options.confirmLabel));
      ModalProps modal;
      modal.title = entry.options.title;
      modal.body = {p({attr("id", messageId)}, entry.options.message)};
      modal.footer = std::move(footer);
      // Escape and the backdrop answer false, like the Cancel button.
      modal.onClose = [service, id] { service->close(id, false); };
      modal.size = DialogSize::kSmall;
      modal.closeButton = false;
      modal.role = "alertdialog";
      modal.describedBy = messageId;
      modal.initialFocus = entry.options.danger ? &buttons.cancel : &buttons.confirm;
      // Keyed by id, so each dialog keeps its own Modal, and with it its title id and focus, when
      // other dialogs open or close.
      dialogs.push_back(modalDialog(std::move(modal)).withKey(std::to_string(id)));
    }
    return fragment(std::move(dialogs));
  }

 protected:
  void onMount() override {
    // Every open or close re-renders the layer.
    subscription_ = props().service->listen([this] { invalidate(); });
  }
  void onUnmount() override { subscription_.reset(); }

 private:
  struct Buttons {
    ElementRef confirm;
    ElementRef cancel;
  };

  // Drops the refs of dialogs that are closed and whose buttons have left
  // the document (the renderer clears a ref when its element goes, so a ref
  // must live until then).
  void forgetClosedButtons() {
    const auto& open = props().service->entries_;
    std::erase_if(buttons_, [&open](const auto& entry) {
      const bool isOpen = std::any_of(open.begin(), open.end(),
                                      [&](const auto& e) { return e->id == entry.first; });
      // A closed dialog's refs stay while either is still set, since the renderer clears them only
      // when the buttons leave.
      return !isOpen && !entry.second.confirm && !entry.second.cancel;
    });
  }

  Subscription subscription_;
  // By dialog id; a map keeps the refs' addresses stable.
  std::map<std::uint64_t, Buttons> buttons_;
};

VNode dialogLayer(DialogService& service) {
  return component<DialogLayer>(DialogLayerProps{&service});
}

namespace {

// Closes the dialog when the task asking goes, answered or not: a question
// whose asker was cancelled (its screen closed) must not stay on the page.
class DismissOnExit {
 public:
  explicit DismissOnExit(DialogService& service) : service_(service) {}
  DismissOnExit(const DismissOnExit&) = delete;
  DismissOnExit& operator=(const DismissOnExit&) = delete;
  ~DismissOnExit() {
    // An id of 0 means openConfirm never ran. After an answer the id is gone from the service, and
    // dismiss does nothing.
    if (id_) service_.dismiss(id_);
  }
  std::uint64_t id_ = 0;

 private:
  DialogService& service_;
};

}  // namespace

Task<bool> confirm(DialogService& service, ConfirmOptions options) {
  DismissOnExit open(service);
  // open lives in the coroutine frame, so its destructor runs when the task ends or is destroyed.
  // A dialog still open at that point is dismissed, which also calls done with false.
  co_return co_await awaitCallback<bool>([&service, &options, &open](Pending<bool> answer) {
    open.id_ = service.openConfirm(std::move(options),
                                   [answer](bool confirmed) { answer.resolve(confirmed); });
  });
}

}  // namespace qm::ui
