// Receipt layout and bytes: the cases that decide whether a receipt prints right, as one table
// of what each helper sends to the printer.

#include "printing/layout.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "printing/escpos.h"
#include "printing/printer_profile.h"
#include "printing/test_receipt.h"

namespace qm::printing {
namespace {

// "1D 4C D0 00" -> those bytes.
Bytes hex(std::string_view text) {
  // Builds the bytes of a hex listing for the expectations below. An empty listing gives no bytes,
  // and a pair that is not hex makes std::stoi throw.
  Bytes bytes;
  // Steps three characters at a time, two hex digits and one separator, so pairs must be split by
  // exactly one character. For "1D 4C", i=0 reads "1D" and i=3 reads "4C".
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // Reads the pair in base 16. Two hex digits give at most 255, so the narrowing cast loses
    // nothing.
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Copies the characters byte for byte with no code-page conversion. The expectations use it only
// for plain ASCII, where the printer's bytes and the source bytes agree.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Takes the left side by value and appends to that copy, so expectations can chain hex(...) +
// ascii(...) without changing either operand.
Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// The lines of wrap(), each sent as a line.
Bytes wrapped(std::string_view text, int width) {
  // The whole text goes into one stream and is converted once, as a receipt would be.
  PrintStream stream;
  // line() ends each wrapped piece with a line feed, so "abc def" at width 3 reads back as
  // "abc\ndef\n".
  for (const auto& text : wrap(text, width)) stream += line(text);
  return toPrinterBytes(stream);
}

// The byte at `index` of the whole stream, as the printer receives it.
Bytes byteAt(const PrintStream& stream, std::size_t index) {
  // Converts the whole stream and keeps a single byte, so a case can check one length byte inside
  // a long QR command. at() throws if the stream is shorter than the index, which fails the test
  // instead of reading past the end.
  return {toPrinterBytes(stream).at(index)};
}

// The barcode cases keep its tail: substr(7) leaves 30 - 7 = 23 characters on 80 mm paper, and
// substr(16) leaves 30 - 16 = 14 on 58 mm.
const std::string kReceiptNumber = "RCPT-2026-000123-ABCDEFGHIJKLM";  // 30 characters
// The prefix every barcode case shares. Each case appends the bytes that differ for its data and
// type.
const Bytes kBarcodeStart = hex("1D 68 50 1D 77");
// These three commands are 25 bytes, which is the 25 in kQrLengthOffset. Every qr() case begins
// with them.
const Bytes kQrStart =
    hex("1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 06 1D 28 6B 03 00 31 45 33");
// Every qr() case ends with this, closed by a line feed.
const Bytes kQrEnd = hex("1D 28 6B 03 00 31 51 30 0A");
// The offset of pL inside qr(): after the start and "1D 28 6B".
const std::size_t kQrLengthOffset = 25 + 3;

// One row of the byte table. `sent` is a function, so each row's bytes are only built when the
// test runs it, and a throw from a helper surfaces inside that test.
struct LayoutCase {
  const char* name;
  std::function<Bytes()> sent;
  Bytes expected;
};

// The stored QR length in these rows is the data's byte count plus 3: 300 + 3 = 303 = 0x12F, sent
// as pL 2F and pH 01. Likewise 159 gives A2, 160 gives A3 and 180 gives B7. In the 159 row,
// line("¢") puts two bytes (9B 0A) ahead of the command, hence the index 2 + kQrLengthOffset.
const std::vector<LayoutCase> kCases = {
    // pair
    {"pair pads 9 + 12 characters to 32 with 11 spaces",
     [] { return toPrinterBytes(pair(repeated('L', 9), repeated('R', 12), 32)); },
     ascii(repeated('L', 9) + repeated(' ', 11) + repeated('R', 12) + "\n")},
    {"pair wider than the width is printed whole with no space",
     [] { return toPrinterBytes(pair(repeated('L', 20), repeated('R', 20), 32)); },
     ascii(repeated('L', 20) + repeated('R', 20) + "\n")},
    {"pair measures a euro amount as the four characters it prints",
     [] { return toPrinterBytes(pair("Total", "€12.00", 20)); },
     ascii("Total" + repeated(' ', 6) + "EUR 12.00\n")},
    // item
    {"item cuts a 40-character name to 25 + ... and keeps one space",
     [] { return toPrinterBytes(item(2, repeated('N', 40), repeated('9', 10), 42)); },
     ascii("2x " + repeated('N', 25) + "... " + repeated('9', 10) + "\n")},
    {"item with a fitting name pads to the width",
     [] { return toPrinterBytes(item(1.5, "Tea", "3.00", 20)); },
     ascii("1.5x Tea" + repeated(' ', 8) + "3.00\n")},
    {"item with a euro amount still fits the width",
     [] { return toPrinterBytes(item(3, repeated('N', 30), "€1,234.50", 32)); },
     ascii("3x " + repeated('N', 13) + "... EUR 1,234.50\n")},
    {"item with a euro in the name cuts by printed width",
     [] { return toPrinterBytes(item(1, "Card €50 pack", "50.00", 20)); },
     ascii("1x Card ..." + repeated(' ', 4) + "50.00\n")},
    {"item whose room is below 3 leaves only ...",
     [] { return toPrinterBytes(item(1000, "Bread", "1,000,000.00", 20)); },
     ascii("1000x ... 1,000,000.00\n")},
    // wrap
    {"wrap puts two 3-letter words on two lines at width 3", [] { return wrapped("abc def", 3); },
     ascii("abc\ndef\n")},
    {"wrap cuts a 10-character word into 4, 4 and 2", [] { return wrapped("abcdefghij", 4); },
     ascii("abcd\nefgh\nij\n")},
    {"wrap keeps an empty input line as one empty line", [] { return wrapped("one\n\ntwo", 10); },
     ascii("one\n\ntwo\n")},
    {"wrap of nothing is one empty line", [] { return wrapped("", 10); }, ascii("\n")},
    {"wrap drops carriage returns and joins words with one space",
     [] { return wrapped("a  b\r\n\tc   d", 10); }, ascii("a b\nc d\n")},
    {"wrap lets the rest of a long word carry on as a word",
     [] { return wrapped("abcdef gh ij", 4); }, ascii("abcd\nef\ngh\nij\n")},
    {"wrap measures a euro as four characters", [] { return wrapped("Price €5 each", 8); },
     ascii("Price\nEUR 5\neach\n")},
    // rule
    {"rule repeats its character across the width", [] { return toPrinterBytes(rule("=", 5)); },
     ascii("=====\n")},
    {"rule of a wide character repeats it as often as it fits whole",
     [] { return toPrinterBytes(rule("€", 10)); }, ascii("EUR EUR \n")},
    // barcode
    {"barcode of a 30-character number on 80 mm keeps its last 23",
     [] { return toPrinterBytes(barcode(kReceiptNumber)); },
     kBarcodeStart + hex("02 1D 48 02 1D 6B 49 19") + ascii("{B" + kReceiptNumber.substr(7)) +
         hex("0A")},
    {"barcode of a 30-character number on 58 mm keeps its last 14",
     [] { return toPrinterBytes(barcode(kReceiptNumber, BarcodeType::kCode128, 58)); },
     kBarcodeStart + hex("02 1D 48 02 1D 6B 49 10") + ascii("{B" + kReceiptNumber.substr(16)) +
         hex("0A")},
    {"barcode of short data uses 3-dot modules", [] { return toPrinterBytes(barcode("123456")); },
     kBarcodeStart + hex("03 1D 48 02 1D 6B 49 08") + ascii("{B123456") + hex("0A")},
    {"barcode of another type sends the data without a code set",
     [] { return toPrinterBytes(barcode("4006381333931", BarcodeType::kEan13)); },
     kBarcodeStart + hex("02 1D 48 02 1D 6B 43 0D") + ascii("4006381333931") + hex("0A")},
    // qr
    {"qr of 300 characters stores pL 2F pH 01",
     [] { return toPrinterBytes(qr(repeated('q', 300))); },
     kQrStart + hex("1D 28 6B 2F 01 31 50 30") + ascii(repeated('q', 300)) + kQrEnd},
    {"qr of 159 characters: pL A2 arrives unchanged",
     [] { return byteAt(line("¢") + qr(repeated('q', 159)), 2 + kQrLengthOffset); }, hex("A2")},
    {"qr of 160 characters: pL A3 arrives unchanged",
     [] { return byteAt(qr(repeated('q', 160)), kQrLengthOffset); }, hex("A3")},
    {"qr of 162 characters: pL A5 arrives unchanged",
     [] { return byteAt(qr(repeated('q', 162)), kQrLengthOffset); }, hex("A5")},
    {"qr of 180 characters: pL B7 arrives unchanged",
     [] { return byteAt(qr(repeated('q', 180)), kQrLengthOffset); }, hex("B7")},
    {"qr counts the bytes its data is sent as", [] { return toPrinterBytes(qr("€1")); },
     kQrStart + hex("1D 28 6B 08 00 31 50 30") + ascii("EUR 1") + kQrEnd},
    // margins
    {"left margin of 40 mm on 80 mm paper is limited to 26 mm",
     [] { return toPrinterBytes(leftMargin(40, 80)); }, hex("1D 4C D0 00")},
    {"left margin of 40 mm on 58 mm paper is limited to 19 mm",
     [] { return toPrinterBytes(leftMargin(40, 58)); }, hex("1D 4C 98 00")},
    {"left margin truncates millimetres", [] { return toPrinterBytes(leftMargin(3.9)); },
     hex("1D 4C 18 00")},
    {"negative left margin is none", [] { return toPrinterBytes(leftMargin(-5)); },
     hex("1D 4C 00 00")},
    {"top margin of 31 mm gives 10 line feeds", [] { return toPrinterBytes(topMargin(31)); },
     Bytes(10, 0x0A)},
    {"top margin of 1 mm gives none", [] { return toPrinterBytes(topMargin(1)); }, Bytes{}},
    {"top margin of 2 mm gives one", [] { return toPrinterBytes(topMargin(2)); }, hex("0A")},
    // toPrinterBytes
    {"text with pound, en dash and ellipsis",
     [] { return toPrinterBytes(std::string_view("£5 – done…")); },
     hex("9C 35 20 2D 20 64 6F 6E 65 2E")},
    {"a Latin-1 letter goes to its code page 437 position",
     [] { return toPrinterBytes(std::string_view("é")); }, hex("82")},
    {"euro", [] { return toPrinterBytes(std::string_view("€")); }, hex("45 55 52 20")},
    {"Chinese character", [] { return toPrinterBytes(std::string_view("中")); }, hex("3F")},
    {"character outside the basic plane is two code units",
     [] { return toPrinterBytes(std::string_view("😀")); }, hex("3F 3F")},
    {"table of replacements", [] { return toPrinterBytes(std::string_view("¥¢·—‘’“”")); },
     hex("9D 9B FA 2D 27 27 22 22")},
    {"malformed UTF-8 gives one ? per byte",
     [] { return toPrinterBytes(std::string_view("a\xFF\xC3z")); }, hex("61 3F 3F 7A")},
    {"control characters in text cannot become commands; the line feed stays",
     [] { return toPrinterBytes(std::string_view("Tea\x1Bp\x00\x19\x7F\t\r\n", 11)); },
     hex("54 65 61 3F 70 3F 3F 3F 3F 3F 0A")},
    {"command bytes pass unchanged where text would be converted",
     [] {
       // Shows that conversion depends on how a piece entered the stream. The command bytes A2 A3
       // are sent as they are, while the text "¢£" becomes 9B 9C through the replacement table.
       return toPrinterBytes(PrintStream::command({0xA2, 0xA3}) + PrintStream::text("¢£"));
     },
     hex("A2 A3 9B 9C")},
    // the rest of the command set
    {"bold", [] { return toPrinterBytes(bold("Hi")); }, hex("1B 45 01 48 69 1B 45 00")},
    {"blank", [] { return toPrinterBytes(blank(3)); }, hex("0A 0A 0A")},
    {"feed and cut", [] { return toPrinterBytes(feedAndCut()); }, hex("1B 64 05 1B 69")},
    {"open drawer on pin 2", [] { return toPrinterBytes(openDrawer()); }, hex("10 14 01 00 05")},
    {"open drawer on pin 5", [] { return toPrinterBytes(openDrawer(5)); }, hex("1B 70 01 19 FA")},
    {"print modes",
     [] {
       // printModeCommand yields Bytes, so the operator+ above joins the four modes into one
       // expectation.
       return printModeCommand(PrintMode::kNormal) + printModeCommand(PrintMode::kDoubleHeight) +
              printModeCommand(PrintMode::kDoubleWidth) + printModeCommand(PrintMode::kDouble);
     },
     hex("1B 21 00 1B 21 10 1B 21 20 1B 21 30")},
    {"alignments",
     [] {
       // Joined the same way, so the row checks all three alignments in order.
       return alignmentCommand(Alignment::kLeft) + alignmentCommand(Alignment::kCenter) +
              alignmentCommand(Alignment::kRight);
     },
     hex("1B 61 30 1B 61 31 1B 61 32")},
};

// Runs every row of kCases, printing the row's name when its bytes differ.
TEST(PrinterLayout, EachHelperSendsTheExpectedBytes) {
  for (const auto& [name, sent, expected] : kCases) {
    EXPECT_EQ(sent(), expected) << name;
  }
}

// Checks lengths rather than exact bytes, over texts whose printed width differs from their UTF-8
// length.
TEST(PrinterLayout, PaddedAndCutLinesFitTheirWidthWhateverTheyHold) {
  // Texts whose printed width differs from their character count.
  const std::vector<std::string> texts = {"€", "€€€ 5", "café £3", "中文", "😀 party", "x"};
  // Every width here is at least 10. No character in the texts prints wider than that, so the fuzz
  // target's exception for a single too-wide character cannot arise.
  for (const int width : {10, 20, 32, 42}) {
    for (const auto& name : texts) {
      for (const auto& amount : texts) {
        // The name is tripled so that it usually overflows and item() has to cut it.
        const Bytes sent = toPrinterBytes(item(2, name + " " + name + " " + name, amount, width));
        // The 7 is "2x " (3) plus "..." (3) plus one space. When the amount leaves that much room,
        // the line must fill the width exactly. The 42-wide row above shows it: 3 + 25 + 4 + 10 =
        // 42.
        if (7 + printedWidth(amount) <= static_cast<std::size_t>(width)) {
          // The +1 is the line feed that ends the line.
          EXPECT_EQ(sent.size(), static_cast<std::size_t>(width) + 1)
              << name << " | " << amount << " at " << width;
        }
        // pair() pads only when both parts fit. Otherwise it prints them whole and the length is
        // not checked.
        if (printedWidth(name) + printedWidth(amount) <= static_cast<std::size_t>(width)) {
          EXPECT_EQ(toPrinterBytes(pair(name, amount, width)).size(),
                    static_cast<std::size_t>(width) + 1);
        }
      }
      // "name+name+name" has no spaces, so wrap() has to cut a word longer than the line.
      for (const auto& wrappedLine : wrap(name + " " + name + name + name + " end", width)) {
        EXPECT_LE(printedWidth(wrappedLine), static_cast<std::size_t>(width)) << wrappedLine;
      }
    }
  }
}

// Only lowercase "58mm", "80mm" and "a4" are recognised. "A4", "112mm" and an empty name all fall
// back to 42.
TEST(PrinterLayout, CharactersPerLineFollowThePaper) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"58mm", 32}, {"80mm", 42}, {"a4", 80}, {"", 42}, {"A4", 42}, {"112mm", 42}};
  for (const auto& [paper, width] : cases) EXPECT_EQ(charactersPerLine(paper), width) << paper;
}

