#pragma once

#include "core/printers.h"

namespace qm {

// The print spooler over winspool, call for call:
//   enumeratePrinters: EnumPrintersW (local printers and connections, PRINTER_INFO_2W), first
//                      for the size of the list, then for the list; a name that is missing or
//                      not valid UTF-16 is nullopt. A spooler that cannot be asked (any failure
//                      other than lack of room in the first call) is a failed enumeration, as is
//                      a failure of the second call; the error is the system's message for
//                      GetLastError().
//   defaultPrinter:    GetDefaultPrinterW, first for the length, then for the name (up to its
//                      first NUL); nullopt when none is set or it cannot be read.
//   open:              OpenPrinterW without defaults; an empty name (which would open the
//                      print server) or one that is not valid UTF-8 opens nothing.
//   startDocument:     StartDocPrinterW at level 1, data type "RAW", no output file.
//   startPage / write / endPage / endDocument / close: StartPagePrinter, WritePrinter (the
//                      whole stream in one call; the count it reports), EndPagePrinter,
//                      EndDocPrinter, ClosePrinter.
class WinspoolSpooler : public PrintSpooler {
 public:
  Enumeration enumeratePrinters() override;
  std::optional<std::string> defaultPrinter() override;
  std::unique_ptr<Printer> open(std::string_view name) override;
};

// The system's description of a Windows error code (FormatMessageW) on one line, or "Windows
// error N." when the system has none.
std::string describeWindowsError(unsigned long error);

}  // namespace qm
