// Hands the client's printer bytes to tests written in JavaScript: reads a JSON array of
// requests on standard input ({"op": "barcode", "data": "..."}, ...) and writes a JSON array
// with the bytes of each (for "symbol", the modules the preview draws). Exits 2 with a message on a
// request it does not know.

#include <iostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "printing/escpos.h"
#include "printing/layout.h"
#include "printing/printer_profile.h"
#include "printing/symbols.h"
#include "printing/test_receipt.h"

namespace {

using nlohmann::json;
using namespace qm::printing;

Alignment alignmentNamed(const std::string& name) {
  if (name == "left") return Alignment::kLeft;
  if (name == "center") return Alignment::kCenter;
  if (name == "right") return Alignment::kRight;
  throw std::invalid_argument("unknown alignment " + name);
}

PrintMode modeNamed(const std::string& name) {
  if (name == "normal") return PrintMode::kNormal;
  if (name == "doubleHeight") return PrintMode::kDoubleHeight;
  if (name == "doubleWidth") return PrintMode::kDoubleWidth;
  if (name == "double") return PrintMode::kDouble;
  throw std::invalid_argument("unknown print mode " + name);
}

Bytes bytesFor(const json& request) {
  const std::string op = request.at("op");
  if (op == "init") return commands::kInit;
  if (op == "bold") return toPrinterBytes(bold(request.at("text").get<std::string>()) + blank());
  if (op == "align") return alignmentCommand(alignmentNamed(request.at("value")));
  if (op == "mode") return printModeCommand(modeNamed(request.at("value")));
  if (op == "blank") return toPrinterBytes(blank(request.at("count").get<int>()));
  if (op == "feedAndCut") return toPrinterBytes(feedAndCut());
  if (op == "drawer") return toPrinterBytes(openDrawer(request.value("pin", 2)));
  if (op == "text") {
    const int page = request.value("codePage", 437);
    const CodePage codePage = page == 858    ? CodePage::k858
                              : page == 1252 ? CodePage::k1252
                                             : CodePage::k437;
    return toPrinterBytes(request.at("text").get<std::string>(), codePage);
  }
  if (op == "testReceipt") {
    // The default profile unless the request carries one.
    const PrinterProfile profile = parsePrinterProfile(request.value("profile", json::object()));
    return toPrinterBytes(testReceipt(request.at("date").get<std::string>(), profile),
                          profile.codePage);
  }
  if (op == "barcode") {
    const auto type = static_cast<BarcodeType>(request.value("type", 8));
    return toPrinterBytes(
        barcode(request.at("data").get<std::string>(), type, request.value("paper", 80)));
  }
  if (op == "qr") {
    return toPrinterBytes(qr(request.at("data").get<std::string>(), request.value("size", 6)));
  }
  throw std::invalid_argument("unknown op " + op);
}

// {"op": "symbol", "kind": <barcode type, or -1 for a QR code>, "level": 0-3, "bytes": [...]}:
// the modules the preview draws, {"columns", "dark"}, or null.
json symbolFor(const json& request) {
  const int kind = request.at("kind");
  const Bytes data = request.at("bytes").get<Bytes>();
  const auto modules =
      kind < 0 ? qrModules(data, static_cast<QrErrorCorrection>(request.value("level", 0)))
               : barcodeModules(static_cast<BarcodeType>(kind), data);
  if (!modules) return nullptr;
  return {{"columns", modules->columns}, {"dark", modules->dark}};
}

}  // namespace

int main() {
  try {
    const json requests = json::parse(std::cin);
    json answers = json::array();
    for (const auto& request : requests) {
      answers.push_back(request.at("op") == "symbol" ? symbolFor(request)
                                                     : json(bytesFor(request)));
    }
    std::cout << answers.dump() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "escpos_probe: " << error.what() << "\n";
    return 2;
  }
}
