#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

// The system's print spooler, reduced to the calls the two printer commands make. Each platform
// maps its own spooler onto it (winspool call for call; CUPS by meaning).
class PrintSpooler {
 public:
  // A raw job under way on one opened printer.
  class Printer {
   public:
    virtual ~Printer() = default;
    // Starts a job with one document; false when the spooler refuses it.
    virtual bool startDocument(std::string_view documentName) = 0;
    // false when the spooler refuses the page.
    virtual bool startPage() = 0;
    // Sends all of `bytes` in one call; nullopt when the write fails, else the count accepted.
    virtual std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
    virtual void endPage() = 0;
    virtual void endDocument() = 0;
    // Releases the printer; its failure is of no interest to the caller.
    virtual void close() = 0;
  };

  // The printer list in the spooler's order: a name that cannot be read is nullopt.
  struct Enumeration {
    bool ok = true;
    std::string error;  // the system's description when !ok
    std::vector<std::optional<std::string>> names;
  };

  virtual ~PrintSpooler() = default;
  virtual Enumeration enumeratePrinters() = 0;
  // The default printer's name; nullopt when none is set or it cannot be read.
  virtual std::optional<std::string> defaultPrinter() = 0;
  // nullptr when the printer cannot be opened (including a name the spooler does not know).
  virtual std::unique_ptr<Printer> open(std::string_view name) = 0;
};

// The document name every receipt job carries.
inline constexpr std::string_view kReceiptDocumentName = "Quillmart receipt";

// `list_printers`: an array of {id, name, isSystemDefault}. Throws CommandError
// ("Could not list printers: ...").
nlohmann::ordered_json listPrinters(PrintSpooler& spooler);

// `print_escpos`: sends `bytes` as one raw job. Throws CommandError with the user-facing message
// of each failure; returns normally once the spooler accepted every byte.
void printEscPos(PrintSpooler& spooler, std::string_view printerId,
                 std::span<const std::uint8_t> bytes);

class BridgeDispatcher;

// Registers `list_printers` and `print_escpos` (arguments decoded and checked before the
// spooler is touched).
void registerPrinterCommands(BridgeDispatcher& dispatcher, std::shared_ptr<PrintSpooler> spooler);

}  // namespace qm
