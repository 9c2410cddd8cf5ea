// The books' exports: the ledger's title block and quoted lines, the trial balance's status and
// totals.

#include "accounting/accounting_exports.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::accounting {
namespace {

// Builds a row fixed to one account, date and reference type, so each case varies only the
// description and the amounts; the code and name are what the exports join into "1001 - Cash on
// Hand".
LedgerRow ledgerRow(std::string description, double debit, double credit, double balance) {
  LedgerRow row;
  row.accountCode = "1001";
  row.accountName = "Cash on Hand";
  row.entryDate = "2026-12-16";
  row.referenceType = "MANUAL";
  row.description = std::move(description);
  row.debit = debit;
  row.credit = credit;
  row.runningBalance = balance;
  return row;
}

// Each case pairs a scope with the three title lines expected: an empty scope gives "All
// Transactions" and "All Accounts", both dates give "Period:", only a start gives "From:", only an
// end gives "Until:", and a named account replaces "All Accounts".
TEST(LedgerExport, TheTitleBlockNamesThePeriodAndTheAccount) {
  struct Case {
    LedgerExportScope scope;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, {"General Ledger", "All Transactions", "All Accounts"}},
      {{.fromDate = "2026-01-01", .toDate = "2026-01-31"},
       {"General Ledger", "Period: 2026-01-01 to 2026-01-31", "All Accounts"}},
      {{.fromDate = "2026-01-01"}, {"General Ledger", "From: 2026-01-01", "All Accounts"}},
      {{.toDate = "2026-01-31", .account = "1001 - Cash on Hand"},
       {"General Ledger", "Until: 2026-01-31", "Account: 1001 - Cash on Hand"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ledgerTitleLines(c.scope), c.lines);
}

TEST(LedgerExport, EveryRowIsOneQuotedLineWhateverItsDescriptionHolds) {
  // The first description holds a comma and double quotes, the second a raw newline; both must
  // stay inside one quoted CSV field so each row is still one record.
  const std::vector<LedgerRow> rows = {ledgerRow("Sale, \"big\" one", 86, 0, 86),
                                       ledgerRow("two\nlines", 0, 1234.5, -1148.5)};
  // Expected CSV: the title block, a blank line, the column header, then every field quoted with
  // inner quotes doubled ("big" becomes ""big""). A zero debit or credit becomes an empty field,
  // and amounts get two decimals, so 1234.5 is written "1234.50" and -1148.5 is written
  // "-1148.50".
  EXPECT_EQ(generalLedgerCsv(rows, {.account = "1001 - Cash on Hand"}),
            "General Ledger\nAll Transactions\nAccount: 1001 - Cash on Hand\n\n"
            "Date,Reference,Description,Account,Debit,Credit,Balance\n"
            "\"2026-12-16\",\"MANUAL\",\"Sale, \"\"big\"\" one\",\"1001 - Cash on Hand\","
            "\"86.00\",\"\",\"86.00\"\n"
            "\"2026-12-16\",\"MANUAL\",\"two\nlines\",\"1001 - Cash on Hand\",\"\","
            "\"1234.50\",\"-1148.50\"\n");

  // The document form takes its file name from the date passed last and holds plain, unquoted
  // cells.
  exports::TableDocument pdf = generalLedgerDocument(rows, {}, "2026-12-16");
  EXPECT_EQ(pdf.fileName, "general-ledger-2026-12-16.pdf");
  EXPECT_EQ(pdf.titleLines.front(), "General Ledger");
  ASSERT_EQ(pdf.rows.size(), 2u);
  // Cell 5 is Credit, following the column order Date, Reference, Description, Account, Debit,
  // Credit, Balance.
  EXPECT_EQ(pdf.rows[1][5], "1234.50");
}

TEST(TrialBalanceExport, StatusAndTotalsFollowTheDifference) {
  struct Case {
    std::vector<TrialBalanceRow> rows;
    std::string status;
    std::string lastCsvLine;
  };
  // Rows are code, name, category, debit, credit. The second case differs by 0.004 and still
  // counts as balanced, while the fourth differs by 0.01 and does not. The third gives 100 - 90.5
  // = 9.50.
  const Case cases[] = {
      {{{"1001", "Cash on Hand", "ASSET", 86, 0}, {"4001", "Sales Revenue", "REVENUE", 0, 86}},
       "Status: Balanced ✓",
       "Balanced"},
      {{{"1001", "Cash on Hand", "ASSET", 100.004, 0},
        {"4001", "Sales Revenue", "REVENUE", 0, 100}},
       "Status: Balanced ✓",
       "Balanced"},
      {{{"1001", "Cash on Hand", "ASSET", 100, 0}, {"4001", "Sales Revenue", "REVENUE", 0, 90.5}},
       "Out of Balance (difference 9.50)",
       "Out of Balance by 9.50"},
      {{{"1001", "Cash on Hand", "ASSET", 0, 0}, {"4001", "Sales Revenue", "REVENUE", 0, 0.01}},
       "Out of Balance (difference 0.01)",
       "Out of Balance by 0.01"},
  };
  for (const Case& c : cases) {
    TrialBalance trial = trialBalanceFrom(c.rows);
    EXPECT_EQ(trialBalanceStatus(trial), c.status);
    const std::string csv = trialBalanceCsv(trial);
    // The trial balance CSV opens directly with its column header, with no title block before it.
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "Account Code,Account Name,Category,Debit,Credit");
    // Drops the trailing newline so rfind lands on the start of the last line, the status line.
    const std::string body = csv.substr(0, csv.size() - 1);
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.lastCsvLine);
  }
}

TEST(StatementExport, TheIncomeStatementPdfListsEachSectionWithItsTotal) {
  IncomeStatement statement;
  statement.revenue = {
      {.accountCode = "4001", .accountName = "Sales Revenue", .amount = 500},
      {.accountCode = "4004", .accountName = "Returns & Refunds", .amount = -30, .contra = true}};
  statement.expenses = {{.accountCode = "6001", .accountName = "Rent Expense", .amount = 100}};
  // The totals are set by hand (500 - 30 = 470, 470 - 100 = 370), so only the layout of the
  // document is checked here.
  statement.totalRevenue = 470;
  statement.totalExpenses = 100;
  statement.netIncome = 370;
  exports::TableDocument pdf = incomeStatementDocument(statement, "2026-01-01", "2026-12-16");
  EXPECT_EQ(pdf.fileName, "income-statement-2026-01-01-to-2026-12-16.pdf");
  EXPECT_EQ(pdf.titleLines,
            (std::vector<std::string>{"Income Statement", "Period: 2026-01-01 to 2026-12-16"}));
  // A section heading is a two-cell row with an empty code, and totals carry an empty code too.
  // The contra account's negative amount is printed as it stands, as "-30.00".
  const std::vector<std::vector<std::string>> rows = {
      {"", "Revenue"},
      {"4001", "Sales Revenue", "500.00"},
      {"4004", "Returns & Refunds", "-30.00"},
      {"", "Total revenue", "470.00"},
      {"", "Expenses"},
      {"6001", "Rent Expense", "100.00"},
      {"", "Total expenses", "100.00"},
      {"", "Net income", "370.00"},
  };
  EXPECT_EQ(pdf.rows, rows);
  // The same document must also serialise to JSON without throwing.
  EXPECT_NO_THROW(exports::tableDocumentJson(pdf));
}

}  // namespace
}  // namespace qm::accounting
