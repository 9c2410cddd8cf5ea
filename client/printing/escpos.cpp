#include "printing/escpos.h"

#include <array>

namespace qm::printing {
namespace {

// It appears in none of the three tables and not in the replacement list, so a malformed byte
// decoded to it is sent as "?".
constexpr char32_t kReplacementCharacter = 0xFFFD;

// The upper halves (0x80-0xFF) of the code pages, as the Unicode characters they print; 0 where
// a position holds none. The lower halves are ASCII.
using UpperHalf = std::array<char16_t, 128>;
// Index i is the character printed by byte 0x80 + i, so moving or dropping an entry shifts every
// later character to the wrong byte.
constexpr UpperHalf kCodePage437{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
// "€" sits at index 85 here, so positionIn gives 0x80 + 85 = 0xD5, as the header states.
constexpr UpperHalf kCodePage858{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x20AC, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};
// 1252: its own 0x80-0x9F, then Latin-1 as itself.
constexpr UpperHalf kCodePage1252 = [] {
  // These 32 entries are bytes 0x80-0x9F. The zeros are positions with no character:
  // printedCharacter turns them into U+FFFD, and positionIn never matches them.
  UpperHalf page{0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // Index 0x29, for example, becomes 0xA9, so bytes 0xA0-0xFF print the Latin-1 code point of the
  // same value.
  for (std::size_t i = 0x20; i < page.size(); ++i) page[i] = static_cast<char16_t>(0x80 + i);
  return page;
}();

const UpperHalf& upperHalf(CodePage page) {
  switch (page) {
    case CodePage::k858:
      return kCodePage858;
    case CodePage::k1252:
      return kCodePage1252;
    case CodePage::k437:
      break;
  }
  return kCodePage437;
}

// The position of `codePoint` in the upper half of `page`, or 0 when the page lacks it.
std::uint8_t positionIn(CodePage page, char32_t codePoint) {
  // Code points below 0xA0 never reach a table. This also keeps a code point of 0 from matching
  // 1252's zero entries, and nothing above 0xFFFF can equal a char16_t entry. A found position is
  // at least 0x80, so 0 safely means "not found".
  if (codePoint < 0xA0 || codePoint > 0xFFFF) return 0;
  const UpperHalf& half = upperHalf(page);
  for (std::size_t i = 0; i < half.size(); ++i) {
    if (half[i] == codePoint) return static_cast<std::uint8_t>(0x80 + i);
  }
  return 0;
}

// What is sent for characters a code page lacks: the nearest ASCII.
struct Replacement {
  char32_t codePoint;
  std::string_view sentAs;
};
// Consulted only after the page lookup fails. Under 1252, the dashes, quotes and "…" print as
// themselves; under 858, "€" does too.
constexpr std::array<Replacement, 8> kReplacements{{
    {U'€', "EUR "},
    {U'–', "-"},
    {U'—', "-"},
    {U'‘', "'"},
    {U'’', "'"},
    {U'“', "\""},
    {U'”', "\""},
    {U'…', "."},
}};

const Replacement* replacementFor(char32_t codePoint) {
  for (const auto& replacement : kReplacements) {
    if (replacement.codePoint == codePoint) return &replacement;
  }
  return nullptr;
}

// Text comes from the store's own data (product names, notes): a control character in it
// would reach the printer as a command (ESC p opens the drawer). Only the line feed stays.
bool isControlInText(char32_t codePoint) {
  return (codePoint < 0x20 && codePoint != '\n') || codePoint == 0x7F;
}

// Appends what the printer receives for one character.
void appendCharacter(char32_t codePoint, CodePage page, Bytes& out) {
  // The control test must come first: control characters are below 0x80 and would otherwise go out
  // unchanged.
  if (isControlInText(codePoint)) {
    out.push_back('?');
  } else if (codePoint < 0x80) {
    out.push_back(static_cast<std::uint8_t>(codePoint));
  } else if (const std::uint8_t position = positionIn(page, codePoint)) {
    out.push_back(position);
  } else if (const Replacement* replacement = replacementFor(codePoint)) {
    out.insert(out.end(), replacement->sentAs.begin(), replacement->sentAs.end());
  } else if (codePoint > 0xFFFF) {
    out.insert(out.end(), {'?', '?'});  // two UTF-16 code units
  } else {
    out.push_back('?');
  }
}

// Must follow appendCharacter branch for branch, because the layout helpers pad by this count. A
// control character lands in the first test and counts 1, matching its single "?".
std::size_t widthOf(char32_t codePoint, CodePage page) {
  if (codePoint < 0x80 || positionIn(page, codePoint) != 0) return 1;
  if (const Replacement* replacement = replacementFor(codePoint)) {
    return replacement->sentAs.size();
  }
  return codePoint > 0xFFFF ? 2 : 1;
}

// Decodes one UTF-8 sequence; a byte that does not start a well-formed, shortest-form sequence
// of a scalar value is one malformed character.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[offset + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  // The lead byte gives the length, its payload bits and the least value that length may hold.
  struct Form {
    std::uint8_t mask, pattern, payload;
    std::size_t length;
    char32_t minimum;
  };
  // The three masks never overlap, so at most one form matches. Example: lead 0xC3 & 0xE0 = 0xC0
  // selects the two-byte form with payload 0x03; followed by 0xA9 it gives (0x03 << 6) | 0x29 =
  // 0xE9, "é".
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800}, {0xF8, 0xF0, 0x07, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if ((lead & candidate.mask) == candidate.pattern) form = &candidate;
  }
  // Continuation bytes 0x80-0xBF and leads 0xF8-0xFF match no form, so each of them stands alone
  // as U+FFFD.
  if (form == nullptr) return {kReplacementCharacter, 1};
  const std::size_t length = form->length;
  const char32_t minimum = form->minimum;
  char32_t codePoint = lead & form->payload;
  // Only the lead byte is consumed, so the bytes after a broken or truncated sequence are decoded
  // again on their own.
  if (offset + length > text.size()) return {kReplacementCharacter, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacementCharacter, 1};
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 gives 0, below the minimum
  // 0x80; F4 90 80 80 gives 0x110000.
  if (codePoint < minimum || codePoint > 0x10FFFF || surrogate) return {kReplacementCharacter, 1};
  return {codePoint, length};
}

}  // namespace

PrintStream PrintStream::text(std::string_view utf8) {
  PrintStream stream;
  stream.appendText(utf8);
  return stream;
}

PrintStream PrintStream::command(std::initializer_list<std::uint8_t> bytes) {
  return command(Bytes(bytes));
}

PrintStream PrintStream::command(const Bytes& bytes) {
  PrintStream stream;
  stream.appendCommand(bytes);
  return stream;
}

PrintStream& PrintStream::operator+=(const PrintStream& other) {
  // Going through append lets the first piece of `other` merge into this stream's last piece when
  // both are the same kind.
  for (const auto& piece : other.pieces_) append(piece.kind, piece.content);
  return *this;
}

PrintStream& PrintStream::appendText(std::string_view utf8) {
  append(PrintPiece::Kind::kText, utf8);
  return *this;
}

PrintStream& PrintStream::appendCommand(const Bytes& bytes) {
  append(PrintPiece::Kind::kCommand,
         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return *this;
}

void PrintStream::append(PrintPiece::Kind kind, std::string_view content) {
  // Dropping empty content means no empty piece can sit between two same-kind pieces and block
  // their merging.
  if (content.empty()) return;
  if (!pieces_.empty() && pieces_.back().kind == kind) {
    pieces_.back().content.append(content);
  } else {
    pieces_.push_back({kind, std::string(content)});
  }
}

PrintStream operator+(PrintStream left, const PrintStream& right) {
  left += right;
  return left;
}

Bytes printModeCommand(PrintMode mode) { return {0x1B, 0x21, static_cast<std::uint8_t>(mode)}; }

Bytes alignmentCommand(Alignment alignment) {
  return {0x1B, 0x61, static_cast<std::uint8_t>(alignment)};
}

// The match is exact: "80mm", "58MM" and an empty string all get 42.
int charactersPerLine(std::string_view paperSize) {
  if (paperSize == "58mm") return 32;
  if (paperSize == "a4") return 80;
  return kDefaultLineWidth;
}

char32_t printedCharacter(CodePage page, std::uint8_t byte) {
  if (byte < 0x80) return byte;
  const char16_t character = upperHalf(page)[byte - 0x80];
  return character != 0 ? character : kReplacementCharacter;
}

Bytes codePageCommand(CodePage page) { return {0x1B, 0x74, static_cast<std::uint8_t>(page)}; }

TextCharacter characterAt(std::string_view text, std::size_t offset, CodePage page) {
  const auto [codePoint, length] = decode(text, offset);
  return {offset + length, codePoint, widthOf(codePoint, page)};
}

Bytes toPrinterBytes(std::string_view text, CodePage page) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const TextCharacter character = characterAt(text, offset, page);
    appendCharacter(character.codePoint, page, out);
    offset = character.end;
  }
  return out;
}

// Command bytes pass through untouched, so a 0x1B or a length byte inside them is never rewritten
// to "?".
Bytes toPrinterBytes(const PrintStream& stream, CodePage page) {
  Bytes out;
  for (const auto& piece : stream.pieces()) {
    if (piece.kind == PrintPiece::Kind::kCommand) {
      out.insert(out.end(), piece.content.begin(), piece.content.end());
    } else {
      const Bytes text = toPrinterBytes(piece.content, page);
      out.insert(out.end(), text.begin(), text.end());
    }
  }
  return out;
}

// "€5" measures 1 + 1 = 2 under 858 but 4 + 1 = 5 under 437, where "€" goes out as "EUR ".
std::size_t printedWidth(std::string_view text, CodePage page) {
  std::size_t width = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const TextCharacter character = characterAt(text, offset, page);
    width += character.width;
    offset = character.end;
  }
  return width;
}

}  // namespace qm::printing
