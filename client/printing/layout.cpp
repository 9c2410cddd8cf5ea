/*
 * Builds receipt parts on top of the print stream: lines, padded two-column and item lines, rules,
 * word wrapping, barcodes, QR codes, margins, the cut and the drawer pulse. Widths are measured
 * with printedWidth for the chosen code page, so padding and truncation count the bytes the
 * printer receives, not UTF-8 bytes. Text stays in text pieces for conversion later. Barcode and
 * QR data are converted here, because their length bytes must match the bytes actually sent.
 */
#include "printing/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qm::printing {
namespace {

// Characters that separate words: the white space of the page's own text handling.
bool isWhiteSpace(char32_t c) {
  // These split words in wrap, and plainSpaces turns each of them into an ASCII space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// The longest start of `text` whose printed width is at most `maxWidth` (whole characters).
std::string_view prefixWithin(std::string_view text, std::size_t maxWidth, CodePage page) {
  std::size_t width = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const TextCharacter character = characterAt(text, offset, page);
    if (width + character.width > maxWidth) break;
    width += character.width;
    offset = character.end;
  }
  return text.substr(0, offset);
}

// Clamps negative widths and counts to zero; converted directly, they would wrap to huge size_t
// values.
std::size_t atLeastZero(long long value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }

// Lines of one input line (no line feeds in it).
void wrapLine(std::string_view text, std::size_t width, CodePage page,
              std::vector<std::string>& lines) {
  std::string current;
  std::size_t currentWidth = 0;
  bool hasCurrent = false;
  const auto placeWord = [&](std::string_view word) {
    const std::size_t wordWidth = printedWidth(word, page);
    // A word joins the current line, after one space, only if the total stays within width;
    // otherwise the current line is flushed and the word starts a new one.
    if (hasCurrent && currentWidth + 1 + wordWidth <= width) {
      current.append(" ").append(word);
      currentWidth += 1 + wordWidth;
      return;
    }
    if (hasCurrent) lines.push_back(std::move(current));
    current = word;
    currentWidth = wordWidth;
    hasCurrent = true;
  };
  const auto placeLongWord = [&](std::string_view word) {
    if (hasCurrent) lines.push_back(std::move(current));
    hasCurrent = false;
    std::size_t wordWidth = printedWidth(word, page);
    // A 25-wide word at width 10, for example, emits two 10-wide lines and leaves 5 to start the
    // next current line through placeWord.
    while (wordWidth > width) {
      std::string_view piece = prefixWithin(word, width, page);
      // A single character wider than the line cannot be broken: it goes out alone.
      if (piece.empty()) piece = word.substr(0, characterAt(word, 0).end);
      lines.emplace_back(piece);
      wordWidth -= printedWidth(piece, page);
      word.remove_prefix(piece.size());
    }
    if (!word.empty()) placeWord(word);
  };

  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t wordStart = offset;
    while (wordStart < text.size()) {
      // Only the code point matters when finding word boundaries, so the default page here does
      // not affect the result.
      const TextCharacter character = characterAt(text, wordStart);
      if (!isWhiteSpace(character.codePoint)) break;
      wordStart = character.end;
    }
    std::size_t wordEnd = wordStart;
    while (wordEnd < text.size()) {
      const TextCharacter character = characterAt(text, wordEnd);
      if (isWhiteSpace(character.codePoint)) break;
      wordEnd = character.end;
    }
    offset = wordEnd;
    if (wordEnd == wordStart) break;
    const std::string_view word = text.substr(wordStart, wordEnd - wordStart);
    if (printedWidth(word, page) > width) {
      placeLongWord(word);
    } else {
      placeWord(word);
    }
  }
  // Pushed even when nothing was placed, so an empty or all-space input line still yields one
  // empty line.
  lines.push_back(hasCurrent ? std::move(current) : std::string());
}

}  // namespace

PrintStream line(std::string_view text) {
  return PrintStream::text(text) + PrintStream::command(commands::kNewLine);
}

PrintStream blank(int count) {
  // A count of zero or less gives empty bytes, which append drops, leaving an empty stream.
  return PrintStream::command(Bytes(atLeastZero(count), commands::kNewLine.front()));
}

PrintStream bold(std::string_view text) {
  return PrintStream::command(commands::kBoldOn) + PrintStream::text(text) +
         PrintStream::command(commands::kBoldOff);
}

