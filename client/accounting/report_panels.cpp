/*
 * Draws the accounting report tabs: a paged general ledger with account and date filters and
 * CSV/PDF exports, a trial balance grouped by category, and four date-range reports that share one
 * template panel. Each panel keeps a key holding every input its read depends on, hands that key
 * to a Resource through follow(), and renders by the resource's status: a loading line, a failure
 * alert, or the data. The resource's second callback calls invalidate() so the panel redraws as
 * the read moves on. The `Kind` structs give the template its title, failure sentence, read,
 * drawing and optional PDF, and the functions at the end wrap each panel as a component whose
 * props are the store id.
 */
#include <cmath>

#include "accounting/accounting.h"
#include "accounting/accounting_exports.h"
#include "accounting/accounting_panels.h"
#include "accounting/panel_kit.h"
#include "foundation/notify.h"
#include "foundation/save_file.h"
#include "ui/action.h"
#include "ui/component.h"
#include "ui/resource.h"
#include "ui/widgets/number_input.h"

namespace qm::accounting {
namespace {

using namespace ui;

// Rows per ledger read; the pager moves the offset by this many.
constexpr long long kLedgerPageSize = 50;
// How many rows an export reads again: fewer when a filter narrows the ledger.
constexpr long long kFilteredExportRows = 10000;
// Row limit for an export of the whole, unfiltered ledger.
constexpr long long kWholeExportRows = 100000;

// A report read for a store over dates (a single date for the balance sheet).
struct PeriodKey {
  std::string storeId;
  // Dates are YYYY-MM-DD strings; the balance sheet reads only `to`.
  std::string from;
  std::string to;
  bool operator==(const PeriodKey&) const = default;
};

// A secondary button that is disabled while `busy`; `run` is moved into the click handler and
// called with no arguments.
VNode exportButton(const std::string& text, bool busy, std::function<void()> run) {
  return button({cls("qm-button"), cls("qm-button--secondary"), disabled(busy),
                 onClick([run = std::move(run)](Event&) { run(); })},
                text);
}

// ---- General ledger ----

struct LedgerKey {
  std::string storeId;
  std::string accountId;
  std::string from;
  std::string to;
  // Index of the page's first row; it is part of the key, so turning a page asks for a new read
  // like any filter change.
  long long offset = 0;
  bool operator==(const LedgerKey&) const = default;
};

// Bundles the page with the chart of accounts so one read fills both the table and the account
// dropdown.
struct LedgerView {
  LedgerPage page;
  std::vector<Account> accounts;
};

// Awaits the ledger page and then the chart of accounts, one after the other, for the same store.
Task<LedgerView> loadLedger(LedgerKey key) {
  LedgerView view;
  // Named, not a temporary inside the awaited call (g++ 12 frees such a temporary twice).
  LedgerFilter filter{.accountId = key.accountId,
                      .fromDate = key.from,
                      .toDate = key.to,
                      .limit = kLedgerPageSize,
                      .offset = key.offset};
  // Asks for at most kLedgerPageSize rows starting at key.offset, narrowed by the account and
  // dates in the key.
  view.page = co_await getGeneralLedger(key.storeId, std::move(filter));
  // The chart is read again with every page and filter change, since it belongs to the same view.
  view.accounts = co_await getChartOfAccounts(key.storeId);
  co_return view;
}

class LedgerPanel final : public Component<StoreProps> {
 public:
  using Component::Component;

  // The toolbar is drawn in every state, so the filters stay usable while a read is loading or has
  // failed.
  VNode render() override {
    Children body{h2({}, "General ledger"), toolbar()};
    switch (ledger_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        body.push_back(p({}, "Loading general ledger…"));
        break;
      case ResourceStatus::kFailed:
        body.push_back(loadFailure(ledger_.error(), "Failed to load general ledger"));
        break;
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        // Both empty and ready go to rows(), which shows its own line when the page has no rows.
        body.push_back(rows());
        break;
    }
    return section({ariaLabel("General ledger")}, std::move(body));
  }

