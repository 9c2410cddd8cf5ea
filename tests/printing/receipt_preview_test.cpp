// The preview reads back the very bytes the printer receives.

#include "printing/receipt_preview.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printing/layout.h"
#include "printing/printer_profile.h"
#include "printing/test_receipt.h"

namespace qm::printing {
namespace {

using Kind = PreviewLine::Kind;

// Builds an expected text line from its runs. Left alignment is the default, which most lines use.
PreviewLine textLine(std::vector<PreviewRun> runs, Alignment alignment = Alignment::kLeft) {
  PreviewLine line;
  line.runs = std::move(runs);
  line.alignment = alignment;
  return line;
}

// Builds an expected non-text line, such as a drawer, cut or beep event, with optional data and
// the partial flag the cut line uses.
PreviewLine eventLine(Kind kind, std::string data = "", bool partial = false) {
  PreviewLine line;
  line.kind = kind;
  line.data = std::move(data);
  line.partial = partial;
  return line;
}

// A barcode or QR code holding ASCII `data`, as the layout sends them (QR at level H).
PreviewLine symbolLine(Kind kind, const std::string& data) {
  // The symbol's raw bytes equal `data` here because the data is ASCII.
  PreviewLine line = eventLine(kind, data);
  line.symbolData.assign(data.begin(), data.end());
  if (kind == Kind::kQrCode) line.qrErrorCorrection = QrErrorCorrection::kHigh;
  return line;
}

PreviewRun plain(std::string text) { return {std::move(text)}; }

TEST(ReceiptPreview, ShowsTheLinesModesAndSymbolsTheBytesPrint) {
  PrinterProfile profile;
  profile.codePage = CodePage::k858;
  profile.cutCommand = CutCommand::kGsV;
  profile.partialCut = true;
  // The receipt is built for code page 858 with a partial GS V cut, so the preview must report the
  // cut as partial.
  PrintStream receipt = receiptStart(profile);
  receipt.appendCommand(alignmentCommand(Alignment::kCenter));
  receipt.appendCommand(printModeCommand(PrintMode::kDouble));
  receipt += bold("Café €5");
  receipt.appendCommand(printModeCommand(PrintMode::kNormal));
  receipt += blank();
  receipt.appendCommand(alignmentCommand(Alignment::kLeft));
  // "Tea" and "2.50" are padded to 10 columns: 3 letters, 3 spaces and 4 characters give "Tea
  // 2.50".
  receipt += pair("Tea", "2.50", 10, profile.codePage);
  receipt += line("Total " + std::string("\xE2\x80\x9C") + "ok" + "\xE2\x80\x9D");
  receipt += blank();
  receipt += barcode("RCPT-1");
  receipt += qr("https://x.test/r/1");
  receipt += openDrawer(profile);
  receipt += feedAndCut(profile);
  // The beep comes from a separate profile with beep turned on. `profile` itself leaves beep at
  // its default.
  receipt += doneSignal(PrinterProfile{.beep = true});

  // There is one entry per printed line or event, in byte order. The blank() calls and the five
  // lines between the drawer event and the cut appear as empty text lines.
  const std::vector<PreviewLine> expected = {
      textLine({{"Café €5", true, true, true}}, Alignment::kCenter),
      textLine({plain("Tea   2.50")}),
      textLine({plain("Total \"ok\"")}),
      textLine({}),
      symbolLine(Kind::kBarcode, "RCPT-1"),
      symbolLine(Kind::kQrCode, "https://x.test/r/1"),
      eventLine(Kind::kDrawer),
      textLine({}),
      textLine({}),
      textLine({}),
      textLine({}),
      textLine({}),
      eventLine(Kind::kCut, "", true),
      eventLine(Kind::kBeep),
  };
  EXPECT_EQ(previewReceipt(toPrinterBytes(receipt, profile.codePage)), expected);
}

// The same bytes read in another code page than they were sent in show other letters: the
// preview follows the ESC t the bytes carry, as the printer does.
TEST(ReceiptPreview, ReadsTextInTheCodePageTheBytesSelect) {
  const struct {
    CodePage page;
    const char* shown;
  } cases[] = {{CodePage::k437, "Café crème, jalapeño, Müsli"},
               {CodePage::k858, "Café crème, jalapeño, Müsli"},
               {CodePage::k1252, "Café crème, jalapeño, Müsli"}};
  for (const auto& [page, shown] : cases) {
    PrinterProfile profile;
    profile.codePage = page;
    const auto lines = previewReceipt(toPrinterBytes(testReceipt("today", profile), page));
    // A case passes when any single-run line of the test receipt reads exactly `shown`.
    bool found = false;
    for (const auto& line : lines) {
      found = found || (line.runs.size() == 1 && line.runs[0].text == shown);
    }
    // The page's number is printed on failure so the cases can be told apart.
    EXPECT_TRUE(found) << int(page);
  }
  // Without its ESC t, 1252 bytes read in the printer's default 437 show other letters.
  const Bytes latin = toPrinterBytes(std::string_view("Café\n"), CodePage::k1252);
  EXPECT_EQ(previewReceipt(latin), std::vector<PreviewLine>{textLine({plain("CafΘ")})});
}

TEST(ReceiptPreview, BytesCutOffInsideACommandEndThePreviewThere) {
  const std::vector<std::pair<Bytes, std::vector<PreviewLine>>> cases = {
      {{'a', 0x1B}, {textLine({plain("a")})}},
      {{'a', 0x1D, 0x6B, 73, 10, '{'}, {textLine({plain("a")})}},
      {{0x1D, 0x28, 0x6B, 0xFF, 0xFF, 0x31}, {}},
      {{'b', 0x10, 0x14}, {textLine({plain("b")})}},
      {{}, {}},
  };
  // Each input ends inside a command. The preview keeps only the text completed before that
  // command, and empty input yields no lines.
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(previewReceipt(bytes), expected);
}

}  // namespace
}  // namespace qm::printing
