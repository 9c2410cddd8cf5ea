/*
 * Reads and writes a store's books through a backend query builder: the chart of accounts, paged
 * journal and ledger reads, reports computed from posted journal lines, and automated journal
 * postings. Every query filters on store_id and is also scoped with inStore(storeId). Automated
 * postings share one path: resolveAccountIds turns account codes into ids, a preparation function
 * builds the entry, postAutomatedEntry numbers and dates it, and postPreparedEntry sends it
 * through the create_journal_entry RPC, turning a duplicate-reference failure into the id of the
 * entry already stored. Store currency and time zone are cached in a process-wide StoreFacts that
 * forgetAccountingStoreFacts clears.
 */
#include "accounting/accounting.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/rows.h"
#include "foundation/backend/store_context.h"
#include "foundation/money/currency_tables.h"
#include "foundation/money/dates.h"
#include "runtime/clock.h"

namespace qm::accounting {
namespace {

// Matched as a substring of the error text, so any failure that names this unique index counts as
// the same reference being posted a second time.
constexpr const char* kDuplicateIndex = "idx_journal_entries_reference_unique";
// The most cash ledger rows a cash flow statement reads, as many as a full ledger export.
constexpr long long kCashRowsCap = 100000;

// What the page has read once per store: its currency and its time zone.
struct StoreFacts {
  // Both maps are keyed by store id; a lookup that succeeds is cached even when it found nothing,
  // so the store is not queried again until forgetAccountingStoreFacts.
  std::map<std::string, CurrencyDescription> currencies;
  std::map<std::string, std::string> timeZones;
};

StoreFacts& storeFacts() {
  static StoreFacts facts;
  return facts;
}

bool isDuplicateReference(const std::exception& error) {
  std::string text = error.what();
  // A BackendError carries details and a hint besides what(); the index name may sit in any of
  // them, so all three are joined and searched.
  if (const auto* backend = dynamic_cast<const BackendError*>(&error)) {
    text += " " + backend->details + " " + backend->hint;
  }
  return text.find(kDuplicateIndex) != std::string::npos;
}

// The new entry's id in create_journal_entry's answer: the id itself, or a row holding it.
std::string createdEntryId(const nlohmann::json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  // An array is read through its first element only, recursively, so [{"id":"x"}] yields "x" and
  // an empty array yields nothing.
  if (answer.is_array() && !answer.empty()) return createdEntryId(answer.front());
  if (answer.is_object()) {
    // Keys are tried in this order and the first string value wins; a value of another type, such
    // as a numeric id, is passed over.
    for (const char* key : {"id", "create_journal_entry", "journal_entry_id"}) {
      auto found = answer.find(key);
      if (found != answer.end() && found->is_string()) return found->get<std::string>();
    }
  }
  // Empty means no id was found; postJournalEntryAtomic throws on it, and the gift card issuance
  // turns it into no id.
  return {};
}

// The per-account debits and credits of POSTED lines dated from `fromDate` (empty: the start)
// to `toDate`.
Task<std::map<std::string, AccountActivity>> postedActivity(std::string storeId,
                                                            std::string fromDate,
                                                            std::string toDate) {
  // The !inner join keeps only lines whose entry passes the status and date filters on
  // journal_entries, while store_id is checked on the line itself.
  Query query = from("journal_entry_lines")
                    .select(
                        "account_id, debit_amount, credit_amount, "
                        "journal_entries!inner(entry_date, status)")
                    .eq("store_id", storeId)
                    .eq("journal_entries.status", "POSTED")
                    .lte("journal_entries.entry_date", toDate)
                    .inStore(storeId);
  // With fromDate empty there is no lower bound, which gives all posted activity up to toDate, as
  // the balance sheet needs.
  if (!fromDate.empty()) query.gte("journal_entries.entry_date", fromDate);
  nlohmann::json rows = co_await query.rows();
  std::map<std::string, AccountActivity> activity;
  for (const nlohmann::json& row : rows) {
    const RowReader line(row, "journal line");
    // The first line of an account creates its entry and later lines add to it, so an account with
    // three posted lines sums all three.
    AccountActivity& account = activity[line.requiredText("account_id")];
    account.debits += line.number("debit_amount");
    account.credits += line.number("credit_amount");
  }
  co_return activity;
}

// Narrows `query` to entry dates from `fromDate` to `toDate` (empty: open), newest first, the
// `limit` rows from `offset` (at least one row, from the first), with the exact count.
void newestPageBetween(Query& query, const std::string& fromDate, const std::string& toDate,
                       long long limit, long long offset) {
  if (!fromDate.empty()) query.gte("entry_date", fromDate);
  if (!toDate.empty()) query.lte("entry_date", toDate);
  OrderOptions newestFirst{.ascending = false};
  // A limit below 1 becomes 1 and a negative offset 0; limit 20 with offset 40 asks for rows 40 to
  // 59, both ends included.
  limit = std::max(1LL, limit);
  offset = std::max(0LL, offset);
  // created_at orders entries that share a date, so their order is the same from one page to the
  // next; count() asks for the total alongside the page.
  query.order("entry_date", newestFirst)
      .order("created_at", newestFirst)
      .range(offset, offset + limit - 1)
      .count();
}

std::vector<std::string> saleAccountCodes() {
  // Every sale entry resolves these codes, whether or not its lines use all of them.
  return {"1001", "1002", "4001", "2101", "4003", "2003"};
}

// An automated entry's number made now.
std::string numberedNow(const char* prefix) {
  // The number is built from the prefix, the current epoch milliseconds and a UUID drawn fresh on
  // each call.
  return automatedEntryNumber(prefix, epochMs(), randomUuid());
}

}  // namespace

// ---- Chart of accounts ----

Task<std::vector<AccountType>> getAccountTypes(std::string storeId) {
  // Ordered by category; rows come back for this store only.
  nlohmann::json rows = co_await from("account_types")
                            .select("*")
                            .eq("store_id", storeId)
                            .inStore(storeId)
                            .order("category")
                            .rows();
  std::vector<AccountType> types;
  for (const nlohmann::json& row : rows) types.push_back(accountTypeFromRow(row));
  co_return types;
}

Task<std::vector<Account>> getChartOfAccounts(std::string storeId) {
  // Only active accounts are read, at most DEFAULT_QUERY_CAP of them, so the reports built on this
  // chart leave inactive accounts out.
  nlohmann::json rows = co_await from("chart_of_accounts")
                            .select("*, account_types(*)")
                            .eq("store_id", storeId)
                            .eq("is_active", true)
                            .inStore(storeId)
                            .order("account_code")
                            .limit(DEFAULT_QUERY_CAP)
                            .rows();
  std::vector<Account> accounts;
  for (const nlohmann::json& row : rows) accounts.push_back(accountFromRow(row));
  co_return accounts;
}

Task<Account> createAccount(std::string storeId, AccountDraft draft) {
  nlohmann::json row = co_await from("chart_of_accounts")
                           .insert(accountDraftToRow(draft))
                           .returning("*, account_types(*)")
                           .inStore(storeId)
                           .one();
  co_return accountFromRow(row);
}

Task<Account> updateAccount(std::string storeId, std::string accountId, AccountDraft draft) {
  nlohmann::json changes = accountDraftToRow(draft);
  // The client stamps updated_at with the current instant in ISO form.
  changes["updated_at"] = nlohmann::json(isoInstant(epochMs()));
  nlohmann::json rows = co_await from("chart_of_accounts")
                            .update(changes)
                            .eq("id", accountId)
                            .eq("store_id", storeId)
                            .returning("*, account_types(*)")
                            .inStore(storeId)
                            .rows();
  // An update that matched nothing, because of an unknown id or an account of another store,
  // returns no rows.
  if (rows.empty()) throw std::runtime_error("Account not found");
  co_return accountFromRow(rows.front());
}

Task<void> deleteAccount(std::string storeId, std::string accountId) {
  nlohmann::json existing = co_await from("chart_of_accounts")
                                .select("id, is_system_account")
                                .eq("id", accountId)
                                .eq("store_id", storeId)
                                .inStore(storeId)
                                .maybeSingle()
                                .json();
  if (existing.is_null()) throw std::runtime_error("Account not found");
  // Checked before deleting so a system account gets its own message rather than a bare not-found.
  if (RowReader(existing, "account").flag("is_system_account")) {
    throw std::runtime_error("System accounts cannot be deleted");
  }
  nlohmann::json removed = co_await from("chart_of_accounts")
                               .remove()
                               .eq("id", accountId)
                               .eq("store_id", storeId)
                               .eq("is_system_account", false)
                               .returning("id")
                               .inStore(storeId)
                               .rows();
  if (removed.empty()) throw std::runtime_error("Account not found");
}

// ---- Journal entries ----

Task<JournalEntryPage> getJournalEntries(std::string storeId, JournalEntryFilter filter) {
  Query query =
      from("journal_entries")
          .select("*, journal_entry_lines(*, chart_of_accounts(account_code, account_name))")
          .eq("store_id", storeId)
          .search({"entry_number", "description"}, filter.search)
          .inStore(storeId);
  // An empty status leaves every status in.
  if (!filter.status.empty()) query.eq("status", filter.status);
  newestPageBetween(query, filter.startDate, filter.endDate, filter.limit, filter.offset);
  QueryResult result = co_await query.execute();
  // A missing count becomes 0, and data that is not an array leaves the page without entries.
  JournalEntryPage page{.totalCount = result.count.value_or(0)};
  if (result.data.is_array()) {
    for (const nlohmann::json& row : result.data) page.entries.push_back(journalEntryFromRow(row));
  }
  co_return page;
}

Task<JournalEntryPage> getJournalEntries(std::string storeId) {
  // A default filter: no search, status or dates, with the limit and offset the filter type starts
  // with, clamped by newestPageBetween.
  JournalEntryFilter filter;
  co_return co_await getJournalEntries(std::move(storeId), filter);
}

Task<std::string> postJournalEntryAtomic(std::string storeId, JournalHeader header,
                                         std::vector<JournalLine> lines) {
  nlohmann::json arguments = {{"p_store_id", storeId},
                              {"p_header", journalHeaderToJson(header)},
                              {"p_lines", journalLinesToJson(lines)}};
  nlohmann::json answer =
      co_await rpcQuery("create_journal_entry", std::move(arguments)).inStore(storeId).json();
  std::string id = createdEntryId(answer);
  // An answer with no id that createdEntryId recognises is reported as a failure.
  if (id.empty()) throw std::runtime_error("Journal entry was not created");
  co_return id;
}

Task<std::string> postManualJournalEntry(std::string storeId, ManualEntryDraft draft) {
  // The draft is prepared against the current epoch milliseconds before it is posted.
  PreparedEntry entry = prepareManualEntry(draft, epochMs());
  co_return co_await postJournalEntryAtomic(std::move(storeId), std::move(entry.header),
                                            std::move(entry.lines));
}

Task<AccountIdsByCode> resolveAccountIds(std::string storeId, std::vector<std::string> codes) {
  std::vector<FilterValue> wanted(codes.begin(), codes.end());
  nlohmann::json rows = co_await from("chart_of_accounts")
                            .select("id, account_code")
                            .eq("store_id", storeId)
                            .eq("is_active", true)
                            .in("account_code", wanted)
                            .inStore(storeId)
                            .rows();
  // Asking for six codes and reading none sets byCode; reading even one leaves it false and the
  // lines use ids.
  AccountIdsByCode accounts;
  for (const nlohmann::json& row : rows) {
    const RowReader reader(row, "account");
    // Codes that are inactive or out of this reader's sight are absent from ids; if two rows share
    // a code, the last one read wins.
    accounts.ids[reader.requiredText("account_code")] = reader.requiredText("id");
  }
  // Every store has a chart; seeing none of it means this reader may not see it (a cashier),
  // so the lines name their accounts by code and the backend resolves them.
  accounts.byCode = accounts.ids.empty() && !codes.empty();
  co_return accounts;
}

Task<std::optional<std::string>> findJournalEntryId(std::string storeId, std::string referenceType,
                                                    std::string referenceId) {
  nlohmann::json rows = co_await from("journal_entries")
                            .select("id")
                            .eq("store_id", storeId)
                            .eq("reference_type", referenceType)
                            .eq("reference_id", referenceId)
                            .inStore(storeId)
                            .limit(1)
                            .rows();
  // No entry for this reference yields nothing rather than an error.
  if (rows.empty()) co_return std::nullopt;
  co_return RowReader(rows.front(), "journal entry").requiredText("id");
}

namespace {

// Posts a prepared entry; a duplicate of an entry the store already holds for the same reference
// answers that entry's id (empty when this reader cannot see it: it exists all the same).
Task<std::string> postPreparedEntry(std::string storeId, PreparedEntry entry,
                                    AccountIdsByCode accounts) {
  // In by-code mode whatever accountId holds is moved into accountCode and accountId is cleared,
  // so each line names its account by code.
  if (accounts.byCode) {
    for (JournalLine& line : entry.lines) {
      line.accountCode = line.accountId;
      line.accountId.clear();
    }
  }
  // Copied before the header is moved into the post, because the duplicate path still needs them.
  const std::optional<std::string> referenceId = entry.header.referenceId;
  const std::string referenceType = entry.header.referenceType;
  try {
    co_return co_await postJournalEntryAtomic(storeId, std::move(entry.header),
                                              std::move(entry.lines));
  } catch (const std::exception& error) {
    // Without a reference there is no earlier entry to look up, so any failure is rethrown, as is
    // every failure that does not name the duplicate index.
    if (!referenceId || !isDuplicateReference(error)) throw;
  }
  // Another device (or an earlier attempt) posted it first: that entry stands for this one.
  std::optional<std::string> existing =
      co_await findJournalEntryId(storeId, referenceType, *referenceId);
  // An empty id means the duplicate exists but this reader's query found no row for it.
  co_return existing.value_or("");
}

}  // namespace

// ---- Reports ----

Task<LedgerPage> getGeneralLedger(std::string storeId, LedgerFilter filter) {
  Query query = from("general_ledger")
                    .select("*")
                    .eq("store_id", storeId)
                    .isNotNull("entry_date")
                    .inStore(storeId);
  if (!filter.accountId.empty()) query.eq("account_id", filter.accountId);
  newestPageBetween(query, filter.fromDate, filter.toDate, filter.limit, filter.offset);
  QueryResult result = co_await query.execute();
  LedgerPage page{.totalCount = result.count.value_or(0)};
  if (result.data.is_array()) {
    for (const nlohmann::json& row : result.data) page.rows.push_back(ledgerRowFromJson(row));
  }
  co_return page;
}

Task<TrialBalance> getTrialBalance(std::string storeId) {
  nlohmann::json rows = co_await from("trial_balance")
                            .select("*")
                            .eq("store_id", storeId)
                            .inStore(storeId)
                            .order("account_code")
                            .limit(DEFAULT_QUERY_CAP)
                            .rows();
  std::vector<TrialBalanceRow> read;
  for (const nlohmann::json& row : rows) {
    const RowReader reader(row, "trial balance row");
    read.push_back(TrialBalanceRow{.accountCode = reader.requiredText("account_code"),
                                   .accountName = reader.text("account_name"),
                                   .category = reader.text("category"),
                                   .debitBalance = reader.number("debit_balance"),
                                   .creditBalance = reader.number("credit_balance")});
  }
  // Rows arrive ordered by account code, at most DEFAULT_QUERY_CAP of them, before
  // trialBalanceFrom totals them.
  co_return trialBalanceFrom(std::move(read));
}

Task<IncomeStatement> getIncomeStatement(std::string storeId, std::string startDate,
                                         std::string endDate) {
  if (startDate.empty() || endDate.empty()) {
    throw std::invalid_argument("Please select start and end dates");
  }
  // The chart is read first and the activity second; both come from separate queries.
  std::vector<Account> accounts = co_await getChartOfAccounts(storeId);
  std::map<std::string, AccountActivity> activity =
      co_await postedActivity(storeId, startDate, endDate);
  co_return incomeStatementFrom(accounts, activity);
}

Task<BalanceSheet> getBalanceSheet(std::string storeId, std::string asOfDate) {
  if (asOfDate.empty()) throw std::invalid_argument("Please select as-of date");
  std::vector<Account> accounts = co_await getChartOfAccounts(storeId);
  // All-time posted activity up to asOfDate gives the balances.
  std::map<std::string, AccountActivity> toDate = co_await postedActivity(storeId, "", asOfDate);
  std::map<std::string, AccountActivity> thisYear =
      co_await postedActivity(storeId, asOfDate.substr(0, 4) + "-01-01", asOfDate);
  const double netIncome = incomeStatementFrom(accounts, thisYear).netIncome;
  co_return balanceSheetFrom(accounts, toDate, netIncome);
}

Task<CashFlowStatement> getCashFlowStatement(std::string storeId, std::string startDate,
                                             std::string endDate) {
  if (startDate.empty() || endDate.empty()) {
    throw std::invalid_argument("Please select start and end dates");
  }
  // Accounts 1001 and 1002 are read twice: as ledger movements within the period and as balances.
  std::vector<FilterValue> cashCodes = {"1001", "1002"};
  nlohmann::json rows = co_await from("general_ledger")
                            .select("*")
                            .eq("store_id", storeId)
                            .in("account_code", cashCodes)
                            .gte("entry_date", startDate)
                            .lte("entry_date", endDate)
                            .inStore(storeId)
                            .limit(kCashRowsCap)
                            .rows();
  std::vector<LedgerRow> cashRows;
  for (const nlohmann::json& row : rows) cashRows.push_back(ledgerRowFromJson(row));
  nlohmann::json balances = co_await from("account_balances")
                                .select("account_code, current_balance")
                                .eq("store_id", storeId)
                                .in("account_code", cashCodes)
                                .inStore(storeId)
                                .rows();
  // Ending cash sums current_balance over both cash accounts; that query has no date filter.
  double endingCash = 0;
  for (const nlohmann::json& row : balances) {
    endingCash += RowReader(row, "account balance").number("current_balance");
  }
  co_return cashFlowFrom(cashRows, endingCash);
}

Task<std::optional<ProfitSummary>> getProfitSummary(std::string storeId, std::string fromDate,
                                                    std::string toDate) {
  nlohmann::json arguments = {{"p_store_id", storeId}};
  // An empty date leaves that bound out of the RPC arguments altogether.
  if (!fromDate.empty()) arguments["p_from"] = fromDate;
  if (!toDate.empty()) arguments["p_to"] = toDate;
  nlohmann::json answer;
  try {
    answer =
        co_await rpcQuery("store_profit_summary", std::move(arguments)).inStore(storeId).json();
  } catch (const std::exception&) {
    // The summary is a view of the books; without it the screen shows none.
    co_return std::nullopt;
  }
  // profitSummaryFromJson gets whatever the RPC answered.
  co_return profitSummaryFromJson(answer);
}

Task<CurrencyDescription> getStoreCurrencyDescriptor(std::string storeId) {
  auto known = storeFacts().currencies.find(storeId);
  // A cached store returns at once, without a query.
  if (known != storeFacts().currencies.end()) co_return known->second;
  nlohmann::json rows = co_await from("store_currencies")
                            .select("currency_code, currency_symbol")
                            .eq("store_id", storeId)
                            .eq("is_default", true)
                            .inStore(storeId)
                            .limit(1)
                            .rows();
  CurrencyDescription currency;
  if (!rows.empty()) {
    const RowReader row(rows.front(), "store currency");
    std::string code = row.text("currency_code");
    if (!code.empty()) {
      currency.code = code;
      currency.symbol = row.text("currency_symbol");
      // A row with a code but no symbol gets displaySymbol(code); a row with an empty code, or no
      // row, leaves the default CurrencyDescription.
      if (currency.symbol.empty()) currency.symbol = displaySymbol(code);
    }
  }
  // Stored even when nothing was found, so the default stands for this store until the facts are
  // forgotten; a failing query throws before this and caches nothing.
  storeFacts().currencies[storeId] = currency;
  co_return currency;
}

Task<std::string> storeEntryDate(std::string storeId) {
  auto known = storeFacts().timeZones.find(storeId);
  // A cached zone still gives a fresh date, since the date is computed from the current time on
  // every call.
  if (known != storeFacts().timeZones.end()) co_return businessDateIn(known->second, epochMs());
  nlohmann::json rows;
  try {
    rows = co_await from("stores").select("timezone").eq("id", storeId).inStore(storeId).rows();
  } catch (const std::exception&) {
    // Today in UTC rather than no entry at all; the next posting asks again.
    co_return businessDateIn("UTC", epochMs());
  }
  // businessDateIn takes UTC for a missing or unknown zone.
  std::string zone = rows.empty() ? std::string() : RowReader(rows.front()).text("timezone");
  // An empty zone is cached too, so a store with no zone keeps being dated as businessDateIn
  // treats an empty zone.
  storeFacts().timeZones[storeId] = zone;
  co_return businessDateIn(zone, epochMs());
}

// Both maps are replaced, so the next currency or entry-date lookup of any store queries again.
void forgetAccountingStoreFacts() { storeFacts() = StoreFacts{}; }

// ---- Postings ----

Task<std::string> createSaleJournalEntry(std::string storeId, SaleEntryInput input) {
  AccountIdsByCode accounts = co_await resolveAccountIds(storeId, saleAccountCodes());
  // Accounts are resolved before the entry is prepared, since the lines are built from them.
  PreparedEntry entry = prepareSaleEntry(input, accounts);
  // A sale of nothing (no payment, revenue or tax) has no entry to make.
  if (std::none_of(entry.lines.begin(), entry.lines.end(),
                   [](const JournalLine& line) { return line.debit > 0 || line.credit > 0; })) {
    // An empty id means nothing was posted.
    co_return std::string();
  }
  // Sale entries are numbered with "JE" and dated today in UTC.
  entry.header.entryNumber = numberedNow("JE");
  entry.header.entryDate = utcDate(epochMs());
  co_return co_await postPreparedEntry(std::move(storeId), std::move(entry), std::move(accounts));
}

namespace {

// Builds an entry from the accounts found for its codes; nothing when there is nothing to post.
using EntryPreparation = std::function<std::optional<PreparedEntry>(const AccountIdsByCode&)>;

// How an automated entry is dated: today in UTC, or today in the store's time zone.
enum class EntryDate { kUtc, kStoreZone };

// Resolves `codes`, prepares the entry from them (nothing to post: nothing sent), gives it
// `entryNumber` and its date, and posts it.
Task<std::optional<std::string>> postAutomatedEntry(std::string storeId,
                                                    std::vector<std::string> codes,
                                                    EntryPreparation prepare,
                                                    std::string entryNumber, EntryDate dating) {
  // Resolving happens before prepare, which may still decide there is nothing to post, so a
  // skipped entry has already cost one query.
  AccountIdsByCode accounts = co_await resolveAccountIds(storeId, codes);
  std::optional<PreparedEntry> entry = prepare(accounts);
  if (!entry) co_return std::nullopt;
  entry->header.entryNumber = std::move(entryNumber);
  if (dating == EntryDate::kStoreZone) {
    // The store's zone may need a query of stores; a failure there dates the entry in UTC instead
    // of stopping it.
    entry->header.entryDate = co_await storeEntryDate(storeId);
  } else {
    entry->header.entryDate = utcDate(epochMs());
  }
  co_return co_await postPreparedEntry(std::move(storeId), std::move(*entry), std::move(accounts));
}

}  // namespace

Task<std::optional<std::string>> createCostOfGoodsJournalEntry(std::string storeId,
                                                               std::string referenceId,
                                                               bool onlineOrder,
                                                               std::vector<SoldItemCost> items) {
  const double cost = costOfGoods(items);
  // Written as !(cost > 0) so zero, negative and NaN costs all post nothing.
  if (!(cost > 0)) co_return std::nullopt;
  EntryPreparation prepare = [referenceId, onlineOrder, cost](const AccountIdsByCode& accounts) {
    return prepareCostOfGoodsEntry(referenceId, onlineOrder, cost, accounts);
  };
  std::vector<std::string> codes = {"5001", "1201"};
  // Cost-of-goods entries take their number from costOfGoodsEntryNumber and are dated in the
  // store's zone.
  std::string number = costOfGoodsEntryNumber(epochMs());
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kStoreZone);
}

