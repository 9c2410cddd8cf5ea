/*
 * Renders a store's accounting sync panel. It shows per-state totals for sales, online orders and
 * both, a filterable list of the latest records, a CSV export, and single and bulk retry. Its data
 * comes from a Resource keyed by store id and status filter, which loadSync fills with counts and
 * then records. follow() hands the current key to the resource whenever either part changes.
 * Retries run through an Action whose busy state disables the retry buttons. A successful retry
 * reloads the resource and calls the owner's `changed` callback.
 */
#include "accounting/accounting_panels.h"
#include "accounting/panel_kit.h"
#include "accounting/sync_status.h"
#include "foundation/notify.h"
#include "foundation/save_file.h"
#include "ui/action.h"
#include "ui/component.h"
#include "ui/resource.h"

namespace qm::accounting {
namespace {

using namespace ui;

// Retries from this count on show in the danger colour.
constexpr int kWorryingRetries = 3;

struct SyncProps {
  std::string storeId;
  std::function<void()> changed;
  // Only storeId takes part in equality, so the `changed` callback is ignored when props are
  // compared.
  bool operator==(const SyncProps& other) const { return storeId == other.storeId; }
};

struct SyncKey {
  std::string storeId;
  std::string status;
  // Both fields make up the Resource key, so a new store or a new status filter each selects a
  // different load.
  bool operator==(const SyncKey&) const = default;
};

struct SyncView {
  SyncStatusCounts counts;
  std::vector<SyncRecord> records;
};

Task<SyncView> loadSync(SyncKey key) {
  SyncView view;
  view.counts = co_await getAccountingSyncCounts(key.storeId);
  view.records = co_await getAccountingSyncRecords(key.storeId, key.status);
  co_return view;
}

std::string statusLabel(const std::string& status) {
  if (status == "complete") return "Synced";
  if (status == "pending") return "Pending";
  if (status == "processing") return "Processing";
  if (status == "failed") return "Failed";
  // Any state other than the four known ones is shown as its raw text.
  return status;
}

VNode countsRow(const std::string& name, const SyncCounts& counts) {
  return tr({key(name)},
            {th({attr("scope", "row")}, name), td({}, std::to_string(counts.failed)),
             td({}, std::to_string(counts.pending)), td({}, std::to_string(counts.processing)),
             td({}, std::to_string(counts.completeLast24Hours))});
}

class SyncStatusPanel final : public Component<SyncProps> {
 public:
  using Component::Component;

  VNode render() override {
    Children body{h2({}, "Sync status")};
    // Idle and loading both show the loading line, and a failed load shows only the failure. The
    // counts, toolbar and list are built only past this switch.
    switch (sync_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        body.push_back(p({}, "Loading sync status…"));
        return section({ariaLabel("Sync status")}, std::move(body));
      case ResourceStatus::kFailed:
        body.push_back(loadFailure(sync_.error(), "Failed to load sync status"));
        return section({ariaLabel("Sync status")}, std::move(body));
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        break;
    }
    const SyncView& view = *sync_.data();
    const long long failed = view.counts.total.failed;
    // The alert and its bulk retry button appear only when the failed total of both tables is
    // above zero.
    if (failed > 0) {
      body.push_back(
          div({role("alert"), cls("qm-alert"), cls("qm-alert--danger")},
              {p({}, std::to_string(failed) + " transactions failed accounting processing"),
               button({cls("qm-button"), cls("qm-button--danger"), disabled(retrying_.busy()),
                       onClick([this](Event&) { retryAll(); })},
                      "Retry all failed")}));
    }
    body.push_back(table({cls("qm-table"), ariaLabel("Accounting counts")},
                         {thead({}, {tr({}, {th({}, ""), th({}, "Failed"), th({}, "Pending"),
                                             th({}, "Processing"), th({}, "Synced (24 h)")})}),
                          tbody({}, {countsRow("Sales", view.counts.sales),
                                     countsRow("Online orders", view.counts.onlineOrders),
                                     countsRow("Total", view.counts.total)})}));
    body.push_back(
        div({cls("qm-toolbar")},
            {select({ariaLabel("Status"), value(key_.status), onChange([this](Event& event) {
                       // The filter is written straight into the key, and follow() passes the new
                       // key to the resource, which loads counts and records for that status.
                       key_.status = event.value;
                       follow();
                     })},
                    {option({attr("value", "")}, "All statuses"),
                     option({attr("value", "failed")}, "Failed"),
                     option({attr("value", "pending")}, "Pending"),
                     option({attr("value", "processing")}, "Processing"),
                     option({attr("value", "complete")}, "Synced")}),
             button({cls("qm-button"), cls("qm-button--secondary"),
                     onClick([records = view.records](Event&) { exportRecords(records); })},
                    "Export CSV")}));
    body.push_back(recordsTable(view.records));
    return section({ariaLabel("Sync status")}, std::move(body));
  }

