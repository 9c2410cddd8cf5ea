#pragma once

// The books' exports: the general ledger and the trial balance as CSV text and as table
// documents for a PDF, named with the day they are made.

#include <string>
#include <utility>
#include <vector>

#include "accounting/accounting.h"
#include "export/table_document.h"

namespace qm::accounting {

// What a ledger export covers, for its title block.
struct LedgerExportScope {
  std::string fromDate;  // YYYY-MM-DD or empty
  std::string toDate;    // YYYY-MM-DD or empty
  // "{code} - {name}" of the one account exported, empty for all.
  std::string account;
};

// The ledger's title lines: "General Ledger", the period ("Period: {from} to {to}",
// "From: {from}", "Until: {to}" or "All Transactions") and the account ("Account: {code} -
// {name}" or "All Accounts").
std::vector<std::string> ledgerTitleLines(const LedgerExportScope& scope);

// "general-ledger-{date}.csv": the title block, a blank line, the header
// "Date,Reference,Description,Account,Debit,Credit,Balance" and one quoted line per row.
std::string generalLedgerCsv(const std::vector<LedgerRow>& rows, const LedgerExportScope& scope);
// The same rows as a table for the PDF, named "general-ledger-{date}.pdf".
exports::TableDocument generalLedgerDocument(const std::vector<LedgerRow>& rows,
                                             const LedgerExportScope& scope,
                                             const std::string& date);

// "trial-balance-{date}.csv": "Account Code,Account Name,Category,Debit,Credit", one line per
// account, then the totals and the status ("Balanced" or "Out of Balance by {difference}").
std::string trialBalanceCsv(const TrialBalance& trial);
// The same as a table for the PDF, named "trial-balance-{date}.pdf".
exports::TableDocument trialBalanceDocument(const TrialBalance& trial, const std::string& date);

// The cash flow's figures, labelled, in the order the screen and the PDF show them.
std::vector<std::pair<std::string, double>> cashFlowFigures(const CashFlowStatement& flow);

// The statements as tables for their PDFs ("income-statement-{from}-to-{to}.pdf",
// "balance-sheet-{asOf}.pdf", "cash-flow-{from}-to-{to}.pdf"): a heading row per section, one
// row per account ("Code", "Account", "Amount"), the totals.
exports::TableDocument incomeStatementDocument(const IncomeStatement& statement,
                                               const std::string& from, const std::string& to);
exports::TableDocument balanceSheetDocument(const BalanceSheet& sheet, const std::string& asOf);
exports::TableDocument cashFlowDocument(const CashFlowStatement& flow, const std::string& from,
                                        const std::string& to);

// The trial balance's verdict as the screen shows it: "Status: Balanced ✓", else
// "Out of Balance" followed by " (difference {amount})".
std::string trialBalanceStatus(const TrialBalance& trial);

}  // namespace qm::accounting