Task<std::optional<std::string>> createInventoryRestockJournalEntry(std::string storeId,
                                                                    InventoryAdditionInput input) {
  // The reference UUID is drawn once, when the lambda is made, and handed to the preparation as
  // the entry's reference.
  EntryPreparation prepare = [input, reference = randomUuid()](const AccountIdsByCode& accounts) {
    return prepareInventoryAdditionEntry(input, accounts, reference);
  };
  std::vector<std::string> codes = {"1201", "2001"};
  std::string number = numberedNow("INV");
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kStoreZone);
}

Task<std::optional<std::string>> createInventoryWriteDownEntry(std::string storeId,
                                                               InventoryWriteDownInput input) {
  // Write-downs draw their own reference UUID the same way, but are dated in UTC rather than the
  // store's zone.
  EntryPreparation prepare = [input, reference = randomUuid()](const AccountIdsByCode& accounts) {
    return prepareInventoryWriteDownEntry(input, accounts, reference);
  };
  std::vector<std::string> codes = {"5002", "1201"};
  std::string number = numberedNow("INVADJ");
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kUtc);
}

Task<std::optional<std::string>> createInventoryCostPriceAdjustmentEntry(
    std::string storeId, InventoryCostAdjustmentInput input) {
  EntryPreparation prepare = [input](const AccountIdsByCode& accounts) {
    return prepareInventoryCostAdjustmentEntry(input, accounts);
  };
  // Three codes are resolved; which of them a line uses is left to
  // prepareInventoryCostAdjustmentEntry.
  std::vector<std::string> codes = {"1201", "3001", "6010"};
  std::string number = numberedNow("INVADJ");
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kUtc);
}

