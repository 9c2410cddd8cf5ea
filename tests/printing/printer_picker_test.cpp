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

class HostDouble final : public HostBridge {
 public:
  HostDouble() { installHostBridge(this); }
  ~HostDouble() override { installHostBridge(nullptr); }

  bool present() const override { return true; }
  Task<json> invoke(std::string command, json arguments) override {
    calls.push_back({command, arguments});
    if (command == "list_printers") {
      if (listError) throw HostCommandError(*listError);
      co_return printers;
    }
    if (command == "print_escpos") {
      if (printError) throw HostCommandError(*printError);
      co_return json();
    }
    throw HostCommandError("unexpected command " + command);
  }

  json printers = json::array();
  std::optional<std::string> listError;
  std::optional<std::string> printError;
  std::vector<std::pair<std::string, json>> calls;
};

json printer(const std::string& name, bool isDefault) {
  return {{"id", name}, {"name", name}, {"isSystemDefault", isDefault}};
}

const char* const kNow = "14 Mar 2026, 9:26\u202FAM";

class PrinterPickerTest : public ::testing::Test {
 protected:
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
    screen.settle();
  }

  HostDouble host;
  ui::testing::Screen screen;
  std::vector<std::pair<std::string, Bytes>> sent;
};

TEST_F(PrinterPickerTest, PrintsTheTestReceiptOnTheSystemDefaultAndReportsIt) {
  host.printers = json::array({printer("Kitchen", false), printer("Counter", true)});
  show();
  EXPECT_EQ(screen.dom.textContent(screen.dom.query("option[value=\"Counter\"]")),
            "Counter (system default)");
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-choice")), "Counter");
  EXPECT_EQ(text(".qm-field__hint"), "Found 2 printers: Kitchen, Counter");

  printTest();
  const Bytes expected = toPrinterBytes(testReceipt(kNow));
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[1].first, "print_escpos");
  EXPECT_EQ(host.calls[1].second, json({{"printerId", "Counter"}, {"bytes", expected}}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, expected);
  EXPECT_EQ(text(".qm-alert--success"), "Test receipt sent to printer");
}

TEST_F(PrinterPickerTest, ShowsTheHostsMessagesUnchanged) {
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
  };
  for (const auto& [listError, printError, shown] : cases) {
    host.printers = json::array({printer("Counter", true)});
    host.listError = listError;
    host.printError = printError;
    show();
    if (!listError) printTest();
    EXPECT_EQ(text("[role=alert]"), shown);
    EXPECT_TRUE(sent.empty());
    screen.show(ui::VNode());
  }
}

TEST_F(PrinterPickerTest, PrintingWaitsForAChoiceWhenNoPrinterIsTheObviousOne) {
  host.printers = json::array({printer("Kitchen", false), printer("Counter", false)});
  show();
  EXPECT_TRUE(screen.dom.isDisabled(printButton()));
  screen.dom.choose(screen.find("#qm-printer-choice"), "Kitchen");
  screen.settle();
  EXPECT_FALSE(screen.dom.isDisabled(printButton()));
  printTest();
  EXPECT_EQ(host.calls.back().second["printerId"], "Kitchen");
}

TEST_F(PrinterPickerTest, NoPrinterFoundLeavesNothingToPrintOn) {
  show();
  EXPECT_EQ(text(".qm-alert--warning"),
            "No printers foundCheck your printer is switched on and connected to this device.");
  EXPECT_TRUE(screen.dom.isDisabled(printButton()));

  // Plugged in afterwards: detecting again finds it.
  host.printers = json::array({printer("Counter", false)});
  screen.dom.click(screen.dom.byRole("button", "Detect Printers"));
  screen.settle();
  EXPECT_EQ(screen.dom.value(screen.find("#qm-printer-choice")), "Counter");
  EXPECT_FALSE(screen.dom.isDisabled(printButton()));
}

TEST(PrinterPickerWithoutHost, SaysPrintingNeedsTheAppAndCallsNothing) {
  ui::testing::Screen screen;
  screen.show(ui::component<PrinterPicker>({}));
  EXPECT_EQ(screen.dom.textContent(screen.find(".qm-alert")),
            "Printing needs the desktop or mobile appOpen the app to detect printers connected to "
            "this device.");
  EXPECT_EQ(screen.dom.byRole("button", "Print test receipt"), 0u);
}

}  // namespace
}  // namespace qm::printing
