#pragma once

// Errors nobody caught (a thrown error in the page, a rejected promise, a Task chain that
// failed with no one awaiting it) are written to the system error log, throttled so that an
// error repeating in a loop cannot flood it.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm {

// Decides which uncaught-error reports go out: the same error (same source, message and stack
// once addresses, line numbers and query strings are removed) at most once per 30 s, and at
// most 20 reports per 60 s window.
class ErrorReportThrottle {
 public:
  // The key errors are compared by: source + "|" + message and stack without web addresses,
  // ":line:column" numbers and query strings, cut to 300 characters.
  static std::string keyOf(std::string_view source, std::string_view message,
                           std::string_view stack);

  // True when a report with `key` may go out at `nowMs` (and records it).
  bool admit(const std::string& key, double nowMs);

 private:
  std::map<std::string, double> lastReportMs_;
  double windowStartMs_ = 0;
  int reportsInWindow_ = 0;
  bool windowOpen_ = false;
};

// One uncaught error as the listeners saw it.
struct UncaughtError {
  std::string source;   // "window:error" or "promise:unhandled"
  std::string message;  // already defaulted ("Uncaught error", ...)
  std::string code;     // the error's name
  std::string stack;
  std::string file;  // the script and line, for window errors
  int line = 0;
};

// Reports `error` unless the page's throttle drops it: logSystemError with the source, the
// message cut to 500 characters and the detail (message, code, the first 2000 characters of the
// stack, file, line and the current path).
void reportUncaughtError(UncaughtError error);

// Installs the page's listeners once: "error" and "unhandledrejection" in the page, and Task
// chains that fail with no one awaiting them (both builds). Later calls do nothing.
void installUncaughtErrorListeners();

// The page's current path (location path and hash); empty natively.
std::string currentPagePath();

}  // namespace qm
