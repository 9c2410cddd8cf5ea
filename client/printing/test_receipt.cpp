/*
 * Builds the printer test receipt as a PrintStream: the profile's start bytes, then alignment and
 * print-mode commands between text lines, rules and blank lines, and finally the profile's feed,
 * cut and done signal.
 */
#include "printing/test_receipt.h"

#include "printing/layout.h"

namespace qm::printing {

PrintStream testReceipt(std::string_view dateTimeText, const PrinterProfile& profile) {
  PrintStream receipt = receiptStart(profile);
  receipt.appendCommand(alignmentCommand(Alignment::kCenter));
  receipt.appendCommand(printModeCommand(PrintMode::kDouble));
  receipt += bold("TEST RECEIPT");
  // Normal mode is restored right after the title, so the lines below print at single size.
  receipt.appendCommand(printModeCommand(PrintMode::kNormal));
  receipt += blank();

  receipt += line("Printer is working correctly");
  receipt += line(plainSpaces(dateTimeText));
  receipt += blank();

  receipt.appendCommand(alignmentCommand(Alignment::kLeft));
  receipt += rule("-", profile.columns, profile.codePage);
  receipt += line("If you can read this, your printer");
  receipt += line("is properly configured!");
  receipt += line(kAccentedLettersLine);
  receipt += rule("-", profile.columns, profile.codePage);

  receipt += blank(3);
  receipt += feedAndCut(profile);
  receipt += doneSignal(profile);
  return receipt;
}

}  // namespace qm::printing
