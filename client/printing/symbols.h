#pragma once

// The modules (bars, squares) of the symbols a roll printer draws, so that a preview shows the
// symbol the printer will print. Natively they come from libzint, in the page from the npm
// libraries qrcode and jsbarcode (page/symbols.mjs, handed to the module by the page's entry
// script); tests/printing/symbols_crosscheck.test.mjs checks both draw the same modules.

#include <cstdint>
#include <optional>
#include <vector>

#include "printing/escpos.h"

namespace qm::printing {

// A symbol as dark and light modules, row by row; a barcode is one row of bars.
struct SymbolModules {
  int columns = 0;
  int rows = 0;
  std::vector<std::uint8_t> dark;  // rows × columns, 1 for a dark module

  bool isDark(int row, int column) const {
    return dark[std::size_t(row) * std::size_t(columns) + std::size_t(column)] != 0;
  }
  bool operator==(const SymbolModules&) const = default;
};

// How much of a QR code may be damaged and still read, as the printer's error correction setting
// names it.
enum class QrErrorCorrection : std::uint8_t { kLow, kMedium, kQuartile, kHigh };

// The bars of the barcode of `data` (the bytes the printer receives after the barcode command,
// without CODE128's code set prefix), or nullopt when the data does not make a barcode of `type`
// (the printer then prints none) or no symbol library is there.
std::optional<SymbolModules> barcodeModules(BarcodeType type, const Bytes& data);

// The modules of the QR code holding `data` as bytes, or nullopt when it does not fit in a QR
// code or no symbol library is there.
std::optional<SymbolModules> qrModules(const Bytes& data, QrErrorCorrection level);

}  // namespace qm::printing