Task<std::optional<std::string>> createGiftCardIssuanceJournalEntry(std::string storeId,
                                                                    std::string giftCardId) {
  nlohmann::json arguments = {{"p_store_id", storeId}, {"p_gift_card_id", giftCardId}};
  nlohmann::json answer = co_await rpcQuery("post_gift_card_issuance_journal", std::move(arguments))
                              .inStore(storeId)
                              .json();
  std::string id = createdEntryId(answer);
  // No recognisable id in the answer gives nothing rather than an error.
  if (id.empty()) co_return std::nullopt;
  co_return id;
}

Task<std::optional<std::string>> createGiftCardCancellationJournalEntry(std::string storeId,
                                                                        std::string giftCardId,
                                                                        double remainingBalance) {
  EntryPreparation prepare = [giftCardId, remainingBalance](const AccountIdsByCode& accounts) {
    return prepareGiftCardCancellationEntry(giftCardId, remainingBalance, accounts);
  };
  // The check runs on the rounded balance, so a balance that rounds to zero posts nothing, even
  // though prepare was already built.
  if (!(roundJournalAmount(remainingBalance) > 0)) co_return std::nullopt;
  std::vector<std::string> codes = {"2003", "6004"};
  std::string number = numberedNow("GCC");
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kUtc);
}

