// The books' rules without a backend: the lines each posting writes and the refusals, the
// journal's rounding against the page engine's own Math.round, the worker's back-off, the
// manual entry's checks and the statements' arithmetic.

#include "accounting/journal_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/money/money.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace qm::accounting {
namespace {

// What `action` throws, or "(nothing thrown)".
template <class Action>
std::string thrownBy(Action action) {
  // Only exceptions derived from std::exception are caught; anything else escapes and fails the
  // test on its own. The tests compare the returned what() text exactly, so a changed message
  // wording fails them as surely as a missing throw.
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// Account ids that say their code, so lines read back as codes.
AccountIdsByCode chartWithout(std::vector<std::string> missing) {
  // Starts from the full standard chart and leaves out every code listed in `missing`. Each id is
  // "id-" plus the code, so lineSummary can turn ids back into codes. An empty list gives the
  // whole chart, and a code listed twice is simply left out once.
  AccountIdsByCode accounts;
  // The chart comes from standardChartOfAccounts, so a code missing from that chart can never be
  // given an id here, whatever `missing` says.
  for (const StandardAccount& account : standardChartOfAccounts()) {
    std::string code(account.code);
    if (std::find(missing.begin(), missing.end(), code) == missing.end()) {
      accounts.ids[code] = "id-" + code;
    }
  }
  return accounts;
}

// "D 1001 86.00" / "C 4001 100.00" for each line, in order.
std::vector<std::string> lineSummary(const std::vector<JournalLine>& lines) {
  std::vector<std::string> summary;
  for (const JournalLine& line : lines) {
    // A line counts as a debit only when its debit is above zero; every other line is printed as a
    // credit, so a line with both sides zero would read "C <account> 0.00".
    const bool debit = line.debit > 0;
    // rfind with position 0 only matches at the start, so this strips a leading "id-" and nothing
    // else. Ids without that prefix, such as those from the chart-blind reader below, print
    // unchanged.
    std::string account =
        line.accountId.rfind("id-", 0) == 0 ? line.accountId.substr(3) : line.accountId;
    // Amounts are printed with two decimals, so the expected strings compare cents and not raw
    // doubles.
    summary.push_back(std::string(debit ? "D " : "C ") + account + " " +
                      formatPlainNumber(debit ? line.debit : line.credit, 2));
  }
  return summary;
}

// One row of the sale table. When `lines` is empty the case expects a throw, and
// descriptionOrError is the exact message; otherwise it is the header's description.
struct SaleCase {
  // Printed by SCOPED_TRACE in the loop below, so a failure names the row it came from.
  const char* name;
  SaleEntryInput input;
  // Codes that chartWithout leaves out of the chart for this row.
  std::vector<std::string> missingCodes;
  std::vector<std::string> lines;  // empty when refused
  std::string descriptionOrError;
};

TEST(JournalRules, SaleEntriesPostTheirLinesOrRefuse) {
  // Arguments in order are total, payment method, tax, subtotal before tax, gift card amount and
  // discount; the reference is always "sale-1".
  auto sale = [](double total, const char* method, double tax, std::optional<double> subtotal,
                 double gift, double discount) {
    return SaleEntryInput{.referenceId = "sale-1",
                          .total = total,
                          .paymentMethod = method,
                          .tax = tax,
                          .subtotalBeforeTax = subtotal,
                          .giftCardAmount = gift,
                          .discount = discount};
  };
  // onlineOrder cannot be set through the lambda, so this input is built first and flagged by
  // hand. The loop then expects ONLINE_ORDER rather than SALE as its reference type.
  SaleEntryInput online = sale(50, "card", 0, 50, 0, 0);
  online.onlineOrder = true;
  // Worked example, first row: subtotal 100 and tax 16 are credited to 4001 and 2101, 116 in all.
  // Cash 86 goes to 1001, discount 10 to 4003 and gift card 20 to 2003, also 116. "cash" lands on
  // 1001, while "card", "mpesa" and "Cash" land on 1002, so the method match is case-sensitive. In
  // the half-cent row the total rounds to 1.17, but 1.005 rounds to 1.01 and 0.165 to 0.17, giving
  // credits of 1.18.
  const SaleCase cases[] = {
      {"cash sale with tax, discount and gift card",
       sale(86, "cash", 16, 100, 20, 10),
       {},
       {"D 1001 86.00", "D 4003 10.00", "D 2003 20.00", "C 4001 100.00", "C 2101 16.00"},
       "Sale transaction sale-1 (Tax: 16.00) (Discount: 10.00) (Gift Card: 20.00)"},
      {"card sale paid by a gift card alone",
       sale(0, "card", 0, 50, 50, 0),
       {},
       {"D 2003 50.00", "C 4001 50.00"},
       "Sale transaction sale-1 (Gift Card: 50.00)"},
      {"no subtotal: revenue is total less tax",
       sale(116, "mpesa", 16, std::nullopt, 0, 0),
       {},
       {"D 1002 116.00", "C 4001 100.00", "C 2101 16.00"},
       "Sale transaction sale-1 (Tax: 16.00)"},
      {"a zero subtotal counts as none",
       sale(116, "card", 16, 0, 0, 0),
       {},
       {"D 1002 116.00", "C 4001 100.00", "C 2101 16.00"},
       "Sale transaction sale-1 (Tax: 16.00)"},
      {"discount above revenue is held to revenue",
       sale(0, "cash", 0, 30, 0, 50),
       {},
       {"D 4003 30.00", "C 4001 30.00"},
       "Sale transaction sale-1 (Discount: 30.00)"},
      {"discount larger than what the payment leaves is held to it",
       sale(90, "cash", 0, 100, 0, 25),
       {},
       {"D 1001 90.00", "D 4003 10.00", "C 4001 100.00"},
       "Sale transaction sale-1 (Discount: 10.00)"},
      {"gift card above the total only covers what was due",
       sale(0, "card", 0, 50, 80, 0),
       {},
       {"D 2003 50.00", "C 4001 50.00"},
       "Sale transaction sale-1 (Gift Card: 50.00)"},
      {"negative tax, gift and discount count as none",
       sale(40, "Cash", -5, 40, -3, -2),
       {},
       {"D 1002 40.00", "C 4001 40.00"},
       "Sale transaction sale-1"},
      {"half cents rounded line by line leave the sides a cent apart: refused",
       sale(1.005 + 0.165, "cash", 0.165, 1.005, 0, 0),
       {},
       {},
       "Refusing to post unbalanced journal entry for SALE sale-1: debits 1.17 <> credits 1.18"},
      {"cents add up",
       sale(0.1 + 0.2, "cash", 0.05, 0.25, 0, 0),
       {},
       {"D 1001 0.30", "C 4001 0.25", "C 2101 0.05"},
       "Sale transaction sale-1 (Tax: 0.05)"},
      {"online order", online, {}, {"D 1002 50.00", "C 4001 50.00"}, "Online order sale-1"},
      {"missing 4003 with no discount posts",
       sale(116, "cash", 16, 100, 0, 0),
       {"4003"},
       {"D 1001 116.00", "C 4001 100.00", "C 2101 16.00"},
       "Sale transaction sale-1 (Tax: 16.00)"},
      {"missing 4003 drops the discount line, leaving the entry unbalanced",
       sale(86, "cash", 16, 100, 20, 10),
       {"4003"},
       {},
       "Refusing to post unbalanced journal entry for SALE sale-1: debits 106.00 <> credits "
       "116.00"},
      {"missing 2101 with no tax posts",
       sale(100, "card", 0, 100, 0, 0),
       {"2101"},
       {"D 1002 100.00", "C 4001 100.00"},
       "Sale transaction sale-1"},
      {"missing 2101 drops the tax line, leaving the entry unbalanced",
       sale(116, "card", 16, 100, 0, 0),
       {"2101"},
       {},
       "Refusing to post unbalanced journal entry for SALE sale-1: debits 116.00 <> credits "
       "100.00"},
      {"missing 4001 refuses",
       sale(100, "card", 0, 100, 0, 0),
       {"4001"},
       {},
       "Cannot post SALE sale-1: chart of accounts is missing 4001."},
      {"missing payment account and 4001 are both named",
       sale(100, "cash", 0, 100, 0, 0),
       {"1001", "4001"},
       {},
       "Cannot post SALE sale-1: chart of accounts is missing 1001, 4001."},
  };
  // Refused rows check only the thrown text and skip the rest. Posted rows check the lines in
  // order, the description, the reference type chosen by onlineOrder, the fixed reference id and
  // the POSTED status.
  for (const SaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lines.empty()) {
      EXPECT_EQ(thrownBy([&] { prepareSaleEntry(c.input, chartWithout(c.missingCodes)); }),
                c.descriptionOrError);
      continue;
    }
    // The chart is rebuilt for each call, so one row's missing codes never reach another row.
    PreparedEntry entry = prepareSaleEntry(c.input, chartWithout(c.missingCodes));
    EXPECT_EQ(lineSummary(entry.lines), c.lines);
    EXPECT_EQ(entry.header.description, c.descriptionOrError);
    EXPECT_EQ(entry.header.referenceType, c.input.onlineOrder ? "ONLINE_ORDER" : "SALE");
    EXPECT_EQ(entry.header.referenceId, "sale-1");
    EXPECT_EQ(entry.header.status, "POSTED");
  }
}

TEST(JournalRules, LinesNameTheirAccountByIdOrByCodeAndAreNumberedInOrder) {
  // Posts as D 1001, C 4001, C 2101 in that order, so index 2 below is the tax line.
  PreparedEntry entry = prepareSaleEntry({.referenceId = "s",
                                          .total = 116,
                                          .paymentMethod = "cash",
                                          .tax = 16,
                                          .subtotalBeforeTax = 100},
                                         chartWithout({}));
  // The tax line is turned into one that names its account by code only, so the JSON's fallback
  // from account_id to account_code can be checked.
  entry.lines[2].accountCode = "2101";
  entry.lines[2].accountId.clear();
  // Each line becomes an object holding either account_id or account_code, never both. line_number
  // counts from 1 in the lines' order, and the side a line does not use is written as 0.
  nlohmann::json lines = journalLinesToJson(entry.lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["account_id"], "id-1001");
  EXPECT_FALSE(lines[0].contains("account_code"));
  EXPECT_EQ(lines[2]["account_code"], "2101");
  EXPECT_FALSE(lines[2].contains("account_id"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["line_number"], i + 1);
  // Index 1 is the revenue credit of 100, with its debit side written as 0.
  EXPECT_EQ(lines[1]["credit_amount"], 100.0);
  EXPECT_EQ(lines[1]["debit_amount"], 0.0);

  // A reader that cannot see the chart: every code counts as present and is sent as the code.
  AccountIdsByCode byCode{.byCode = true};
  // With byCode set there are no missing codes, so the 4003 discount line posts and the entry
  // balances at 116 on each side. It is the same input that is refused in the sale table when 4003
  // is absent.
  PreparedEntry unseen = prepareSaleEntry({.referenceId = "s",
                                           .total = 86,
                                           .paymentMethod = "cash",
                                           .tax = 16,
                                           .subtotalBeforeTax = 100,
                                           .giftCardAmount = 20,
                                           .discount = 10},
                                          byCode);
  EXPECT_EQ(lineSummary(unseen.lines),
            (std::vector<std::string>{"D 1001 86.00", "D 4003 10.00", "D 2003 20.00",
                                      "C 4001 100.00", "C 2101 16.00"}));
}

// A row has three outcomes. Empty lines with a description expect a throw with that text; empty
// lines and an empty description expect nullopt; otherwise the entry must post those lines.
struct PostingCase {
  const char* name;
  // Receives the chart built for the row, so the same preparer can be run against charts with
  // different gaps.
  std::function<std::optional<PreparedEntry>(const AccountIdsByCode&)> prepare;
  std::vector<std::string> missingCodes;
  std::vector<std::string> lines;  // empty: nothing posted (or refused, see error)
  std::string description;         // the entry's, or the refusal
  std::string referenceType;
  std::optional<std::string> referenceId;
};

TEST(JournalRules, OtherPostingsWriteTheirLinesSkipNothingAndRefuseMissingAccounts) {
  // One unit moving from 2.00 to 2.004 is a value change of 0.004, which rounds to 0.00, so no
  // entry is posted.
  InventoryCostAdjustmentInput tinyChange{.variantId = "v1",
                                          .productName = "Tea",
                                          .sku = "T-1",
                                          .units = 1,
                                          .oldCost = 2.00,
                                          .newCost = 2.004};
  // Ten units moving from 2.00 to 2.50 give 5.00, debited to inventory 1201 and credited to 3001.
  InventoryCostAdjustmentInput dearer = tinyChange;
  dearer.units = 10;
  dearer.newCost = 2.5;
  // The same ten units going to 1.50 lose 5.00, debited to 6010, or to 3001 when the chart lacks
  // 6010.
  InventoryCostAdjustmentInput cheaper = dearer;
  cheaper.newCost = 1.5;
  // In the first row the expected description keeps only the last eight characters of
  // "abcdef-0123456789". Restock is 3 × 1.5 = 4.50 and the write-down 2 × 1.25 = 2.50. Opening
  // stock references the variant id instead of the reference passed in. Gift card cancellation,
  // reinstatement and campaign increases post with no reference id. The formatted amount string
  // handed to the campaign preparer appears verbatim in the description.
  const PostingCase cases[] = {
      {"cost of goods",
       [](const auto& a) { return prepareCostOfGoodsEntry("abcdef-0123456789", false, 12.5, a); },
       {},
       {"D 5001 12.50", "C 1201 12.50"},
       "Cost of Goods Sold for Sale #23456789",
       "SALE_COGS",
       "abcdef-0123456789"},
      {"online order cost of goods",
       [](const auto& a) { return prepareCostOfGoodsEntry("o-1", true, 3, a); },
       {},
       {"D 5001 3.00", "C 1201 3.00"},
       "Cost of Goods Sold for Online Order #o-1",
       "ONLINE_ORDER_COGS",
       "o-1"},
      {"cost 0 posts nothing",
       [](const auto& a) { return prepareCostOfGoodsEntry("s", false, 0, a); },
       {},
       {},
       "",
       "",
       {}},
      {"cost of goods without 1201 refuses",
       [](const auto& a) { return prepareCostOfGoodsEntry("s", false, 1, a); },
       {"1201"},
       {},
       "Cannot post SALE_COGS s: chart of accounts is missing 1201.",
       "",
       {}},
      {"restock",
       [](const auto& a) {
         // The third argument becomes the reference id for an ordinary restock.
         return prepareInventoryAdditionEntry(
             {.variantId = "v1", .productName = "Tea", .sku = "T-1", .units = 3, .unitCost = 1.5},
             a, "new-ref");
       },
       {},
       {"D 1201 4.50", "C 2001 4.50"},
       "Inventory restock: Tea (T-1) - Qty: 3",
       "INVENTORY_ADDITION",
       "new-ref"},
      {"opening stock references the variant",
       [](const auto& a) {
         // With openingStock set, the description reads "Opening inventory" and the reference
         // becomes the variant id "v1", not "new-ref".
         return prepareInventoryAdditionEntry({.variantId = "v1",
                                               .productName = "Tea",
                                               .sku = "T-1",
                                               .units = 2,
                                               .unitCost = 1,
                                               .openingStock = true},
                                              a, "new-ref");
       },
       {},
       {"D 1201 2.00", "C 2001 2.00"},
       "Opening inventory: Tea (T-1) - Qty: 2",
       "INVENTORY_ADDITION",
       "v1"},
      {"write-down with a note",
       [](const auto& a) {
         return prepareInventoryWriteDownEntry(
             {.productName = "Tea", .sku = "T-1", .units = 2, .unitCost = 1.25, .note = "Damaged"},
             a, "ref");
       },
       {},
       {"D 5002 2.50", "C 1201 2.50"},
       "Inventory write-down: Tea (T-1) - Qty: 2 - Damaged",
       "INVENTORY_WRITE_DOWN",
       "ref"},
      {"write-down of nothing",
       [](const auto& a) {
         // A unit cost of 0 makes the write-down worth nothing, so the preparer returns nullopt
         // instead of an entry of zero lines.
         return prepareInventoryWriteDownEntry({.productName = "Tea", .units = 2, .unitCost = 0}, a,
                                               "ref");
       },
       {},
       {},
       "",
       "",
       {}},
      {"cost change of 2.00 to 2.004 on 1 unit posts nothing",
       [&](const auto& a) { return prepareInventoryCostAdjustmentEntry(tinyChange, a); },
       {},
       {},
       "",
       "",
       {}},
      {"cost increase",
       [&](const auto& a) { return prepareInventoryCostAdjustmentEntry(dearer, a); },
       {},
       {"D 1201 5.00", "C 3001 5.00"},
       "Inventory value increase: Tea (T-1) - Cost adjusted from 2.00 to 2.50 for 10 units",
       "INVENTORY_COST_ADJUSTMENT",
       "v1"},
      {"cost decrease",
       [&](const auto& a) { return prepareInventoryCostAdjustmentEntry(cheaper, a); },
       {},
       {"D 6010 5.00", "C 1201 5.00"},
       "Inventory value decrease: Tea (T-1) - Cost adjusted from 2.00 to 1.50 for 10 units",
       "INVENTORY_COST_ADJUSTMENT",
       "v1"},
      {"cost decrease without 6010 goes to 3001",
       [&](const auto& a) { return prepareInventoryCostAdjustmentEntry(cheaper, a); },
       {"6010"},
       {"D 3001 5.00", "C 1201 5.00"},
       "Inventory value decrease: Tea (T-1) - Cost adjusted from 2.00 to 1.50 for 10 units",
       "INVENTORY_COST_ADJUSTMENT",
       "v1"},
      {"gift card cancellation",
       [](const auto& a) { return prepareGiftCardCancellationEntry("g1", 25, a); },
       {},
       {"D 2003 25.00", "C 6004 25.00"},
       "Gift card cancellation - Card #g1 (unused: 25.00)",
       "GIFT_CARD_CANCELLATION",
       std::nullopt},
      {"cancelling a spent card posts nothing",
       [](const auto& a) { return prepareGiftCardCancellationEntry("g1", 0, a); },
       {},
       {},
       "",
       "",
       {}},
      {"gift card reinstatement",
       [](const auto& a) { return prepareGiftCardReinstatementEntry("g1", 7.5, a); },
       {},
       {"D 6004 7.50", "C 2003 7.50"},
       "Gift card restored - Card #g1 (balance: 7.50)",
       "GIFT_CARD_REINSTATEMENT",
       std::nullopt},
      {"campaign allocation",
       [](const auto& a) {
         return prepareCampaignAllocationEntry({.campaignId = "c1", .amount = 300}, "Spring",
                                               "$300.00", a);
       },
       {},
       {"D 1401 300.00", "C 1002 300.00"},
       "Campaign budget allocation - Spring - $300.00",
       "CAMPAIGN_ALLOCATION",
       "c1"},
      {"campaign increase",
       [](const auto& a) {
         return prepareCampaignAllocationEntry(
             {.campaignId = "c1", .amount = 50, .isIncrease = true}, "Spring", "$50.00", a);
       },
       {},
       {"D 1401 50.00", "C 1002 50.00"},
       "Campaign budget increase - Spring - Additional $50.00",
       "CAMPAIGN_BUDGET_UPDATE",
       std::nullopt},
  };
  // The order of the checks matters. A row with a description but no lines must throw, so it is
  // tested before the nullopt case, which would otherwise match it too.
  for (const PostingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountIdsByCode accounts = chartWithout(c.missingCodes);
    if (c.lines.empty() && !c.description.empty()) {
      EXPECT_EQ(thrownBy([&] { c.prepare(accounts); }), c.description);
      continue;
    }
    std::optional<PreparedEntry> entry = c.prepare(accounts);
    if (c.lines.empty()) {
      EXPECT_FALSE(entry.has_value());
      continue;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(lineSummary(entry->lines), c.lines);
    EXPECT_EQ(entry->header.description, c.description);
    EXPECT_EQ(entry->header.referenceType, c.referenceType);
    EXPECT_EQ(entry->header.referenceId, c.referenceId);
  }
}

// Ids come back in the order the codes were asked for, not the order they are stored in.
TEST(JournalRules, RequiredAccountsComeInOrderOrTheMissingAreNamed) {
  AccountIdsByCode accounts{.ids = {{"1201", "a"}, {"3001", "b"}}};
  // Asking for 3001 then 1201 yields "b" then "a".
  EXPECT_EQ(requireAccounts(accounts, {"3001", "1201"}, "X"), (std::vector<std::string>{"b", "a"}));
  // Every missing code is listed, comma-separated and in the order asked for; the label fills the
  // text after "Cannot post".
  EXPECT_EQ(thrownBy([&] {
              requireAccounts(accounts, {"1201", "9999", "4001"}, "a sale");
            }),
            "Cannot post a sale: chart of accounts is missing 9999, 4001.");
}

// ---- Rounding ----

// Math.round((x + Number.EPSILON) * 100) / 100 of each value, by the page's engine itself.
#ifdef __EMSCRIPTEN__
// clang-format off
EM_JS(void, qm_js_journal_round, (double* values, int count), {
  const view = new Float64Array(HEAPF64.buffer, values, count);
  for (let i = 0; i < count; i++) view[i] = Math.round((view[i] + Number.EPSILON) * 100) / 100;
});
// clang-format on

std::vector<double> engineRounding(std::vector<double> values) {
  // The doubles are rounded in place on the wasm heap through a Float64Array view over the
  // vector's buffer. The vector arrives by value, so the caller's copy is left untouched.
  qm_js_journal_round(values.data(), static_cast<int>(values.size()));
  return values;
}
#else
// Outside the browser, the same formula is run by node. The doubles travel as raw bytes through
// two temporary files, and the process id in the file names keeps concurrent test processes from
// sharing them.
std::vector<double> engineRounding(const std::vector<double>& values) {
  const std::string base = ::testing::TempDir() + "journal-rounding-" + std::to_string(::getpid());
  const std::string in = base + ".in";
  const std::string out = base + ".out";
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(double)));
  }
  const std::string script =
      "const fs=require('fs');const b=fs.readFileSync(process.argv[1]);"
      "const x=new Float64Array(b.buffer,b.byteOffset,b.length/8);"
      "for(let i=0;i<x.length;i++)x[i]=Math.round((x[i]+Number.EPSILON)*100)/100;"
      "fs.writeFileSync(process.argv[2],Buffer.from(x.buffer,x.byteOffset,x.byteLength));";
  // Node needs to be on the PATH. The script reads the input file from argv[1] and writes the
  // rounded doubles to argv[2].
  const std::string command = "node -e \"" + script + "\" " + in + " " + out;
  // A non-zero exit from node throws, and an exception thrown in the test body fails the test
  // instead of comparing against an empty result.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("node could not round");
  std::vector<double> rounded(values.size());
  // Reads back exactly as many doubles as were written; both sides use the same machine's byte
  // order.
  std::ifstream file(out, std::ios::binary);
  file.read(reinterpret_cast<char*>(rounded.data()),
            static_cast<std::streamsize>(rounded.size() * sizeof(double)));
  std::remove(in.c_str());
  std::remove(out.c_str());
  return rounded;
}
#endif

