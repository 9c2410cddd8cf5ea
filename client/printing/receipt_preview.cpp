/*
 * Reads an ESC/POS byte stream back into the lines a printer would produce. previewReceipt runs a
 * fresh Reader, whose read loop hands each position to step. Line feeds, ESC, GS and DLE sequences
 * go to handlers that change the style state (bold, double size, alignment, code page) or append
 * finished lines to lines_. Printable bytes gather as styled runs in pending_, which endLine moves
 * into lines_ at a feed, a cut, a symbol or the end of the bytes.
 */
#include "printing/receipt_preview.h"

#include <optional>

namespace qm::printing {
namespace {

// Writes code point c as one to three UTF-8 bytes, chosen by its range; for example 0xE9 gives
// 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9 (0x80 | 0x29).
void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Finds the CodePage whose enum value equals the ESC t parameter; any other number gives nullopt,
// so the page in force stays.
std::optional<CodePage> codePageNumbered(std::uint8_t n) {
  for (const CodePage page : {CodePage::k437, CodePage::k858, CodePage::k1252}) {
    if (static_cast<std::uint8_t>(page) == n) return page;
  }
  return std::nullopt;
}

// The printer's state while it reads the bytes.
class Reader {
 public:
  Reader(const Bytes& bytes, CodePage page) : bytes_(bytes), initialPage_(page), page_(page) {}

  std::vector<PreviewLine> read() {
    // Each step consumes one whole command or byte; a false step means the bytes ran out inside a
    // command, and those trailing bytes are dropped.
    while (at_ < bytes_.size()) {
      if (!step()) break;  // a command cut off by the end of the bytes
    }
    if (!pending_.runs.empty()) endLine();
    return std::move(lines_);
  }

 private:
  // Whether `count` more bytes are there after the current one.
  bool has(std::size_t count) const { return at_ + count < bytes_.size(); }
  std::uint8_t byte(std::size_t offset) const { return bytes_[at_ + offset]; }

  bool step() {
    const std::uint8_t b = byte(0);
    if (b == 0x0A) {
      endLine();
      at_ += 1;
      return true;
    }
    if (b == 0x1B) return escape();
    if (b == 0x1D) return groupSeparator();
    if (b == 0x10) {  // DLE DC4 n m t: real-time drawer pulse
      if (!has(4)) return false;
      if (byte(1) == 0x14 && byte(2) == 0x01) pushEvent(PreviewLine::Kind::kDrawer);
      // Any DLE byte is taken as five bytes long; only DC4 with function 1 shows a drawer kick.
      at_ += 5;
      return true;
    }
    // Every other byte, control bytes included, is text in the current style.
    appendText(b);
    at_ += 1;
    return true;
  }

  bool escape() {
    if (!has(1)) return false;
    const std::uint8_t command = byte(1);
    switch (command) {
      case '@':
        // ESC @ restores the starting code page and the defaults, but leaves pending text on its
        // line.
        page_ = initialPage_;
        bold_ = doubleWidth_ = doubleHeight_ = false;
        alignment_ = Alignment::kLeft;
        at_ += 2;
        return true;
      case 'i':
      case 'm':
        cut(command == 'm');
        at_ += 2;
        return true;
      default:
        break;
    }
    // The remaining ESC commands carry one parameter byte n at offset 2.
    if (!has(2)) return false;
    const std::uint8_t n = byte(2);
    switch (command) {
      case 'E':
        bold_ = (n & 1) != 0;
        break;
      case '!':
        bold_ = (n & 0x08) != 0;
        doubleHeight_ = (n & 0x10) != 0;
        doubleWidth_ = (n & 0x20) != 0;
        break;
      case 'a':
        // Both the number and its ASCII digit are accepted: n = 1 or 0x31 centres, 2 or 0x32
        // right-aligns, anything else aligns left.
        alignment_ = (n == 1 || n == '1')   ? Alignment::kCenter
                     : (n == 2 || n == '2') ? Alignment::kRight
                                            : Alignment::kLeft;
        break;
      case 't':
        if (const auto page = codePageNumbered(n)) page_ = *page;
        break;
      case 'd':  // prints what is waiting, then feeds n lines in all
        // ESC d 3 ends the waiting line and adds two blank ones, three feeds in all; ESC d 0 ends
        // a line only when text waits, so it never adds an empty line.
        if (n > 0 || !pending_.runs.empty()) endLine();
        for (int i = 1; i < n; ++i) lines_.push_back(blankLine());
        break;
      case 'p':  // ESC p m t1 t2
        if (!has(4)) return false;
        pushEvent(PreviewLine::Kind::kDrawer);
        at_ += 5;
        return true;
      case 'B':  // ESC B n t
        if (!has(3)) return false;
        pushEvent(PreviewLine::Kind::kBeep);
        at_ += 4;
        return true;
      default:
        break;
    }
    // Other ESC commands are skipped as three bytes: ESC, the command and n.
    at_ += 3;
    return true;
  }

