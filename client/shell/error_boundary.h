#pragma once

// Error boundaries: every area of the merchant application sits inside one, so that a screen
// whose render fails shows a way out instead of a broken page, and the failure reaches the
// system error log.
//
//   errorBoundary({.source = "render:sales", .resetKey = router.path(), .content = salesArea()})
//   applicationErrorBoundary(appShell())     // the last one, around everything

#include <exception>
#include <functional>
#include <string>

#include "ui/vnode.h"

namespace qm {

// Seconds before an area boundary takes the person to a working page.
inline constexpr int kErrorBoundaryCountdownSeconds = 12;
// Where "Go to a working page" (and the end of the countdown) leads.
inline constexpr const char* kWorkingPagePath = "/sales";

struct ErrorBoundaryProps {
  std::string source = "render:error";  // the system error log's source for this area
  std::string resetKey;                 // a change (the route) clears a caught error
  ui::VNode content;

  bool operator==(const ErrorBoundaryProps& other) const {
    return source == other.source && resetKey == other.resetKey &&
           content.shared() == other.content.shared();
  }
};

// An area's boundary: on a render error below it, logs "AppErrorBoundary caught:" to the
// console, reports the error (logSystemError with `source`), and shows "This section hit a
// problem" with a countdown from 12 s to loading kWorkingPagePath afresh, "Go to a working
// page" and "Try again" (clears the error and renders the content again).
ui::VNode errorBoundary(ErrorBoundaryProps props);

// The boundary outside all areas: "Something went wrong" with "Refresh page", which reloads.
ui::VNode applicationErrorBoundary(ui::VNode content);

// Loads the page afresh at `path` (nothing: the same address): the installed loader when there is
// one (tests), else the page facilities' loadAddress (the browser navigates; without a page
// nothing happens).
void loadPageAfresh(const std::string& path = {});
// Installs the loader loadPageAfresh hands its path to (nullptr: none). Tests only.
void installPageLoader(std::function<void(const std::string& path)> loader);

}  // namespace qm
