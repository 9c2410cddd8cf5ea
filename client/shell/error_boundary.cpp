/*
 * Provides the two render-error boundaries and the loadPageAfresh seam. AreaBoundary catches a
 * descendant's render error once, logs it to the console and the system error log, and swaps its
 * content for a fallback card. It then runs a one-second timer that counts down to
 * loadPageAfresh(kWorkingPagePath); "Try again" or a resetKey change clears the error.
 * ApplicationBoundary only logs and shows a refresh card. loadPageAfresh hands the path to an
 * installed loader when there is one, otherwise to the page facilities.
 */
#include "shell/error_boundary.h"

#include <utility>

#include "foundation/backend/system_log.h"
#include "foundation/backend/uncaught_errors.h"
#include "foundation/console.h"
#include "foundation/page_facilities.h"
#include "foundation/platform.h"
#include "runtime/event_loop.h"
#include "ui/component.h"

namespace qm {
namespace {

// Function-local static shared by loadPageAfresh and installPageLoader, created on first use;
// empty until a loader is installed.
std::function<void(const std::string&)>& pageLoader() {
  static std::function<void(const std::string&)> loader;
  return loader;
}

// Rethrows to read what() from a std::exception; any other thrown type yields an empty message.
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return {};
  }
}

class AreaBoundary final : public ui::Component<ErrorBoundaryProps> {
 public:
  using Component::Component;

  bool catchDescendantRenderError(std::exception_ptr error) override {
    // Returning true claims the error. Further errors while failed are swallowed with no second
    // log and no countdown restart.
    if (failed_) return true;  // the fallback is already on its way
    failed_ = true;
    std::string message = messageOf(error);
    consoleError("AppErrorBoundary caught: " + message);
    SystemErrorOptions options;
    options.code = "Error";
    // Stack fields stay empty; the path records the page where the render failed.
    options.detail = {
        {"message", message}, {"stack", ""}, {"componentStack", ""}, {"path", currentPagePath()}};
    // An empty message, as for a non-std::exception throw, is logged under generic text.
    logSystemError(props().source, message.empty() ? "Render error in the application" : message,
                   std::move(options));
    // Each new failure starts the countdown over from the full count.
    secondsLeft_ = kErrorBoundaryCountdownSeconds;
    scheduleTick();
    invalidate();
    return true;
  }

  ui::VNode render() override {
    using namespace ui;
    if (!failed_) return props().content;
    return section(
        {cls("qm-card"), attr("role", "alert")},
        {h2({cls("qm-card__title")}, "This section hit a problem"),
         p({cls("qm-card__body")},
           "Something went wrong loading this page. Our team has been notified. Taking you "
           "somewhere that works in " +
               std::to_string(secondsLeft_) + "s."),
         div({cls("qm-card__footer")},
             {button({cls("qm-button"), cls("qm-button--primary"), attr("type", "button"),
                      onClick([](Event&) { loadPageAfresh(kWorkingPagePath); })},
                     "Go to a working page"),
              button({cls("qm-button"), cls("qm-button--secondary"), attr("type", "button"),
                      onClick([this](Event&) { clearError(); })},
                     "Try again")})});
  }

 protected:
  // Example: resetKey moving from "/sales" to "/orders" clears the fallback; an equal key leaves
  // it showing.
  void onPropsChanged(const ErrorBoundaryProps& previous) override {
    if (previous.resetKey != props().resetKey) clearError();
  }
  void onUnmount() override { stopTimer(); }

 private:
  void scheduleTick() {
    stopTimer();
    // One tick per second: with 12 seconds, the twelfth tick brings secondsLeft_ to zero and loads
    // the working page.
    timer_ = loop().setTimeout(1000, [this] {
      // The fired timer is forgotten first, so the stopTimer inside scheduleTick does not clear a
      // timer that already ran.
      timer_ = 0;
      if (--secondsLeft_ <= 0) {
        loadPageAfresh(kWorkingPagePath);
        return;
      }
      scheduleTick();
      invalidate();
    });
  }
  void stopTimer() {
    // std::exchange zeroes timer_ before the clear, so a second call does nothing.
    if (timer_ != 0) loop().clearTimeout(std::exchange(timer_, 0));
  }
  void clearError() {
    // secondsLeft_ is not reset here; the next caught error resets it.
    if (!failed_) return;
    failed_ = false;
    stopTimer();
    invalidate();
  }

  bool failed_ = false;
  int secondsLeft_ = kErrorBoundaryCountdownSeconds;
  TimerId timer_ = 0;
};

struct ApplicationBoundaryProps {
  ui::VNode content;
  // Equal only when both props point at the same shared node, an identity check and not a deep
  // comparison.
  bool operator==(const ApplicationBoundaryProps& other) const {
    return content.shared() == other.content.shared();
  }
};

class ApplicationBoundary final : public ui::Component<ApplicationBoundaryProps> {
 public:
  using Component::Component;

  bool catchDescendantRenderError(std::exception_ptr error) override {
    // Logs only the first error; the fallback stays until the page reloads.
    if (!failed_) consoleError("AppErrorBoundary caught: " + messageOf(error));
    failed_ = true;
    invalidate();
    return true;
  }

  ui::VNode render() override {
    using namespace ui;
    if (!failed_) return props().content;
    return el("main", {cls("qm-not-found"), attr("role", "alert")},
              {section({cls("qm-not-found__card")},
                       {h1({cls("qm-not-found__title")}, "Something went wrong"),
                        p({cls("qm-not-found__text")},
                          "There was an error loading the application. Please refresh the page."),
                        button({cls("qm-button"), cls("qm-button--primary"), attr("type", "button"),
                                onClick([](Event&) { loadPageAfresh(); })},
                               "Refresh page")})});
  }

 private:
  bool failed_ = false;
};

}  // namespace

ui::VNode errorBoundary(ErrorBoundaryProps props) {
  return ui::component<AreaBoundary>(std::move(props));
}

ui::VNode applicationErrorBoundary(ui::VNode content) {
  return ui::component<ApplicationBoundary>(ApplicationBoundaryProps{std::move(content)});
}

void loadPageAfresh(const std::string& path) {
  if (pageLoader()) {
    pageLoader()(path);
    return;
  }
  // Where routes live in the hash (the desktop host), the address is "/#" + the route.
  const bool inHash = !path.empty() && platformRoutingForm() == ui::RoutingForm::kHash;
  pageFacilities().loadAddress(inHash ? "/#" + path : path);
}

void installPageLoader(std::function<void(const std::string& path)> loader) {
  pageLoader() = std::move(loader);
}

}  // namespace qm
