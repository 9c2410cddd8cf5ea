#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bridge.h"

namespace qm {

// A point or a size in physical pixels.
struct PixelPoint {
  int x = 0;
  int y = 0;
};
struct PixelSize {
  int width = 0;
  int height = 0;
};

// One screen as the page sees it.
struct MonitorInfo {
  std::string name;
  PixelPoint position;
  PixelSize size;
  int scaleFactor = 1;
};

// States of the main window the page may read.
enum class WindowState {
  kVisible,
  kFocused,
  kMinimized,
  kMaximized,
  kFullscreen,
  kAlwaysOnTop,
  kDecorated,
  kResizable,
  kMaximizable,
  kMinimizable,
  kClosable,
  kEnabled,
};

// The main window with its web view, as the platform draws it. Every call runs on the event
// loop; none of them throws for a window that cannot do what is asked (a hidden window has no
// monitor: nullopt).
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Raises the window and gives it the input focus.
  virtual void focus() = 0;
  virtual void unminimize() = 0;
  virtual void toggleMaximize() = 0;

  virtual std::string title() const = 0;
  // True when the desktop prefers a dark theme.
  virtual bool prefersDarkTheme() const = 0;
  virtual bool state(WindowState which) const = 0;
  virtual int scaleFactor() const = 0;
  // Inner (content) or outer (with the frame) size and position, in physical pixels.
  virtual PixelSize size(bool outer) const = 0;
  virtual PixelPoint position(bool outer) const = 0;
  virtual PixelPoint cursorPosition() const = 0;

  virtual std::optional<MonitorInfo> currentMonitor() const = 0;
  virtual std::optional<MonitorInfo> primaryMonitor() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> monitorAt(PixelPoint point) const = 0;

  // The web view's size inside the window, in physical pixels.
  virtual PixelSize webViewSize() const = 0;
  virtual void toggleDeveloperTools() = 0;
};

// The window and web view commands (window.show, hide, setFocus, unminimize, toggleMaximize,
// title, theme, the is* states, scaleFactor, inner/outer size and position, cursorPosition,
// getAllWindows, the monitor queries; webview.getAllWebviews, size, position, toggleDevtools)
// over `window`, with the page's JSON shapes: sizes {width, height}, points {x, y}, monitors
// {name, position, size, scaleFactor} or null, the theme "dark" or "light".
void registerWindowCommands(BridgeDispatcher& dispatcher, NativeWindow& window);

}  // namespace qm
