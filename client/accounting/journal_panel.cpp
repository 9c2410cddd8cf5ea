/*
 * Shows a store's journal entries one page at a time, with search, status and date filters, and a
 * modal form for posting a manual entry. The filters and page offset live in key_, and each change
 * hands key_ to the journal_ resource, which loads through loadJournal and redraws the panel when
 * it settles. The dialog edits form_ with amounts in whole cents. On submit, draftOf converts the
 * form and prepareManualEntry checks it locally; only then does postEntry send it through the
 * posting_ action, and on success it drops the form and reloads the journal. A change of store
 * cancels any post, drops the form and clears every filter.
 */
#include <stdexcept>

#include "accounting/accounting.h"
#include "accounting/accounting_panels.h"
#include "accounting/panel_kit.h"
#include "foundation/notify.h"
#include "ui/action.h"
#include "ui/component.h"
#include "ui/resource.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/number_input.h"

namespace qm::accounting {
namespace {

using namespace ui;

// Rows per page: the limit sent in each filter and the step the pager moves the offset by.
constexpr long long kPageSize = 50;

// Which page of the journal is shown.
struct JournalKey {
  std::string storeId;
  std::string search;
  std::string status;
  std::string startDate;
  std::string endDate;
  long long offset = 0;
  bool operator==(const JournalKey&) const = default;
};

// Every request asks for exactly kPageSize rows starting at key.offset; the store id travels
// beside the filter, not inside it.
Task<JournalEntryPage> loadJournal(JournalKey key) {
  // Named, not a temporary inside the awaited call (g++ 12 frees such a temporary twice).
  JournalEntryFilter filter{.limit = kPageSize,
                            .offset = key.offset,
                            .search = key.search,
                            .status = key.status,
                            .startDate = key.startDate,
                            .endDate = key.endDate};
  co_return co_await getJournalEntries(key.storeId, std::move(filter));
}

// One line of the manual entry form, amounts in cents.
struct LineForm {
  std::string accountId;
  std::string description;
  std::optional<std::int64_t> debitCents;
  std::optional<std::int64_t> creditCents;
};

struct EntryForm {
  std::string entryDate = todayDate();
  std::string description;
  std::string referenceType = "MANUAL";
  std::string referenceId;
  // Starts with two empty lines, the same minimum the Remove button keeps and prepareManualEntry
  // demands.
  std::vector<LineForm> lines = std::vector<LineForm>(2);
};

// Converts cents to currency units, for example 1250 cents to 12.5.
double toAmount(const std::optional<std::int64_t>& cents) {
  return static_cast<double>(cents.value_or(0)) / 100;
}

// Copies every form line, blank ones included; prepareManualEntry later skips lines with no
// account or no amount.
ManualEntryDraft draftOf(const EntryForm& form) {
  ManualEntryDraft draft{.entryDate = form.entryDate,
                         .description = form.description,
                         .referenceType = form.referenceType,
                         .referenceId = form.referenceId};
  for (const LineForm& line : form.lines) {
    draft.lines.push_back(ManualLineDraft{.accountId = line.accountId,
                                          .description = line.description,
                                          .debit = toAmount(line.debitCents),
                                          .credit = toAmount(line.creditCents)});
  }
  return draft;
}

// Any status outside the three known ones is shown as it came from the backend.
std::string statusLabel(const std::string& status) {
  if (status == "POSTED") return "Posted";
  if (status == "DRAFT") return "Draft";
  if (status == "REVERSED") return "Reversed";
  return status;
}

class JournalPanel final : public Component<StoreProps> {
 public:
  using Component::Component;

  // The toolbar always renders, so filters stay usable while loading or after a failure. Idle and
  // loading share one message, and an empty page still goes to entries(), which shows its own
  // empty text. The dialog is appended last only while form_ holds a form.
  VNode render() override {
    Children body{h2({}, "Journal entries"), toolbar()};
    switch (journal_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        body.push_back(p({}, "Loading journal entries…"));
        break;
      case ResourceStatus::kFailed:
        body.push_back(loadFailure(journal_.error(), "Failed to load journal entries"));
        break;
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        body.push_back(entries());
        break;
    }
    if (form_) body.push_back(entryDialog());
    return section({ariaLabel("Journal entries")}, std::move(body));
  }

 protected:
  void onMount() override { follow(); }
  // A new store makes the old filters, open form and pending post meaningless, so all three are
  // dropped before the new store is followed.
  void onPropsChanged(const StoreProps&) override {
    posting_.cancel();
    form_.reset();
    key_ = JournalKey{};
    follow();
  }
  void onUnmount() override {
    posting_.cancel();
    journal_.cancel();
    accounts_.cancel();
  }

 private:
  // Copies the current store id into the key on every call, so a props change reaches the resource
  // together with any filter change.
  void follow() {
    key_.storeId = props().storeId;
    journal_.follow(key_);
  }

  // A filter changed: back to the first page.
  void refilter() {
    key_.offset = 0;
    follow();
  }

