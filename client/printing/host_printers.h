#pragma once

// The desktop host's two printer commands, as the page calls them.

#include <string>
#include <vector>

#include "printing/escpos.h"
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

}  // namespace qm::printing
