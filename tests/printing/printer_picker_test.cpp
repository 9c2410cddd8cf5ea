// The printer screen over the in-memory document. The host stands in as a double that answers the
// two printer commands the way the host does (the real host prints in the host end-to-end test).

#include "printing/printer_picker.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "printing/test_receipt.h"
#include "runtime/host_bridge.h"
#include "ui/widgets/screen.h"

namespace qm::printing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Stands in for the host bridge: it installs itself on construction and removes itself on
// destruction, answers the key-value store from `profiles`, and records every other command in
// `calls`, so `calls` holds only the printer commands.
class HostDouble final : public HostBridge {
 public:
  HostDouble() { installHostBridge(this); }
  ~HostDouble() override { installHostBridge(nullptr); }

  bool present() const override { return true; }
  Task<json> invoke(std::string command, json arguments) override {
    // The key-value store keeps printer profiles, as the host's store does.
    if (command == "store.get" || command == "store.set") {
      // A store other than the printer profiles store is an error, so a picker that reads or
      // writes anywhere else fails the test.
      if (arguments["name"] != kPrinterProfilesStore) throw HostCommandError("unexpected store");
      const std::string key = arguments["key"];
      if (command == "store.set") {
        // The error is thrown before the write, so a failed save leaves `profiles` as it was.
        if (storeError) throw HostCommandError(*storeError);
        profiles[key] = arguments["value"];
        co_return json();
      }
      // A printer with no saved profile reads back as JSON null.
      co_return profiles.contains(key) ? profiles[key] : json();
    }
    // The store branch has already returned by this point, so store traffic never reaches `calls`.
    calls.push_back({command, arguments});
    if (command == "list_printers") {
      if (listError) throw HostCommandError(*listError);
      co_return printers;
    }
    if (command == "print_escpos") {
      if (printError) throw HostCommandError(*printError);
      co_return json();
    }
    // Any other command the picker sends fails the test instead of being answered.
    throw HostCommandError("unexpected command " + command);
  }

  // Empty by default, which is the no-printers case the detection test starts from.
  json printers = json::array();
  std::optional<std::string> listError;
  std::optional<std::string> printError;
  std::optional<std::string> storeError;
  json profiles = json::object();                   // the store's contents, by printer id
  std::vector<std::pair<std::string, json>> calls;  // the printer commands
};

// The name is used as the id too, so the tests can choose and match printers by name alone.
json printer(const std::string& name, bool isDefault) {
  return {{"id", name}, {"name", name}, {"isSystemDefault", isDefault}};
}

const char* const kNow = "14 Mar 2026, 9:26\u202FAM";

class PrinterPickerTest : public ::testing::Test {
 protected:
  // Each call mounts a fresh picker. Its clock is fixed to `kNow` so the expected receipt bytes
  // can be rebuilt, and every receipt it reports as sent is collected in `sent`.
  void show() {
    PrinterPickerProps props;
    props.currentDateTime = [] { return std::string(kNow); };
    props.onTestReceiptSent = [this](const std::string& id, const Bytes& bytes) {
      sent.push_back({id, bytes});
    };
    screen.show(ui::component<PrinterPicker>(std::move(props)));
  }
  std::string text(std::string_view selector) {
    return screen.dom.textContent(screen.find(selector));
  }
  ui::DomNode printButton() { return screen.dom.byRole("button", "Print test receipt"); }
  void printTest() {
    screen.dom.click(printButton());
    // Settling lets the asynchronous print command finish before the test checks its effects.
    screen.settle();
  }

  // Declared before `screen`, so it is built first and destroyed last: the bridge stays installed
  // for the whole life of the screen and the picker it shows.
  HostDouble host;
  ui::testing::Screen screen;
  std::vector<std::pair<std::string, Bytes>> sent;
};