 protected:
  // The first read uses the default key: all accounts, no dates, first page.
  void onMount() override { follow(); }
  // A new store cancels any running export and clears the account, dates and offset before
  // reading, so one store's filters are not carried to another's books.
  void onPropsChanged(const StoreProps&) override {
    exporting_.cancel();
    key_ = LedgerKey{};
    follow();
  }
  // Stops both the export and the read when the panel goes away.
  void onUnmount() override {
    exporting_.cancel();
    ledger_.cancel();
  }

 private:
  // Copies the current store id into the key on each read, so the key always names the store from
  // the props.
  void follow() {
    key_.storeId = props().storeId;
    ledger_.follow(key_);
  }
  // Any filter change starts again at the first page, since the old offset may lie past the
  // narrower result.
  void refilter() {
    key_.offset = 0;
    follow();
  }

  VNode toolbar() {
    // The empty value stands for all accounts; an empty accountId also counts as unfiltered in
    // exportLedger.
    Children accounts{option({attr("value", "")}, "All accounts")};
    if (const LedgerView* view = ledger_.data()) {
      for (const Account& account : view->accounts) {
        accounts.push_back(
            option({attr("value", account.id)}, account.code + " - " + account.name));
      }
      // Keeps the last chart read, so the dropdown keeps its options while a newer read is loading
      // or has failed and data() is null.
      accounts_ = view->accounts;
    } else {
      for (const Account& account : accounts_) {
        accounts.push_back(
            option({attr("value", account.id)}, account.code + " - " + account.name));
      }
    }
    return div({cls("qm-toolbar")},
               {select({ariaLabel("Account"), value(key_.accountId), onChange([this](Event& event) {
                          key_.accountId = event.value;
                          refilter();
                        })},
                       std::move(accounts)),
                dateInput({.label = "From",
                           .value = key_.from,
                           .onChange =
                               [this](const std::string& date) {
                                 key_.from = date;
                                 refilter();
                               }}),
                dateInput({.label = "To",
                           .value = key_.to,
                           .onChange =
                               [this](const std::string& date) {
                                 key_.to = date;
                                 refilter();
                               }}),
                exportButton("Export CSV", exporting_.busy(), [this] { startExport(false); }),
                exportButton("Export PDF", exporting_.busy(), [this] { startExport(true); })});
  }

  // Called only for the empty and ready states, where ledger_.data() is dereferenced at once.
  VNode rows() {
    const LedgerPage& page = ledger_.data()->page;
    if (page.rows.empty()) return p({cls("qm-empty")}, "No ledger entries");
    Children rows;
    std::size_t index = 0;
    for (const LedgerRow& row : page.rows) {
      // Row keys join the offset and the row's index, so rows on different pages get different
      // keys: offset 50, fourth row gives "50-3".
      rows.push_back(
          tr({key(std::to_string(key_.offset) + "-" + std::to_string(index++))},
             {td({}, row.entryDate), td({}, row.referenceType), td({}, row.description),
              td({}, row.accountCode + " - " + row.accountName),
              td({cls("qm-table__cell--numeric")}, row.debit == 0 ? "" : shownAmount(row.debit)),
              td({cls("qm-table__cell--numeric")}, row.credit == 0 ? "" : shownAmount(row.credit)),
              amountCell(row.runningBalance)}));
    }
    // Zero debits and credits above are left blank; the running balance goes through amountCell
    // and turns red below 0.
    return div(
        {}, {table({cls("qm-table")},
                   {thead({}, {tr({}, {th({}, "Date"), th({}, "Reference"), th({}, "Description"),
                                       th({}, "Account"), th({}, "Debit"), th({}, "Credit"),
                                       th({}, "Balance")})}),
                    tbody({}, std::move(rows))}),
             pager(key_.offset, page.rows.size(), page.totalCount, kLedgerPageSize,
                   [this](long long offset) {
                     key_.offset = offset;
                     follow();
                   })});
  }