 protected:
  void onMount() override { follow(); }
  void onPropsChanged(const SyncProps& previous) override {
    // Switching stores cancels any retry still running for the old store and clears the status
    // filter, so the new store opens unfiltered.
    if (previous.storeId != props().storeId) {
      retrying_.cancel();
      key_.status.clear();
    }
    follow();
  }
  void onUnmount() override {
    retrying_.cancel();
    sync_.cancel();
  }

 private:
  void follow() {
    // storeId is refreshed from props on every call, so the key always carries the current store
    // before the resource sees it.
    key_.storeId = props().storeId;
    sync_.follow(key_);
  }

  VNode recordsTable(const std::vector<SyncRecord>& records) {
    if (records.empty()) return p({cls("qm-empty")}, "No transactions");
    Children rows;
    for (const SyncRecord& record : records) {
      rows.push_back(tr(
          {key(record.id)},
          {td({}, record.id), td({}, record.onlineOrder ? "Online order" : "Sale"),
           td({}, record.createdAt),
           td({cls("qm-table__cell--numeric")}, shownAmount(record.amount)),
           td({}, record.paymentMethod), td({}, statusLabel(record.status)),
           td({cls("qm-text-danger", record.retryCount >= kWorryingRetries)},
              std::to_string(record.retryCount) + "/10"),
           td({}, record.lastError),
           td({}, {record.status == "complete"
                       ? VNode()
                       : button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-button--small"),
                                 ariaLabel("Retry " + record.id), disabled(retrying_.busy()),
                                 onClick([this, id = record.id](Event&) { retry(id); })},
                                "Retry")})}));
    }
    return table({cls("qm-table"), ariaLabel("Transactions")},
                 {thead({}, {tr({}, {th({}, "Transaction ID"), th({}, "Type"), th({}, "Date"),
                                     th({}, "Amount"), th({}, "Payment method"), th({}, "Status"),
                                     th({}, "Retries"), th({}, "Error"), th({}, "")})}),
                  tbody({}, std::move(rows))});
  }

  static void exportRecords(const std::vector<SyncRecord>& records) {
    // The file name carries today's date. The "Export downloaded" notice is shown only when
    // saveFile answers true.
    if (saveFile(syncRecordsCsv(records), "transaction-queue-" + todayDate() + ".csv",
                 {.label = "Export", .silentSuccess = true, .mimeType = "text/csv"})) {
      notifySuccess("Export downloaded");
    }
  }

  void retry(const std::string& recordId) {
    retrying_.run(retryOne(this, props().storeId, recordId));
  }
  void retryAll() { retrying_.run(retryFailed(this, props().storeId)); }

  void afterRetry() {
    sync_.reload();
    if (props().changed) props().changed();
  }

  // The task is static and takes self explicitly, with the store and record ids by value. A later
  // change of props therefore does not alter what it retries, and self is used only after success.
  static Task<void> retryOne(SyncStatusPanel* self, std::string storeId, std::string recordId) {
    try {
      co_await retryAccountingRecord(storeId, recordId);
      notifySuccess("Transaction queued for retry. Worker will process it shortly.");
      self->afterRetry();
    } catch (...) {
      // Any failure becomes one error notice carrying the exception's message, and the panel data
      // is not reloaded.
      notifyError("Failed to queue retry",
                  "Retry failed: " + errorMessage(std::current_exception()));
    }
  }

  static Task<void> retryFailed(SyncStatusPanel* self, std::string storeId) {
    try {
      long long count = co_await retryAllFailedAccounting(storeId);
      notifySuccess(std::to_string(count) +
                    " transactions queued for retry. Worker will process them shortly.");
      self->afterRetry();
    } catch (...) {
      notifyError("Failed to queue bulk retry",
                  "Bulk retry failed: " + errorMessage(std::current_exception()));
    }
  }

  SyncKey key_;
  // The loader turns each key into loadSync, and the second callback calls invalidate so the panel
  // re-renders as the resource changes.
  Resource<SyncKey, SyncView> sync_{[](SyncKey key) { return loadSync(std::move(key)); },
                                    [this] { invalidate(); }};
  Action retrying_{[this] { invalidate(); }};
};

}  // namespace

VNode syncStatusPanel(std::string storeId, std::function<void()> changed) {
  return component<SyncStatusPanel>(SyncProps{std::move(storeId), std::move(changed)});
}

}  // namespace qm::accounting