TEST_F(PrinterPickerTest, PrintsTheTestReceiptOnTheSystemDefaultAndReportsIt) {
  host.printers = json::array({printer("Kitchen", false), printer("Counter", true)});
  show();
  // The system default is marked in its option label and is chosen up front.
  EXPECT_EQ(screen.dom.textContent(screen.dom.query("option[value=\"Counter\"]")),
            "Counter (system default)");
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-choice")), "Counter");
  EXPECT_EQ(text(".qm-field__hint"), "Found 2 printers: Kitchen, Counter");

  printTest();
  const Bytes expected = toPrinterBytes(testReceipt(kNow, PrinterProfile{}));
  // Two calls are expected: the listing made when the screen is shown, then the print. Store reads
  // are not counted.
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[1].first, "print_escpos");
  // Counter has no saved profile, so the bytes sent are the default profile's bytes.
  EXPECT_EQ(host.calls[1].second, json({{"printerId", "Counter"}, {"bytes", expected}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, expected);
  EXPECT_EQ(text(".qm-alert--success"), "Test receipt sent to printer");
}

TEST_F(PrinterPickerTest, ShowsTheHostsMessagesUnchanged) {
  // Each case makes at most one command fail and gives the alert text expected. The alert's title
  // and the host's message run together because text content joins them without a separator.
  struct Case {
    std::optional<std::string> listError;
    std::optional<std::string> printError;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Could not list printers: the scheduler is not responding", std::nullopt,
       "Failed to detect printersCould not list printers: the scheduler is not responding"},
      {std::nullopt, "Could not open printer \"Counter\".",
       "Test print failedCould not open printer \"Counter\"."},
      {std::nullopt, "The printer accepted only part of the receipt.",
       "Test print failedThe printer accepted only part of the receipt."},
      // A quoted name can hold a NUL; the message is shown whole, not cut there.
      {std::nullopt, "Could not open printer \"Counter\0Back\"."s,
       "Test print failedCould not open printer \"Counter\0Back\"."s},
      {"Could not list printers: bad \0 name"s, std::nullopt,
       "Failed to detect printersCould not list printers: bad \0 name"s},
  };
  for (const auto& [listError, printError, shown] : cases) {
    host.printers = json::array({printer("Counter", true)});
    host.listError = listError;
    host.printError = printError;
    show();
    // When listing fails, print is not pressed, so the alert must come from detection.
    if (!listError) printTest();
    EXPECT_EQ(text("[role=alert]"), shown);
    // A failed print never reports a receipt as sent.
    EXPECT_TRUE(sent.empty());
    // Unmounts the picker so the next case starts from a fresh one. `host.calls` keeps growing
    // across cases.
    screen.show(ui::VNode());
  }
}

TEST_F(PrinterPickerTest, PrintingWaitsForAChoiceWhenNoPrinterIsTheObviousOne) {
  host.printers = json::array({printer("Kitchen", false), printer("Counter", false)});
  show();
  // Neither of the two printers is the system default, so nothing is preselected and printing is
  // disabled.
  EXPECT_TRUE(screen.dom.isDisabled(printButton()));
  screen.dom.choose(screen.find("#qm-printer-choice"), "Kitchen");
  screen.settle();
  EXPECT_FALSE(screen.dom.isDisabled(printButton()));
  printTest();
  // The last call is the print, made on the printer just chosen.
  EXPECT_EQ(host.calls.back().second["printerId"], "Kitchen");
}

TEST_F(PrinterPickerTest, NoPrinterFoundLeavesNothingToPrintOn) {
  // `host.printers` is still the empty array.
  show();
  EXPECT_EQ(text(".qm-alert--warning"),
            "No printers foundCheck your printer is switched on and connected to this device.");
  EXPECT_TRUE(screen.dom.isDisabled(printButton()));

  // Plugged in afterwards: detecting again finds it.
  host.printers = json::array({printer("Counter", false)});
  // Detecting again re-runs the listing. The only printer is then preselected even though it is
  // not the system default.
  screen.dom.click(screen.dom.byRole("button", "Detect Printers"));
  screen.settle();
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-choice")), "Counter");
  EXPECT_FALSE(screen.dom.isDisabled(printButton()));
}

