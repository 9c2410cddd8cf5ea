#pragma once

// The books' rules that need no backend: the standard chart, entry numbers, the lines each kind
// of posting writes, the retry back-off of the accounting worker, the manual entry's checks and
// the arithmetic of the financial statements. Amounts are doubles in the major unit of the store
// currency; every amount that reaches a journal line goes through roundJournalAmount
// (foundation/money/money.h), the one rounding of the books.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::accounting {

// ---- Accounts ----

// A kind of account (`account_types` row): `id` is a text key such as "CASH_BANK"; `category`
// one of "ASSET", "LIABILITY", "EQUITY", "REVENUE", "EXPENSE"; `normalBalance` "DEBIT" or
// "CREDIT".
struct AccountType {
  std::string id;
  std::string name;
  std::string category;
  std::string normalBalance;
  std::string description;
};

// One account of a store's chart (`chart_of_accounts` row with its type embedded). `balance` is
// the backend's current balance.
struct Account {
  std::string id;
  std::string storeId;
  std::string code;
  std::string name;
  std::string typeId;
  std::optional<std::string> parentId;
  std::string description;
  bool isActive = true;
  bool isSystem = false;
  double balance = 0;
  double openingBalance = 0;
  std::string updatedAt;
  // The embedded type; its id is empty when the row came without one.
  AccountType type;
};

// What the account form sends: `code`, `name` and `typeId` are required.
struct AccountDraft {
  std::string code;
  std::string name;
  std::string typeId;
  std::optional<std::string> parentId;
  std::string description;
  double openingBalance = 0;
  bool isActive = true;
};

// A standard account as every new store gets it.
struct StandardAccount {
  std::string_view code;
  std::string_view name;
  std::string_view typeId;
  bool isSystem;
  std::string_view description;
};

// The 17 account types every store starts with, in the order of the standard table.
const std::vector<AccountType>& standardAccountTypes();
// The 43 accounts of the standard chart, in the order of the standard table.
const std::vector<StandardAccount>& standardChartOfAccounts();

// Reads an `account_types` row; throws RowError when `id`, `name`, `category` or
// `normal_balance` is missing.
AccountType accountTypeFromRow(const nlohmann::json& row);
// Reads a `chart_of_accounts` row (with `account_types` embedded or not); throws RowError when
// `id`, `account_code`, `account_name` or `account_type_id` is missing.
Account accountFromRow(const nlohmann::json& row);
// The columns the account form writes, as the backend names them (no `store_id`: the backend
// takes the request's store context).
nlohmann::json accountDraftToRow(const AccountDraft& draft);

// ---- Journal entries ----

// One line of a journal entry. On reads `accountCode` and `accountName` come with it; a line
// posted with an empty `accountId` names its account by `accountCode`.
struct JournalLine {
  std::string accountId;
  std::string description;
  double debit = 0;
  double credit = 0;
  int lineNumber = 0;
  std::string accountCode;
  std::string accountName;
};

// A journal entry's header as `create_journal_entry` takes it. `referenceId` empty: none.
struct JournalHeader {
  std::string entryNumber;
  std::string entryDate;  // YYYY-MM-DD
  std::string description;
  std::string referenceType;
  std::optional<std::string> referenceId;
  std::string status = "POSTED";
  // Sent only when set (the manual entry sends it empty).
  std::optional<std::string> createdBy;
};

// A stored journal entry with its lines in posting order.
struct JournalEntry {
  std::string id;
  std::string storeId;
  JournalHeader header;
  std::string createdAt;
  std::vector<JournalLine> lines;
};

// The header as the `p_header` argument of create_journal_entry.
nlohmann::json journalHeaderToJson(const JournalHeader& header);
// The lines as the `p_lines` argument: amounts rounded with roundJournalAmount, line numbers
// 1, 2, ... in the order given (whatever `lineNumber` held); `account_id`, or `account_code`
// for a line without an id.
nlohmann::json journalLinesToJson(const std::vector<JournalLine>& lines);
// Reads a `journal_entries` row with its `journal_entry_lines` embedded (each line with its
// account's `account_code` and `account_name`, flat or in an embedded `chart_of_accounts`);
// lines come back ordered by line number. Throws RowError when `id` is missing.
JournalEntry journalEntryFromRow(const nlohmann::json& row);

// An automated entry's number: "{prefix}-{YYYYMMDD}-{epochMs}-{4 base-36 characters}", the
// date being the device's local date at `epochMs` and the characters drawn from `randomText`
// (any text: a UUID, say; its bytes pick the characters).
std::string automatedEntryNumber(std::string_view prefix, double epochMs,
                                 std::string_view randomText);
