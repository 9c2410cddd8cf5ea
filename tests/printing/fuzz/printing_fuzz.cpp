// libFuzzer target of the receipt text path: the byte conversion and the line layout. The first
// input byte picks the line width (0-89, so widths below 1 are tried too); the rest is the text.
// Checked beyond "no crash":
// - the conversion sends exactly as many bytes as the layout measured;
// - every wrapped line fits the width, unless it is one character wider than the width alone;
// - no wrapped line holds a line break;
// - pair and item lines fill the width exactly whenever their parts leave room.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "printing/escpos.h"
#include "printing/layout.h"

using namespace qm::printing;

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 90;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t lineWidth = width < 1 ? 1 : static_cast<std::size_t>(width);

  require(toPrinterBytes(text).size() == printedWidth(text));

  for (const std::string& line : wrap(text, width)) {
    require(line.find_first_of("\r\n") == std::string::npos);
    if (printedWidth(line) <= lineWidth) continue;
    const TextCharacter only = characterAt(line, 0);
    require(only.end == line.size() && only.width > lineWidth);
  }

  const std::size_t textWidth = printedWidth(text);
  const std::string amount = "EUR 9.99";  // the euro sign's printed form
  if (textWidth + amount.size() <= lineWidth) {
    require(toPrinterBytes(pair(text, amount, width)).size() == lineWidth + 1);
  }
  if (lineWidth >= 3 + amount.size() + 4) {
    require(toPrinterBytes(item(3, text, "€9.99", width)).size() == lineWidth + 1);
  }
  return 0;
}
