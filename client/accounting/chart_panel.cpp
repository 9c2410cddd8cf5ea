/*
 * Shows one store's chart of accounts as tables grouped by category, with search and category
 * filters, an add/edit dialog and a delete confirmation. ChartPanel loads accounts and account
 * types together into chart_, keyed by store id, and shows loading or failure text until it has
 * them. Opening the form fills form_, and Save validates it into an AccountDraft and runs
 * saveAccount under saving_. Delete fills deleting_, and its confirm runs removeAccount under the
 * same action. On success either task clears its dialog state and reloads chart_; on failure the
 * dialog stays open.
 */
#include <algorithm>
#include <cctype>
#include <cmath>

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

// This order sets the order of the category groups and of the filter's options. An account whose
// type category is none of these is never listed.
const char* const kCategories[] = {"ASSET", "LIABILITY", "EQUITY", "REVENUE", "EXPENSE"};

std::string categoryTitle(const std::string& category) {
  if (category == "ASSET") return "Assets";
  if (category == "LIABILITY") return "Liabilities";
  if (category == "EQUITY") return "Equity";
  if (category == "REVENUE") return "Revenue";
  if (category == "EXPENSE") return "Expenses";
  // An unknown category is shown as its raw text.
  return category;
}

std::string lowerCase(std::string text) {
  // Each char goes through unsigned char before tolower, because passing a negative char value is
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Chart {
  std::vector<Account> accounts;
  std::vector<AccountType> types;
};

Task<Chart> loadChart(std::string storeId) {
  Chart chart;
  // Accounts are read first, then types, one after the other, and the chart is returned only once
  // both have arrived.
  chart.accounts = co_await getChartOfAccounts(storeId);
  chart.types = co_await getAccountTypes(storeId);
  co_return chart;
}

// The account form's fields; amounts in cents as the money input keeps them.
struct AccountForm {
  std::string accountId;  // empty: a new account
  bool system = false;
  std::string code;
  std::string name;
  std::string typeId;
  std::string parentId;
  // Empty when the money input is blank; save treats that as 0.
  std::optional<std::int64_t> openingCents;
  std::string description;
  bool active = true;
};

class ChartPanel final : public Component<StoreProps> {
 public:
  using Component::Component;

  VNode render() override {
    Children body{h2({}, "Chart of accounts")};
    // Idle and loading share the loading text. Empty falls through with ready to the toolbar and
    // groups.
    switch (chart_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        body.push_back(p({}, "Loading accounts…"));
        return section({ariaLabel("Chart of accounts")}, std::move(body));
      case ResourceStatus::kFailed:
        body.push_back(loadFailure(chart_.error(), "Failed to load chart of accounts"));
        return section({ariaLabel("Chart of accounts")}, std::move(body));
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        break;
    }
    body.push_back(toolbar());
    for (const char* category : kCategories) {
      // An empty category_, the "All categories" option, shows every group.
      if (!category_.empty() && category_ != category) continue;
      VNode group = categoryGroup(category);
      // categoryGroup returns an empty node when no account of that category passes the search,
      // and such groups are left out.
      if (!group.empty()) body.push_back(std::move(group));
    }
    // The dialogs are appended after the groups whenever their state is set.
    if (form_) body.push_back(accountDialog());
    if (deleting_) body.push_back(deleteDialog());
    return section({ariaLabel("Chart of accounts")}, std::move(body));
  }

 protected:
  void onMount() override { chart_.follow(props().storeId); }
  void onPropsChanged(const StoreProps&) override {
    // A new store drops any save in flight and any open form or delete confirmation, since they
    // refer to the previous store's accounts. Only then does the chart follow the new store.
    saving_.cancel();
    form_.reset();
    deleting_.reset();
    chart_.follow(props().storeId);
  }
  void onUnmount() override {
    saving_.cancel();
    chart_.cancel();
  }

 private:
  VNode toolbar() {
    Children categories{option({attr("value", "")}, "All categories")};
    for (const char* category : kCategories) {
      categories.push_back(option({attr("value", category)}, categoryTitle(category)));
    }
    return div({cls("qm-toolbar")},
               {input({attr("type", "search"), ariaLabel("Search accounts"),
                       attr("placeholder", "Search by code, name or type"), value(search_),
                       onInput([this](Event& event) {
                         // Each keystroke re-renders, so matches() filters the rows as the user
                         // types.
                         search_ = event.value;
                         invalidate();
                       })}),
                select({ariaLabel("Category"), value(category_), onChange([this](Event& event) {
                          category_ = event.value;
                          invalidate();
                        })},
                       std::move(categories)),
                button({cls("qm-button"), cls("qm-button--primary"),
                        onClick([this](Event&) { openForm(nullptr); })},
                       "New account")});
  }

  bool matches(const Account& account) const {
    if (search_.empty()) return true;
    // The search is a case-insensitive substring match over code, name, type name and type id. For
    // example, "cash" matches an account named "Petty Cash" or one whose type is named "Cash".
    const std::string wanted = lowerCase(search_);
    for (const std::string& text :
         {account.code, account.name, account.type.name, account.typeId}) {
      if (lowerCase(text).find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  // One category's accounts, or nothing when none of them matches.
  VNode categoryGroup(const std::string& category) {
    Children rows;
    for (const Account& account : chart_.data()->accounts) {
      if (account.type.category != category || !matches(account)) continue;
      rows.push_back(
          tr({key(account.id)},
             {td({}, account.code), td({}, account.name),
              td({}, account.type.name.empty() ? account.typeId : account.type.name),
              amountCell(account.openingBalance), amountCell(account.balance),
              td({}, account.isActive ? "Active" : "Inactive"),
              td({}, {button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-button--small"),
                              ariaLabel("Edit " + account.name),
                              onClick([this, account](Event&) { openForm(&account); })},
                             "Edit"),
                      button({cls("qm-button"), cls("qm-button--ghost"), cls("qm-button--small"),
                              ariaLabel("Delete " + account.name),
                              onClick([this, account](Event&) { askDelete(account); })},
                             "Delete")})}));
    }
    if (rows.empty()) return VNode();
    const std::string title = categoryTitle(category);
    return section({key(category), ariaLabel(title)},
                   {h3({}, title),
                    table({cls("qm-table")},
                          {thead({}, {tr({}, {th({}, "Code"), th({}, "Name"), th({}, "Type"),
                                              th({}, "Opening balance"), th({}, "Current balance"),
                                              th({}, "Status"), th({}, "")})}),
                           tbody({}, std::move(rows))})});
  }

  // Linear search that returns null when the id is empty or names no loaded type.
  const AccountType* typeOf(const std::string& typeId) const {
    for (const AccountType& type : chart_.data()->types) {
      if (type.id == typeId) return &type;
    }
    return nullptr;
  }

  void openForm(const Account* account) {
    AccountForm form;
    // Without an account the form stays at its defaults: a new, active account with blank fields
    // and no opening balance.
    if (account) {
      // Amounts become cents with llround, which rounds to the nearest cent instead of truncating,
      // so 12.34 gives 1234. A missing parent becomes the empty string that means none.
      form = AccountForm{.accountId = account->id,
                         .system = account->isSystem,
                         .code = account->code,
                         .name = account->name,
                         .typeId = account->typeId,
                         .parentId = account->parentId.value_or(""),
                         .openingCents = std::llround(account->openingBalance * 100),
                         .description = account->description,
                         .active = account->isActive};
    }
    form_ = form;
    invalidate();
  }

  // The pointer-to-member lets one helper bind any string field of the form. Its input writes the
  // field directly without invalidating, and required fields get a trailing asterisk.
  VNode textField(const std::string& labelText, std::string AccountForm::*field, bool required) {
    return label(
        {cls("qm-field")},
        {span({}, required ? labelText + " *" : labelText),
         input({ariaLabel(labelText), value((*form_).*field),
                onInput([this, field](Event& event) { (*form_).*field = event.value; })})});
  }

  VNode accountDialog() {
    const AccountForm& form = *form_;
    Children types{option({attr("value", "")}, "Select type")};
    for (const AccountType& type : chart_.data()->types) {
      types.push_back(option({attr("value", type.id)}, type.name));
    }
    Children parents{option({attr("value", "")}, "No parent account")};
    for (const Account& account : chart_.data()->accounts) {
      // An account is not offered as its own parent.
      if (account.id == form.accountId) continue;
      parents.push_back(option({attr("value", account.id)}, account.code + " - " + account.name));
    }
    // The chosen type's normal balance becomes the opening-balance hint, which is why changing the
    // type invalidates.
    const AccountType* type = typeOf(form.typeId);
    Children body{
        textField("Account code", &AccountForm::code, true),
        textField("Account name", &AccountForm::name, true),
        label({cls("qm-field")},
              {span({}, "Account type *"), select({ariaLabel("Account type"), value(form.typeId),
                                                   onChange([this](Event& event) {
                                                     form_->typeId = event.value;
                                                     invalidate();
                                                   })},
                                                  std::move(types))}),
        label({cls("qm-field")},
              {span({}, "Parent account"),
               select({ariaLabel("Parent account"), value(form.parentId),
                       onChange([this](Event& event) { form_->parentId = event.value; })},
                      std::move(parents))}),
        moneyInput(
            {.label = "Opening balance",
             .value = form.openingCents,
             .onChange = [this](std::optional<std::int64_t> cents) { form_->openingCents = cents; },
             .allowNegative = true,
             .hint = type ? "Normal balance: " + type->normalBalance : std::string()}),
        textField("Description", &AccountForm::description, false),
        label({cls("qm-field")},
              {input({attr("type", "checkbox"), ariaLabel("Active"), checked(form.active),
                      disabled(form.system),
                      onChange([this](Event& event) { form_->active = event.checked; })}),
               span({}, "Active")}),
    };
    // Save is disabled while saving_ runs, and deletion uses the same action.
    return modalDialog(
        {.title = form.accountId.empty() ? "New account" : "Edit account",
         .body = std::move(body),
         .footer = {button({cls("qm-button"), cls("qm-button--secondary"),
                            onClick([this](Event&) { closeForm(); })},
                           "Cancel"),
                    button({cls("qm-button"), cls("qm-button--primary"), disabled(saving_.busy()),
                            onClick([this](Event&) { save(); })},
                           "Save account")},
         .onClose = [this] { closeForm(); }});
  }

  void closeForm() {
    form_.reset();
    invalidate();
  }

  void save() {
    // With no form, a save already running, or no loaded store key, this returns silently.
    if (!form_ || saving_.busy() || !chart_.key()) return;
    const AccountForm& form = *form_;
    if (form.code.empty() || form.name.empty() || form.typeId.empty()) {
      notifyError("Please fill in all required fields");
      return;
    }
    // Cents go back to currency units: 150050 cents gives 1500.5, and a blank amount gives 0. A
    // system account is always saved as active, matching its disabled checkbox.
    AccountDraft draft{.code = form.code,
                       .name = form.name,
                       .typeId = form.typeId,
                       .description = form.description,
                       .openingBalance = static_cast<double>(form.openingCents.value_or(0)) / 100,
                       .isActive = form.system ? true : form.active};
    // parentId stays unset unless a parent was picked.
    if (!form.parentId.empty()) draft.parentId = form.parentId;
    // The store comes from chart_'s key, so the save goes to the store whose chart is shown.
    saving_.run(saveAccount(this, *chart_.key(), form.accountId, std::move(draft)));
  }

  // Static, with a self pointer, so the task can be handed to saving_. saving_ is cancelled on
  // unmount and on a store change.
  static Task<void> saveAccount(ChartPanel* self, std::string storeId, std::string accountId,
                                AccountDraft draft) {
    try {
      if (accountId.empty()) {
        co_await createAccount(storeId, std::move(draft));
        notifySuccess("Account created successfully");
      } else {
        co_await updateAccount(storeId, accountId, std::move(draft));
        notifySuccess("Account updated successfully");
      }
      // Only on success is the form closed and the chart reloaded. On failure the form stays open
      // with its entries for another try.
      self->form_.reset();
      self->chart_.reload();
    } catch (...) {
      notifyError("Failed to save account", errorMessage(std::current_exception(), ""));
    }
  }

  void askDelete(const Account& account) {
    // System accounts are refused before any dialog opens.
    if (account.isSystem) {
      notifyError("Cannot delete", "System accounts cannot be deleted");
      return;
    }
    deleting_ = account;
    invalidate();
  }

  VNode deleteDialog() {
    // A copy, so the confirm handler captures an account that outlives deleting_.reset().
    const Account account = *deleting_;
    return modalDialog(
        {.title = "Delete account",
         .body = {p({}, "Are you sure you want to delete account \"" + account.name + "\"?")},
         .footer = {button({cls("qm-button"), cls("qm-button--secondary"), onClick([this](Event&) {
                              deleting_.reset();
                              invalidate();
                            })},
                           "Cancel"),
                    button({cls("qm-button"), cls("qm-button--danger"), disabled(saving_.busy()),
                            onClick([this, account](Event&) {
                              if (!chart_.key()) return;
                              saving_.run(removeAccount(this, *chart_.key(), account.id));
                            })},
                           "Delete account")},
         .onClose =
             [this] {
               deleting_.reset();
               invalidate();
             },
         .role = "alertdialog"});
  }

  static Task<void> removeAccount(ChartPanel* self, std::string storeId, std::string accountId) {
    try {
      co_await deleteAccount(storeId, accountId);
      notifySuccess("Account deleted successfully");
      // Success closes the confirmation and reloads the chart; failure leaves the confirmation
      // open.
      self->deleting_.reset();
      self->chart_.reload();
    } catch (...) {
      notifyError("Failed to delete account", errorMessage(std::current_exception(), ""));
    }
  }

  // Keyed by store id. key() is the store whose chart is loaded, and it is what save and delete
  // use.
  Resource<std::string, Chart> chart_{
      [](std::string storeId) { return loadChart(std::move(storeId)); }, [this] { invalidate(); }};
  // One action is shared by save and delete, and its callback re-renders so the busy state reaches
  // both buttons.
  Action saving_{[this] { invalidate(); }};
  std::string search_;
  std::string category_;
  std::optional<AccountForm> form_;
  std::optional<Account> deleting_;
};

}  // namespace

VNode chartOfAccountsPanel(std::string storeId) {
  return component<ChartPanel>(StoreProps{std::move(storeId)});
}

}  // namespace qm::accounting