// The cost-of-goods entry's number: "COGS-{epochMs}".
std::string costOfGoodsEntryNumber(double epochMs);
// A manual entry's number: "JE-{YYYYMMDD}-{last 4 digits of epochMs}" with the UTC date.
std::string manualEntryNumber(double epochMs);
// Today's UTC date at `epochMs` as YYYY-MM-DD.
std::string utcDate(double epochMs);

// ---- The revenue entry of a sale or an online order ----

// What a sale's (or online order's) revenue entry is built from.
struct SaleEntryInput {
  std::string referenceId;  // the sale's (or order's) id
  double total = 0;         // what the customer paid
  std::string paymentMethod;
  double tax = 0;
  // Revenue before tax; nothing or 0 takes total - tax.
  std::optional<double> subtotalBeforeTax;
  double giftCardAmount = 0;
  double discount = 0;
  bool onlineOrder = false;  // "ONLINE_ORDER" instead of "SALE"
};

// The accounts a posting may use: their ids by code ("1001" -> id); codes the store lacks are
// absent. `byCode` is set when the reader cannot see the chart at all (a cashier has no
// view_accounting): every code then counts as present, lines name their account by code
// (`account_code`) and the backend resolves it, refusing one the store lacks.
struct AccountIdsByCode {
  std::map<std::string, std::string> ids;
  bool byCode = false;
};

// The header (without number and date) and lines of a revenue entry. Lines, each only when its
// rounded amount is above 0 and its account exists: debit the payment account ("1001" for
// "cash", else "1002"), debit 4003 for the discount, debit 2003 for the gift card, credit 4001
// (always), credit 2101 for the tax. Throws std::runtime_error "Cannot post SALE {id}: chart of
// accounts is missing …" (or "ONLINE_ORDER") when 4001 or the payment account is missing, and
// "Refusing to post unbalanced journal entry for {type} {id}: debits {sum} <> credits {sum}"
// when the rounded sides differ.
struct PreparedEntry {
  JournalHeader header;
  std::vector<JournalLine> lines;
};
PreparedEntry prepareSaleEntry(const SaleEntryInput& input, const AccountIdsByCode& accounts);

// An online order's revenue input from its row: subtotal + shipping - discount when the
// discount is above 0 and subtotal - tax - gift card + shipping equals the total within 0.01,
// else subtotal + shipping; the gift card and the discount without it come from the order's
// `attribution.discount_breakdown` (`gift_cards_total`; the discount is `discount_amount` less
// that).
SaleEntryInput onlineOrderEntryInput(const nlohmann::json& order);
// A sale's revenue input from its `sales` row (`total`, `payment_method`, `tax_amount`,
// `subtotal_before_tax`, `gift_card_amount`, `discount_total`).
SaleEntryInput saleEntryInput(const nlohmann::json& sale);

// ---- The cost-of-goods entry ----

// One sold line: how many and the variant's current cost.
struct SoldItemCost {
  double quantity = 0;
  double costPrice = 0;
};

// Σ cost × quantity, rounded with roundJournalAmount.
double costOfGoods(const std::vector<SoldItemCost>& items);
// The cost entry (debit 5001 "Cost of goods sold", credit 1201 "Inventory reduction") for a
// positive cost; nothing for a cost of 0 or below. Reference "SALE_COGS" or
// "ONLINE_ORDER_COGS"; description "Cost of Goods Sold for Sale #{last 8 characters}" (or
// "… for Online Order #…"). Throws the "Cannot post …" error when 5001 or 1201 is missing.
std::optional<PreparedEntry> prepareCostOfGoodsEntry(const std::string& referenceId,
                                                     bool onlineOrder, double cost,
                                                     const AccountIdsByCode& accounts);

// ---- Inventory, gift card and campaign entries ----

// A stock addition: `units` of a variant at `unitCost`; opening stock references the variant.
struct InventoryAdditionInput {
  std::string variantId;
  std::string productName;
  std::string sku;
  double units = 0;
  double unitCost = 0;
  bool openingStock = false;
};
// A stock write-down: `note` empty when none was given.
struct InventoryWriteDownInput {
  std::string productName;
  std::string sku;
  double units = 0;
  double unitCost = 0;
  std::string note;
};
// A change of a variant's cost over the units in stock.
struct InventoryCostAdjustmentInput {
  std::string variantId;
  std::string productName;
  std::string sku;
  double units = 0;
  double oldCost = 0;
  double newCost = 0;
};

// Debit 1201 "Inventory increase", credit 2001 "Owed for goods received", reference
// "INVENTORY_ADDITION" (id: the variant for opening stock, else `newReferenceId`). Nothing when
// the amount rounds to 0 or below. Throws "Cannot post …" when 1201 or 2001 is missing.
std::optional<PreparedEntry> prepareInventoryAdditionEntry(const InventoryAdditionInput& input,
                                                           const AccountIdsByCode& accounts,
                                                           const std::string& newReferenceId);
