#pragma once

// The desktop host's two printer commands, as the page calls them.

#include <string>
#include <vector>

#include "printing/escpos.h"
#include "printing/printer_profile.h"
#include "runtime/task.h"

namespace qm::printing {

// A printer the host's spooler knows.
struct PrinterInfo {
  std::string id;    // the name `print_escpos` takes
  std::string name;  // the name shown to people
  bool isSystemDefault = false;

  bool operator==(const PrinterInfo&) const = default;
};

// The host's printers (`list_printers`), in the spooler's order. Entries without a text id are
// left out; a missing name is the id. Throws HostCommandError with the host's message when the
// host fails the command (or there is no host), and std::runtime_error when the answer is not a
// list.
Task<std::vector<PrinterInfo>> listHostPrinters();

// Sends `bytes` to the printer `printerId` as one raw job (`print_escpos`). Completes once the
// spooler accepted them all; throws HostCommandError with the host's message otherwise.
Task<void> printOnHost(std::string printerId, Bytes bytes);

// The host's key-value store that keeps each printer's profile under the printer's id.
inline constexpr const char* kPrinterProfilesStore = "qm-printer-profiles.json";

// The profile kept for `printerId`, or the default profile when none is kept. Throws
// HostCommandError when the host fails the call and PrinterProfileError when the kept profile
// is not usable.
Task<PrinterProfile> loadPrinterProfile(std::string printerId);

// Keeps `profile` for `printerId`. Throws HostCommandError when the host fails the call.
Task<void> savePrinterProfile(std::string printerId, PrinterProfile profile);

}  // namespace qm::printing
