#include "foundation/console.h"

#include <string>
#include <utility>

#include "foundation/page_facilities.h"

namespace qm {
namespace {

ConsoleSink& installedSink() {
  static ConsoleSink sink;
  return sink;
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
      pageFacilities().writeConsole(level, line);
    }
  } catch (...) {
    // The console is the last resort of error reporting; it has nowhere to report to.
  }
}

}  // namespace qm