TEST(JournalRules, RoundingMatchesThePageEngineOnAMillionAmounts) {
  // A fixed seed makes the million values the same on every run, so any mismatch can be
  // reproduced.
  std::mt19937_64 random(20260101);
  std::uniform_real_distribution<double> wide(-1e6, 1e6);
  std::uniform_real_distribution<double> magnitude(-10, 12);
  std::uniform_int_distribution<long long> thousandths(-100000000, 100000000);
  std::vector<double> values;
  values.reserve(1000000);
  while (values.size() < 1000000) {
    // Four kinds of value take turns by index: wide amounts, exact x.xx5 halves, powers of ten
    // from 1e-10 to 1e12 with a random sign, and sums of cents.
    switch (values.size() % 4) {
      case 0:
        values.push_back(wide(random));
        break;
      case 1: {
        // x.xx5, the halves that binary doubles store just above or below.
        long long k = thousandths(random);
        // C++ % keeps the dividend's sign, so k - k % 10 truncates toward zero. For example, 12347
        // becomes 12340 + 5 = 12345, or 12.345, and -12347 becomes -12340 - 5 = -12345, or
        // -12.345.
        values.push_back(static_cast<double>(k - k % 10 + (k < 0 ? -5 : 5)) / 1000);
        break;
      }
      case 2: {
        double size = std::pow(10.0, magnitude(random));
        values.push_back(random() % 2 ? size : -size);
        break;
      }
      default:
        // Sums of cents, as totals are made.
        values.push_back(static_cast<double>(thousandths(random) / 10) / 100 +
                         static_cast<double>(thousandths(random) % 100) / 100);
    }
  }
  const std::vector<double> expected = engineRounding(values);
  ASSERT_EQ(expected.size(), values.size());
  size_t mismatches = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // Each amount goes through roundJournalAmount and is compared against the engine's result for
    // the same input.
    const double ours = roundJournalAmount(values[i]);
    // Bit for bit: -0 and 0 are the same amount, but nothing else may differ.
    if (ours != expected[i]) {
      // Only the first five mismatches are printed, in hexfloat to show the exact bits; the full
      // count is checked after the loop.
      if (++mismatches <= 5) {
        ADD_FAILURE() << "x=" << std::hexfloat << values[i] << " ours=" << ours
                      << " engine=" << expected[i];
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// ---- Back-off ----

TEST(JournalRules, BackOffWaitsTheTableForEachRetryCount) {
  // Minutes to wait after each retry count from 1 to 10.
  const double minutes[] = {1, 2, 5, 15, 30, 60, 180, 360, 720, 1440};
  const double last = 1.7e12;
  for (int count = 1; count <= 10; ++count) {
    SCOPED_TRACE(count);
    // Minutes are turned into milliseconds, the unit of the timestamps passed to isAccountingDue.
    // For example, count 3 waits 5 × 60000 = 300000 ms.
    const double wait = minutes[count - 1] * 60000;
    EXPECT_EQ(accountingBackoffMinutes(count), minutes[count - 1]);
    // One second short of the wait is not yet due, while the exact end of the wait is, so the
    // boundary counts as due.
    EXPECT_FALSE(isAccountingDue(count, last, last + wait - 1000));
    EXPECT_TRUE(isAccountingDue(count, last, last + wait));
  }
  // A count beyond the table still waits the last step, 1440 minutes.
  EXPECT_EQ(accountingBackoffMinutes(14), 1440);
  // A count of 0 is due at once, and a job with no last attempt is due whatever its count.
  EXPECT_TRUE(isAccountingDue(0, last, last));
  EXPECT_TRUE(isAccountingDue(3, std::nullopt, last));
}

// ---- Entry numbers ----

TEST(JournalRules, EntryNumbersCarryDateMillisecondsAndRandomCharacters) {
  const double at = 1710055800123.0;  // 2024-03-10T07:30:00.123Z
  // The expected date is formed in local time with localtime_r, as the automated number is
  // expected to use it, so the test holds in any time zone.
  std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char localDate[16];
  std::strftime(localDate, sizeof localDate, "%Y%m%d", &local);
  // The number is the prefix, the local date, the full millisecond timestamp and four characters
  // from [0-9a-z] taken from the third argument.
  const std::string number =
      automatedEntryNumber("CAM-ALLOC", at, "3f2a9c1e-77aa-4b1c-9d0e-5a6b7c8d9e0f");
  EXPECT_TRUE(std::regex_match(
      number, std::regex(std::string("CAM-ALLOC-") + localDate + "-1710055800123-[0-9a-z]{4}")))
      << number;
  // Two different third arguments at the same instant must give different numbers, at least for
  // these two inputs.
  EXPECT_NE(number, automatedEntryNumber("CAM-ALLOC", at, "0b1c2d3e-77aa-4b1c-9d0e-000000000000"));
  EXPECT_EQ(costOfGoodsEntryNumber(at), "COGS-1710055800123");
  // The manual number and utcDate use the UTC date. The manual number ends in the timestamp's
  // milliseconds, 123, written as four digits.
  EXPECT_EQ(manualEntryNumber(at), "JE-20240310-0123");
  EXPECT_EQ(utcDate(at), "2024-03-10");
}

// ---- Manual entry ----

TEST(JournalRules, ManualEntryChecksTheFormAndPostsWhatRemains) {
  // An empty error marks a draft that must post.
  struct Case {
    const char* name;
    ManualEntryDraft draft;
    std::string error;  // empty: valid
  };
  // Builds a line with the given account and both sides; the line's own description stays empty.
  auto line = [](const char* account, double debit, double credit) {
    return ManualLineDraft{.accountId = account, .debit = debit, .credit = credit};
  };
  // The base draft is balanced at 100 on each side, and every other row changes one thing in it.
  const ManualEntryDraft valid{.entryDate = "2024-03-10",
                               .description = "Owner puts in cash",
                               .lines = {line("cash", 100, 0), line("capital", 0, 100)}};
  // Copies the valid draft and applies one change, so each row differs from a known good draft in
  // a single field.
  auto with = [&valid](auto change) {
    ManualEntryDraft draft = valid;
    change(draft);
    return draft;
  };
  // A date written as day/month/year gets the same message as a missing one. Lines with no account
  // or no amount do not count toward the two required lines, and a NaN amount counts as no amount.
  // 100.004 against 100 passes because the sides are compared after rounding to cents, while 99.99
  // does not. A reference type of SALE is refused for manual entries.
  const Case cases[] = {
      {"valid", valid, ""},
      {"no date", with([](auto& d) { d.entryDate = ""; }), "Please fill in all required fields"},
      {"not a date", with([](auto& d) { d.entryDate = "10/03/2024"; }),
       "Please fill in all required fields"},
      {"blank description", with([](auto& d) { d.description = "  "; }),
       "Please fill in all required fields"},
      {"one line", with([&](auto& d) { d.lines = {line("cash", 100, 0)}; }),
       "At least 2 journal entry lines are required"},
      {"a line without account does not count", with([&](auto& d) {
         d.lines = {line("cash", 100, 0), line("", 0, 100)};
       }),
       "At least 2 journal entry lines are required"},
      {"a line without amount does not count", with([&](auto& d) {
         d.lines = {line("cash", 100, 0), line("capital", 0, 0)};
       }),
       "At least 2 journal entry lines are required"},
      {"unbalanced", with([&](auto& d) {
         d.lines = {line("cash", 100, 0), line("capital", 0, 99.99)};
       }),
       "Total debits must equal total credits"},
      {"half a cent off rounds away", with([&](auto& d) {
         d.lines = {line("cash", 100.004, 0), line("capital", 0, 100)};
       }),
       ""},
      {"both sides on one line", with([&](auto& d) {
         d.lines = {line("cash", 100, 100), line("capital", 0, 100)};
       }),
       "A line cannot have both a debit and a credit"},
      {"negative amount", with([&](auto& d) {
         d.lines = {line("cash", -100, 0), line("capital", -100, 0)};
       }),
       "Amounts cannot be negative"},
      {"not a number", with([&](auto& d) {
         d.lines = {line("cash", NAN, 0), line("capital", 0, 1)};
       }),
       "At least 2 journal entry lines are required"},
      {"unknown reference type", with([](auto& d) { d.referenceType = "SALE"; }),
       "Unknown reference type"},
  };
  // Error rows check only the thrown message; valid rows are prepared at a fixed instant so the
  // entry number can be checked exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error.empty()) {
      EXPECT_EQ(thrownBy([&] { prepareManualEntry(c.draft, 1710055800123.0); }), c.error);
      continue;
    }
    PreparedEntry entry = prepareManualEntry(c.draft, 1710055800123.0);
    EXPECT_EQ(entry.header.entryNumber, "JE-20240310-0123");
    // createdBy is left empty, and with no reference id in the draft the header carries none.
    EXPECT_EQ(entry.header.createdBy, std::string());
    EXPECT_EQ(entry.header.referenceId, std::nullopt);
    ASSERT_EQ(entry.lines.size(), 2u);
    EXPECT_EQ(entry.lines[0].description, "Owner puts in cash");  // a line's own, else the entry's
  }
  // Lines that say nothing are dropped; a line's own description stays.
  ManualEntryDraft extra = valid;
  // Gives the second line its own description so it can be told apart from the entry's
  // description.
  extra.lines[1].description = "Capital";
  // A line with no account and no amounts is dropped rather than refused, so the entry still has
  // two lines.
  extra.lines.push_back(line("", 0, 0));
  extra.referenceId = "R-7";
  // The instant is 0 here because the entry number is not checked.
  PreparedEntry entry = prepareManualEntry(extra, 0);
  EXPECT_EQ(entry.lines.size(), 2u);
  EXPECT_EQ(entry.lines[1].description, "Capital");
  // A reference id given in the draft is carried through to the header.
  EXPECT_EQ(entry.header.referenceId, "R-7");
}

// ---- Statements ----

Account account(const char* code, const char* name, const char* typeId) {
  // Looks the type up by id among the standard types. An unknown id throws, so a mistyped type
  // fails the test instead of building an account with no type.
  for (const AccountType& type : standardAccountTypes()) {
    if (type.id == typeId) {
      return Account{.id = std::string("id-") + code,
                     .code = code,
                     .name = name,
                     .typeId = typeId,
                     .type = type};
    }
  }
  throw std::logic_error("unknown type");
}

// Sales revenue 500 less the contra 4004's debit of 30 gives 470. Cost of goods is 120 debits less
// 20 credits, 100, so net income is 370. The cash account counts in neither total.
TEST(JournalRules, IncomeStatementTakesContraRevenueOff) {
  const std::vector<Account> accounts = {
      account("4001", "Sales Revenue", "SALES_REVENUE"),
      account("4004", "Returns & Refunds", "CONTRA_REVENUE"),
      account("4100", "Volume Discounts", "OTHER_REVENUE"),  // contra by its name
      account("5001", "Cost of Goods Sold", "COST_OF_GOODS_SOLD"),
      account("1001", "Cash on Hand", "CASH_BANK"),
  };
  std::map<std::string, AccountActivity> activity = {
      {"id-4001", {.debits = 0, .credits = 500}},
      {"id-4004", {.debits = 30, .credits = 0}},
      {"id-5001", {.debits = 120, .credits = 20}},
      {"id-1001", {.debits = 400, .credits = 0}},
  };
  IncomeStatement statement = incomeStatementFrom(accounts, activity);
  EXPECT_EQ(statement.totalRevenue, 470);
  EXPECT_EQ(statement.totalExpenses, 100);
  EXPECT_EQ(statement.netIncome, 370);
  // All three revenue accounts are listed, 4100 included even with no activity, and they keep
  // their order.
  ASSERT_EQ(statement.revenue.size(), 3u);
  EXPECT_EQ(statement.revenue[1].amount, -30);
  EXPECT_TRUE(statement.revenue[1].contra);
  EXPECT_TRUE(statement.revenue[2].contra);

  // 4100 is flagged as contra by its name, so its 20 of debits take revenue from 470 down to 450.
  activity["id-4100"] = {.debits = 20, .credits = 0};
  EXPECT_EQ(incomeStatementFrom(accounts, activity).totalRevenue, 450);
}

// Cash is 1000 opening plus 116 of debits, 1116. Tax payable is 16. Equity is 1000 opening plus
// the 100 of net income passed in, 1100. 16 + 1100 = 1116.
TEST(JournalRules, BalanceSheetBalancesWithTheYearsNetIncome) {
  std::vector<Account> accounts = {
      account("1001", "Cash on Hand", "CASH_BANK"),
      account("2101", "Sales Tax Payable", "CURRENT_LIABILITIES"),
      account("3001", "Owners Capital", "EQUITY"),
      account("4001", "Sales Revenue", "SALES_REVENUE"),
  };
  accounts[0].openingBalance = 1000;
  accounts[2].openingBalance = 1000;
  std::map<std::string, AccountActivity> activity = {
      {"id-1001", {.debits = 116, .credits = 0}},
      {"id-2101", {.debits = 0, .credits = 16}},
      {"id-4001", {.debits = 0, .credits = 100}},
  };
  // The revenue account does not appear on the sheet; its effect arrives only through the net
  // income argument.
  BalanceSheet sheet = balanceSheetFrom(accounts, activity, 100);
  EXPECT_EQ(sheet.totalAssets, 1116);
  EXPECT_EQ(sheet.totalLiabilities, 16);
  EXPECT_EQ(sheet.totalEquity, 1100);
  EXPECT_EQ(sheet.totalLiabilitiesAndEquity, sheet.totalAssets);
}

TEST(JournalRules, TrialBalanceIsBalancedUnderACent) {
  struct Case {
    double debit, credit;
    bool balanced;
  };
  // The sides count as balanced when they differ by less than a cent: 0.004 passes, 0.01 fails and
  // 5 fails.
  const Case cases[] = {
      {100, 100, true}, {100.004, 100, true}, {100.01, 100, false}, {0, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debit);
    TrialBalance trial = trialBalanceFrom({{.accountCode = "4001", .creditBalance = c.credit},
                                           {.accountCode = "1001", .debitBalance = c.debit}});
    EXPECT_EQ(trial.balanced, c.balanced);
    // 1001 is passed second but comes back first, so rows are ordered by account code.
    EXPECT_EQ(trial.rows.front().accountCode, "1001");
  }
}

TEST(JournalRules, CashFlowCountsSalesAndExpensesOfTheCashAccounts) {
  // Sales net to 86 - 6 = 80 and expenses to -30, giving a net change of 50. The MANUAL row of
  // 1000 counts as neither.
  std::vector<LedgerRow> rows = {
      {.referenceType = "SALE", .debit = 86},
      {.referenceType = "SALE", .credit = 6},
      {.referenceType = "EXPENSE", .credit = 30},
      {.referenceType = "MANUAL", .debit = 1000},
  };
  // The ending cash is given, and the beginning is worked back from it: 1500 - 50 = 1450.
  CashFlowStatement flow = cashFlowFrom(rows, 1500);
  EXPECT_EQ(flow.cashFromSales, 80);
  EXPECT_EQ(flow.cashForExpenses, -30);
  EXPECT_EQ(flow.netChange, 50);
  EXPECT_EQ(flow.endingCash, 1500);
  EXPECT_EQ(flow.beginningCash, 1450);
}

TEST(JournalRules, ReadsRowsAndRefusesMalformedOnes) {
  // The nested account_types object supplies the type, including its normal balance, and
  // is_system_account sets isSystem.
  Account read = accountFromRow({{"id", "a1"},
                                 {"account_code", "4004"},
                                 {"account_name", "Returns & Refunds"},
                                 {"account_type_id", "CONTRA_REVENUE"},
                                 {"balance", 12.5},
                                 {"is_system_account", true},
                                 {"account_types",
                                  {{"id", "CONTRA_REVENUE"},
                                   {"name", "Contra Revenue"},
                                   {"category", "REVENUE"},
                                   {"normal_balance", "DEBIT"}}}});
  EXPECT_EQ(read.type.normalBalance, "DEBIT");
  EXPECT_TRUE(read.isSystem);
  EXPECT_TRUE(isContraRevenue(read));
  // A row without account_code is refused with this message rather than read with an empty code.
  EXPECT_EQ(thrownBy([] {
              accountFromRow({{"id", "a1"}, {"account_name", "X"}});
            }),
            "An account came without its account_code.");

  // An empty array or a value that is not an array gives no summary.
  EXPECT_FALSE(profitSummaryFromJson(nlohmann::json::array()).has_value());
  EXPECT_FALSE(profitSummaryFromJson("oops").has_value());
  // The first element is read. A missing cogs reads as 0 and a missing currency as "USD".
  std::optional<ProfitSummary> summary =
      profitSummaryFromJson(nlohmann::json::array({{{"revenue", 10}, {"net_profit", 4}}}));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->netProfit, 4);
  EXPECT_EQ(summary->cogs, 0);
  EXPECT_EQ(summary->currency, "USD");

  // The standard types and chart are pinned to 17 and 43 entries, so adding or removing one must
  // be matched here.
  EXPECT_EQ(standardAccountTypes().size(), 17u);
  EXPECT_EQ(standardChartOfAccounts().size(), 43u);
}

}  // namespace
}  // namespace qm::accounting
