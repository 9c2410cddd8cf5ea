#include "foundation/backend/uncaught_errors.h"

#include <cstdlib>
#include <regex>

#include "foundation/backend/system_log.h"
#include "runtime/event_loop.h"
#include "runtime/task.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace qm {
namespace {

constexpr double kSameErrorIntervalMs = 30000;
constexpr double kWindowMs = 60000;
constexpr int kReportsPerWindow = 20;
constexpr std::size_t kRememberedKeys = 200;

ErrorReportThrottle& pageThrottle() {
  static ErrorReportThrottle throttle;
  return throttle;
}

std::string firstCharacters(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, std::min(limit, text.size())));
}

#ifdef __EMSCRIPTEN__
// clang-format off
EM_JS(void, qm_install_uncaught_listeners, (), {
  const text = (value) => {
    try { return typeof value === 'string' ? value : JSON.stringify(value); } catch (e) { return ''; }
  };
  const send = (source, message, code, stack, file, line) => {
    try {
      const pointers = [source, message, code, stack, file].map((value) => stringToNewUTF8(value || ''));
      _qm_report_uncaught_error(...pointers, line | 0);
    } catch (e) {}
  };
  try {
    window.addEventListener('error', (event) => {
      const error = event.error;
      send('window:error', (error && error.message) || event.message || 'Uncaught error',
           error && error.name, error && error.stack, event.filename, event.lineno);
    });
    window.addEventListener('unhandledrejection', (event) => {
      const reason = event.reason;
      const message = (reason && reason.message) ||
        (typeof reason === 'string' ? reason : text(reason)) || 'Unhandled promise rejection';
      send('promise:unhandled', message, reason && reason.name, reason && reason.stack, '', 0);
    });
  } catch (e) {}
});

EM_JS(char*, qm_current_page_path, (), {
  try {
    return stringToNewUTF8(location.pathname + location.hash);
  } catch (e) {
    return 0;
  }
});
// clang-format on
#endif

void reportEscapedTask(std::exception_ptr error) {
  UncaughtError report{"promise:unhandled", "Unhandled promise rejection"};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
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
  return firstCharacters(std::string(source) + "|" + text, 300);
}

bool ErrorReportThrottle::admit(const std::string& key, double nowMs) {
  if (auto last = lastReportMs_.find(key);
      last != lastReportMs_.end() && nowMs - last->second < kSameErrorIntervalMs) {
    return false;
  }
  if (!windowOpen_ || nowMs - windowStartMs_ >= kWindowMs) {
    windowOpen_ = true;
    windowStartMs_ = nowMs;
    reportsInWindow_ = 0;
  }
  if (reportsInWindow_ >= kReportsPerWindow) return false;
  ++reportsInWindow_;
  lastReportMs_[key] = nowMs;
  if (lastReportMs_.size() > kRememberedKeys) {
    std::erase_if(lastReportMs_, [nowMs](const auto& entry) {
      return nowMs - entry.second >= kSameErrorIntervalMs;
    });
  }
  return true;
}

std::string currentPagePath() {
#ifdef __EMSCRIPTEN__
  char* path = qm_current_page_path();
  if (path == nullptr) return {};
  std::string copy(path);
  std::free(path);
  return copy;
#else
  return {};
#endif
}

void reportUncaughtError(UncaughtError error) {
  std::string key = ErrorReportThrottle::keyOf(error.source, error.message, error.stack);
  if (!pageThrottle().admit(key, eventLoop().now())) return;
  SystemErrorOptions options;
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
  if (std::exchange(installed, true)) return;
  setUnhandledTaskErrorHandler(reportEscapedTask);
#ifdef __EMSCRIPTEN__
  qm_install_uncaught_listeners();
#endif
}

}  // namespace qm

#ifdef __EMSCRIPTEN__
// Called by the page's listeners with strings it allocated; they are freed here.
extern "C" EMSCRIPTEN_KEEPALIVE void qm_report_uncaught_error(char* source, char* message,
                                                              char* code, char* stack, char* file,
                                                              int line) {
  qm::UncaughtError error{source, message, code, stack, file, line};
  for (char* text : {source, message, code, stack, file}) std::free(text);
  qm::reportUncaughtError(std::move(error));
}
#endif