  // The scope carries the filters shown in the export's heading; the account label is found by
  // matching key_.accountId in accounts_ and stays unset when nothing matches, as with "All
  // accounts".
  void startExport(bool pdf) {
    LedgerExportScope scope{.fromDate = key_.from, .toDate = key_.to};
    for (const Account& account : accounts_) {
      if (account.id == key_.accountId) scope.account = account.code + " - " + account.name;
    }
    // exportLedger takes the key by value, so filter changes made while the export runs don't
    // alter it.
    exporting_.run(exportLedger(key_, std::move(scope), pdf));
  }

  static Task<void> exportLedger(LedgerKey key, LedgerExportScope scope, bool pdf) {
    // Any of the account, start date or end date counts as a filter and picks the smaller row
    // limit.
    const bool filtered = !key.accountId.empty() || !key.from.empty() || !key.to.empty();
    LedgerPage page;
    try {
      // No offset is set, so the export reads from the first row up to its limit rather than the
      // page on screen.
      LedgerFilter filter{.accountId = key.accountId,
                          .fromDate = key.from,
                          .toDate = key.to,
                          .limit = filtered ? kFilteredExportRows : kWholeExportRows};
      page = co_await getGeneralLedger(key.storeId, std::move(filter));
    } catch (...) {
      // A failed read is reported as a notification with the error's own words, and nothing is
      // saved.
      notifyError("Failed to load general ledger", errorMessage(std::current_exception(), ""));
      co_return;
    }
    // Today's UTC date goes into the CSV file name and is passed to the PDF document.
    const std::string date = todayDate();
    if (pdf) {
      exports::saveTablePdf(generalLedgerDocument(page.rows, scope, date));
    } else {
      saveFile(generalLedgerCsv(page.rows, scope), "general-ledger-" + date + ".csv",
               {.label = "CSV", .mimeType = "text/csv"});
    }
  }

  LedgerKey key_;
  std::vector<Account> accounts_;
  // The loader wraps loadLedger; the second callback redraws the panel as the read changes state.
  Resource<LedgerKey, LedgerView> ledger_{[](LedgerKey key) { return loadLedger(std::move(key)); },
                                          [this] { invalidate(); }};
  // The action's callback redraws, so the export buttons follow its busy state.
  Action exporting_{[this] { invalidate(); }};
};

// ---- Trial balance ----

class TrialBalancePanel final : public Component<StoreProps> {
 public:
  using Component::Component;

