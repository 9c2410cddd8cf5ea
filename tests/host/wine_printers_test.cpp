// The printer commands of the Windows host, cross-built with mingw-w64, run under Wine. Wine's
// spooler prints through CUPS, so each test prepares a private cupsd and a byte sink, runs one
// suite of the Windows test program (windows/winspool_printers_test.cpp) under Wine, and checks
// what reached the printer and the server's job list.
//
// Where Wine's spooler differs from Windows' own (and so what cannot be shown here):
//   - with printers but no default set in CUPS, Wine makes the first printer the default, so the
//     "no default" case is covered by the command layer's unit tests only;
//   - Wine copies the CUPS queues into its registry when a program starts, so a scenario must be
//     in place before the Windows program starts;
//   - a spooler that cannot be reached lists no printers under Wine, where Windows fails the
//     enumeration.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "private_cups.h"
#include "windows/printer_scenarios.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
namespace scenario = testing::scenario;
using testing::ByteSink;
using testing::PrivateCups;

// From CMake: the Windows test program is empty when mingw-w64 or Wine is not installed, the
// Wine programs when Wine is not.
const std::string kWindowsTestProgram = QM_WINSPOOL_TEST_PROGRAM;
const std::string kWine = QM_WINE;
const std::string kWineServer = QM_WINESERVER;
const fs::path kWinePrefix = QM_WINE_PREFIX;

// First start of a prefix (wineboot) takes up to a minute; a Windows test run a few seconds.
constexpr int kBootSeconds = 300;
constexpr int kRunSeconds = 120;

std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class WinePrinters : public ::testing::Test {
 protected:
  // Prepares Wine once for all tests: headless, quiet, no downloads of its .NET and HTML engines,
  // and one prefix in the build folder, created on first use and kept for the next runs.
  static void SetUpTestSuite() {
    if (kWindowsTestProgram.empty() || kWine.empty()) return;
    ::setenv("WINEPREFIX", kWinePrefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    ::setenv("DISPLAY", "", 1);
    if (fs::exists(kWinePrefix / "system.reg")) return;
    fs::create_directories(kWinePrefix.parent_path());
    // No CUPS server while booting: the prefix starts without printers.
    ::setenv("CUPS_SERVER", (kWinePrefix.parent_path() / "no-cups.sock").c_str(), 1);
    const std::optional<int> status = testing::runLogged(
        {kWine, "wineboot", "--init"}, kWinePrefix.parent_path() / "wineboot.log", kBootSeconds);
    if (!status) {
      bootError_ = "wineboot did not finish";
    } else if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      bootError_ = "wineboot failed";
    }
  }

  // Stops the prefix's wineserver and the Windows services it runs (they would otherwise linger
  // after the last Windows program), and waits until they are gone.
  static void TearDownTestSuite() {
    if (kWineServer.empty() || !fs::exists(kWinePrefix)) return;
    const fs::path log = kWinePrefix.parent_path() / "wineserver.log";
    testing::runLogged({kWineServer, "--kill"}, log, 30);
    testing::runLogged({kWineServer, "--wait"}, log, 30);
  }

  void SetUp() override {
    // Under CI=true a missing tool fails the run: a skip there would hide untested code.
    const char* ci = std::getenv("CI");
    const bool required = ci != nullptr && std::string(ci) == "true";
    if (kWine.empty()) {
      if (required) FAIL() << "Wine is not installed (CI=true requires it)";
      GTEST_SKIP() << "Wine is not installed";
    }
    if (kWindowsTestProgram.empty()) {
      if (required) FAIL() << "mingw-w64 is not installed (CI=true requires it)";
      GTEST_SKIP() << "mingw-w64 is not installed";
    }
    ASSERT_EQ(bootError_, "") << readFile(kWinePrefix.parent_path() / "wineboot.log");
  }

  // Runs the Windows program's tests matching `filter` under Wine; fails the test, with the
  // program's output, when any of them fails.
  void runWindowsTests(const std::string& filter) {
    const fs::path log = kWinePrefix.parent_path() / "winspool_printers_test.log";
    fs::remove(log);
    const std::optional<int> status = testing::runLogged(
        {kWine, kWindowsTestProgram, "--gtest_filter=" + filter}, log, kRunSeconds);
    ASSERT_TRUE(status) << "the Windows tests did not finish\n" << readFile(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << readFile(log);
  }

  void installReceiptPrinters() {
    cups_.addRawPrinter(scenario::kReceiptPrinter, sink_.uri());
    cups_.addRawPrinter(scenario::kKitchenPrinter, sink_.uri());
    cups_.setDefault(scenario::kReceiptPrinter);
  }

  PrivateCups cups_;
  ByteSink sink_;

 private:
  static inline std::string bootError_;
};

TEST_F(WinePrinters, AnEmptySpoolerListsNoPrintersAndOpensNone) {
  runWindowsTests("EmptySpooler.*:WindowsErrors.*");
  EXPECT_EQ(cups_.jobCount(), 0);
}

TEST_F(WinePrinters, ListsThePrintersAndSendsEveryByteOnceInOrderAsOneRawJob) {
  installReceiptPrinters();
  runWindowsTests(
      "ReceiptPrinters.ListsThemInSpoolerOrderWithTheDefaultMarked:"
      "ReceiptPrinters.SendsEveryByteValueAsOneReceipt");

  const auto jobs = sink_.waitForJobs(1, 60);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], scenario::everyByteValue());

  cups_job_t* list = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0].title, "Quillmart receipt");
  EXPECT_STREQ(list[0].dest, scenario::kReceiptPrinter);
  cupsFreeJobs(count, list);
}

TEST_F(WinePrinters, BadCallsReachNoPrinter) {
  installReceiptPrinters();
  runWindowsTests("ReceiptPrinters.RefusesBadCallsBeforeAnyJob");
  // Wine hands a job to CUPS before EndDocPrinter returns: none may exist now.
  EXPECT_EQ(cups_.jobCount(), 0);
}

}  // namespace
}  // namespace qm
