/*
 * Provides the browser's page facilities through EM_JS helpers and emscripten::val, and
 * installFoundationPage installs them together with the shell bridge and the push service. Text
 * crosses from JavaScript in two ways. One is a stringToNewUTF8 buffer that the C++ side frees.
 * The other is bytes parked in Module.qmBytes, whose length is returned and read back with
 * takeParkedBytes. Most helpers catch JavaScript exceptions and fall back to silence, a null
 * pointer or an empty result.
 */
#include <cstdlib>
#include <stdexcept>

#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include "foundation/backend/uncaught_errors.h"
#include "foundation/build_settings.h"
#include "foundation/mobile_shell.h"
#include "foundation/page/foundation_page.h"
#include "foundation/page_facilities.h"
#include "foundation/push.h"
#include "runtime/page/js_bytes.h"

namespace qm {
namespace {

using emscripten::val;

// clang-format off
EM_JS(void, qm_console_write, (int level, const char* text), {
  try {
    const line = UTF8ToString(text);
    // writeConsole passes the level's numeric value unchanged: 2 goes to console.error, 1 to
    // console.warn, and any other value to console.log.
    if (level === 2) console.error(line);
    else if (level === 1) console.warn(line);
    else console.log(line);
  } catch (e) {
    // The console is the last resort of error reporting; it has nowhere to report to.
  }
});

EM_JS(void, qm_play_chime, (int failure), {
  try {
    const AudioContextClass = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!AudioContextClass) return;
    // One AudioContext is created on the first chime and kept on globalThis, so later chimes reuse
    // it.
    if (!globalThis.__qmChimeContext) globalThis.__qmChimeContext = new AudioContextClass();
    const context = globalThis.__qmChimeContext;
    // Resuming a suspended context is attempted, and a refusal is swallowed, so the notes are
    // scheduled either way.
    if (context.state === 'suspended') context.resume().catch(() => {});
    const start = context.currentTime;
    const master = context.createGain();
    master.connect(context.destination);
    // A failure plays the shorter triangle-wave set and a success the longer sine set. gap spaces
    // the note starts, rise and fall shape each note's gain, stop ends its oscillator, and end
    // closes the master envelope.
    const notes = failure
      ? { type: 'triangle', freqs: [880, 659.25], gap: 0.16, peak: 0.16, end: 0.6,
          rise: 0.012, fall: 0.22, stop: 0.25 }
      : { type: 'sine', freqs: [523.25, 659.25, 783.99, 1046.5], gap: 0.085, peak: 0.18, end: 0.9,
          rise: 0.015, fall: 0.45, stop: 0.5 };
    // Exponential ramps cannot start from or reach zero, so 0.0001 stands for silence.
    master.gain.setValueAtTime(0.0001, start);
    master.gain.exponentialRampToValueAtTime(notes.peak, start + 0.02);
    master.gain.exponentialRampToValueAtTime(0.0001, start + notes.end);
    notes.freqs.forEach((frequency, index) => {
      const at = start + index * notes.gap;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = notes.type;
      oscillator.frequency.setValueAtTime(frequency, at);
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.9, at + notes.rise);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + notes.fall);
      oscillator.connect(gain);
      gain.connect(master);
      oscillator.start(at);
      oscillator.stop(at + notes.stop);
    });
  } catch (e) {
    // A chime that cannot play (no audio device, autoplay refused) is simply not heard.
  }
});

// Answers -1 when the download started, else parks the error's message in Module.qmBytes and
// answers its length.
EM_JS(int, qm_offer_download, (const char* data, size_t size, const char* name, const char* type), {
  let address = null;
  try {
    // slice copies the bytes out of the WebAssembly heap, so the Blob holds its own data.
    const bytes = HEAPU8.slice(data, data + size);
    address = URL.createObjectURL(new Blob([bytes], { type: UTF8ToString(type) }));
    const link = document.createElement("a");
    link.href = address;
    link.download = UTF8ToString(name);
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    return -1;
  } catch (error) {
    // The message is parked as UTF-8. offerDownload reads it back by the returned length and
    // throws it as a runtime_error.
    Module.qmBytes = new TextEncoder().encode(String(error && error.message ? error.message : error));
    return Module.qmBytes.length;
  } finally {
    if (address) URL.revokeObjectURL(address);
  }
});

EM_JS(char*, qm_read_build_settings, (), {
  try {
    const element = document.getElementById('qm-build-settings');
    // 0 reaches C++ as a null pointer, which buildSettingsText turns into a BuildSettingsError. An
    // empty element yields an empty string, not null.
    if (!element) return 0;
    return stringToNewUTF8(element.textContent || '');
  } catch (e) {
    return 0;
  }
});

EM_JS(char*, qm_current_page_path, (), {
  try {
    return stringToNewUTF8(location.pathname + location.hash);
  } catch (e) {
    return 0;
  }
});

EM_JS(void, qm_load_page, (const char* address), {
  try {
    const target = UTF8ToString(address);
    // An empty address reloads the current page instead of navigating.
    if (target) location.assign(target);
    else location.reload();
  } catch (e) {
    console.error('could not load the page again', e);
  }
});