  // Loading and failure return early with only the heading; the toolbar and table need the data.
  VNode render() override {
    Children body{h2({}, "Trial balance")};
    switch (trial_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        body.push_back(p({}, "Loading trial balance…"));
        return section({ariaLabel("Trial balance")}, std::move(body));
      case ResourceStatus::kFailed:
        body.push_back(loadFailure(trial_.error(), "Failed to load trial balance"));
        return section({ariaLabel("Trial balance")}, std::move(body));
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        break;
    }
    const TrialBalance& trial = *trial_.data();
    // Both export handlers capture a copy of the trial balance; the buttons are never disabled
    // because each export runs inside its click.
    body.push_back(
        div({cls("qm-toolbar")}, {exportButton("Export CSV", false,
                                               [trial] {
                                                 saveFile(trialBalanceCsv(trial),
                                                          "trial-balance-" + todayDate() + ".csv",
                                                          {.label = "CSV", .mimeType = "text/csv"});
                                               }),
                                  exportButton("Export PDF", false, [trial] {
                                    exports::saveTablePdf(trialBalanceDocument(trial, todayDate()));
                                  })}));
    Children rows;
    // A category heading row is added each time a row's category differs from the previous one, so
    // the rows are grouped as they arrive: categories A, A, B give a heading before the first A
    // and before B. A first row with an empty category gets no heading.
    std::string category;
    for (const TrialBalanceRow& row : trial.rows) {
      if (row.category != category) {
        category = row.category;
        rows.push_back(tr({key("category-" + category)},
                          {th({attr("colspan", "4"), attr("scope", "rowgroup")}, category)}));
      }
      rows.push_back(tr({key(row.accountCode)},
                        {td({}, row.accountCode), td({}, row.accountName),
                         td({cls("qm-table__cell--numeric")}, shownAmount(row.debitBalance)),
                         td({cls("qm-table__cell--numeric")}, shownAmount(row.creditBalance))}));
    }
    rows.push_back(
        tr({key("total")}, {td({}, ""), th({}, "Total"),
                            td({cls("qm-table__cell--numeric")}, shownAmount(trial.totalDebit)),
                            td({cls("qm-table__cell--numeric")}, shownAmount(trial.totalCredit))}));
    body.push_back(
        table({cls("qm-table")}, {thead({}, {tr({}, {th({}, "Code"), th({}, "Account"),
                                                     th({}, "Debit"), th({}, "Credit")})}),
                                  tbody({}, std::move(rows))}));
    // The status line is marked red only when the trial balance is out of balance.
    body.push_back(p({role("status"), cls("qm-text-danger", !trial.balanced)},
                     trial.balanced ? "Status: Balanced ✓" : "Out of Balance"));
    // The difference is shown as an absolute value, so its sign is not shown.
    if (!trial.balanced) {
      body.push_back(
          p({cls("qm-text-danger")}, "Difference: " + shownAmount(std::fabs(trial.difference))));
    }
    return section({ariaLabel("Trial balance")}, std::move(body));
  }

 protected:
  // The trial balance depends only on the store, so the store id alone is its key.
  void onMount() override { trial_.follow(props().storeId); }
  void onPropsChanged(const StoreProps&) override { trial_.follow(props().storeId); }
  void onUnmount() override { trial_.cancel(); }

 private:
  Resource<std::string, TrialBalance> trial_{
      [](std::string storeId) { return getTrialBalance(std::move(storeId)); },
      [this] { invalidate(); }};
};

// ---- Statements over a period ----

VNode statementTable(const std::string& title, const std::vector<StatementLine>& lines,
                     const std::string& totalLabel, double total) {
  // Each line is keyed by its account id, or by its code when the id is empty.
  Children rows;
  for (const StatementLine& line : lines) {
    rows.push_back(
        tr({key(line.accountId.empty() ? line.accountCode : line.accountId)},
           {td({}, line.accountCode), td({}, line.accountName), amountCell(line.amount)}));
  }
  // The total row goes last and uses amountCell, so a negative total turns red.
  rows.push_back(tr({key("total")}, {td({}, ""), th({}, totalLabel), amountCell(total)}));
  return section({ariaLabel(title)},
                 {h3({}, title), table({cls("qm-table")}, {tbody({}, std::move(rows))})});
}

// A one-figure row keyed by its label, so labels within one table must differ.
VNode figure(const std::string& label, double amount) {
  return tr({key(label)}, {th({attr("scope", "row")}, label), amountCell(amount)});
}

// A report over dates: the date fields, then the report once read. `Kind` names it (title,
// failure), reads it (load) and draws it (show); `singleDate` asks for an as-of date alone.
template <class Kind>
class PeriodPanel final : public Component<StoreProps> {
 public:
  using Component::Component;
  using Report = typename Kind::Report;