PrintStream rule(std::string_view character, int width, CodePage page) {
  const std::size_t characterWidth = printedWidth(character, page);
  std::string text;
  if (characterWidth > 0) {
    // Adds copies while the total stays within width: "-" at 32 gives 32 copies, and a two-wide
    // character at 5 gives two. The guard above stops a zero-width string from looping forever.
    for (std::size_t used = characterWidth; used <= atLeastZero(width); used += characterWidth) {
      text.append(character);
    }
  }
  return line(text);
}

PrintStream pair(std::string_view left, std::string_view right, int width, CodePage page) {
  // When the two sides overflow width, room is negative and they are joined with no space.
  const long long room =
      static_cast<long long>(width) -
      static_cast<long long>(printedWidth(left, page) + printedWidth(right, page));
  std::string text(left);
  text.append(atLeastZero(room), ' ').append(right);
  return line(text);
}

std::string quantityText(double quantity) {
  if (std::isnan(quantity)) return "NaN";
  if (std::isinf(quantity)) return quantity > 0 ? "Infinity" : "-Infinity";
  if (quantity == 0) return "0";  // also -0
  char buffer[40];
  // Whole numbers below 1e21 print without decimals, so 3.0 gives "3".
  if (quantity == std::trunc(quantity) && std::fabs(quantity) < 1e21) {
    std::snprintf(buffer, sizeof buffer, "%.0f", quantity);
    return buffer;
  }
  // The fewest significant digits that read back as the same number, in plain notation.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, quantity);
    const bool plain = std::string_view(buffer).find('e') == std::string_view::npos;
    // 0.1 stops at one digit and 1.5 at two. Exponent form is accepted only below 1e-6; a value
    // such as 1e21 never prints plainly and ends with the 17-digit attempt.
    if (std::strtod(buffer, nullptr) == quantity && (plain || std::fabs(quantity) < 1e-6)) break;
  }
  return buffer;
}

PrintStream item(double quantity, std::string_view name, std::string_view amount, int width,
                 CodePage page) {
  const std::string quantityPart = quantityText(quantity) + "x";
  // The 2 is the space after the quantity plus at least one before the amount. At width 32 with
  // "2x" and "10.00", room is 23, so a 30-wide name becomes its first 20 columns plus "...", and
  // padding comes out at 1.
  const long long room = static_cast<long long>(width) -
                         static_cast<long long>(printedWidth(quantityPart, page)) -
                         static_cast<long long>(printedWidth(amount, page)) - 2;
  std::string shownName(name);
  if (static_cast<long long>(printedWidth(name, page)) > room) {
    shownName = std::string(prefixWithin(name, atLeastZero(room - 3), page)) + "...";
  }
  const std::string leftPart = quantityPart + " " + shownName;
  const long long padding = static_cast<long long>(width) -
                            static_cast<long long>(printedWidth(leftPart, page)) -
                            static_cast<long long>(printedWidth(amount, page));
  std::string text = leftPart;
  // At least one space is kept even when the parts overflow, so the amount never touches the name.
  text.append(std::max<std::size_t>(1, atLeastZero(padding)), ' ').append(amount);
  return line(text);
}

std::vector<std::string> wrap(std::string_view text, int width, CodePage page) {
  // Widths below 1 become 1, so the long-word loop always makes progress.
  const std::size_t lineWidth = std::max(1, width);
  std::string withoutReturns;
  withoutReturns.reserve(text.size());
  for (const char c : text) {
    if (c != '\r') withoutReturns.push_back(c);
  }
  std::vector<std::string> lines;
  std::string_view rest = withoutReturns;
  while (true) {
    const std::size_t feed = rest.find('\n');
    // Each segment between line feeds wraps on its own, and a trailing feed adds an empty line:
    // "a\n" gives "a" and "".
    wrapLine(rest.substr(0, feed), lineWidth, page, lines);
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  return lines;
}

// Line feeds count as white space here too. A malformed byte is copied as its one raw byte.
std::string plainSpaces(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const TextCharacter character = characterAt(text, offset);
    if (isWhiteSpace(character.codePoint)) {
      plain.push_back(' ');
    } else {
      plain.append(text.substr(offset, character.end - offset));
    }
    offset = character.end;
  }
  return plain;
}