Task<std::optional<std::string>> createGiftCardReinstatementJournalEntry(std::string storeId,
                                                                         std::string giftCardId,
                                                                         double balance) {
  EntryPreparation prepare = [giftCardId, balance](const AccountIdsByCode& accounts) {
    return prepareGiftCardReinstatementEntry(giftCardId, balance, accounts);
  };
  if (!(roundJournalAmount(balance) > 0)) co_return std::nullopt;
  // The same two accounts as a cancellation, listed the other way round.
  std::vector<std::string> codes = {"6004", "2003"};
  std::string number = numberedNow("GCR");
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kUtc);
}

Task<std::optional<std::string>> createCampaignBudgetAllocation(std::string storeId,
                                                                CampaignAllocationInput input) {
  // Nothing is read or posted when the rounded amount is not above zero.
  if (!(roundJournalAmount(input.amount) > 0)) co_return std::nullopt;
  std::string name;
  try {
    nlohmann::json campaigns = co_await from("campaigns")
                                   .select("name")
                                   .eq("id", input.campaignId)
                                   .eq("store_id", storeId)
                                   .production()
                                   .inStore(storeId)
                                   .limit(1)
                                   .rows();
    // A failing campaign read leaves name empty and the posting goes on.
    if (!campaigns.empty()) name = RowReader(campaigns.front(), "campaign").text("name");
  } catch (const std::exception&) {
    // The name only words the description; the posting goes ahead under the campaign's id.
  }
  // With no name found the description uses the id: a campaign id of "abc" becomes "Campaign
  // #abc".
  if (name.empty()) name = "Campaign #" + input.campaignId;
  // The store's currency (cached after the first lookup) formats the amount in the entry's text.
  CurrencyDescription currency = co_await getStoreCurrencyDescriptor(storeId);
  EntryPreparation prepare = [input, name, amount = formatAmount(input.amount, currency)](
                                 const AccountIdsByCode& accounts) {
    return prepareCampaignAllocationEntry(input, name, amount, accounts);
  };
  std::vector<std::string> codes = {"1401", "1002"};
  // An increase is numbered with "CAM-UPDATE", a first allocation with "CAM-ALLOC".
  std::string number = numberedNow(input.isIncrease ? "CAM-UPDATE" : "CAM-ALLOC");
  co_return co_await postAutomatedEntry(std::move(storeId), std::move(codes), std::move(prepare),
                                        std::move(number), EntryDate::kUtc);
}

}  // namespace qm::accounting
