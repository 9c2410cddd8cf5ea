#pragma once

// The accounting worker: turns the store's recorded counter sales, then its paid online orders,
// into their revenue and cost entries in the background. It starts 5 s after the signed-in frame
// appears and runs every 15 s in the page's current store; a run does nothing while the previous
// one is busy, while the all-stores wildcard is on, or with no store open.
//
// Each run reads up to 20 records in "pending" with fewer than 10 retries, oldest first, keeps
// those due by the back-off (isAccountingDue), and works at most 10 of them one after another:
// claim (a conditional update to "processing" that only one device wins), post the missing
// entries, then "complete" — or, on failure, count the retry and go back to "pending" ("failed"
// after the tenth). Posting is idempotent per reference, so a record two devices both reach is
// still posted once. A record left "processing" for 10 minutes (a run cut off mid-way: the page
// closed, the backend gone before the failure was written) is taken again like a pending one.

#include <optional>
#include <string>

#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace qm::accounting {

// When the first run starts after start(), and the time between runs.
inline constexpr double kWorkerFirstRunDelayMs = 5000;
inline constexpr double kWorkerIntervalMs = 15000;
// How many records a run reads, and how many of the due ones it works.
inline constexpr int kWorkerReadLimit = 20;
inline constexpr int kWorkerProcessLimit = 10;
// Failed attempts after which a record is left "failed".
inline constexpr int kWorkerMaxRetries = 10;
// How long a claim may stay "processing" before another run may take the record again.
inline constexpr double kStaleProcessingMs = 10 * 60 * 1000;

// What a pass over one table did.
struct WorkerPassReport {
  int read = 0;     // records read
  int due = 0;      // of those, due by the back-off
  int posted = 0;   // claimed and completed
  int failed = 0;   // claimed and failed (retry counted)
  int skipped = 0;  // claim lost to another device
};

// What one run did; `ran` false when it did nothing (busy, wildcard, no store).
struct WorkerRunReport {
  bool ran = false;
  WorkerPassReport sales;
  WorkerPassReport onlineOrders;
};

// One pass over the store's pending sales (reading, back-off, claim, posting, completion or
// failure). Throws only when the first read fails; a record's failure is written on the record.
Task<WorkerPassReport> processPendingSales(std::string storeId);
// The same over the store's paid production online orders; an order of a marketplace order group
// posts only its cost entry.
Task<WorkerPassReport> processPendingOnlineOrders(std::string storeId);

class AccountingWorker {
 public:
  AccountingWorker() = default;
  AccountingWorker(const AccountingWorker&) = delete;
  AccountingWorker& operator=(const AccountingWorker&) = delete;
  // Stops the timers and cancels a run in progress (its record stays "processing" until it goes
  // stale).
  ~AccountingWorker();

  // Schedules the first run kWorkerFirstRunDelayMs from now on the page's loop, then one every
  // kWorkerIntervalMs. Starting a started worker changes nothing.
  void start();
  // Stops the timers and cancels a run in progress.
  void stop();
  // One run now, in the page's current store: sales, then online orders. A run while another is
  // busy, while the wildcard is on or with no store answers `ran` false and sends nothing. A
  // failed read is reported to the console and ends the run.
  Task<WorkerRunReport> runOnce();
  // True while a run is working.
  bool busy() const { return busy_; }
  // Runs started by the timers so far (busy ones included).
  int ticks() const { return ticks_; }

 private:
  void scheduleNext(double delayMs);
  void tick();

  TaskScope scope_;
  TimerId timer_ = 0;
  bool started_ = false;
  bool busy_ = false;
  int ticks_ = 0;
};

}  // namespace qm::accounting