  bool groupSeparator() {
    if (!has(2)) return false;
    const std::uint8_t command = byte(1);
    switch (command) {
      case 'V':
        cut(byte(2) == 1 || byte(2) == '1');
        at_ += 3;
        return true;
      case 'L':  // GS L nL nH
        if (!has(3)) return false;
        at_ += 4;
        return true;
      case 'k':
        return barcode();
      case '(':
        return functionBlock();
      default:
        at_ += 3;  // GS h n, GS w n, GS H n, GS ! n
        return true;
    }
  }

  bool barcode() {
    // GS k m n d1..dn (the form with a length byte, m >= 65).
    if (!has(3)) return false;
    // The length byte sits at offset 3, so the data runs from at_ + 4 to at_ + 3 + length, which
    // has(3 + length) guarantees; for GS k 73 5 "{BABC" the symbol is "ABC" and at_ advances 9.
    const std::size_t length = byte(3);
    if (!has(3 + length)) return false;
    Bytes symbol(bytes_.begin() + std::ptrdiff_t(at_ + 4),
                 bytes_.begin() + std::ptrdiff_t(at_ + 4 + length));
    // m = 65 gives type 0; types outside 0 to 8 fall back to kCode128 below.
    const int type = byte(2) - 65;
    // Code set B of CODE128 is announced by "{B", which is neither printed nor encoded.
    if (byte(2) == 73 && symbol.size() >= 2 && symbol[0] == '{' && symbol[1] == 'B') {
      symbol.erase(symbol.begin(), symbol.begin() + 2);
    }
    std::string data;
    // Each data byte becomes the code point of the same value, not the code page's letter.
    for (const std::uint8_t b : symbol) appendUtf8(b, data);
    at_ += 4 + length;
    if (!pending_.runs.empty()) endLine();
    PreviewLine line = blankLine();
    line.kind = PreviewLine::Kind::kBarcode;
    line.data = std::move(data);
    line.symbolData = std::move(symbol);
    line.barcodeType =
        type >= 0 && type <= 8 ? static_cast<BarcodeType>(type) : BarcodeType::kCode128;
    lines_.push_back(std::move(line));
    skipFeedAfterSymbol();
    return true;
  }