  // A single-date report shows one "As of" field bound to key_.to; the others show start and end
  // fields. Each change reads again at once.
  VNode render() override {
    Children fields;
    if (Kind::singleDate) {
      fields.push_back(dateInput(
          {.label = "As of", .value = key_.to, .onChange = [this](const std::string& date) {
             key_.to = date;
             follow();
           }}));
    } else {
      fields.push_back(dateInput(
          {.label = "Start date", .value = key_.from, .onChange = [this](const std::string& date) {
             key_.from = date;
             follow();
           }}));
      fields.push_back(dateInput(
          {.label = "End date", .value = key_.to, .onChange = [this](const std::string& date) {
             key_.to = date;
             follow();
           }}));
    }
    Children body{h2({}, Kind::title), div({cls("qm-toolbar")}, std::move(fields))};
    switch (report_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        body.push_back(p({}, "Loading…"));
        break;
      case ResourceStatus::kFailed:
        body.push_back(loadFailure(report_.error(), Kind::failure));
        break;
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        // The PDF is built from the data together with report_.key(), the resource's key, rather
        // than key_ from the fields.
        if (std::optional<exports::TableDocument> document =
                Kind::document(*report_.data(), *report_.key())) {
          // The export button appears only when the Kind returns a document; the document is moved
          // into the handler.
          body.push_back(exportButton("Export PDF", false, [document = std::move(*document)] {
            exports::saveTablePdf(document);
          }));
        }
        body.push_back(Kind::show(*report_.data()));
        break;
    }
    return section({ariaLabel(Kind::title)}, std::move(body));
  }

 protected:
  // The range starts at the first day of the current year and ends today, both in UTC.
  void onMount() override {
    key_.from = startOfYear();
    key_.to = todayDate();
    follow();
  }
  // A new store keeps the chosen dates and reads the same range for it.
  void onPropsChanged(const StoreProps&) override { follow(); }
  void onUnmount() override { report_.cancel(); }

 private:
  void follow() {
    key_.storeId = props().storeId;
    report_.follow(key_);
  }

