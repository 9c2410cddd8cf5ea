/*
 * Turns the books' report results into export forms: the general ledger and trial balance as CSV
 * text through exports::CsvWriter, and the ledger, trial balance and the three statements as
 * exports::TableDocument tables for PDFs. Every amount goes through the same two-decimal
 * formatting. The ledger's CSV and PDF share its title lines, column names and per-row cells, so
 * both stay aligned.
 */
#include "accounting/accounting_exports.h"

#include <cmath>

#include "export/csv.h"
#include "foundation/money/money.h"

namespace qm::accounting {
namespace {

// Every money cell in these exports is formatted here with two decimals.
std::string amount(double value) { return formatPlainNumber(value, 2); }

// A ledger amount column: empty for a side the line does not touch.
std::string sideAmount(double value) { return value == 0 ? std::string() : amount(value); }

// Seven cells in the order of kLedgerColumns; debit and credit are blank when zero, while the
// running balance always prints, so a balance of 0 still shows as a number.
std::vector<std::string> ledgerCells(const LedgerRow& row) {
  return {row.entryDate,
          row.referenceType,
          row.description,
          row.accountCode + " - " + row.accountName,
          sideAmount(row.debit),
          sideAmount(row.credit),
          amount(row.runningBalance)};
}

// A statement's table: three columns, the amount right-aligned.
exports::TableDocument statementDocument(std::string fileName,
                                         std::vector<std::string> titleLines) {
  // numericColumns holds 0-based column indices, so 2 is the Amount column.
  return exports::TableDocument{.fileName = std::move(fileName),
                                .titleLines = std::move(titleLines),
                                .columns = {"Code", "Account", "Amount"},
                                .numericColumns = {2}};
}

// A section of a statement: its heading, its accounts and its total.
void addSection(exports::TableDocument& document, const std::string& heading,
                const std::vector<StatementLine>& lines, const std::string& totalLabel,
                double total) {
  // The heading row has only two cells, with the code left empty and no amount.
  document.rows.push_back({"", heading});
  for (const StatementLine& line : lines) {
    document.rows.push_back({line.accountCode, line.accountName, amount(line.amount)});
  }
  // The total row also leaves the code empty, so headings and totals read as labels in the Account
  // column.
  document.rows.push_back({"", totalLabel, amount(total)});
}

// Shared by the CSV header and the PDF's columns, so both exports keep the same seven columns in
// the same order.
const std::vector<std::string> kLedgerColumns = {"Date",  "Reference", "Description", "Account",
                                                 "Debit", "Credit",    "Balance"};

}  // namespace

std::vector<std::string> ledgerTitleLines(const LedgerExportScope& scope) {
  std::string period = "All Transactions";
  // Both dates give a range and a single date an open-ended bound; for example, only fromDate set
  // gives "From: {fromDate}", and neither gives "All Transactions".
  if (!scope.fromDate.empty() && !scope.toDate.empty()) {
    period = "Period: " + scope.fromDate + " to " + scope.toDate;
  } else if (!scope.fromDate.empty()) {
    period = "From: " + scope.fromDate;
  } else if (!scope.toDate.empty()) {
    period = "Until: " + scope.toDate;
  }
  return {"General Ledger", period,
          scope.account.empty() ? "All Accounts" : "Account: " + scope.account};
}

std::string generalLedgerCsv(const std::vector<LedgerRow>& rows, const LedgerExportScope& scope) {
  exports::CsvWriter csv;
  // Each title line becomes a one-cell row, followed by a blank line before the column header.
  for (const std::string& line : ledgerTitleLines(scope)) csv.row({line});
  csv.blankLine();
  csv.row(kLedgerColumns);
  // Data rows go through quotedRow, while the title lines and header are written with row.
  for (const LedgerRow& row : rows) csv.quotedRow(ledgerCells(row));
  return csv.text();
}

exports::TableDocument generalLedgerDocument(const std::vector<LedgerRow>& rows,
                                             const LedgerExportScope& scope,
                                             const std::string& date) {
  exports::TableDocument document{.fileName = "general-ledger-" + date + ".pdf",
                                  .titleLines = ledgerTitleLines(scope),
                                  .columns = kLedgerColumns,
                                  .numericColumns = {4, 5, 6}};
  for (const LedgerRow& row : rows) document.rows.push_back(ledgerCells(row));
  return document;
}

// Pairs keep the labels in display order; cashFlowDocument writes one row per pair, with the code
// cell empty.
std::vector<std::pair<std::string, double>> cashFlowFigures(const CashFlowStatement& flow) {
  return {{"Cash from Sales", flow.cashFromSales},
          {"Cash for Expenses", flow.cashForExpenses},
          {"Net cash from operating activities", flow.netOperating},
          {"Net cash from investing activities", flow.investing},
          {"Net cash from financing activities", flow.financing},
          {"Net change in cash", flow.netChange},
          {"Beginning cash", flow.beginningCash},
          {"Ending cash", flow.endingCash}};
}

exports::TableDocument incomeStatementDocument(const IncomeStatement& statement,
                                               const std::string& from, const std::string& to) {
  exports::TableDocument document =
      statementDocument("income-statement-" + from + "-to-" + to + ".pdf",
                        {"Income Statement", "Period: " + from + " to " + to});
  addSection(document, "Revenue", statement.revenue, "Total revenue", statement.totalRevenue);
  addSection(document, "Expenses", statement.expenses, "Total expenses", statement.totalExpenses);
  // Net income follows both sections as its own row rather than inside either.
  document.rows.push_back({"", "Net income", amount(statement.netIncome)});
  return document;
}

exports::TableDocument balanceSheetDocument(const BalanceSheet& sheet, const std::string& asOf) {
  exports::TableDocument document =
      statementDocument("balance-sheet-" + asOf + ".pdf", {"Balance Sheet", "As of " + asOf});
  addSection(document, "Assets", sheet.assets, "Total assets", sheet.totalAssets);
  addSection(document, "Liabilities", sheet.liabilities, "Total liabilities",
             sheet.totalLiabilities);
  addSection(document, "Equity", sheet.equity, "Total equity", sheet.totalEquity);
  // These two rows follow the equity section; the net income figure is not added into any section
  // here.
  document.rows.push_back({"", "Net income (year to date)", amount(sheet.netIncome)});
  document.rows.push_back(
      {"", "Total liabilities and equity", amount(sheet.totalLiabilitiesAndEquity)});
  return document;
}

exports::TableDocument cashFlowDocument(const CashFlowStatement& flow, const std::string& from,
                                        const std::string& to) {
  exports::TableDocument document =
      statementDocument("cash-flow-" + from + "-to-" + to + ".pdf",
                        {"Cash Flow Statement", "Period: " + from + " to " + to});
  for (const auto& [label, value] : cashFlowFigures(flow)) {
    document.rows.push_back({"", label, amount(value)});
  }
  return document;
}

std::string trialBalanceStatus(const TrialBalance& trial) {
  // fabs drops the sign, so a difference of -12.5 reads the same as one of 12.5.
  if (trial.balanced) return "Status: Balanced ✓";
  return "Out of Balance (difference " + amount(std::fabs(trial.difference)) + ")";
}

std::string trialBalanceCsv(const TrialBalance& trial) {
  exports::CsvWriter csv;
  csv.row({"Account Code", "Account Name", "Category", "Debit", "Credit"});
  for (const TrialBalanceRow& row : trial.rows) {
    csv.row({row.accountCode, row.accountName, row.category, amount(row.debitBalance),
             amount(row.creditBalance)});
  }
  // The totals row leaves the code and category cells empty.
  csv.row({"", "Total", "", amount(trial.totalDebit), amount(trial.totalCredit)});
  // The verdict is the final single-cell row; unlike the ledger CSV, this one has no title block.
  csv.row(
      {trial.balanced ? "Balanced" : "Out of Balance by " + amount(std::fabs(trial.difference))});
  return csv.text();
}

exports::TableDocument trialBalanceDocument(const TrialBalance& trial, const std::string& date) {
  // The status sits in the title lines rather than in a row; Debit and Credit are columns 3 and 4.
  exports::TableDocument document{
      .fileName = "trial-balance-" + date + ".pdf",
      .titleLines = {"Trial Balance", "As of " + date, trialBalanceStatus(trial)},
      .columns = {"Code", "Account", "Category", "Debit", "Credit"},
      .numericColumns = {3, 4}};
  for (const TrialBalanceRow& row : trial.rows) {
    document.rows.push_back({row.accountCode, row.accountName, row.category,
                             amount(row.debitBalance), amount(row.creditBalance)});
  }
  // The table ends with the totals: unlike the CSV, no verdict row follows, since the status is
  // already in the title.
  document.rows.push_back({"", "Total", "", amount(trial.totalDebit), amount(trial.totalCredit)});
  return document;
}

}  // namespace qm::accounting
