/*
 * Turns uncaught errors into system error log rows after passing each one through a single
 * page-wide throttle. reportUncaughtError builds a comparison key with ErrorReportThrottle::keyOf
 * and asks the shared throttle to admit it at the event loop's current time. Only an admitted
 * report goes to logSystemError, with its message cut and a JSON detail attached.
 * installUncaughtErrorListeners connects the page's listeners and the Task runtime's handler for
 * failed, unawaited chains; that handler, reportEscapedTask, turns the exception into the same
 * UncaughtError shape.
 */
#include "foundation/backend/uncaught_errors.h"

#include <regex>

#include "foundation/backend/system_log.h"
#include "foundation/page_facilities.h"
#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace qm {
namespace {

constexpr double kSameErrorIntervalMs = 30000;
constexpr double kWindowMs = 60000;
constexpr int kReportsPerWindow = 20;
// Once more keys than this are remembered, admit drops every entry older than the same-error
// interval; recent entries stay, so the map can still grow past this number.
constexpr std::size_t kRememberedKeys = 200;

// One throttle serves the whole page, created on first use, so all listeners share its counters.
ErrorReportThrottle& pageThrottle() {
  static ErrorReportThrottle throttle;
  return throttle;
}

std::string firstCharacters(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, std::min(limit, text.size())));
}

void reportEscapedTask(std::exception_ptr error) {
  UncaughtError report{"promise:unhandled", "Unhandled promise rejection"};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    // An empty what() keeps the default message instead of reporting a blank one.
    if (*caught.what() != '\0') report.message = caught.what();
    report.code = "Error";
  } catch (...) {
    // Not an exception object: reported under the default message.
  }
  reportUncaughtError(std::move(report));
}

}  // namespace

std::string ErrorReportThrottle::keyOf(std::string_view source, std::string_view message,
                                       std::string_view stack) {
  static const std::regex kAddress(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s)]*)");
  static const std::regex kQuery(R"(\?[^\s)]*)");
  static const std::regex kLineColumn(R"(:\d+(:\d+)?)");
  std::string text = std::string(message) + std::string(stack);
  text = std::regex_replace(text, kAddress, "");
  text = std::regex_replace(text, kQuery, "");
  text = std::regex_replace(text, kLineColumn, "");
  // The cut is applied after the source and "|" are joined, so a long source leaves less room for
  // the text.
  return firstCharacters(std::string(source) + "|" + text, 300);
}

bool ErrorReportThrottle::admit(const std::string& key, double nowMs) {
  // Checked before the window, so a repeated error is refused without using up one of the window's
  // reports.
  if (auto last = lastReportMs_.find(key);
      last != lastReportMs_.end() && nowMs - last->second < kSameErrorIntervalMs) {
    return false;
  }
  // The window opens on the first call and restarts once 60000 ms have passed since it opened. For
  // example, opened at 1000, a call at 61000 starts a new window with a count of 0.
  if (!windowOpen_ || nowMs - windowStartMs_ >= kWindowMs) {
    windowOpen_ = true;
    windowStartMs_ = nowMs;
    reportsInWindow_ = 0;
  }
  if (reportsInWindow_ >= kReportsPerWindow) return false;
  ++reportsInWindow_;
  // The time is stored only for admitted reports, so refused repeats do not extend the 30000 ms
  // wait.
  lastReportMs_[key] = nowMs;
  if (lastReportMs_.size() > kRememberedKeys) {
    std::erase_if(lastReportMs_, [nowMs](const auto& entry) {
      return nowMs - entry.second >= kSameErrorIntervalMs;
    });
  }
  return true;
}

std::string currentPagePath() { return pageFacilities().currentPath(); }

void reportUncaughtError(UncaughtError error) {
  std::string key = ErrorReportThrottle::keyOf(error.source, error.message, error.stack);
  if (!pageThrottle().admit(key, eventLoop().now())) return;
  SystemErrorOptions options;
  // The detail keeps the full message, while the message argument is cut to 500 characters.
  options.detail = {{"message", error.message},
                    {"code", error.code},
                    {"stack", firstCharacters(error.stack, 2000)},
                    {"file", error.file},
                    {"line", error.line},
                    {"path", currentPagePath()}};
  logSystemError(error.source, firstCharacters(error.message, 500), std::move(options));
}

void installUncaughtErrorListeners() {
  static bool installed = false;
  // std::exchange returns the earlier flag, so only the first call goes on to install.
  if (std::exchange(installed, true)) return;
  setUnhandledTaskErrorHandler(reportEscapedTask);
  pageFacilities().listenForUncaughtErrors();
}

}  // namespace qm