// Debit 5002, credit 1201, reference "INVENTORY_WRITE_DOWN" with `newReferenceId`; nothing
// unless units and cost are above 0. Throws "Cannot post …" when 5002 or 1201 is missing.
std::optional<PreparedEntry> prepareInventoryWriteDownEntry(const InventoryWriteDownInput& input,
                                                            const AccountIdsByCode& accounts,
                                                            const std::string& newReferenceId);
// An increase debits 1201 and credits 3001; a decrease debits 6010 (3001 without it) and credits
// 1201; reference "INVENTORY_COST_ADJUSTMENT" with the variant id. Nothing when the difference
// is under 0.01 either way. Throws "Cannot post …" when 1201 or 3001 is missing.
std::optional<PreparedEntry> prepareInventoryCostAdjustmentEntry(
    const InventoryCostAdjustmentInput& input, const AccountIdsByCode& accounts);
// Debit 2003, credit 6004, reference "GIFT_CARD_CANCELLATION" with no reference id; nothing
// when `remainingBalance` is 0 or below. Throws "Cannot post …" when an account is missing.
std::optional<PreparedEntry> prepareGiftCardCancellationEntry(const std::string& giftCardId,
                                                              double remainingBalance,
                                                              const AccountIdsByCode& accounts);
// Debit 6004, credit 2003, reference "GIFT_CARD_REINSTATEMENT" with no reference id; nothing
// when `balance` is 0 or below. Throws "Cannot post …" when an account is missing.
std::optional<PreparedEntry> prepareGiftCardReinstatementEntry(const std::string& giftCardId,
                                                               double balance,
                                                               const AccountIdsByCode& accounts);

// A campaign's budget posting: the first allocation, or an increase (`isIncrease`).
struct CampaignAllocationInput {
  std::string campaignId;
  double amount = 0;
  bool isIncrease = false;
};
// Debit 1401, credit 1002, reference "CAMPAIGN_ALLOCATION" (the campaign's id) or
// "CAMPAIGN_BUDGET_UPDATE" (no reference id: a campaign may grow many times); `campaignName` and
// `formattedAmount` (the amount in the store currency) go into the description. Nothing when the
// amount rounds to 0 or below. Throws "Cannot post …" when 1401 or 1002 is missing.
std::optional<PreparedEntry> prepareCampaignAllocationEntry(const CampaignAllocationInput& input,
                                                            const std::string& campaignName,
                                                            const std::string& formattedAmount,
                                                            const AccountIdsByCode& accounts);

// The ids of `codes` in `accounts` (the codes themselves when `byCode`), in the order of
// `codes`; throws std::runtime_error "Cannot post {what}: chart of accounts is missing {missing
// codes joined by ", "}." otherwise.
std::vector<std::string> requireAccounts(const AccountIdsByCode& accounts,
                                         const std::vector<std::string>& codes,
                                         const std::string& what);

// ---- The accounting worker's back-off ----

// Minutes to wait after the failure that brought the count to `retryCount`: 1, 2, 5, 15, 30, 60,
// 180, 360, 720, 1440 for counts 1 to 10, 1440 beyond; 0 for 0 or below.
double accountingBackoffMinutes(int retryCount);
// Whether a record is due: no retry yet (count 0 or no last attempt), or the back-off for its
// count has passed since `lastRetryAtMs` at `nowMs`.
bool isAccountingDue(int retryCount, std::optional<double> lastRetryAtMs, double nowMs);

// ---- The manual journal entry ----

// One line of the manual entry form: an account, an optional description and an amount on one
// side (0 on the other).
struct ManualLineDraft {
  std::string accountId;
  std::string description;
  double debit = 0;
  double credit = 0;
};

// The manual entry form. `referenceType` one of "MANUAL", "ADJUSTMENT", "CLOSING",
// "CORRECTION".
struct ManualEntryDraft {
  std::string entryDate;  // YYYY-MM-DD
  std::string description;
  std::string referenceType = "MANUAL";
  std::string referenceId;
  std::vector<ManualLineDraft> lines;
};

// The reference types a manual entry offers, with their labels, in the form's order.
const std::vector<std::pair<std::string, std::string>>& manualReferenceTypes();

// The entry a valid draft posts: lines without an account or an amount above 0 dropped, a line
// without description taking the entry's, amounts rounded, `created_by` sent empty, the number
// from manualEntryNumber(epochMs). Throws std::invalid_argument with the form's message: "Please
// fill in all required fields" (date or description missing, or a date that is not
// YYYY-MM-DD), "At least 2 journal entry lines are required", "Total debits must equal total
// credits" (a difference of 0.01 or more), "A line cannot have both a debit and a credit",
// "Amounts cannot be negative" or "Unknown reference type".
PreparedEntry prepareManualEntry(const ManualEntryDraft& draft, double epochMs);