// Each printer has its own profile: a saved one prints the test receipt its way; settings the
// app cannot use are refused with the reason and neither saved nor printed.
TEST_F(PrinterPickerTest, TheTestReceiptUsesThePrintersOwnProfile) {
  host.printers = json::array({printer("Kitchen", false), printer("Counter", true)});
  // Only Kitchen has a saved profile. Counter's key stays absent throughout.
  host.profiles["Kitchen"] = {{"columns", 32}, {"codePage", 1252}, {"cutCommand", "gs-v"}};
  show();
  // Counter has none kept: the defaults, and "Café" at its code page 437 position.
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-codePage")), "437");
  printTest();
  const Bytes counterBytes = toPrinterBytes(testReceipt(kNow, PrinterProfile{}));
  EXPECT_EQ(host.calls.back().second["bytes"], json(counterBytes));

  screen.dom.choose(screen.find("#qm-printer-choice"), "Kitchen");
  screen.settle();
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-columns")), "32");
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-codePage")), "1252");
  printTest();
  // The expected Kitchen bytes are built from the same stored JSON the picker read, in code page
  // 1252.
  const PrinterProfile kitchen = parsePrinterProfile(host.profiles["Kitchen"]);
  EXPECT_EQ(host.calls.back().second["bytes"],
            json(toPrinterBytes(testReceipt(kNow, kitchen), CodePage::k1252)));

  // Changed and saved: kept for Kitchen only.
  screen.dom.choose(screen.find("#qm-printer-codePage"), "858");
  screen.dom.choose(screen.find("#qm-printer-beep"), "true");
  screen.dom.click(screen.dom.byRole("button", "Save printer settings"));
  screen.settle();
  EXPECT_EQ(text(".qm-alert--success"), "Printer settings saved");
  EXPECT_EQ(host.profiles["Kitchen"]["codePage"], 858);
  EXPECT_EQ(host.profiles["Kitchen"]["beep"], true);
  // The saved profile keeps the columns loaded for Kitchen alongside the changed fields.
  EXPECT_EQ(host.profiles["Kitchen"]["columns"], 32);
  // Saving Kitchen writes no entry for Counter.
  EXPECT_FALSE(host.profiles.contains("Counter"));

  // A save the host fails shows the host's words.
  host.storeError = "Could not write the store.";
  screen.dom.click(screen.dom.byRole("button", "Save printer settings"));
  screen.settle();
  EXPECT_EQ(text("[role=alert]"), "Printer settings not savedCould not write the store.");
}

// The paper width is one setting of the printer's profile: settings kept with a paper size
// show (and print) its columns, and no second paper field can disagree with them.
TEST_F(PrinterPickerTest, ThePaperWidthIsTheProfilesColumns) {
  host.printers = json::array({printer("Counter", true)});
  host.profiles["Counter"] = {{"paper_size", "58mm"}};
  show();
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-columns")), "32");
  // `byRole` yields node 0 when no element matches, so there is no separate paper size control.
  EXPECT_EQ(screen.dom.byRole("combobox", "Paper size"), ui::DomNode{0});
  printTest();
  // The expected bytes differ from the defaults only in the 32 columns.
  PrinterProfile narrow;
  narrow.columns = 32;
  EXPECT_EQ(host.calls.back().second["bytes"], json(toPrinterBytes(testReceipt(kNow, narrow))));
}

TEST_F(PrinterPickerTest, AKeptProfileTheAppCannotUseIsReportedAndNothingPrintsWithIt) {
  host.printers = json::array({printer("Counter", true)});
  host.profiles["Counter"] = {{"codePage", 850}};
  show();
  EXPECT_EQ(text("[role=alert]"),
            "Printer settings could not be readCode page 850 is not one the app can print in "
            "(437, 858 or 1252).");
  // The defaults stand in until new settings are saved.
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-codePage")), "437");
  // Printing uses the default profile's bytes, not the stored settings.
  printTest();
  EXPECT_EQ(host.calls.back().second["bytes"],
            json(toPrinterBytes(testReceipt(kNow, PrinterProfile{}))));
  // Reading a profile it cannot use does not rewrite that profile in the store.
  EXPECT_EQ(host.profiles["Counter"], json({{"codePage", 850}}));
}

// No HostDouble exists here, so no bridge is installed. The picker gets default props.
TEST(PrinterPickerWithoutHost, SaysPrintingNeedsTheAppAndCallsNothing) {
  ui::testing::Screen screen;
  screen.show(ui::component<PrinterPicker>({}));
  EXPECT_EQ(screen.dom.textContent(screen.find(".qm-alert")),
            "Printing needs the desktop or mobile appOpen the app to detect printers connected to "
            "this device.");
  // Node 0 means the print button is not rendered at all.
  EXPECT_EQ(screen.dom.byRole("button", "Print test receipt"), 0u);
}

}  // namespace
}  // namespace qm::printing
