#include "accounting/accounting_exports.h"

#include <cmath>

#include "export/csv.h"
#include "foundation/money/money.h"

namespace qm::accounting {
namespace {

std::string amount(double value) { return formatPlainNumber(value, 2); }

// A ledger amount column: empty for a side the line does not touch.
std::string sideAmount(double value) { return value == 0 ? std::string() : amount(value); }

std::vector<std::string> ledgerCells(const LedgerRow& row) {
  return {row.entryDate,
          row.referenceType,
          row.description,
          row.accountCode + " - " + row.accountName,
          sideAmount(row.debit),
          sideAmount(row.credit),
          amount(row.runningBalance)};
}

const std::vector<std::string> kLedgerColumns = {"Date",  "Reference", "Description", "Account",
                                                 "Debit", "Credit",    "Balance"};

}  // namespace

std::vector<std::string> ledgerTitleLines(const LedgerExportScope& scope) {
  std::string period = "All Transactions";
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
  for (const std::string& line : ledgerTitleLines(scope)) csv.row({line});
  csv.blankLine();
  csv.row(kLedgerColumns);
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

std::string trialBalanceStatus(const TrialBalance& trial) {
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
  csv.row({"", "Total", "", amount(trial.totalDebit), amount(trial.totalCredit)});
  csv.row(
      {trial.balanced ? "Balanced" : "Out of Balance by " + amount(std::fabs(trial.difference))});
  return csv.text();
}

exports::TableDocument trialBalanceDocument(const TrialBalance& trial, const std::string& date) {
  exports::TableDocument document{
      .fileName = "trial-balance-" + date + ".pdf",
      .titleLines = {"Trial Balance", "As of " + date, trialBalanceStatus(trial)},
      .columns = {"Code", "Account", "Category", "Debit", "Credit"},
      .numericColumns = {3, 4}};
  for (const TrialBalanceRow& row : trial.rows) {
    document.rows.push_back({row.accountCode, row.accountName, row.category,
                             amount(row.debitBalance), amount(row.creditBalance)});
  }
  document.rows.push_back({"", "Total", "", amount(trial.totalDebit), amount(trial.totalCredit)});
  return document;
}

}  // namespace qm::accounting