  // Each control reads its value back from key_ and writes the edited field into key_ before
  // refiltering, so the toolbar and the loaded page always describe the same key.
  VNode toolbar() {
    return div(
        {cls("qm-toolbar")},
        {input({attr("type", "search"), ariaLabel("Search entries"),
                attr("placeholder", "Search by entry number or description"), value(key_.search),
                onInput([this](Event& event) {
                  key_.search = event.value;
                  refilter();
                })}),
         select({ariaLabel("Status"), value(key_.status), onChange([this](Event& event) {
                   key_.status = event.value;
                   refilter();
                 })},
                {option({attr("value", "")}, "All statuses"),
                 option({attr("value", "POSTED")}, "Posted"),
                 option({attr("value", "DRAFT")}, "Draft"),
                 option({attr("value", "REVERSED")}, "Reversed")}),
         dateInput({.label = "Start date",
                    .value = key_.startDate,
                    .onChange =
                        [this](const std::string& date) {
                          key_.startDate = date;
                          refilter();
                        }}),
         dateInput({.label = "End date",
                    .value = key_.endDate,
                    .onChange =
                        [this](const std::string& date) {
                          key_.endDate = date;
                          refilter();
                        }}),
         button({cls("qm-button"), cls("qm-button--primary"), onClick([this](Event&) { open(); })},
                "New journal entry")});
  }

  // Dereferences the data unchecked; render() calls this only in the empty and ready states. The
  // Amount column sums the debits alone, so lines Dr 30, Dr 20 and Cr 50 show 50.00. A line is
  // labelled Dr when its debit is positive and Cr otherwise.
  VNode entries() {
    const JournalEntryPage& page = *journal_.data();
    if (page.entries.empty()) return p({cls("qm-empty")}, "No journal entries");
    Children rows;
    for (const JournalEntry& entry : page.entries) {
      double debits = 0;
      Children lines;
      for (const JournalLine& line : entry.lines) {
        debits += line.debit;
        lines.push_back(li({}, line.accountCode + " " + line.accountName + ": " +
                                   (line.debit > 0 ? "Dr " + shownAmount(line.debit)
                                                   : "Cr " + shownAmount(line.credit))));
      }
      rows.push_back(
          tr({key(entry.id)},
             {td({}, entry.header.entryNumber), td({}, entry.header.entryDate),
              td({}, {p({}, entry.header.description), ul({}, std::move(lines))}),
              td({}, entry.header.referenceType), td({}, statusLabel(entry.header.status)),
              td({cls("qm-table__cell--numeric")}, shownAmount(debits))}));
    }
    // The pager's callback keeps every filter and changes only the offset, unlike refilter, which
    // goes back to zero.
    return div(
        {},
        {table({cls("qm-table")},
               {thead({}, {tr({}, {th({}, "Entry number"), th({}, "Date"), th({}, "Description"),
                                   th({}, "Reference"), th({}, "Status"), th({}, "Amount")})}),
                tbody({}, std::move(rows))}),
         pager(key_.offset, page.entries.size(), page.totalCount, kPageSize,
               [this](long long offset) {
                 key_.offset = offset;
                 follow();
               })});
  }

  // Each open starts a blank form and loads the chart of accounts for the current store. The
  // explicit invalidate makes the dialog appear without waiting for that load.
  void open() {
    form_ = EntryForm{};
    accounts_.follow(props().storeId);
    invalidate();
  }

  // Line widgets capture the line's index, not a reference, because erasing a line shifts the
  // vector. The account list holds only the placeholder option until accounts_ has data.
  VNode lineRow(std::size_t index) {
    const LineForm& line = form_->lines[index];
    const std::string n = std::to_string(index + 1);
    Children accounts{option({attr("value", "")}, "Select account")};
    if (const std::vector<Account>* chart = accounts_.data()) {
      for (const Account& account : *chart) {
        accounts.push_back(
            option({attr("value", account.id)}, account.code + " - " + account.name));
      }
    }
    return fieldset(
        {key("line-" + n), cls("qm-journal-line")},
        {legend({}, "Line " + n),
         select({ariaLabel("Line " + n + " account"), value(line.accountId),
                 onChange(
                     [this, index](Event& event) { form_->lines[index].accountId = event.value; })},
                std::move(accounts)),
         input({ariaLabel("Line " + n + " description"), value(line.description),
                onInput([this, index](Event& event) {
                  form_->lines[index].description = event.value;
                })}),
         moneyInput({.label = "Line " + n + " debit",
                     .value = line.debitCents,
                     .onChange =
                         [this, index](std::optional<std::int64_t> cents) {
                           // An amount on one side clears the other.
                           form_->lines[index].debitCents = cents;
                           // Only a positive amount clears the other side; typing zero or clearing
                           // the field leaves it as it was.
                           if (cents.value_or(0) > 0) form_->lines[index].creditCents.reset();
                           invalidate();
                         }}),
         moneyInput({.label = "Line " + n + " credit",
                     .value = line.creditCents,
                     .onChange =
                         [this, index](std::optional<std::int64_t> cents) {
                           form_->lines[index].creditCents = cents;
                           if (cents.value_or(0) > 0) form_->lines[index].debitCents.reset();
                           invalidate();
                         }}),
         button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-button--small"),
                 ariaLabel("Remove line " + n), disabled(form_->lines.size() <= 2),
                 onClick([this, index](Event&) {
                   // Repeats the two-line minimum inside the handler, so a click that still
                   // reaches it cannot shrink the form below two lines.
                   if (form_->lines.size() <= 2) return;
                   form_->lines.erase(form_->lines.begin() + static_cast<std::ptrdiff_t>(index));
                   invalidate();
                 })},
                "Remove")});
  }

