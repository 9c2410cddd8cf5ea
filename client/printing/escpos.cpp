#include "printing/escpos.h"

#include <array>

namespace qm::printing {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The replacement table: characters the printer's code page holds elsewhere or not at all.
struct Replacement {
  char32_t codePoint;
  std::string_view sentAs;  // the bytes sent instead: a code page position or ASCII text
};
constexpr std::array<Replacement, 12> kReplacements{{
    {U'€', "EUR "},
    {U'£', "\x9C"},
    {U'¥', "\x9D"},
    {U'¢', "\x9B"},
    {U'·', "\xFA"},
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
void appendCharacter(char32_t codePoint, Bytes& out) {
  if (isControlInText(codePoint)) {
    out.push_back('?');
  } else if (const Replacement* replacement = replacementFor(codePoint)) {
    out.insert(out.end(), replacement->sentAs.begin(), replacement->sentAs.end());
  } else if (codePoint > 0xFFFF) {
    out.insert(out.end(), {'?', '?'});  // two UTF-16 code units
  } else if (codePoint <= 0xFF) {
    out.push_back(static_cast<std::uint8_t>(codePoint));
  } else {
    out.push_back('?');
  }
}

std::size_t widthOf(char32_t codePoint) {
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
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800}, {0xF8, 0xF0, 0x07, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if ((lead & candidate.mask) == candidate.pattern) form = &candidate;
  }
  if (form == nullptr) return {kReplacementCharacter, 1};
  const std::size_t length = form->length;
  const char32_t minimum = form->minimum;
  char32_t codePoint = lead & form->payload;
  if (offset + length > text.size()) return {kReplacementCharacter, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacementCharacter, 1};
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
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

int charactersPerLine(std::string_view paperSize) {
  if (paperSize == "58mm") return 32;
  if (paperSize == "a4") return 80;
  return kDefaultLineWidth;
}

TextCharacter characterAt(std::string_view text, std::size_t offset) {
  const auto [codePoint, length] = decode(text, offset);
  return {offset + length, codePoint, widthOf(codePoint)};
}

Bytes toPrinterBytes(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const TextCharacter character = characterAt(text, offset);
    appendCharacter(character.codePoint, out);
    offset = character.end;
  }
  return out;
}

Bytes toPrinterBytes(const PrintStream& stream) {
  Bytes out;
  for (const auto& piece : stream.pieces()) {
    if (piece.kind == PrintPiece::Kind::kCommand) {
      out.insert(out.end(), piece.content.begin(), piece.content.end());
    } else {
      const Bytes text = toPrinterBytes(piece.content);
      out.insert(out.end(), text.begin(), text.end());
    }
  }
  return out;
}

std::size_t printedWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const TextCharacter character = characterAt(text, offset);
    width += character.width;
    offset = character.end;
  }
  return width;
}

}  // namespace qm::printing