// Expects the shortest decimal that reads back as the same double, so 0.1 + 0.2 shows its full
// digits, 1e21 stays exponential and -0.0 loses its sign.
TEST(PrinterLayout, QuantitiesAreWrittenAsShortAsTheyRead) {
  const std::vector<std::pair<double, std::string>> cases = {
      {2, "2"},        {0.5, "0.5"}, {1.25, "1.25"}, {-3, "-3"}, {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"}, {-0.0, "0"}};
  for (const auto& [quantity, text] : cases) EXPECT_EQ(quantityText(quantity), text);
}

TEST(PrinterLayout, QrDataBeyondWhatTheCommandCarriesIsRefused) {
  // 65532 + 3 = 65535 is the largest length two bytes can hold.
  EXPECT_NO_THROW(qr(std::string(65532, 'q')));
  // 65533 + 3 = 65536 would not fit in pL and pH, so qr() refuses it instead of sending a wrong
  // length.
  EXPECT_THROW(qr(std::string(65533, 'q')), std::invalid_argument);
}

// The same text in each code page a profile can choose: letters at their positions there, the
// nearest ASCII where the page lacks a character, "?" where nothing stands in.
TEST(CodePages, TextIsSentInTheProfilesCodePage) {
  // One text, the code page it is sent in, and the exact bytes expected.
  struct Case {
    const char* text;
    CodePage page;
    Bytes sent;
  };
  // The same text is repeated across pages to show where each page has a letter, where it falls
  // back to ASCII and where it gives "?".
  const Case cases[] = {
      {"Café", CodePage::k437, ascii("Caf") + hex("82")},
      {"Café", CodePage::k858, ascii("Caf") + hex("82")},
      {"Café", CodePage::k1252, ascii("Caf") + hex("E9")},
      {"Crème brûlée Jalapeño Müsli", CodePage::k437,
       ascii("Cr") + hex("8A") + ascii("me br") + hex("96") + ascii("l") + hex("82") +
           ascii("e Jalape") + hex("A4") + ascii("o M") + hex("81") + ascii("sli")},
      {"ÀÁÂÃ", CodePage::k437, hex("3F 3F 3F 3F")},
      {"ÀÁÂÃ", CodePage::k858, hex("B7 B5 B6 C7")},
      {"ÀÁÂÃ", CodePage::k1252, hex("C0 C1 C2 C3")},
      {"€5", CodePage::k437, ascii("EUR 5")},
      {"€5", CodePage::k858, hex("D5 35")},
      {"€5", CodePage::k1252, hex("80 35")},
      // The 437 positions of the replacement table stay where they were.
      {"£¥¢·", CodePage::k437, hex("9C 9D 9B FA")},
      {"£¥¢·", CodePage::k858, hex("9C BE BD FA")},
      {"£¥¢·", CodePage::k1252, hex("A3 A5 A2 B7")},
      {"“Tea” – 2…", CodePage::k437, ascii("\"Tea\" - 2.")},
      {"“Tea” – 2…", CodePage::k858, ascii("\"Tea\" - 2.")},
      {"“Tea” – 2…", CodePage::k1252, hex("93") + ascii("Tea") + hex("94 20 96 20 32 85")},
      {"ß µ ± °", CodePage::k437, hex("E1 20 E6 20 F1 20 F8")},
      {"Œuvre Š", CodePage::k1252, hex("8C") + ascii("uvre ") + hex("8A")},
      {"Œuvre Š", CodePage::k858, ascii("?uvre ?")},
      {"中😀", CodePage::k1252, hex("3F 3F 3F")},
      {"Tea\x1B", CodePage::k858, ascii("Tea?")},
  };
  for (const auto& [text, page, sent] : cases) {
    // int(page) prints the enum's value so a failure names the page.
    EXPECT_EQ(toPrinterBytes(std::string_view(text), page), sent) << text << " in " << int(page);
    // Checks that the width measure agrees with the bytes sent in that page, which is what the
    // layout helpers rely on to pad.
    EXPECT_EQ(printedWidth(text, page), sent.size()) << text << " in " << int(page);
  }
}

// Lines are laid out as the profile's code page prints them: "€" is four columns under 437 and
// one under 858 and 1252.
TEST(CodePages, LinesFitTheirWidthInEveryCodePage) {
  // "€" prints as four columns under 437 and as one under 858 and 1252, so the same strings lay
  // out differently in each page.
  for (const CodePage page : {CodePage::k437, CodePage::k858, CodePage::k1252}) {
    for (const int width : {32, 42, 48}) {
      // The code page is passed both to lay out and to convert. Measuring in one page and sending
      // in another would misalign the padding.
      const Bytes paired = toPrinterBytes(pair("Total €", "€1,234.50", width, page), page);
      EXPECT_EQ(paired.size(), static_cast<std::size_t>(width) + 1) << int(page) << " " << width;
      const Bytes itemLine =
          toPrinterBytes(item(2, std::string(60, 'N') + "€é", "€9.99", width, page), page);
      EXPECT_EQ(itemLine.size(), static_cast<std::size_t>(width) + 1) << int(page) << " " << width;
      // Wrapped lines carry no line feed, so at most `width` bytes are expected, not width + 1.
      for (const auto& wrapped : wrap("Crème brûlée €€€€ " + std::string(70, 'x'), width, page)) {
        EXPECT_LE(toPrinterBytes(wrapped, page).size(), static_cast<std::size_t>(width));
      }
    }
  }
  // In 858 "€" is a single byte, so 8 columns hold 8 of them; under 437 the four-column form would
  // fit only twice.
  EXPECT_EQ(toPrinterBytes(rule("€", 8, CodePage::k858), CodePage::k858),
            hex("D5 D5 D5 D5 D5 D5 D5 D5 0A"));
}

// Builds a profile that differs from the default in every field shown, so the round trip cannot
// pass on defaults alone.
TEST(PrinterProfiles, ReadBackWhatTheyStoreAndFillInDefaults) {
  PrinterProfile custom;
  custom.columns = 48;
  custom.codePage = CodePage::k858;
  custom.partialCut = true;
  custom.cutCommand = CutCommand::kGsV;
  custom.drawerPin = 5;
  custom.drawerPulseMs = 200;
  custom.beep = true;
  // Writing the profile and reading it back must give the same profile.
  EXPECT_EQ(parsePrinterProfile(printerProfileJson(custom)), custom);
  // An empty object reads as the default profile.
  EXPECT_EQ(parsePrinterProfile(nlohmann::json::object()), PrinterProfile{});
  // A null beep is read as absent and not refused, whereas "yes" is refused below.
  EXPECT_EQ(parsePrinterProfile({{"codePage", 1252}, {"beep", nullptr}}).codePage, CodePage::k1252);
}

// The line width has one source, the profile's columns; settings that name a paper size instead
// (as the store's printer settings keep it) read as that paper's columns.
TEST(PrinterProfiles, APaperSizeSettingReadsAsItsColumns) {
  // Columns win over paper_size when both are stored. Note that "a4" reads as 42 here, while
  // charactersPerLine("a4") gives 80 above.
  const std::pair<nlohmann::json, int> cases[] = {
      {{{"paper_size", "58mm"}}, 32},
      {{{"paper_size", "80mm"}}, 42},
      {{{"paper_size", "a4"}}, 42},
      {{{"paper_size", "112mm"}}, 42},
      {{{"paper_size", nullptr}}, 42},
      {{{"paper_size", "58mm"}, {"columns", 48}}, 48},
      {{{"paper_size", "80mm"}, {"columns", 32}}, 32},
  };
  for (const auto& [stored, columns] : cases) {
    EXPECT_EQ(parsePrinterProfile(stored).columns, columns) << stored.dump();
  }
  // Saved again, the profile names its columns only.
  EXPECT_EQ(printerProfileJson(parsePrinterProfile({{"paper_size", "58mm"}}))["columns"], 32);
  // A default profile is saved without a paper_size.
  EXPECT_FALSE(printerProfileJson(PrinterProfile{}).contains("paper_size"));
}

TEST(PrinterProfiles, UnusableSettingsAreRefusedWithTheReason) {
  // Each stored value is paired with the exact message the person will see.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"paper_size", 58}}, "The printer's paper_size is not a text."},
      {{{"columns", 40}}, "A receipt line holds 32, 42 or 48 characters, not 40."},
      {{{"columns", "42"}}, "The printer's columns is not a number."},
      {{{"codePage", 850}}, "Code page 850 is not one the app can print in (437, 858 or 1252)."},
      {{{"codePage", 437.5}}, "The printer's codePage is not a number."},
      {{{"cut", "half"}}, "The cut is \"full\" or \"partial\"."},
      {{{"cutCommand", "esc-m"}}, "The cut command is \"esc-i\" or \"gs-v\"."},
      {{{"drawerPin", 3}}, "The drawer pin is 2 or 5."},
      {{{"drawerPulseMs", 0}}, "The drawer pulse is an even number of milliseconds from 2 to 510."},
      {{{"drawerPulseMs", 101}},
       "The drawer pulse is an even number of milliseconds from 2 to 510."},
      {{{"beep", "yes"}}, "The printer's beep is not true or false."},
      {nlohmann::json::array(), "The printer settings are not readable."},
  };
  // ADD_FAILURE catches a value that was accepted. Any exception other than PrinterProfileError
  // leaves the test and fails it.
  for (const auto& [stored, message] : cases) {
    try {
      parsePrinterProfile(stored);
      ADD_FAILURE() << stored.dump() << " was accepted";
    } catch (const PrinterProfileError& error) {
      // Compares the whole message, not a part of it.
      EXPECT_STREQ(error.what(), message) << stored.dump();
    }
  }
}

TEST(PrinterProfiles, CommandsFollowTheProfile) {
  // Starts from a default profile and applies one change, so each row differs from the default in
  // just the fields it sets.
  const auto with = [](auto change) {
    PrinterProfile profile;
    change(profile);
    return profile;
  };
  // Unlike kCases, these streams are built when the array is made, before any expectation runs.
  const std::tuple<const char*, PrintStream, Bytes> cases[] = {
      {"start selects the code page after initialising", receiptStart(PrinterProfile{}),
       hex("1B 40 1B 74 00")},
      {"start in 858", receiptStart(with([](PrinterProfile& p) { p.codePage = CodePage::k858; })),
       hex("1B 40 1B 74 13")},
      {"start in 1252", receiptStart(with([](PrinterProfile& p) { p.codePage = CodePage::k1252; })),
       hex("1B 40 1B 74 10")},
      {"full cut with ESC i", feedAndCut(PrinterProfile{}), hex("1B 64 05 1B 69")},
      {"partial cut with ESC m", feedAndCut(with([](PrinterProfile& p) { p.partialCut = true; })),
       hex("1B 64 05 1B 6D")},
      {"full cut with GS V",
       feedAndCut(with([](PrinterProfile& p) { p.cutCommand = CutCommand::kGsV; })),
       hex("1B 64 05 1D 56 00")},
      {"partial cut with GS V", feedAndCut(with([](PrinterProfile& p) {
         // Both fields change together, to reach the GS V command with a partial cut.
         p.cutCommand = CutCommand::kGsV;
         p.partialCut = true;
       })),
       hex("1B 64 05 1D 56 01")},
      {"drawer on pin 2 for 100 ms", openDrawer(PrinterProfile{}), hex("1B 70 00 32 FA")},
      {"drawer on pin 5 for 510 ms", openDrawer(with([](PrinterProfile& p) {
         // 510 is the top of the allowed pulse range, per the refusal message above.
         p.drawerPin = 5;
         p.drawerPulseMs = 510;
       })),
       hex("1B 70 01 FF FA")},
      {"no beep", doneSignal(PrinterProfile{}), Bytes{}},
      {"beep", doneSignal(with([](PrinterProfile& p) { p.beep = true; })), hex("1B 42 02 02")},
  };
  // Converts with the default code page. None of these streams holds text that would differ in
  // another page.
  for (const auto& [name, stream, expected] : cases)
    EXPECT_EQ(toPrinterBytes(stream), expected) << name;
}

// Compares the whole default receipt byte for byte, then checks only the parts that change for
// another profile.
TEST(TestReceipt, IsTheFixedNoteAroundTheDateAndTheAccentedLetters) {
  // The page's locale may put a narrow no-break space before "AM".
  const Bytes sent = toPrinterBytes(testReceipt("14 Mar 2026, 9:26\u202FAM", PrinterProfile{}));
  // 42 dashes, the default profile's width.
  const std::string rule = repeated('-', 42) + "\n";
  // The narrow no-break space in the date comes out as a plain space in "9:26 AM".
  const Bytes expected =
      hex("1B 40 1B 74 00 1B 61 31 1B 21 30 1B 45 01") + ascii("TEST RECEIPT") +
      hex("1B 45 00 1B 21 00 0A") +
      ascii("Printer is working correctly\n14 Mar 2026, 9:26 AM\n\n") + hex("1B 61 30") +
      ascii(rule + "If you can read this, your printer\nis properly configured!\n") + ascii("Caf") +
      hex("82") + ascii(" cr") + hex("8A") + ascii("me, jalape") + hex("A4") + ascii("o, M") +
      hex("81") + ascii("sli\n") + ascii(rule + "\n\n\n") + hex("1B 64 05 1B 69");
  // Any change to the fixed note's wording or commands fails this comparison.
  EXPECT_EQ(sent, expected);

  // Another profile: its width, code page, cut and buzzer.
  PrinterProfile narrow;
  // 32 columns, so the rule becomes 32 dashes.
  narrow.columns = 32;
  narrow.codePage = CodePage::k1252;
  narrow.cutCommand = CutCommand::kGsV;
  narrow.beep = true;
  // The profile's page has to be passed here too, or the accented letters would be converted under
  // 437.
  const Bytes narrowSent = toPrinterBytes(testReceipt("today", narrow), narrow.codePage);
  const Bytes start = hex("1B 40 1B 74 10");
  // A prefix check: initialise and select page 1252 must come first.
  EXPECT_TRUE(std::equal(start.begin(), start.end(), narrowSent.begin()));
  const Bytes end = hex("1B 64 05 1D 56 00 1B 42 02 02");
  // Compared through reverse iterators, so this checks the receipt's tail: the GS V cut and then
  // the beep, last.
  EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), narrowSent.rbegin()));
  // In 1252 the accents are single bytes at E9 and E8.
  const Bytes accents = ascii("Caf") + hex("E9") + ascii(" cr") + hex("E8") + ascii("me");
  EXPECT_NE(std::search(narrowSent.begin(), narrowSent.end(), accents.begin(), accents.end()),
            narrowSent.end());
  // The line feeds on both sides make only a 32-dash rule match. A 42-dash rule has more dashes
  // where this expects "\n".
  const Bytes narrowRule = ascii("\n" + repeated('-', 32) + "\n");
  EXPECT_NE(std::search(narrowSent.begin(), narrowSent.end(), narrowRule.begin(), narrowRule.end()),
            narrowSent.end());
}

}  // namespace
}  // namespace qm::printing
