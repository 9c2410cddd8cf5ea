/*
 * Reads, checks and writes the per-printer settings, and turns them into ESC/POS command bytes.
 * Parsing validates every member against a fixed set of values and falls back to defaults for
 * missing or null members. Any other value throws a PrinterProfileError. printerProfileJson writes
 * the member names and value forms that parsePrinterProfile reads, and the code page table serves
 * both directions.
 */
#include "printing/printer_profile.h"

#include <array>
#include <utility>

#include "printing/layout.h"

namespace qm::printing {
namespace {

using json = nlohmann::json;

// The only code pages accepted; both the number-to-page parse and codePageNumber read this table.
constexpr std::array<std::pair<int, CodePage>, 3> kCodePages{
    {{437, CodePage::k437}, {858, CodePage::k858}, {1252, CodePage::k1252}}};

[[noreturn]] void refuse(const std::string& why) { throw PrinterProfileError(why); }

// A member present as null counts as missing and takes the fallback.
const json* member(const json& stored, const char* name) {
  const auto found = stored.find(name);
  return found == stored.end() || found->is_null() ? nullptr : &*found;
}

// Only JSON integers pass: 42.0 or "42" is refused rather than converted.
int integerMember(const json& stored, const char* name, int fallback) {
  const json* value = member(stored, name);
  if (value == nullptr) return fallback;
  if (!value->is_number_integer())
    refuse(std::string("The printer's ") + name + " is not a number.");
  return value->get<int>();
}

bool booleanMember(const json& stored, const char* name, bool fallback) {
  const json* value = member(stored, name);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) refuse(std::string("The printer's ") + name + " is not true or false.");
  return value->get<bool>();
}

std::string textMember(const json& stored, const char* name, const char* fallback) {
  const json* value = member(stored, name);
  if (value == nullptr) return fallback;
  if (!value->is_string()) refuse(std::string("The printer's ") + name + " is not a text.");
  return value->get<std::string>();
}

}  // namespace

int codePageNumber(CodePage page) {
  for (const auto& [number, known] : kCodePages) {
    if (known == page) return number;
  }
  // Reached only for a CodePage value outside the table.
  return 437;
}

int columnsForPaperSize(std::string_view paperSize) { return paperSize == "58mm" ? 32 : 42; }

PrinterProfile parsePrinterProfile(const json& stored) {
  if (!stored.is_object()) refuse("The printer settings are not readable.");
  PrinterProfile profile;

  // Settings written before the profile had columns name the paper instead.
  const std::string paperSize = textMember(stored, "paper_size", "80mm");
  // paper_size is still read and type-checked when "columns" is present, so a non-text paper_size
  // refuses the profile even though columns wins.
  profile.columns = integerMember(stored, "columns", columnsForPaperSize(paperSize));
  if (profile.columns != 32 && profile.columns != 42 && profile.columns != 48) {
    refuse("A receipt line holds 32, 42 or 48 characters, not " + std::to_string(profile.columns) +
           ".");
  }

  const int codePage = integerMember(stored, "codePage", 437);
  bool knownPage = false;
  for (const auto& [number, page] : kCodePages) {
    if (number == codePage) {
      profile.codePage = page;
      knownPage = true;
    }
  }
  if (!knownPage) {
    refuse("Code page " + std::to_string(codePage) + " is not one the app can print in (437, " +
           "858 or 1252).");
  }

  const std::string cut = textMember(stored, "cut", "full");
  if (cut != "full" && cut != "partial") refuse("The cut is \"full\" or \"partial\".");
  profile.partialCut = cut == "partial";
  const std::string cutCommand = textMember(stored, "cutCommand", "esc-i");
  if (cutCommand != "esc-i" && cutCommand != "gs-v") {
    refuse("The cut command is \"esc-i\" or \"gs-v\".");
  }
  profile.cutCommand = cutCommand == "gs-v" ? CutCommand::kGsV : CutCommand::kEscI;

  profile.drawerPin = integerMember(stored, "drawerPin", profile.drawerPin);
  if (profile.drawerPin != 2 && profile.drawerPin != 5) refuse("The drawer pin is 2 or 5.");
  profile.drawerPulseMs = integerMember(stored, "drawerPulseMs", profile.drawerPulseMs);
  // The limits keep the pulse within one ESC p byte at 2 ms units: 100 ms sends 50, 510 sends 255,
  // while 3 or 512 are refused.
  if (profile.drawerPulseMs < 2 || profile.drawerPulseMs > 510 || profile.drawerPulseMs % 2 != 0) {
    refuse("The drawer pulse is an even number of milliseconds from 2 to 510.");
  }
  profile.beep = booleanMember(stored, "beep", profile.beep);
  return profile;
}

json printerProfileJson(const PrinterProfile& profile) {
  return {{"columns", profile.columns},
          {"codePage", codePageNumber(profile.codePage)},
          {"cut", profile.partialCut ? "partial" : "full"},
          {"cutCommand", profile.cutCommand == CutCommand::kGsV ? "gs-v" : "esc-i"},
          {"drawerPin", profile.drawerPin},
          {"drawerPulseMs", profile.drawerPulseMs},
          {"beep", profile.beep}};
}

PrintStream receiptStart(const PrinterProfile& profile) {
  return PrintStream::command(commands::kInit) +
         PrintStream::command(codePageCommand(profile.codePage));
}

PrintStream feedAndCut(const PrinterProfile& profile) {
  Bytes cut;
  if (profile.cutCommand == CutCommand::kGsV) {
    // GS V takes 0 for a full cut and 1 for a partial one.
    cut = {0x1D, 0x56, static_cast<std::uint8_t>(profile.partialCut ? 0x01 : 0x00)};
  } else {
    // In the ESC family, a partial cut sends ESC m; a full cut uses the shared ESC i command.
    cut = profile.partialCut ? Bytes{0x1B, 0x6D} : commands::kCutPaper;
  }
  return PrintStream::command(commands::kFeedPaper) + PrintStream::command(cut);
}

PrintStream openDrawer(const PrinterProfile& profile) {
  // ESC p counts its times in units of 2 ms.
  return PrintStream::command({0x1B, 0x70, static_cast<std::uint8_t>(profile.drawerPin == 5),
                               static_cast<std::uint8_t>(profile.drawerPulseMs / 2), 250});
}

PrintStream doneSignal(const PrinterProfile& profile) {
  // An empty stream, so callers can always append it.
  if (!profile.beep) return {};
  return PrintStream::command({0x1B, 0x42, 0x02, 0x02});
}

}  // namespace qm::printing
