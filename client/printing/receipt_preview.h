#pragma once

// What a roll printer makes of a byte stream, read back from the bytes themselves, so that the
// printer screen can show a receipt exactly as it will come out of the printer.

#include <string>
#include <vector>

#include "printing/escpos.h"
#include "printing/symbols.h"

namespace qm::printing {

// A run of text printed in one style.
struct PreviewRun {
  std::string text;  // UTF-8, as the code page in force prints the bytes
  bool bold = false;
  bool doubleWidth = false;
  bool doubleHeight = false;

  bool operator==(const PreviewRun&) const = default;
};

// One line of paper.
struct PreviewLine {
  enum class Kind : std::uint8_t {
    kText,     // runs of text (none: an empty line)
    kBarcode,  // `data` is the barcode's text
    kQrCode,   // `data` is what the symbol holds
    kCut,      // the paper is cut here; `partial` when a hinge is left
    kDrawer,   // the cash drawer is kicked
    kBeep,     // the buzzer sounds
  };
  Kind kind = Kind::kText;
  Alignment alignment = Alignment::kLeft;
  std::vector<PreviewRun> runs;
  std::string data;
  bool partial = false;
  // A barcode or QR code: the bytes it encodes, as sent, and how the printer encodes them.
  Bytes symbolData;
  BarcodeType barcodeType = BarcodeType::kCode128;
  QrErrorCorrection qrErrorCorrection = QrErrorCorrection::kLow;

  bool operator==(const PreviewLine&) const = default;
};

// Reads `bytes` the way an ESC/POS printer does, starting in code page `page` with the printer's
// defaults, and answers the lines it prints. Commands the preview does not draw (margins,
// barcode sizes, the QR model and size) are read past; a command cut off at the end of the bytes
// ends the preview there. Text ends up on a line at each line feed; text left without one is
// printed by the next feed or cut, and shown as its own line at the end.
std::vector<PreviewLine> previewReceipt(const Bytes& bytes, CodePage page = CodePage::k437);

// The modules of a barcode or QR code line as the printer draws them (see symbols.h); nullopt
// for any other line, and for a symbol the printer would not print.
std::optional<SymbolModules> symbolModules(const PreviewLine& line);

}  // namespace qm::printing
