#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bridge.h"
#include "core/printers.h"

// What the tests of every spooler (CUPS natively, winspool under Wine) share: the two printer
// commands as the page reaches them, and the calls that must be refused before any job exists.
namespace qm::testing {

// The printer commands registered on a dispatcher over one spooler.
class PagePrinterCommands {
 public:
  explicit PagePrinterCommands(std::shared_ptr<PrintSpooler> spooler) {
    registerPrinterCommands(dispatcher_, std::move(spooler));
  }

  // Runs one call as the page makes it; returns how it ended.
  CallResult call(std::string_view command,
                  const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) const {
    CallResult result = CallResult::rejected("no reply");
    dispatcher_.dispatch(command, args, [&](CallResult r) { result = std::move(r); });
    return result;
  }

 private:
  BridgeDispatcher dispatcher_;
};

// One element of the `list_printers` answer.
inline nlohmann::ordered_json printerEntry(std::string_view name, bool isDefault) {
  nlohmann::ordered_json entry;
  entry["id"] = name;
  entry["name"] = name;
  entry["isSystemDefault"] = isDefault;
  return entry;
}

// A `print_escpos` call refused before the spooler starts a job, and the page's message.
struct PrintRefusal {
  const char* label;
  nlohmann::ordered_json args;
  std::string message;
};

// The refusals every spooler answers alike. `installedPrinter` names a printer that exists, so
// that only the call's own fault explains each refusal.
inline std::vector<PrintRefusal> printRefusals(const std::string& installedPrinter) {
  using json = nlohmann::ordered_json;
  const json receipt = {27, 64};
  const std::string nulInside = installedPrinter + std::string(1, '\0') + " 2";
  return {
      {"unknown printer",
       {{"printerId", "Front desk 2"}, {"bytes", receipt}},
       "Could not open printer \"Front desk 2\"."},
      {"empty name", {{"printerId", ""}, {"bytes", receipt}}, "Could not open printer \"\"."},
      // Read up to the NUL, the name would be the installed printer's.
      {"name with a NUL inside",
       {{"printerId", nulInside}, {"bytes", receipt}},
       "Could not open printer \"" + nulInside + "\"."},
      {"empty bytes",
       {{"printerId", installedPrinter}, {"bytes", json::array()}},
       "There was nothing to print."},
      {"byte above 255",
       {{"printerId", installedPrinter}, {"bytes", {27, 64, 256}}},
       "Invalid argument \"bytes\" for print_escpos: element 2 is 256, not an integer from 0 to "
       "255."},
      {"negative byte",
       {{"printerId", installedPrinter}, {"bytes", {-1}}},
       "Invalid argument \"bytes\" for print_escpos: element 0 is -1, not an integer from 0 to "
       "255."},
      {"missing printer", {{"bytes", {27}}}, "Missing argument \"printerId\" for print_escpos."},
  };
}

}  // namespace qm::testing