  bool functionBlock() {
    // GS ( k pL pH cn fn [data]: the QR code's settings, store and print.
    if (!has(4)) return false;
    // pL + 256 × pH counts the bytes after pH, so the whole block is 5 + length bytes; pL 5 and pH
    // 0 cover cn, fn, m and two data bytes.
    const std::size_t length = byte(3) + 256 * std::size_t(byte(4));
    if (!has(4 + length)) return false;
    // length >= 3 keeps cn, fn and the byte after fn inside the block.
    if (byte(2) == 'k' && length >= 3 && byte(5) == 0x31) {
      const std::uint8_t function = byte(6);
      if (function == 0x50) {
        // Function 0x50 stores the data after cn, fn and m up to the block's end; it stays for
        // later prints until replaced.
        storedQr_.assign(bytes_.begin() + std::ptrdiff_t(at_ + 8),
                         bytes_.begin() + std::ptrdiff_t(at_ + 5 + length));
      } else if (function == 0x45 && byte(7) >= 48 && byte(7) <= 51) {
        qrErrorCorrection_ = static_cast<QrErrorCorrection>(byte(7) - 48);
      } else if (function == 0x51) {
        if (!pending_.runs.empty()) endLine();
        PreviewLine line = blankLine();
        line.kind = PreviewLine::Kind::kQrCode;
        for (const std::uint8_t b : storedQr_) appendUtf8(b, line.data);
        // Printing does not clear storedQr_, so a second print repeats the same symbol.
        line.symbolData = storedQr_;
        line.qrErrorCorrection = qrErrorCorrection_;
        at_ += 5 + length;
        lines_.push_back(std::move(line));
        skipFeedAfterSymbol();
        return true;
      }
    }
    at_ += 5 + length;
    return true;
  }

  // A symbol takes its own line: the line feed sent after it adds no empty one.
  void skipFeedAfterSymbol() {
    if (at_ < bytes_.size() && byte(0) == 0x0A) at_ += 1;
  }

  void appendText(std::uint8_t b) {
    char32_t c = printedCharacter(page_, b);
    if (b < 0x20 || b == 0x7F) c = 0xFFFD;  // a control byte the preview does not know
    // Consecutive bytes of one style extend the last run; a style change opens a new run.
    const bool sameStyle = !pending_.runs.empty() && pending_.runs.back().bold == bold_ &&
                           pending_.runs.back().doubleWidth == doubleWidth_ &&
                           pending_.runs.back().doubleHeight == doubleHeight_;
    if (!sameStyle) pending_.runs.push_back({"", bold_, doubleWidth_, doubleHeight_});
    appendUtf8(c, pending_.runs.back().text);
    // The line takes the alignment in force at its last character.
    pending_.alignment = alignment_;
  }

  PreviewLine blankLine() const {
    PreviewLine line;
    line.alignment = alignment_;
    return line;
  }

  void endLine() {
    // An empty line has no text to set its alignment, so it takes the current one.
    if (pending_.runs.empty()) pending_.alignment = alignment_;
    lines_.push_back(std::move(pending_));
    pending_ = PreviewLine{};
  }

  // Events do not end pending text, so a drawer kick or beep lands before text still waiting for
  // its feed.
  void pushEvent(PreviewLine::Kind kind) {
    PreviewLine line;
    line.kind = kind;
    lines_.push_back(std::move(line));
  }

  void cut(bool partial) {
    // Text before the cut is ended first, so it lies above the cut line.
    if (!pending_.runs.empty()) endLine();
    PreviewLine line;
    line.kind = PreviewLine::Kind::kCut;
    line.partial = partial;
    lines_.push_back(std::move(line));
  }

  // Held by reference: the Reader must not outlive the bytes it reads.
  const Bytes& bytes_;
  std::size_t at_ = 0;
  CodePage initialPage_;
  CodePage page_;
  bool bold_ = false;
  bool doubleWidth_ = false;
  bool doubleHeight_ = false;
  Alignment alignment_ = Alignment::kLeft;
  PreviewLine pending_;
  Bytes storedQr_;
  QrErrorCorrection qrErrorCorrection_ = QrErrorCorrection::kLow;
  std::vector<PreviewLine> lines_;
};

}  // namespace

std::vector<PreviewLine> previewReceipt(const Bytes& bytes, CodePage page) {
  return Reader(bytes, page).read();
}

std::optional<SymbolModules> symbolModules(const PreviewLine& line) {
  if (line.kind == PreviewLine::Kind::kBarcode) {
    return barcodeModules(line.barcodeType, line.symbolData);
  }
  if (line.kind == PreviewLine::Kind::kQrCode) {
    return qrModules(line.symbolData, line.qrErrorCorrection);
  }
  return std::nullopt;
}

}  // namespace qm::printing
