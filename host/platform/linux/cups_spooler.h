#pragma once

#include <cups/ipp.h>

#include "core/printers.h"

namespace qm {

// Whether an IPP status is a success: the whole "successful-ok" range (0x0000-0x00FF), not only
// successful-ok itself. A server that accepted a job while ignoring or substituting an attribute
// still prints it.
bool isIppSuccess(ipp_status_t status);

// The print spooler over CUPS (the server cupsServer() names, CUPS_SERVER included).
//   enumeratePrinters: the destinations in CUPS's order (instances left out);
//   defaultPrinter:    the default destination;
//   open:              looks the destination up first (an unknown printer and an unreachable
//                      server would otherwise fail alike, later, in job creation);
//   startDocument:     creates the job titled with the document name;
//   startPage:         starts its one raw document;
//   write:             sends the bytes and finishes the document (the server accepts the data
//                      only then);
//   endDocument:       cancels a job whose document was never finished.
class CupsSpooler : public PrintSpooler {
 public:
  Enumeration enumeratePrinters() override;
  std::optional<std::string> defaultPrinter() override;
  std::unique_ptr<Printer> open(std::string_view name) override;
};

}  // namespace qm
