#pragma once

// Laying text out on a roll printer with a fixed number of characters per line, and the
// barcode, QR code, margin, cut and cash-drawer sequences.
//
// Widths are measured in printed characters (printedWidth) for the code page the receipt is sent
// in (437 unless a helper is given another): under 437 "€" goes out as "EUR " and takes four,
// under 858 and 1252 one, so every line a helper pads or cuts fits the width it was given.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printing/escpos.h"

namespace qm::printing {

// text, then a line feed.
PrintStream line(std::string_view text);

// `count` line feeds (none when count < 1).
PrintStream blank(int count = 1);

// text between emphasis on and off; no line feed.
PrintStream bold(std::string_view text);

// `character` repeated across `width`, then a line feed. A character wider than one column is
// repeated as often as it fits whole.
PrintStream rule(std::string_view character = "-", int width = kDefaultLineWidth,
                 CodePage page = CodePage::k437);

// left and right on one line, the room between them filled with spaces, then a line feed. A
// pair wider than the width is printed whole, with no space between the two texts.
PrintStream pair(std::string_view left, std::string_view right, int width = kDefaultLineWidth,
                 CodePage page = CodePage::k437);

// A sold item: "2x Name", spaces, the amount, a line feed. A name longer than the room left by
// the quantity and the amount is cut and ends in "..."; at least one space stays before the
// amount, so a very long quantity or amount may still run past the width.
PrintStream item(double quantity, std::string_view name, std::string_view amount,
                 int width = kDefaultLineWidth, CodePage page = CodePage::k437);

// The quantity as it appears on an item line: the shortest decimal text that reads back as the
// same number ("2", "0.5", "1.25").
std::string quantityText(double quantity);

// `text` broken into lines of at most `width` printed characters (a width below 1 counts as 1).
// Carriage returns are dropped and line feeds start a new line; words are separated by runs of
// white space and joined by one space; an input line with no words gives one empty line. A word
// longer than the width is cut into pieces that fill the width, the last piece carrying on as an
// ordinary word. Only a single character wider than the width itself ("€" below 4) overflows.
std::vector<std::string> wrap(std::string_view text, int width, CodePage page = CodePage::k437);

// `text` with every white-space character (no-break, narrow no-break, thin, line breaks...)
// replaced by a plain space: such characters would otherwise print as "?".
std::string plainSpaces(std::string_view text);

// A barcode of `data` with its text printed below, followed by a line feed. On paper narrower
// than 80 mm the printable width is 48 mm, else 72 mm; data longer than the paper holds (23
// characters on 72 mm, 14 on 48 mm) keeps its end. CODE128 data is sent in code set B. The data
// is converted like text before it is measured, so the length byte counts the bytes sent.
PrintStream barcode(std::string_view data, BarcodeType type = BarcodeType::kCode128,
                    int paperMm = 80, CodePage page = CodePage::k437);

// A QR code of `data` (model 2, error correction H, module size `size`), then a line feed. The
// data is converted like text; its length bytes count the bytes sent. Throws
// std::invalid_argument when the data is over 65,532 bytes, more than the command can carry.
PrintStream qr(std::string_view data, std::uint8_t size = 6, CodePage page = CodePage::k437);

// The left margin command (GS L): `mm` truncated and kept within 0 and a third of the paper
// width, at 8 dots per millimetre.
PrintStream leftMargin(double mm, int paperMm = 80);

// Blank space before a receipt: one line feed per 3 mm (rounded) of `mm` truncated and kept
// within 0-30 mm, so at most 10.
PrintStream topMargin(double mm);

// Feeds the paper past the cutter and cuts.
PrintStream feedAndCut();

// Pulses the cash drawer: on pin 5 when `pin` is 5, else on pin 2.
PrintStream openDrawer(int pin = 2);

}  // namespace qm::printing
