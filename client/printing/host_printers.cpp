/*
 * Wraps the desktop host's commands as coroutines that await invokeHost with a command name and
 * JSON arguments: listing printers, sending raw ESC/POS jobs, and keeping per-printer profiles in
 * a key-value store keyed by printer id. Profiles pass through printerProfileJson on the way in
 * and parsePrinterProfile on the way out.
 */
#include "printing/host_printers.h"

#include <stdexcept>

#include "runtime/host_bridge.h"

namespace qm::printing {

Task<std::vector<PrinterInfo>> listHostPrinters() {
  const nlohmann::json answer = co_await invokeHost("list_printers");
  if (!answer.is_array()) {
    throw std::runtime_error(
        "The desktop host answered the printer list in a form it cannot read.");
  }
  std::vector<PrinterInfo> printers;
  for (const auto& entry : answer) {
    // A malformed entry is skipped rather than failing the list; a bad name or default flag only
    // falls back, keeping the entry.
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    PrinterInfo printer;
    printer.id = entry["id"].get<std::string>();
    const auto name = entry.find("name");
    printer.name = name != entry.end() && name->is_string() ? name->get<std::string>() : printer.id;
    const auto isDefault = entry.find("isSystemDefault");
    printer.isSystemDefault =
        isDefault != entry.end() && isDefault->is_boolean() && isDefault->get<bool>();
    printers.push_back(std::move(printer));
  }
  co_return printers;
}

Task<void> printOnHost(std::string printerId, Bytes bytes) {
  // nlohmann serialises the byte vector as a JSON array of numbers.
  nlohmann::json arguments = {{"printerId", std::move(printerId)}, {"bytes", std::move(bytes)}};
  co_await invokeHost("print_escpos", std::move(arguments));
}

Task<PrinterProfile> loadPrinterProfile(std::string printerId) {
  nlohmann::json arguments = {{"name", kPrinterProfilesStore}, {"key", std::move(printerId)}};
  const nlohmann::json stored = co_await invokeHost("store.get", std::move(arguments));
  // A null answer means nothing is kept under this id, so the default profile is returned without
  // parsing.
  if (stored.is_null()) co_return PrinterProfile{};
  co_return parsePrinterProfile(stored);
}

Task<void> savePrinterProfile(std::string printerId, PrinterProfile profile) {
  nlohmann::json arguments = {{"name", kPrinterProfilesStore},
                              {"key", std::move(printerId)},
                              {"value", printerProfileJson(profile)}};
  co_await invokeHost("store.set", std::move(arguments));
}

}  // namespace qm::printing
