/*
 * Builds the accounting screen as a tab bar over one store's books, and puts the store's failed
 * sync count in the sync tab's label. AccountingScreen keeps the chosen tab id and a counts
 * resource that follows the store id from its props. Each render rebuilds the tab list and creates
 * a panel only for the chosen tab. ActiveStoreAccounting listens to the store provider and
 * re-renders with the current store's id, or shows a prompt when no store is chosen. The two free
 * functions at the end wrap these components as nodes.
 */
#include "accounting/accounting_screen.h"

#include "accounting/accounting_panels.h"
#include "accounting/panel_kit.h"
#include "accounting/sync_status.h"
#include "foundation/stores/store_provider.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/resource.h"
#include "ui/widgets/tabs.h"

namespace qm::accounting {
namespace {

using namespace ui;

class AccountingScreen final : public Component<StoreProps> {
 public:
  using Component::Component;

  VNode render() override {
    const std::string& storeId = props().storeId;
    std::string syncLabel = "Sync status";
    // Before the counts arrive, data() is null and the label stays plain. With 3 failed records it
    // reads "Sync status (3)", and with 0 failed no count is added.
    if (const SyncStatusCounts* counts = counts_.data(); counts && counts->total.failed > 0) {
      syncLabel += " (" + std::to_string(counts->total.failed) + ")";
    }
    std::vector<TabItem> items{
        {.id = "chart", .label = "Chart of accounts"},
        {.id = "journal", .label = "Journal entries"},
        {.id = "ledger", .label = "General ledger"},
        {.id = "trial", .label = "Trial balance"},
        {.id = "income", .label = "Income statement"},
        {.id = "balance", .label = "Balance sheet"},
        {.id = "cash", .label = "Cash flow"},
        {.id = "profit", .label = "Profit summary"},
        {.id = "sync", .label = syncLabel},
    };
    // Only the chosen tab's panel is made (and so reads anything).
    for (TabItem& item : items) {
      if (item.id == chosen()) item.panel = panel(item.id, storeId);
    }
    return section({ariaLabel("Accounting")},
                   {h1({}, "Accounting"), tabs({.label = "Accounting",
                                                .tabs = std::move(items),
                                                .selected = chosen(),
                                                .onSelect = [this](const std::string& id) {
                                                  // Storing the id and invalidating makes the next
                                                  // render build the newly chosen tab's panel in place
                                                  // of the old one.
                                                  tab_ = id;
                                                  invalidate();
                                                }})});
  }

 protected:
  void onMount() override { counts_.follow(props().storeId); }
  // A new store id makes the resource read that store's counts instead.
  void onPropsChanged(const StoreProps&) override { counts_.follow(props().storeId); }
  void onUnmount() override { counts_.cancel(); }

 private:
  // An empty tab_, as before any selection, means the chart of accounts.
  std::string chosen() const { return tab_.empty() ? "chart" : tab_; }

  VNode panel(const std::string& id, const std::string& storeId) {
    if (id == "journal") return journalEntriesPanel(storeId);
    if (id == "ledger") return generalLedgerPanel(storeId);
    if (id == "trial") return trialBalancePanel(storeId);
    if (id == "income") return incomeStatementPanel(storeId);
    if (id == "balance") return balanceSheetPanel(storeId);
    if (id == "cash") return cashFlowPanel(storeId);
    if (id == "profit") return profitSummaryPanel(storeId);
    // The sync panel gets a callback that reloads counts_, so the failed count in the tab label
    // can be refreshed from inside that panel.
    if (id == "sync") return syncStatusPanel(storeId, [this] { counts_.reload(); });
    // Any other id, "chart" included, falls through to the chart of accounts.
    return chartOfAccountsPanel(storeId);
  }

  std::string tab_;
  // Only the failed count on the sync tab's label; a failed read leaves the label bare.
  Resource<std::string, SyncStatusCounts> counts_{
      [](std::string storeId) { return getAccountingSyncCounts(std::move(storeId)); },
      [this] { invalidate(); }};
};

// The screen for whichever store is active, following switches.
class ActiveStoreAccounting final : public Component<NoProps> {
 public:
  using Component::Component;

  VNode render() override {
    const std::optional<Store>& store = useStore().state().currentStore;
    // Without a current store, no AccountingScreen is built.
    if (!store) return p({}, "Choose a store to see its books.");
    return accountingScreen(store->id());
  }

 protected:
  void onMount() override {
    // Each store state change invalidates, so a switched store reaches AccountingScreen as new
    // props. Resetting the subscription on unmount ends the listening.
    listening_ = useStore().listen([this] { invalidate(); });
  }
  void onUnmount() override { listening_.reset(); }

 private:
  Subscription listening_;
};

}  // namespace

VNode accountingScreen(std::string storeId) {
  return component<AccountingScreen>(StoreProps{std::move(storeId)});
}

VNode activeStoreAccountingScreen() { return component<ActiveStoreAccounting>(); }

}  // namespace qm::accounting
