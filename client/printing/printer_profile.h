#pragma once

// How one roll printer is driven: its line width, character table, cutter, cash drawer and
// buzzer. Kept per printer beside the printer settings; every receipt for that printer is built
// and converted with it.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "printing/escpos.h"

namespace qm::printing {

// A profile that cannot be used; what() says which setting and why, in a sentence for people.
class PrinterProfileError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Which command family cuts the paper: ESC i (full) / ESC m (partial), or GS V 0 / GS V 1.
enum class CutCommand : std::uint8_t { kEscI, kGsV };

struct PrinterProfile {
  int columns = kDefaultLineWidth;     // 32, 42 or 48 characters per line
  CodePage codePage = CodePage::k437;  // the printers' own default
  bool partialCut = false;             // leave a hinge of paper instead of cutting through
  CutCommand cutCommand = CutCommand::kEscI;
  int drawerPin = 2;        // the drawer kick-out connector pin: 2 or 5
  int drawerPulseMs = 100;  // how long the drawer is kicked: 2-510 ms, even
  bool beep = false;        // sound the printer's buzzer when a receipt is done

  bool operator==(const PrinterProfile&) const = default;
};

// The profile stored as JSON: {"columns": 42, "codePage": 437, "cut": "full"|"partial",
// "cutCommand": "esc-i"|"gs-v", "drawerPin": 2, "drawerPulseMs": 100, "beep": false}. A missing
// member takes the default above, except that settings which name a paper size instead of
// columns ("paper_size", as the store's printer settings keep it) take the columns of that paper
// (see columnsForPaperSize); "columns" wins when both are there. Throws PrinterProfileError for
// anything else: an unknown member value, a width other than 32, 42 or 48, a code page other than
// 437, 858 or 1252, a value of the wrong type.
PrinterProfile parsePrinterProfile(const nlohmann::json& stored);

// The line width a paper size setting stands for on a roll printer: "58mm" 32, anything else
// ("80mm", and "a4", which no roll printer has) 42.
int columnsForPaperSize(std::string_view paperSize);

// The JSON form parsePrinterProfile reads back.
nlohmann::json printerProfileJson(const PrinterProfile& profile);

// The code page's number as people know it (437, 858, 1252).
int codePageNumber(CodePage page);

// What starts every receipt: initialise, then select the profile's code page (the initialise
// command puts the printer back on its own default table).
PrintStream receiptStart(const PrinterProfile& profile);

// Feeds the paper past the cutter and cuts it the profile's way.
PrintStream feedAndCut(const PrinterProfile& profile);

// Kicks the cash drawer on the profile's pin for its pulse (ESC p m t1 t2, off time 500 ms).
PrintStream openDrawer(const PrinterProfile& profile);

// The buzzer when the profile asks for it (ESC B: two beeps of 100 ms), else nothing.
PrintStream doneSignal(const PrinterProfile& profile);

}  // namespace qm::printing