PrintStream barcode(std::string_view data, BarcodeType type, int paperMm, CodePage page) {
  const int printableMm = paperMm >= 80 ? 72 : 48;
  // Assumes 11 modules per character plus 35 fixed, at 2 dots per module: 72 mm allows (288 - 35)
  // / 11 = 23 bytes, 48 mm allows (192 - 35) / 11 = 14, and never fewer than 6.
  const std::size_t longest = std::max(6, (printableMm * 8 / 2 - 35) / 11);
  Bytes kept = toPrinterBytes(data, page);
  // Data that is too long keeps its last bytes and drops the front.
  if (kept.size() > longest) kept.erase(kept.begin(), kept.end() - longest);

  // Module width: the symbol should take about 55% of the printable width, in whole dots
  // (0.55 x mm x 8 dots = 22 x mm / 5), but no thinner than 2 and no wider than 3.
  const int modules = 11 * static_cast<int>(kept.size()) + 35;
  // For example, 10 bytes on 72 mm give 145 modules and 1584 / 725 = 2 dots.
  const int moduleWidth = std::clamp(22 * printableMm / (5 * modules), 2, 3);

  Bytes payload;
  // The "{B" prefix counts in the length byte below.
  if (type == BarcodeType::kCode128) payload = {'{', 'B'};
  payload.insert(payload.end(), kept.begin(), kept.end());

  Bytes sequence = commands::kBarcodeHeight;
  sequence.insert(sequence.end(), {0x1D, 0x77, static_cast<std::uint8_t>(moduleWidth)});
  sequence.insert(sequence.end(), commands::kBarcodeTextBelow.begin(),
                  commands::kBarcodeTextBelow.end());
  // 65 plus the enum value selects the form of the command that takes a length byte. The payload
  // is at most 23 + 2 bytes, so it fits in that byte.
  sequence.insert(sequence.end(), {0x1D, 0x6B, static_cast<std::uint8_t>(65 + int(type)),
                                   static_cast<std::uint8_t>(payload.size())});
  sequence.insert(sequence.end(), payload.begin(), payload.end());
  sequence.push_back(commands::kNewLine.front());
  return PrintStream::command(sequence);
}

PrintStream qr(std::string_view data, std::uint8_t size, CodePage page) {
  const Bytes bytes = toPrinterBytes(data, page);
  // The three extra bytes are the function bytes sent after the two length bytes.
  const std::size_t stored = bytes.size() + 3;
  if (stored > 0xFFFF) throw std::invalid_argument("QR code data is too long to print");

  Bytes sequence = commands::kQrModel;
  sequence.insert(sequence.end(), commands::kQrSize.begin(), commands::kQrSize.end());
  sequence.push_back(size);
  sequence.insert(sequence.end(), commands::kQrErrorCorrection.begin(),
                  commands::kQrErrorCorrection.end());
  // The length goes low byte first: 300 data bytes give 303, sent as 47, 1.
  sequence.insert(sequence.end(), {0x1D, 0x28, 0x6B, static_cast<std::uint8_t>(stored % 256),
                                   static_cast<std::uint8_t>(stored / 256), 0x31, 0x50, 0x30});
  sequence.insert(sequence.end(), bytes.begin(), bytes.end());
  sequence.insert(sequence.end(), commands::kQrPrint.begin(), commands::kQrPrint.end());
  sequence.push_back(commands::kNewLine.front());
  return PrintStream::command(sequence);
}

PrintStream leftMargin(double mm, int paperMm) {
  // NaN and negative values count as no margin.
  const double widest = std::max(0, paperMm / 3);
  const int wholeMm = mm > 0 ? static_cast<int>(std::min(std::trunc(mm), widest)) : 0;
  const int dots = wholeMm * 8;
  return PrintStream::command(
      {0x1D, 0x4C, static_cast<std::uint8_t>(dots % 256), static_cast<std::uint8_t>(dots / 256)});
}

PrintStream topMargin(double mm) {
  // Whole millimetres up to 30 become one blank line per 3 mm, rounded: 10 mm gives 3 lines, 30 mm
  // gives 10.
  const double wholeMm = mm > 0 ? std::min(std::trunc(mm), 30.0) : 0.0;
  return blank(static_cast<int>(std::lround(wholeMm / 3)));
}

PrintStream feedAndCut() {
  return PrintStream::command(commands::kFeedPaper) + PrintStream::command(commands::kCutPaper);
}

PrintStream openDrawer(int pin) {
  // Any pin other than 5, including invalid values, gets the pin 2 real-time pulse.
  return PrintStream::command(pin == 5 ? commands::kOpenDrawerPin5 : commands::kOpenDrawer);
}

}  // namespace qm::printing
