/*
 * Turns the two printer commands into PrintSpooler calls. Listing reads the spooler's names once
 * and marks the one equal to the default printer. Printing opens the named printer, wraps the
 * bytes in a raw job of one document and one page, and closes the printer however the call ends.
 * Each failure reaches the caller as a CommandError with its own message; registration only
 * decodes the arguments and forwards them.
 */
#include "core/printers.h"

#include "core/bridge.h"

namespace qm {

nlohmann::ordered_json listPrinters(PrintSpooler& spooler) {
  PrintSpooler::Enumeration enumeration = spooler.enumeratePrinters();
  if (!enumeration.ok) throw CommandError("Could not list printers: " + enumeration.error);
  nlohmann::ordered_json printers = nlohmann::ordered_json::array();
  // With no printers the default is never asked for, so an empty list costs a single spooler call.
  if (enumeration.names.empty()) return printers;
  const std::optional<std::string> defaultName = spooler.defaultPrinter();
  for (const auto& name : enumeration.names) {
    // A name the spooler could not read is dropped, so the result can be shorter than the
    // spooler's list.
    if (!name) continue;
    nlohmann::ordered_json printer;
    printer["id"] = *name;
    printer["name"] = *name;
    printer["isSystemDefault"] = defaultName.has_value() && *defaultName == *name;
    printers.push_back(std::move(printer));
  }
  return printers;
}

void printEscPos(PrintSpooler& spooler, std::string_view printerId,
                 std::span<const std::uint8_t> bytes) {
  // Empty input is refused before the printer is opened, so no empty job reaches the spooler.
  if (bytes.empty()) throw CommandError("There was nothing to print.");
  // The spooler reads a name up to its first NUL and would open the printer named by that part.
  std::unique_ptr<PrintSpooler::Printer> printer =
      printerId.find('\0') == std::string_view::npos ? spooler.open(printerId) : nullptr;
  if (!printer) throw CommandError("Could not open printer \"" + std::string(printerId) + "\".");

  // Whatever happens from here on, the printer is closed last.
  struct Closer {
    PrintSpooler::Printer& printer;
    ~Closer() { printer.close(); }
  } closer{*printer};

  if (!printer->startDocument(kReceiptDocumentName)) {
    throw CommandError("The printer refused the job.");
  }
  if (!printer->startPage()) {
    // The document is ended before throwing so no open job is left behind; Closer then releases
    // the printer.
    printer->endDocument();
    throw CommandError("The printer refused the page.");
  }
  const std::optional<std::size_t> written = printer->write(bytes);
  // Page and document are ended even after a failed write, and only then is the write judged.
  printer->endPage();
  printer->endDocument();
  if (!written) throw CommandError("The receipt could not be sent to the printer.");
  // A short write, for example 100 of 120 bytes, still counts as a failure.
  if (*written != bytes.size())
    throw CommandError("The printer accepted only part of the receipt.");
}

void registerPrinterCommands(BridgeDispatcher& dispatcher, std::shared_ptr<PrintSpooler> spooler) {
  dispatcher.onSync("list_printers",
                    [spooler](const CommandArgs&) { return listPrinters(*spooler); });
  dispatcher.onSync("print_escpos", [spooler](const CommandArgs& args) {
    const std::string printerId = args.string("printerId");
    const std::vector<std::uint8_t> bytes = args.bytes("bytes");
    printEscPos(*spooler, printerId, bytes);
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace qm
