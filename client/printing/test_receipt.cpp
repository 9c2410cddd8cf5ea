#include "printing/test_receipt.h"

#include "printing/layout.h"

namespace qm::printing {

PrintStream testReceipt(std::string_view dateTimeText) {
  PrintStream receipt = PrintStream::command(commands::kInit);
  receipt.appendCommand(alignmentCommand(Alignment::kCenter));
  receipt.appendCommand(printModeCommand(PrintMode::kDouble));
  receipt += bold("TEST RECEIPT");
  receipt.appendCommand(printModeCommand(PrintMode::kNormal));
  receipt += blank();

  receipt += line("Printer is working correctly");
  receipt += line(plainSpaces(dateTimeText));
  receipt += blank();

  receipt.appendCommand(alignmentCommand(Alignment::kLeft));
  receipt += rule("-", kDefaultLineWidth);
  receipt += line("If you can read this, your printer");
  receipt += line("is properly configured!");
  receipt += rule("-", kDefaultLineWidth);

  receipt += blank(3);
  receipt += feedAndCut();
  return receipt;
}

}  // namespace qm::printing
