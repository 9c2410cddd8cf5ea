#include <memory>
#include <zint.h>

#include "printing/symbols.h"

namespace qm::printing {
namespace {

struct SymbolDeleter {
  void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};

int zintSymbology(BarcodeType type, std::size_t length) {
  switch (type) {
    case BarcodeType::kUpcA:
      return BARCODE_UPCA;
    case BarcodeType::kUpcE:
      return BARCODE_UPCE;
    case BarcodeType::kEan13:
    case BarcodeType::kEan8:
      // The length tells EAN-13 from EAN-8, and whether the check digit is given (the printer
      // takes 12 or 13 digits, 7 or 8).
      return length == 13 || length == 8 ? BARCODE_EANX_CHK : BARCODE_EANX;
    case BarcodeType::kCode39:
      return BARCODE_CODE39;
    case BarcodeType::kItf:
      return BARCODE_C25INTER;
    case BarcodeType::kCodabar:
      return BARCODE_CODABAR;
    case BarcodeType::kCode93:
      return BARCODE_CODE93;
    case BarcodeType::kCode128:
      return BARCODE_CODE128B;
  }
  return BARCODE_CODE128B;
}

std::optional<SymbolModules> encode(int symbology, int option1, const Bytes& data) {
  const std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol || data.empty()) return std::nullopt;
  symbol->symbology = symbology;
  symbol->input_mode = DATA_MODE;  // the bytes as they are, as the printer takes them
  if (option1 > 0) symbol->option_1 = option1;
  if (ZBarcode_Encode(symbol.get(), data.data(), static_cast<int>(data.size())) >= ZINT_ERROR) {
    return std::nullopt;
  }
  SymbolModules modules;
  modules.columns = symbol->width;
  // A barcode's rows repeat its bars (EAN's guard rows, say): one row is the symbol.
  modules.rows = symbology == BARCODE_QRCODE ? symbol->rows : 1;
  modules.dark.resize(std::size_t(modules.columns) * std::size_t(modules.rows));
  for (int row = 0; row < modules.rows; ++row) {
    for (int column = 0; column < modules.columns; ++column) {
      const bool dark = (symbol->encoded_data[row][column / 8] >> (column % 8)) & 1;
      modules.dark[std::size_t(row) * std::size_t(modules.columns) + std::size_t(column)] = dark;
    }
  }
  return modules;
}

}  // namespace

std::optional<SymbolModules> barcodeModules(BarcodeType type, const Bytes& data) {
  return encode(zintSymbology(type, data.size()), 0, data);
}

std::optional<SymbolModules> qrModules(const Bytes& data, QrErrorCorrection level) {
  // zint numbers the levels from 1 (L) to 4 (H).
  return encode(BARCODE_QRCODE, static_cast<int>(level) + 1, data);
}

}  // namespace qm::printing
