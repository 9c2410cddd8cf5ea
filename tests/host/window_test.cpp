/*
 * Checks that the window commands turn NativeWindow answers into the page's JSON shapes, and that
 * the action commands reach the window in order. FixedWindow returns constant values, with one
 * monitor and inner and outer values that differ, so a swapped field or a wrong shape shows up as
 * a mismatch. Each action is recorded in done.
 */
#include "core/window.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// A window with fixed answers that records what it was asked to do (the GTK window itself runs in
// the host's end-to-end test).
struct FixedWindow : NativeWindow {
  std::vector<std::string> done;

  void show() override { done.push_back("show"); }
  void hide() override { done.push_back("hide"); }
  void focus() override { done.push_back("focus"); }
  void unminimize() override { done.push_back("unminimize"); }
  void toggleMaximize() override { done.push_back("toggleMaximize"); }
  std::string title() const override { return "Quillmart"; }
  bool prefersDarkTheme() const override { return true; }
  // Only visible and resizable are true, so isMinimized answers false.
  bool state(WindowState which) const override {
    return which == WindowState::kVisible || which == WindowState::kResizable;
  }
  int scaleFactor() const override { return 2; }
  // Outer and inner sizes and positions differ, so answering one for the other is caught.
  PixelSize size(bool outer) const override {
    return outer ? PixelSize{2900, 1850} : PixelSize{2880, 1800};
  }
  PixelPoint position(bool outer) const override {
    return outer ? PixelPoint{10, 0} : PixelPoint{20, 60};
  }
  PixelPoint cursorPosition() const override { return {5, 7}; }
  std::optional<MonitorInfo> currentMonitor() const override { return std::nullopt; }
  std::optional<MonitorInfo> primaryMonitor() const override {
    return MonitorInfo{"DP-1", {0, 0}, {3200, 2000}, 2};
  }
  std::vector<MonitorInfo> monitors() const override { return {*primaryMonitor()}; }
  // Points with x below 3200 lie on the single monitor; all others have none.
  std::optional<MonitorInfo> monitorAt(PixelPoint point) const override {
    if (point.x < 3200) return primaryMonitor();
    return std::nullopt;
  }
  PixelSize webViewSize() const override { return {2880, 1800}; }
  void toggleDeveloperTools() override { done.push_back("devtools"); }
};

using testing::call;

// The commands' names and JSON shapes are the host's, whichever platform draws the window.
TEST(WindowCommands, AnswerInThePagesShapes) {
  FixedWindow window;
  BridgeDispatcher dispatcher;
  registerWindowCommands(dispatcher, window);
  // The page's monitor shape: name, position as x/y, size as width/height, and scaleFactor.
  const json monitor = {{"name", "DP-1"},
                        {"position", {{"x", 0}, {"y", 0}}},
                        {"size", {{"width", 3200}, {"height", 2000}}},
                        {"scaleFactor", 2}};
  // theme is "dark" because prefersDarkTheme is true, getAllWindows answers the single "main", and
  // webview.size comes from webViewSize while webview.position answers 0,0.
  const std::tuple<const char*, json, json> cases[] = {
      {"window.title", {}, "Quillmart"},
      {"window.theme", {}, "dark"},
      {"window.isVisible", {}, true},
      {"window.isMinimized", {}, false},
      {"window.isResizable", {}, true},
      {"window.scaleFactor", {}, 2},
      {"window.innerSize", {}, {{"width", 2880}, {"height", 1800}}},
      {"window.outerSize", {}, {{"width", 2900}, {"height", 1850}}},
      {"window.innerPosition", {}, {{"x", 20}, {"y", 60}}},
      {"window.outerPosition", {}, {{"x", 10}, {"y", 0}}},
      {"window.cursorPosition", {}, {{"x", 5}, {"y", 7}}},
      {"window.getAllWindows", {}, json::array({"main"})},
      {"window.currentMonitor", {}, nullptr},
      {"window.primaryMonitor", {}, monitor},
      {"window.availableMonitors", {}, json::array({monitor})},
      {"window.monitorFromPoint", {{"x", 100}, {"y", 100}}, monitor},
      {"window.monitorFromPoint", {{"x", 4000}, {"y", 100}}, nullptr},
      {"webview.size", {}, {{"width", 2880}, {"height", 1800}}},
      {"webview.position", {}, {{"x", 0}, {"y", 0}}},
  };
  for (const auto& [command, args, expected] : cases) {
    const CallResult result = call(dispatcher, command, args);
    EXPECT_TRUE(result.ok) << command << " " << result.value.dump();
    EXPECT_EQ(result.value, expected) << command;
  }
  // A non-numeric coordinate is refused.
  EXPECT_FALSE(call(dispatcher, "window.monitorFromPoint", {{"x", "left"}, {"y", 1}}).ok);

  // Each action answers null; done must list them in call order, with setFocus recorded as focus
  // and toggleDevtools as devtools.
  for (const char* command : {"window.show", "window.setFocus", "window.unminimize",
                              "window.toggleMaximize", "window.hide", "webview.toggleDevtools"}) {
    EXPECT_EQ(call(dispatcher, command, json::object()).value, nullptr) << command;
  }
  EXPECT_EQ(window.done, (std::vector<std::string>{"show", "focus", "unminimize", "toggleMaximize",
                                                   "hide", "devtools"}));
}

}  // namespace
}  // namespace qm
