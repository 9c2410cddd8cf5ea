// The printer commands on winspool, as the page reaches them. This Windows program runs under
// Wine, started by wine_printers_test (a native program), which prepares the CUPS server that
// Wine's spooler prints through for each suite and then checks what reached the printer and the
// server's job list (printer_scenarios.h names the scenarios).
#include <memory>

#include <gtest/gtest.h>

#include "platform/windows/winspool_spooler.h"
#include "printer_commands.h"
#include "windows/printer_scenarios.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;
namespace scenario = testing::scenario;
using testing::printerEntry;

class WinspoolPrinters : public ::testing::Test {
 protected:
  testing::PagePrinterCommands commands_{std::make_shared<WinspoolSpooler>()};
};

using EmptySpooler = WinspoolPrinters;
using ReceiptPrinters = WinspoolPrinters;

TEST_F(EmptySpooler, ListsNoPrintersAndOpensNone) {
  const CallResult list = commands_.call("list_printers");
  EXPECT_TRUE(list.ok) << list.value;
  EXPECT_EQ(list.value, json::array());

  const CallResult print =
      commands_.call("print_escpos", {{"printerId", "Receipt"}, {"bytes", {27, 64}}});
  EXPECT_FALSE(print.ok);
  EXPECT_EQ(print.value, "Could not open printer \"Receipt\".");
}

TEST(WindowsErrors, AreDescribedOnOneLineBySystemText) {
  const std::string accessDenied = describeWindowsError(5);  // ERROR_ACCESS_DENIED
  EXPECT_FALSE(accessDenied.empty());
  EXPECT_EQ(accessDenied.find_first_of("\r\n"), std::string::npos) << accessDenied;
  EXPECT_NE(accessDenied.back(), ' ');
  EXPECT_EQ(describeWindowsError(0x2badf00d), "Windows error 732819469.");
}

TEST_F(ReceiptPrinters, ListsThemInSpoolerOrderWithTheDefaultMarked) {
  const CallResult result = commands_.call("list_printers");
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, json::array({printerEntry(scenario::kKitchenPrinter, false),
                                       printerEntry(scenario::kReceiptPrinter, true)}));
  EXPECT_EQ(result.value[0].dump(), R"({"id":"Kitchen","name":"Kitchen","isSystemDefault":false})");
}

TEST_F(ReceiptPrinters, SendsEveryByteValueAsOneReceipt) {
  const CallResult result = commands_.call(
      "print_escpos",
      {{"printerId", scenario::kReceiptPrinter}, {"bytes", scenario::everyByteValue()}});
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, nullptr);
}

TEST_F(ReceiptPrinters, RefusesBadCallsBeforeAnyJob) {
  for (const auto& refusal : testing::printRefusals(scenario::kReceiptPrinter)) {
    const CallResult result = commands_.call("print_escpos", refusal.args);
    EXPECT_FALSE(result.ok) << refusal.label;
    EXPECT_EQ(result.value, refusal.message) << refusal.label;
  }
}

}  // namespace
}  // namespace qm