EM_JS(void, qm_install_uncaught_listeners, (), {
  const text = (value) => {
    try { return typeof value === 'string' ? value : JSON.stringify(value); } catch (e) { return ''; }
  };
  const send = (source, message, code, stack, file, line) => {
    try {
      // Missing values become empty strings before allocation. The C++ handler frees every
      // pointer.
      const pointers = [source, message, code, stack, file].map((value) => stringToNewUTF8(value || ''));
      // line | 0 turns an undefined or fractional line number into an integer for the int
      // parameter.
      _qm_report_uncaught_error(...pointers, line | 0);
    } catch (e) {
      // Reporting an error must never raise another one in the page's error handler.
    }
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
  } catch (e) {
    console.warn('uncaught errors will not be reported', e);
  }
});
// clang-format on

// Takes over a text the JavaScript side allocated with stringToNewUTF8 (nothing for 0).
std::optional<std::string> takeAllocatedText(char* text) {
  // Takes ownership: the text is copied into a std::string and the JavaScript allocation is freed,
  // so callers never free it.
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  std::free(text);
  return copy;
}

class BrowserPageFacilities final : public PageFacilities {
 public:
  void writeConsole(ConsoleLevel level, const std::string& text) override {
    qm_console_write(static_cast<int>(level), text.c_str());
  }

  void playChime(Chime chime) override { qm_play_chime(chime == Chime::kFailure ? 1 : 0); }

  void offerDownload(std::string_view data, const std::string& fileName,
                     const std::string& type) override {
    const int failure = qm_offer_download(data.data(), data.size(), fileName.c_str(), type.c_str());
    // Only a non-negative result carries a parked message. Its bytes are taken exactly once, just
    // before the throw.
    if (failure < 0) return;
    throw std::runtime_error(page::takeParkedBytes(failure));
  }

  std::optional<std::string> cookies() const override {
    const val document = val::global("document");
    // A falsy document, or a cookie property that is not a string, both mean no cookies.
    if (!document.as<bool>()) return std::nullopt;
    const val cookies = document["cookie"];
    if (!cookies.isString()) return std::nullopt;
    return cookies.as<std::string>();
  }

  std::string buildSettingsText() const override {
    std::optional<std::string> text = takeAllocatedText(qm_read_build_settings());
    if (!text) throw BuildSettingsError("the page carries no build settings (#qm-build-settings)");
    return std::move(*text);
  }

  PlatformEnvironment environment() const override {
    PlatformEnvironment environment;
    const val global = val::global("globalThis");
    // Without a window every flag stays false and every text stays empty. platformKindFor then
    // gives the browser and appSurfaceFor gives "pos".
    if (global["window"].isUndefined()) return environment;
    environment.hasWindow = true;
    environment.hostBridgeObject =
        !global["__QM_HOST_INTERNALS__"].isUndefined() || !global["__QM_HOST__"].isUndefined();
    environment.mobileShellObject = !global[kMobileShellGlobal].isUndefined();
    const val location = global["location"];
    if (!location.isUndefined()) {
      environment.hostName = location["hostname"].as<std::string>();
      environment.port = location["port"].as<std::string>();
    }
    const val navigator = global["navigator"];
    if (!navigator.isUndefined()) environment.userAgent = navigator["userAgent"].as<std::string>();
    return environment;
  }

  std::string origin() const override {
    return val::global("location")["origin"].as<std::string>();
  }

  std::string fragment() const override {
    std::string fragment = val::global("location")["hash"].as<std::string>();
    // A non-empty hash keeps its "#", so "#top" becomes "top".
    if (!fragment.empty() && fragment.front() == '#') fragment.erase(0, 1);
    return fragment;
  }

  std::string currentPath() const override {
    return takeAllocatedText(qm_current_page_path()).value_or(std::string());
  }

  bool loadAddress(const std::string& address) override {
    qm_load_page(address.c_str());
    // In a page there is always something to load, so callers never fall back to their router
    // here.
    return true;
  }

  void listenForUncaughtErrors() override { qm_install_uncaught_listeners(); }
};

}  // namespace

void installFoundationPage() {
  // Repeat calls return before reinstalling anything. The facilities object is static because
  // installPageFacilities only keeps a pointer to it.
  static bool installed = false;
  if (installed) return;
  installed = true;
  static BrowserPageFacilities facilities;
  installPageFacilities(&facilities);
  installMobileShellBridge(&pageMobileShellBridge());
  installBrowserPushService(pageBrowserPushService());
}

}  // namespace qm

// Called by the page's listeners with strings it allocated; they are freed here.
extern "C" EMSCRIPTEN_KEEPALIVE void qm_report_uncaught_error(char* source, char* message,
                                                              char* code, char* stack, char* file,
                                                              int line) {
  qm::UncaughtError error{source, message, code, stack, file, line};
  for (char* text : {source, message, code, stack, file}) std::free(text);
  qm::reportUncaughtError(std::move(error));
}
