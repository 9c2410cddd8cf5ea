#pragma once

// The ESC/POS vocabulary of the receipt printers and the stream a receipt is built as.
//
// A receipt is an ordered list of pieces. A text piece holds UTF-8 text that is converted to the
// printer's character bytes when the receipt is sent; a command piece holds bytes that go to the
// printer exactly as they are. Keeping the two apart is what lets a length or size byte inside a
// command never be mistaken for a character and rewritten.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qm::printing {

using Bytes = std::vector<std::uint8_t>;

// One piece of a receipt.
struct PrintPiece {
  enum class Kind : std::uint8_t { kText, kCommand };
  Kind kind = Kind::kText;
  // kText: UTF-8 text. kCommand: the bytes sent to the printer, one char per byte.
  std::string content;

  bool operator==(const PrintPiece&) const = default;
};

// An ordered list of pieces. Appending merges a piece into the last one when both are of the
// same kind, so two streams that send the same bytes the same way compare equal however they
// were put together.
class PrintStream {
 public:
  PrintStream() = default;

  // A stream of one text piece (empty text gives an empty stream).
  static PrintStream text(std::string_view utf8);
  // A stream of one command piece.
  static PrintStream command(std::initializer_list<std::uint8_t> bytes);
  static PrintStream command(const Bytes& bytes);

  PrintStream& operator+=(const PrintStream& other);
  PrintStream& appendText(std::string_view utf8);
  PrintStream& appendCommand(const Bytes& bytes);

  const std::vector<PrintPiece>& pieces() const { return pieces_; }
  bool empty() const { return pieces_.empty(); }

  bool operator==(const PrintStream&) const = default;

 private:
  void append(PrintPiece::Kind kind, std::string_view content);

  std::vector<PrintPiece> pieces_;
};

// Joins two streams in order.
PrintStream operator+(PrintStream left, const PrintStream& right);

// The commands every receipt is built from.
namespace commands {
inline const Bytes kInit{0x1B, 0x40};
inline const Bytes kBoldOn{0x1B, 0x45, 0x01};
inline const Bytes kBoldOff{0x1B, 0x45, 0x00};
inline const Bytes kNewLine{0x0A};
// Prints and feeds 5 lines.
inline const Bytes kFeedPaper{0x1B, 0x64, 0x05};
inline const Bytes kCutPaper{0x1B, 0x69};
// Real-time pulse to the drawer on pin 2, 5 x 100 ms.
inline const Bytes kOpenDrawer{0x10, 0x14, 0x01, 0x00, 0x05};
// Drawer pulse on pin 5: on 25, off 250.
inline const Bytes kOpenDrawerPin5{0x1B, 0x70, 0x01, 0x19, 0xFA};
// Barcode height of 80 dots.
inline const Bytes kBarcodeHeight{0x1D, 0x68, 0x50};
inline const Bytes kBarcodeTextBelow{0x1D, 0x48, 0x02};
inline const Bytes kQrModel{0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00};
// The module size byte follows.
inline const Bytes kQrSize{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43};
// Error correction level H.
inline const Bytes kQrErrorCorrection{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x33};
// Prints the stored symbol.
inline const Bytes kQrPrint{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30};
}  // namespace commands

// Character size (ESC ! n).
enum class PrintMode : std::uint8_t {
  kNormal = 0x00,
  kDoubleHeight = 0x10,
  kDoubleWidth = 0x20,
  kDouble = 0x30,
};
// The ESC ! command selecting `mode`.
Bytes printModeCommand(PrintMode mode);

// Justification (ESC a n, n sent as the digit character).
enum class Alignment : std::uint8_t { kLeft = '0', kCenter = '1', kRight = '2' };
// The ESC a command selecting `alignment`.
Bytes alignmentCommand(Alignment alignment);

// Barcode symbologies, numbered as the barcode command counts them.
enum class BarcodeType : std::uint8_t {
  kUpcA = 0,
  kUpcE = 1,
  kEan13 = 2,
  kEan8 = 3,
  kCode39 = 4,
  kItf = 5,
  kCodabar = 6,
  kCode93 = 7,
  kCode128 = 8,
};

// The character tables a roll printer can be switched to, numbered as ESC t n selects them:
// code page 437 (the printers' default), 858 (437's Western European sibling, with "€") and
// Windows 1252 (Latin-1 with "€" at 0x80 and typographic quotes and dashes).
enum class CodePage : std::uint8_t { k437 = 0, k1252 = 16, k858 = 19 };
// The ESC t command selecting `page`; it belongs right after the initialise command (which
// resets the printer to its own default table).
Bytes codePageCommand(CodePage page);

// Characters per line when a helper is given no width.
inline constexpr int kDefaultLineWidth = 42;

// Characters per line for a paper size setting: "58mm" 32, "80mm" 42, "a4" 80, anything else 42.
int charactersPerLine(std::string_view paperSize);

// The printer bytes of UTF-8 `text` for code page `page`, character by character: ASCII as
// itself, a character the page holds at its position there (so under 437 "é" is 0x82, "£" 156,
// "·" 250; under 858 "€" is 0xD5; under 1252 "€" is 0x80), a character it lacks by the
// replacement table ("€" as "EUR ", dashes "-", curly quotes straight, "…" "."), anything else as
// "?". Control characters other than the line feed are sent as "?", so text can never carry a
// printer command; commands travel as command pieces. Characters count as UTF-16 code units, so
// one outside the basic plane gives two "?"; each byte of malformed UTF-8 gives one "?".
Bytes toPrinterBytes(std::string_view text, CodePage page = CodePage::k437);

// The character byte `byte` prints as in code page `page`: ASCII below 0x80, the page's own
// character above; U+FFFD where the page holds none.
char32_t printedCharacter(CodePage page, std::uint8_t byte);

// The bytes of a whole receipt: text pieces converted as above, command pieces unchanged.
Bytes toPrinterBytes(const PrintStream& stream, CodePage page = CodePage::k437);

// One character of UTF-8 text: where it ends, its code point (U+FFFD for a malformed byte, which
// then stands alone) and how many bytes the printer receives for it.
struct TextCharacter {
  std::size_t end = 0;
  char32_t codePoint = 0;
  std::size_t width = 0;
};

// The character of `text` that starts at byte `offset` (offset < text.size()), its width as
// printed in code page `page`.
TextCharacter characterAt(std::string_view text, std::size_t offset,
                          CodePage page = CodePage::k437);

// The number of characters `text` takes on paper: the count of bytes toPrinterBytes(text, page)
// sends.
std::size_t printedWidth(std::string_view text, CodePage page = CodePage::k437);

}  // namespace qm::printing
