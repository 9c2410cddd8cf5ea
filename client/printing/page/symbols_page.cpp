#include "printing/symbols.h"
#include "runtime/page/js_bytes.h"

namespace qm::printing {
namespace {

// The page's entry script hands the module `qmSymbolModules` (symbols.mjs). Answers the symbol's
// width in modules and parks its modules (1 dark, 0 light, row by row) in Module.qmBytes; -1 when
// the function is not there or the data does not make the symbol. `kind` is a barcode type, or
// -1 for a QR code with error correction `level` (0 L to 3 H).
// clang-format off
EM_JS(int, qm_js_symbol_modules, (int kind, int level, const std::uint8_t* bytes, int length), {
  var symbolModules = Module.qmSymbolModules;
  if (!symbolModules) return -1;
  var answer = symbolModules(kind, level, HEAPU8.slice(bytes, bytes + length));
  if (!answer) return -1;
  Module.qmBytes = answer.dark;
  return answer.columns;
});
// clang-format on

std::optional<SymbolModules> takeModules(int columns, bool square) {
  if (columns <= 0) return std::nullopt;
  SymbolModules modules;
  modules.columns = columns;
  modules.rows = square ? columns : 1;
  const std::string parked = page::takeParkedBytes(columns * modules.rows);
  modules.dark.assign(parked.begin(), parked.end());
  return modules;
}

}  // namespace

std::optional<SymbolModules> barcodeModules(BarcodeType type, const Bytes& data) {
  if (data.empty()) return std::nullopt;
  return takeModules(
      qm_js_symbol_modules(static_cast<int>(type), 0, data.data(), static_cast<int>(data.size())),
      false);
}

std::optional<SymbolModules> qrModules(const Bytes& data, QrErrorCorrection level) {
  if (data.empty()) return std::nullopt;
  return takeModules(
      qm_js_symbol_modules(-1, static_cast<int>(level), data.data(), static_cast<int>(data.size())),
      true);
}

}  // namespace qm::printing
