// The preview draws the symbols the printer draws, from the very bytes it receives.

#include "printing/symbols.h"

#include <string>

#include <gtest/gtest.h>

#include "printing/layout.h"
#include "printing/receipt_preview.h"

namespace qm::printing {
namespace {

// The modules of one row as "1" and "0".
std::string rowText(const SymbolModules& modules, int row) {
  std::string text;
  for (int column = 0; column < modules.columns; ++column) {
    text += modules.isDark(row, column) ? '1' : '0';
  }
  return text;
}

// The one symbol line the preview reads from `stream`.
PreviewLine symbolLine(const PrintStream& stream) {
  for (const PreviewLine& line : previewReceipt(toPrinterBytes(stream))) {
    if (line.kind == PreviewLine::Kind::kBarcode || line.kind == PreviewLine::Kind::kQrCode) {
      return line;
    }
  }
  ADD_FAILURE() << "no symbol in the preview";
  return {};
}

// Bars by the symbologies' own rules: CODE128 set B starts 11010010000 and stops
// 1100011101011 with 11 modules a character (the "{B" the printer is sent selects the set and
// is not encoded); EAN-13 is 95 modules between its guards 101 ... 01010 ... 101.
TEST(PreviewSymbols, BarcodesAreDrawnFromTheBarcodeBytes) {
  const PreviewLine code128 = symbolLine(barcode("A-1042"));
  EXPECT_EQ(code128.barcodeType, BarcodeType::kCode128);
  EXPECT_EQ(code128.data, "A-1042");
  const auto bars = symbolModules(code128);
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->rows, 1);
  EXPECT_EQ(bars->columns, 11 * (6 + 3) + 2);
  const std::string row = rowText(*bars, 0);
  EXPECT_EQ(row.substr(0, 11), "11010010000");
  EXPECT_EQ(row.substr(row.size() - 13), "1100011101011");

  const auto ean = symbolModules(symbolLine(barcode("5901234123457", BarcodeType::kEan13)));
  ASSERT_TRUE(ean);
  const std::string eanRow = rowText(*ean, 0);
  EXPECT_EQ(eanRow.size(), 95u);
  EXPECT_EQ(eanRow.substr(0, 3), "101");
  EXPECT_EQ(eanRow.substr(45, 5), "01010");
  EXPECT_EQ(eanRow.substr(92), "101");

  // Data the symbology cannot hold prints no barcode, and none is drawn.
  EXPECT_FALSE(symbolModules(symbolLine(barcode("12AB", BarcodeType::kEan13))));
}

// A QR code holds the bytes as sent (the text converted for the code page) at the error
// correction the bytes select: 21 bytes need version 3 (29 modules) at level H, the layout's.
TEST(PreviewSymbols, QrCodesHoldTheBytesAtTheirErrorCorrection) {
  const PreviewLine line = symbolLine(qr("https://q.example/r/7"));
  EXPECT_EQ(line.qrErrorCorrection, QrErrorCorrection::kHigh);
  const auto modules = symbolModules(line);
  ASSERT_TRUE(modules);
  EXPECT_EQ(modules->columns, 29);
  EXPECT_EQ(modules->rows, 29);
  // The three finder patterns: a dark ring of 7 modules around a 3 x 3 centre.
  for (const auto& [top, left] : {std::pair{0, 0}, std::pair{0, 22}, std::pair{22, 0}}) {
    EXPECT_EQ(rowText(*modules, top).substr(left, 7), "1111111");
    EXPECT_EQ(rowText(*modules, top + 1).substr(left, 7), "1000001");
    EXPECT_EQ(rowText(*modules, top + 3).substr(left, 7), "1011101");
  }

  // "é" goes out as its code page 437 byte, 0x82: the symbol holds that byte.
  const PreviewLine accented = symbolLine(qr("Café"));
  EXPECT_EQ(accented.symbolData, (Bytes{'C', 'a', 'f', 0x82}));
  EXPECT_EQ(symbolModules(accented),
            qrModules(Bytes{'C', 'a', 'f', 0x82}, QrErrorCorrection::kHigh));
  EXPECT_NE(symbolModules(accented),
            qrModules(toPrinterBytes("Café", CodePage::k1252), QrErrorCorrection::kHigh));
}

}  // namespace
}  // namespace qm::printing