// ---- Reports ----

// One row of the general ledger (`general_ledger` view).
struct LedgerRow {
  std::string accountId;
  std::string accountCode;
  std::string accountName;
  std::string entryDate;
  std::string referenceType;
  std::string description;
  double debit = 0;
  double credit = 0;
  double runningBalance = 0;
  std::string createdAt;
};
// Reads a `general_ledger` row; throws RowError without `entry_date`.
LedgerRow ledgerRowFromJson(const nlohmann::json& row);

// One account of the trial balance.
struct TrialBalanceRow {
  std::string accountCode;
  std::string accountName;
  std::string category;
  double debitBalance = 0;
  double creditBalance = 0;
};
// The trial balance: rows by account code, the totals of each side, balanced when they differ
// by less than 0.01 (`difference` = debits - credits, rounded).
struct TrialBalance {
  std::vector<TrialBalanceRow> rows;
  double totalDebit = 0;
  double totalCredit = 0;
  double difference = 0;
  bool balanced = true;
};
// Totals and the balanced verdict over `rows` (sorted by account code here).
TrialBalance trialBalanceFrom(std::vector<TrialBalanceRow> rows);

// An account's figure on a statement.
struct StatementLine {
  std::string accountId;
  std::string accountCode;
  std::string accountName;
  std::string typeId;
  double amount = 0;  // contra revenue shows negative
  bool contra = false;
};
// Income over a period.
struct IncomeStatement {
  std::vector<StatementLine> revenue;  // ordinary and contra, by code
  std::vector<StatementLine> expenses;
  double totalRevenue = 0;
  double totalExpenses = 0;
  double netIncome = 0;
};
// Positions at a date. `totalEquity` includes `netIncome` (January 1 of the as-of year to the
// as-of date).
struct BalanceSheet {
  std::vector<StatementLine> assets;
  std::vector<StatementLine> liabilities;
  std::vector<StatementLine> equity;
  double totalAssets = 0;
  double totalLiabilities = 0;
  double netIncome = 0;
  double totalEquity = 0;
  double totalLiabilitiesAndEquity = 0;
};
// Cash movements over a period; investing and financing are 0.
struct CashFlowStatement {
  double cashFromSales = 0;
  double cashForExpenses = 0;
  double netOperating = 0;
  double investing = 0;
  double financing = 0;
  double netChange = 0;
  double beginningCash = 0;
  double endingCash = 0;
};

// The posted debits and credits of one account over a stretch of time.
struct AccountActivity {
  double debits = 0;
  double credits = 0;
};

// Whether a revenue account reduces revenue: its type's id or name contains "CONTRA", its code
// is 4004, or its name contains "return" or "discount" (any case).
bool isContraRevenue(const Account& account);
// The income statement of `accounts` (active REVENUE and EXPENSE accounts are taken, others
// ignored) from their activity by account id: credits - debits for CREDIT-normal accounts,
// debits - credits otherwise; revenue = Σ |ordinary| - Σ |contra|, expenses = Σ |activity|.
IncomeStatement incomeStatementFrom(const std::vector<Account>& accounts,
                                    const std::map<std::string, AccountActivity>& activity);
// The balance sheet of `accounts` (active ASSET, LIABILITY, EQUITY taken): opening balance plus
// the activity on the account's normal side; equity also carries `netIncome`.
BalanceSheet balanceSheetFrom(const std::vector<Account>& accounts,
                              const std::map<std::string, AccountActivity>& activity,
                              double netIncome);
// The cash flow from ledger rows of 1001 and 1002 in the period and the two accounts' current
// balances summed (`endingCash`).
CashFlowStatement cashFlowFrom(const std::vector<LedgerRow>& cashRows, double endingCash);

// The store's profit over a period (`store_profit_summary`); missing figures are 0.
struct ProfitSummary {
  std::string periodStart;
  std::string periodEnd;
  double revenue = 0;
  double grossRevenue = 0;
  double discounts = 0;
  double refunds = 0;
  double cogs = 0;
  double grossProfit = 0;
  double grossMarginPct = 0;
  double operatingExpenses = 0;
  double marketingSpend = 0;
  double commission = 0;
  double carrierCost = 0;
  double processorFees = 0;
  double netProfit = 0;
  double netMarginPct = 0;
  double costConfidence = 0;
  std::string currency = "USD";
};
// Reads the procedure's answer: one row or a one-row array; nothing for anything else.
std::optional<ProfitSummary> profitSummaryFromJson(const nlohmann::json& answer);

}  // namespace qm::accounting