  PeriodKey key_;
  // The loader calls Kind::load with the key; the second callback redraws.
  Resource<PeriodKey, Report> report_{[](PeriodKey key) { return Kind::load(std::move(key)); },
                                      [this] { invalidate(); }};
};

// Revenue and expenses each get a table with a total row, then net income on its own.
VNode showIncomeStatement(const IncomeStatement& statement) {
  return div(
      {},
      {statementTable("Revenue", statement.revenue, "Total revenue", statement.totalRevenue),
       statementTable("Expenses", statement.expenses, "Total expenses", statement.totalExpenses),
       table({cls("qm-table")}, {tbody({}, {figure("Net income", statement.netIncome)})})});
}

// Three sections with totals, then year-to-date net income and total liabilities and equity.
VNode showBalanceSheet(const BalanceSheet& sheet) {
  return div({}, {statementTable("Assets", sheet.assets, "Total assets", sheet.totalAssets),
                  statementTable("Liabilities", sheet.liabilities, "Total liabilities",
                                 sheet.totalLiabilities),
                  statementTable("Equity", sheet.equity, "Total equity", sheet.totalEquity),
                  table({cls("qm-table")},
                        {tbody({}, {figure("Net income (year to date)", sheet.netIncome),
                                    figure("Total liabilities and equity",
                                           sheet.totalLiabilitiesAndEquity)})})});
}

VNode showCashFlow(const CashFlowStatement& flow) {
  Children rows;
  // cashFlowFigures yields label and amount pairs, drawn one figure row each in that order.
  for (const auto& [label, amount] : cashFlowFigures(flow)) rows.push_back(figure(label, amount));
  return table({cls("qm-table")}, {tbody({}, std::move(rows))});
}

VNode showProfitSummary(const std::optional<ProfitSummary>& summary) {
  // An absent summary shows a line instead of a table of zeros.
  if (!summary) return p({cls("qm-empty")}, "No profit summary for this period");
  const ProfitSummary& s = *summary;
  // Margins go through amountCell like every other figure, so they are shown with two decimals.
  return table(
      {cls("qm-table")},
      {tbody({}, {figure("Gross revenue", s.grossRevenue), figure("Discounts", s.discounts),
                  figure("Refunds", s.refunds), figure("Revenue", s.revenue),
                  figure("Cost of goods sold", s.cogs), figure("Gross profit", s.grossProfit),
                  figure("Gross margin %", s.grossMarginPct),
                  figure("Operating expenses", s.operatingExpenses),
                  figure("Marketing spend", s.marketingSpend), figure("Commission", s.commission),
                  figure("Carrier cost", s.carrierCost), figure("Processor fees", s.processorFees),
                  figure("Net profit", s.netProfit), figure("Net margin %", s.netMarginPct)})});
}

// Reads and exports the income statement over the start and end dates.
struct IncomeStatementKind {
  using Report = IncomeStatement;
  static constexpr const char* title = "Income statement";
  static constexpr const char* failure = "Failed to load income statement";
  static constexpr bool singleDate = false;
  static Task<Report> load(PeriodKey key) {
    return getIncomeStatement(key.storeId, key.from, key.to);
  }
  static VNode show(const Report& report) { return showIncomeStatement(report); }
  static std::optional<exports::TableDocument> document(const Report& report,
                                                        const PeriodKey& key) {
    return incomeStatementDocument(report, key.from, key.to);
  }
};

struct BalanceSheetKind {
  using Report = BalanceSheet;
  static constexpr const char* title = "Balance sheet";
  static constexpr const char* failure = "Failed to load balance sheet";
  static constexpr bool singleDate = true;
  // Reads only the as-of date; `from` is set but never passed.
  static Task<Report> load(PeriodKey key) { return getBalanceSheet(key.storeId, key.to); }
  static VNode show(const Report& report) { return showBalanceSheet(report); }
  static std::optional<exports::TableDocument> document(const Report& report,
                                                        const PeriodKey& key) {
    return balanceSheetDocument(report, key.to);
  }
};

// Reads and exports the cash flow statement over the start and end dates.
struct CashFlowKind {
  using Report = CashFlowStatement;
  static constexpr const char* title = "Cash flow";
  static constexpr const char* failure = "Failed to load cash flow statement";
  static constexpr bool singleDate = false;
  static Task<Report> load(PeriodKey key) {
    return getCashFlowStatement(key.storeId, key.from, key.to);
  }
  static VNode show(const Report& report) { return showCashFlow(report); }
  static std::optional<exports::TableDocument> document(const Report& report,
                                                        const PeriodKey& key) {
    return cashFlowDocument(report, key.from, key.to);
  }
};

struct ProfitSummaryKind {
  using Report = std::optional<ProfitSummary>;
  static constexpr const char* title = "Profit summary";
  static constexpr const char* failure = "Failed to load profit summary";
  static constexpr bool singleDate = false;
  static Task<Report> load(PeriodKey key) {
    return getProfitSummary(key.storeId, key.from, key.to);
  }
  static VNode show(const Report& report) { return showProfitSummary(report); }
  // The summary is a handful of figures on screen; it has no PDF.
  static std::optional<exports::TableDocument> document(const Report&, const PeriodKey&) {
    return std::nullopt;
  }
};

}  // namespace

// Each function below wraps one panel as a component with the store id as its props.
VNode generalLedgerPanel(std::string storeId) {
  return component<LedgerPanel>(StoreProps{std::move(storeId)});
}

VNode trialBalancePanel(std::string storeId) {
  return component<TrialBalancePanel>(StoreProps{std::move(storeId)});
}

VNode incomeStatementPanel(std::string storeId) {
  return component<PeriodPanel<IncomeStatementKind>>(StoreProps{std::move(storeId)});
}

VNode balanceSheetPanel(std::string storeId) {
  return component<PeriodPanel<BalanceSheetKind>>(StoreProps{std::move(storeId)});
}

VNode cashFlowPanel(std::string storeId) {
  return component<PeriodPanel<CashFlowKind>>(StoreProps{std::move(storeId)});
}

VNode profitSummaryPanel(std::string storeId) {
  return component<PeriodPanel<ProfitSummaryKind>>(StoreProps{std::move(storeId)});
}

}  // namespace qm::accounting
