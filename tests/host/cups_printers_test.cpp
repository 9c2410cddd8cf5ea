/*
 * Drives the list_printers and print_escpos commands through PagePrinterCommands over a real
 * CupsSpooler. A PrivateCups server holds the queues, and a ByteSink is the device that raw queues
 * write to. cups_ and sink_ are declared, and therefore constructed, before commands_. Tests cover
 * listing and default marking, one print call becoming a single raw job with exact bytes, refusals
 * leaving no job, IPP status classification, and errors when the server is down.
 */
#include <memory>
#include <string>
#include <vector>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "platform/linux/cups_spooler.h"
#include "printer_commands.h"
#include "private_cups.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;
using testing::ByteSink;
using testing::printerEntry;
using testing::PrivateCups;

// The two printer commands as the page reaches them, over the real spooler.
class CupsPrinters : public ::testing::Test {
 protected:
  CallResult call(std::string_view command, const json& args = json::object()) {
    return commands_.call(command, args);
  }

  PrivateCups cups_;
  ByteSink sink_;

 private:
  testing::PagePrinterCommands commands_{std::make_shared<CupsSpooler>()};
};

TEST_F(CupsPrinters, NoPrintersIsAnEmptyList) {
  const CallResult result = call("list_printers");
  EXPECT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, json::array());
}

TEST_F(CupsPrinters, ListsEveryQueueAndMarksOnlyTheDefault) {
  cups_.addRawPrinter("Receipt", sink_.uri());
  cups_.addRawPrinter("Kitchen", sink_.uri());
  // The list is in name order, Kitchen before Receipt even though Receipt was added first, and
  // with no default set no entry is marked.
  const CallResult noDefault = call("list_printers");
  EXPECT_TRUE(noDefault.ok) << noDefault.value;
  EXPECT_EQ(noDefault.value,
            json::array({printerEntry("Kitchen", false), printerEntry("Receipt", false)}));

  cups_.setDefault("Receipt");
  const CallResult withDefault = call("list_printers");
  EXPECT_EQ(withDefault.value,
            json::array({printerEntry("Kitchen", false), printerEntry("Receipt", true)}));
  // Members in the order the page expects.
  EXPECT_EQ(withDefault.value[0].dump(),
            R"({"id":"Kitchen","name":"Kitchen","isSystemDefault":false})");
}

TEST_F(CupsPrinters, EveryByteArrivesOnceAndInOrderAsOneRawReceiptJob) {
  cups_.addRawPrinter("Receipt", sink_.uri());
  json bytes = json::array();
  // Two full runs of 0 to 255 make 512 bytes, so duplication, loss or reordering anywhere in the
  // sequence shows in the sink.
  for (int round = 0; round < 2; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(value);
  }
  const CallResult result = call("print_escpos", {{"printerId", "Receipt"}, {"bytes", bytes}});
  ASSERT_TRUE(result.ok) << result.value;
  EXPECT_EQ(result.value, nullptr);

  // Exactly one job must reach the sink, holding every byte converted from the JSON array.
  const auto jobs = sink_.waitForJobs(1, 60);
  ASSERT_EQ(jobs.size(), 1u);
  std::vector<std::uint8_t> expected;
  for (const auto& value : bytes) expected.push_back(value.get<std::uint8_t>());
  EXPECT_EQ(jobs[0], expected);

  cups_job_t* list = nullptr;
  // Asks the private server for jobs in every state, so a finished job still counts; exactly one
  // must exist, with the expected title, queue and raw format.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, nullptr, 0, CUPS_WHICHJOBS_ALL);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0].title, "Quillmart receipt");
  EXPECT_STREQ(list[0].dest, "Receipt");
  EXPECT_STREQ(list[0].format, CUPS_FORMAT_RAW);
  cupsFreeJobs(count, list);
}

TEST_F(CupsPrinters, RefusalsLeaveTheSpoolerUntouched) {
  cups_.addRawPrinter("Receipt", sink_.uri());
  // printRefusals gives argument sets, each with its expected message; the job count afterwards
  // proves none of them reached the queue.
  for (const auto& refusal : testing::printRefusals("Receipt")) {
    const CallResult result = call("print_escpos", refusal.args);
    EXPECT_FALSE(result.ok) << refusal.label;
    EXPECT_EQ(result.value, refusal.message) << refusal.label;
  }
  EXPECT_EQ(cups_.jobCount(), 0);
}

TEST_F(CupsPrinters, AQueueThatRefusesJobsAnswersTheRefusal) {
  cups_.addRawPrinter("Receipt", sink_.uri());
  cups_.rejectJobs("Receipt");
  const CallResult result =
      call("print_escpos", {{"printerId", "Receipt"}, {"bytes", json::array({0x1B, 0x40, 0x41})}});
  EXPECT_FALSE(result.ok);
  // A queue set to reject jobs gives this fixed message and leaves no job behind.
  EXPECT_EQ(result.value, "The printer refused the job.");
  EXPECT_EQ(cups_.jobCount(), 0);
}

// Every status of the successful range counts as accepted; a job the server took is never
// reported as failed (and then cancelled), which would make the cashier print it twice.
TEST(IppStatus, TheWholeSuccessfulRangeIsSuccess) {
  // The cast value tests the bounds of the successful range rather than only its named statuses;
  // redirection, error and CUPS-specific statuses fall outside it.
  const std::pair<ipp_status_t, bool> cases[] = {
      {IPP_STATUS_OK, true},
      {IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED, true},
      {IPP_STATUS_OK_CONFLICTING, true},
      {IPP_STATUS_OK_EVENTS_COMPLETE, true},
      {static_cast<ipp_status_t>(0x00FF), true},
      {IPP_STATUS_REDIRECTION_OTHER_SITE, false},
      {IPP_STATUS_ERROR_BAD_REQUEST, false},
      {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, false},
      {IPP_STATUS_ERROR_INTERNAL, false},
      {IPP_STATUS_CUPS_INVALID, false},
  };
  for (const auto& [status, success] : cases) {
    EXPECT_EQ(isIppSuccess(status), success) << ippErrorString(status);
  }
}

TEST_F(CupsPrinters, AnUnreachableSpoolerIsAListingError) {
  // With the server stopped, listing fails with a message that starts with a fixed prefix; the
  // rest of the message is not checked.
  cups_.stop();
  const CallResult result = call("list_printers");
  EXPECT_FALSE(result.ok);
  ASSERT_TRUE(result.value.is_string());
  EXPECT_TRUE(result.value.get<std::string>().starts_with("Could not list printers: "))
      << result.value;
}

}  // namespace
}  // namespace qm
