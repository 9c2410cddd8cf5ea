#pragma once

// The developer console: console.log / warn / error in the page, standard error natively.
// Messages meant for developers (rate limits, clock warnings, unsent error reports) go here,
// never to the person at the counter. Tests install a sink to read what was written.

#include <functional>
#include <string>
#include <string_view>

namespace qm {

enum class ConsoleLevel { kLog, kWarn, kError };

// Receives every console line; installed with installConsoleSink.
using ConsoleSink = std::function<void(ConsoleLevel level, const std::string& text)>;

// Routes console lines to `sink` (nullptr: back to the platform's console) and returns the
// sink that was installed before, so a test can put it back.
ConsoleSink installConsoleSink(ConsoleSink sink);

// Writes one line at `level`. Never throws.
void consoleWrite(ConsoleLevel level, std::string_view text);

inline void consoleLog(std::string_view text) { consoleWrite(ConsoleLevel::kLog, text); }
inline void consoleWarn(std::string_view text) { consoleWrite(ConsoleLevel::kWarn, text); }
inline void consoleError(std::string_view text) { consoleWrite(ConsoleLevel::kError, text); }

}  // namespace qm
