/*
 * Maps the page's window and web view commands onto NativeWindow calls and converts the answers to
 * the page's JSON shapes. Two local helpers do the wiring: command registers a synchronous handler
 * that ignores its arguments and answers the body's JSON, and action wraps a void body so it
 * answers null. The is* queries come from one table of command names and WindowState values, and
 * window.monitorFromPoint is the one command that reads arguments.
 */
#include "core/window.h"

#include <functional>
#include <utility>

namespace qm {
namespace {

using json = nlohmann::ordered_json;

json pointJson(PixelPoint point) { return {{"x", point.x}, {"y", point.y}}; }
json sizeJson(PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }

// A missing monitor, as for a hidden window, answers JSON null rather than an error.
json monitorJson(const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name},
          {"position", pointJson(monitor->position)},
          {"size", sizeJson(monitor->size)},
          {"scaleFactor", monitor->scaleFactor}};
}

}  // namespace

void registerWindowCommands(BridgeDispatcher& dispatcher, NativeWindow& window) {
  const auto command = [&dispatcher](const char* name, std::function<json()> body) {
    dispatcher.onSync(name, [body = std::move(body)](const CommandArgs&) { return body(); });
  };
  // action captures command by reference, which holds because both are used only while this
  // function runs.
  const auto action = [&command](const char* name, std::function<void()> body) {
    command(name, [body = std::move(body)] {
      body();
      return json(nullptr);
    });
  };
  action("window.show", [&window] { window.show(); });
  action("window.hide", [&window] { window.hide(); });
  action("window.setFocus", [&window] { window.focus(); });
  action("window.unminimize", [&window] { window.unminimize(); });
  action("window.toggleMaximize", [&window] { window.toggleMaximize(); });
  command("window.title", [&window] { return json(window.title()); });
  command("window.theme", [&window] { return json(window.prefersDarkTheme() ? "dark" : "light"); });

  // Adding a state takes one row here; each row becomes a command answering window.state(value) as
  // true or false.
  const std::pair<const char*, WindowState> states[] = {
      {"window.isVisible", WindowState::kVisible},
      {"window.isFocused", WindowState::kFocused},
      {"window.isMinimized", WindowState::kMinimized},
      {"window.isMaximized", WindowState::kMaximized},
      {"window.isFullscreen", WindowState::kFullscreen},
      {"window.isAlwaysOnTop", WindowState::kAlwaysOnTop},
      {"window.isDecorated", WindowState::kDecorated},
      {"window.isResizable", WindowState::kResizable},
      {"window.isMaximizable", WindowState::kMaximizable},
      {"window.isMinimizable", WindowState::kMinimizable},
      {"window.isClosable", WindowState::kClosable},
      {"window.isEnabled", WindowState::kEnabled},
  };
  for (const auto& [name, state] : states) {
    command(name, [&window, state] { return json(window.state(state)); });
  }

  command("window.scaleFactor", [&window] { return json(window.scaleFactor()); });
  command("window.innerSize", [&window] { return sizeJson(window.size(false)); });
  command("window.outerSize", [&window] { return sizeJson(window.size(true)); });
  command("window.innerPosition", [&window] { return pointJson(window.position(false)); });
  command("window.outerPosition", [&window] { return pointJson(window.position(true)); });
  command("window.cursorPosition", [&window] { return pointJson(window.cursorPosition()); });
  // The host has one window and one web view, both labelled "main", so these lists are fixed.
  command("window.getAllWindows", [] { return json::array({"main"}); });
  command("window.currentMonitor", [&window] { return monitorJson(window.currentMonitor()); });
  command("window.primaryMonitor", [&window] { return monitorJson(window.primaryMonitor()); });
  command("window.availableMonitors", [&window] {
    json monitors = json::array();
    for (const MonitorInfo& monitor : window.monitors()) monitors.push_back(monitorJson(monitor));
    return monitors;
  });
  dispatcher.onSync("window.monitorFromPoint", [&window](const CommandArgs& args) {
    // Coordinates arrive as numbers and are truncated toward zero, so {x: 10.7, y: -3.9} asks
    // about (10, -3).
    const PixelPoint point{static_cast<int>(args.number("x")), static_cast<int>(args.number("y"))};
    return monitorJson(window.monitorAt(point));
  });

  command("webview.getAllWebviews", [] {
    return json::array({json{{"label", "main"}, {"windowLabel", "main"}}});
  });
  command("webview.size", [&window] { return sizeJson(window.webViewSize()); });
  // Always answers {x: 0, y: 0}, the default PixelPoint.
  command("webview.position", [] { return pointJson({}); });
  action("webview.toggleDevtools", [&window] { window.toggleDeveloperTools(); });
}

}  // namespace qm