  // The totals are summed from cents on every render and only displayed; balancing is enforced by
  // prepareManualEntry when the user submits.
  VNode entryDialog() {
    const EntryForm& form = *form_;
    Children types;
    for (const auto& [id, label] : manualReferenceTypes()) {
      types.push_back(option({attr("value", id)}, label));
    }
    double debits = 0;
    double credits = 0;
    for (const LineForm& line : form.lines) {
      debits += toAmount(line.debitCents);
      credits += toAmount(line.creditCents);
    }
    Children body{
        dateInput({.label = "Entry date",
                   .value = form.entryDate,
                   .onChange = [this](const std::string& date) { form_->entryDate = date; },
                   .required = true}),
        label({cls("qm-field")},
              {span({}, "Description *"),
               input({ariaLabel("Description"), value(form.description),
                      onInput([this](Event& event) { form_->description = event.value; })})}),
        label({cls("qm-field")},
              {span({}, "Reference type"),
               select({ariaLabel("Reference type"), value(form.referenceType),
                       onChange([this](Event& event) { form_->referenceType = event.value; })},
                      std::move(types))}),
        label({cls("qm-field")},
              {span({}, "Reference ID"),
               input({ariaLabel("Reference ID"), value(form.referenceId),
                      onInput([this](Event& event) { form_->referenceId = event.value; })})}),
    };
    // Rows are rebuilt from the current vector each time, so after a removal the later lines
    // renumber from 1 again.
    for (std::size_t i = 0; i < form.lines.size(); ++i) body.push_back(lineRow(i));
    body.push_back(button({cls("qm-button"), cls("qm-button--secondary"), onClick([this](Event&) {
                             form_->lines.emplace_back();
                             invalidate();
                           })},
                          "Add line"));
    body.push_back(
        p({}, "Total debits " + shownAmount(debits) + " · Total credits " + shownAmount(credits)));
    // The Create button is disabled while a post is in flight, and both Cancel and the dialog's
    // own close route through close().
    return modalDialog(
        {.title = "New journal entry",
         .body = std::move(body),
         .footer = {button({cls("qm-button"), cls("qm-button--secondary"),
                            onClick([this](Event&) { close(); })},
                           "Cancel"),
                    button({cls("qm-button"), cls("qm-button--primary"), disabled(posting_.busy()),
                            onClick([this](Event&) { post(); })},
                           "Create entry")},
         .onClose = [this] { close(); },
         .size = DialogSize::kLarge});
  }

  // Dropping the form is what hides the dialog, because render() draws it only while form_ holds a
  // value.
  void close() {
    form_.reset();
    invalidate();
  }

  // The busy check blocks a second submission while one is pending. The prepared entry is thrown
  // away: it serves only to reject an invalid form with its message, and the draft is what gets
  // posted.
  void post() {
    if (!form_ || posting_.busy()) return;
    ManualEntryDraft draft = draftOf(*form_);
    // The form's own checks answer at once, before anything is sent.
    try {
      prepareManualEntry(draft, epochMs());
    } catch (const std::invalid_argument& refused) {
      notifyError(refused.what());
      return;
    }
    posting_.run(postEntry(this, props().storeId, std::move(draft)));
  }

  // Static, and given the panel pointer explicitly, so the coroutine owns copies of the store id
  // and draft for its whole run. On failure the form stays open, keeping the user's input for
  // another try.
  static Task<void> postEntry(JournalPanel* self, std::string storeId, ManualEntryDraft draft) {
    try {
      co_await postManualJournalEntry(storeId, std::move(draft));
      notifySuccess("Journal entry created successfully");
      self->form_.reset();
      self->journal_.reload();
    } catch (...) {
      notifyError("Failed to create journal entry", errorMessage(std::current_exception(), ""));
    }
  }

  // The filters and offset of the page being shown, written by the toolbar and the pager and read
  // back by the controls.
  JournalKey key_;
  Resource<JournalKey, JournalEntryPage> journal_{
      [](JournalKey key) { return loadJournal(std::move(key)); }, [this] { invalidate(); }};
  // Keyed by store id, so reopening the form for the same store passes the same key again.
  Resource<std::string, std::vector<Account>> accounts_{
      [](std::string storeId) { return getChartOfAccounts(std::move(storeId)); },
      [this] { invalidate(); }};
  Action posting_{[this] { invalidate(); }};
  // Present exactly while the new-entry dialog is open.
  std::optional<EntryForm> form_;
};

}  // namespace

// Creates the panel for one store; the store id arrives through StoreProps.
VNode journalEntriesPanel(std::string storeId) {
  return component<JournalPanel>(StoreProps{std::move(storeId)});
}

}  // namespace qm::accounting
