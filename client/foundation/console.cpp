#include "foundation/console.h"

#include <string>
#include <utility>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#include <cstdio>
#endif

namespace qm {
namespace {

ConsoleSink& installedSink() {
  static ConsoleSink sink;
  return sink;
}

#ifdef __EMSCRIPTEN__
// clang-format off
EM_JS(void, qm_console_write, (int level, const char* text), {
  try {
    const line = UTF8ToString(text);
    if (level === 2) console.error(line);
    else if (level === 1) console.warn(line);
    else console.log(line);
  } catch (e) {}
});
// clang-format on
#endif

void writeToPlatform(ConsoleLevel level, const std::string& text) {
#ifdef __EMSCRIPTEN__
  qm_console_write(static_cast<int>(level), text.c_str());
#else
  static constexpr const char* kPrefixes[] = {"", "warning: ", "error: "};
  std::fprintf(stderr, "%s%s\n", kPrefixes[static_cast<int>(level)], text.c_str());
#endif
}

}  // namespace

ConsoleSink installConsoleSink(ConsoleSink sink) {
  return std::exchange(installedSink(), std::move(sink));
}

void consoleWrite(ConsoleLevel level, std::string_view text) {
  try {
    std::string line(text);
    if (installedSink()) {
      installedSink()(level, line);
    } else {
      writeToPlatform(level, line);
    }
  } catch (...) {
    // The console is the last resort of error reporting; it has nowhere to report to.
  }
}

}  // namespace qm
