#pragma once

#include <cstdint>
#include <span>

#include "core/config.h"

namespace qm {

// Creates the host on GTK 3 + WebKitGTK 4.1 from a built configuration (the main window hidden,
// loading the entry document at app://localhost/), runs the setup routine (watchdog, tray) and
// the event loop. `defaultIcon` is the program's built-in window icon (PNG bytes; empty means the
// program has none, which fails setup). Returns the exit code; throws std::runtime_error when
// creating the host or the setup routine fails.
//
// Diagnostics: with QM_HOST_TRACE=1 in the environment the host reports page loads, window
// visibility changes, the watchdog and each bridge call on standard error, one line each,
// prefixed "trace: ".
int runLinuxHost(const HostConfig& config, std::span<const std::uint8_t> defaultIcon, int argc,
                 char** argv);

}  // namespace qm
