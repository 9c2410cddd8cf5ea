// The books' tabs drawn into an in-memory document against the real stand-in backend: each test
// works in a store of its own with the standard chart, owned by the demo owner, removed when it
// ends.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounting/accounting_panels.h"
#include "accounting/store_accounting.h"
#include "foundation/backend/backend_client.h"
#include "foundation/backend/client_fixture.h"
#include "foundation/backend/stack.h"
#include "foundation/platform.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm::accounting {
namespace {

using testing::ClientFixture;
using testing::TestStack;

// Owner of every store this fixture creates.
constexpr const char* kDemoOwnerId = "a0000000-0000-4000-8000-000000000001";

class AccountingScreenTest : public ::testing::Test {
 protected:
  // Signs in as the stack's owner, inserts a store for the demo owner, then creates the standard
  // chart for it, so every test starts from the same accounts.
  AccountingScreenTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    fixture.run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
    // The first six characters of a random UUID, upper-cased, give each test's store a code of its
    // own.
    std::string code = randomUuid().substr(0, 6);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The insert runs inside a CTE so that one statement both adds the store and returns its id as
    // text.
    storeId = stack.superuserSql(
        "with added as (insert into public.stores (store_name, store_code, owner_id, currency) "
        "values ('Books test', '" +
        code + "', '" + kDemoOwnerId + "', 'USD') returning id) select id from added");
    fixture.run(createStandardChartOfAccounts(storeId));
  }
  // The store goes with the test: other tests on the shared stack count the demo owner's stores.
  ~AccountingScreenTest() override {
    // Rendering an empty node takes down whatever panel the test left mounted before its store is
    // deleted.
    renderer.render(ui::VNode());
    renderer.flush();
    stack.superuserSql("delete from public.stores where id = '" + storeId + "'");
  }

  void show(ui::VNode screen) {
    // The flush makes the DOM reflect the screen before the caller queries it.
    renderer.render(std::move(screen));
    renderer.flush();
  }

  // Runs the loop until `done` holds for the drawn document.
  void settleUntil(const std::function<bool()>& done) { fixture.settleUntil(renderer, done); }

  bool toastShown(const std::string& words) const { return fixture.toastShown(words); }
  // A result of 0 from byText means no node holds that text.
  bool shows(const std::string& text) const { return dom.byText(text) != 0; }
  // The accounts the chart lists (each has its "Edit" button).
  std::size_t accountRows() const {
    std::size_t rows = 0;
    for (ui::DomNode button : dom.allByRole("button")) {
      // rfind with position 0 is a prefix test, so only buttons whose names start with "Edit " are
      // counted.
      if (dom.accessibleName(button).rfind("Edit ", 0) == 0) ++rows;
    }
    return rows;
  }

  // Types `text` into the field named `name` (replacing what it held).
  void fill(const std::string& role, const std::string& name, const std::string& text) {
    ui::DomNode field = dom.byRole(role, name);
    // ASSERT inside a void helper leaves only this helper early; the calling test goes on.
    ASSERT_NE(field, 0u) << name;
    dom.focus(field);
    // Typing an empty string would fire no input event, so an empty text clears the value and
    // dispatches the event by hand.
    if (text.empty()) {
      // Nothing to type: the field is emptied as a cut would.
      dom.setProperty(field, "value", "");
      ui::Event emptied;
      emptied.type = "input";
      emptied.target = field;
      dom.dispatch(emptied);
    } else {
      // Selecting the whole current value makes the typed text replace it instead of being
      // appended.
      dom.setSelection(field, {0, static_cast<int>(dom.value(field).size())});
      dom.type(field, text);
    }
    // Flushing lets the re-render caused by the input reach the DOM before the next step reads it.
    renderer.flush();
  }

  // Yields an empty string when no such account exists, which the deletion test relies on.
  std::string accountId(const std::string& code) {
    return stack.superuserSql("select id from public.chart_of_accounts where store_id = '" +
                              storeId + "' and account_code = '" + code + "'");
  }

  TestStack stack;
  ClientFixture fixture;
  std::string storeId;
  ui::MemoryDom dom;
  // Members are built in declaration order, so dom and fixture already exist when the renderer
  // takes them.
  ui::Renderer renderer{dom, fixture.runtime.loop};
};

TEST_F(AccountingScreenTest, TheChartIsGroupedByCategoryAndNarrowedBySearchAndCategory) {
  // The standard chart lists 43 accounts grouped into five category regions.
  show(chartOfAccountsPanel(storeId));
  settleUntil([&] { return shows("Cash on Hand"); });
  for (const char* group : {"Assets", "Liabilities", "Equity", "Revenue", "Expenses"}) {
    EXPECT_NE(dom.byRole("region", group), 0u) << group;
  }
  EXPECT_EQ(accountRows(), 43u);

  struct Case {
    const char* search;
    const char* category;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
    std::size_t rows;
  };
  // Searches match a name ("savings"), a group label ("cash & bank", "contra revenue") or a code
  // ("1201"). The category filter takes a type value, the two filters combine, and a search with
  // no match leaves zero rows.
  const Case cases[] = {
      {"savings", "", {"Bank Account - Savings"}, {"Cash on Hand"}, 1},
      {"cash & bank",
       "",
       {"Cash on Hand", "Bank Account - Operating", "Bank Account - Savings"},
       {"Bank Charges"},
       3},
      {"1201", "", {"Inventory - Finished Goods"}, {"Equipment"}, 1},
      {"contra revenue", "", {"Discount Given", "Returns & Refunds"}, {"Sales Revenue"}, 2},
      {"", "EQUITY", {"Owners Capital", "Retained Earnings"}, {"Cash on Hand"}, 2},
      {"bank", "EXPENSE", {"Bank Charges"}, {"Bank Account - Savings"}, 1},
      {"no such account", "", {}, {"Cash on Hand"}, 0},
  };
  for (const Case& c : cases) {
    // Every case sets both filters, so an empty search or category clears the previous case's
    // value.
    fill("searchbox", "Search accounts", c.search);
    dom.choose(dom.byRole("combobox", "Category"), c.category);
    renderer.flush();
    for (const char* name : c.shown) EXPECT_TRUE(shows(name)) << c.search << " " << name;
    for (const char* name : c.hidden) EXPECT_FALSE(shows(name)) << c.search << " " << name;
    EXPECT_EQ(accountRows(), c.rows) << c.search;
  }
}

TEST_F(AccountingScreenTest, AccountsAreAddedAndDeletedButSystemAccountsStay) {
  show(chartOfAccountsPanel(storeId));
  settleUntil([&] { return shows("Cash on Hand"); });

  // A system account's delete is refused with a toast and opens no confirmation dialog.
  dom.click(dom.byRole("button", "Delete Cash on Hand"));
  renderer.flush();
  EXPECT_TRUE(toastShown("Cannot delete"));
  EXPECT_TRUE(toastShown("System accounts cannot be deleted"));
  EXPECT_EQ(dom.byRole("alertdialog"), 0u);

  dom.click(dom.byRole("button", "New account"));
  renderer.flush();
  // Saving the empty form is refused with a toast before anything is written.
  dom.click(dom.byRole("button", "Save account"));
  renderer.flush();
  EXPECT_TRUE(toastShown("Please fill in all required fields"));
  fill("textbox", "Account code", "6020");
  fill("textbox", "Account name", "Cleaning, \"deep\"");
  dom.choose(dom.byRole("combobox", "Account type"), "OPERATING_EXPENSES");
  renderer.flush();
  // Choosing an expense type shows DEBIT as the normal balance before saving.
  EXPECT_TRUE(shows("Normal balance: DEBIT"));
  dom.click(dom.byRole("button", "Save account"));
  settleUntil([&] { return toastShown("Account created successfully"); });
  // The comma and quotes in the name are drawn verbatim in the list.
  settleUntil([&] { return shows("Cleaning, \"deep\""); });
  // The database row records the chosen type and a non-system flag.
  EXPECT_EQ(stack.superuserSql("select account_type_id || ' ' || is_system_account from "
                               "public.chart_of_accounts where store_id = '" +
                               storeId + "' and account_code = '6020'"),
            "OPERATING_EXPENSES false");

  dom.click(dom.byRole("button", "Delete Cleaning, \"deep\""));
  renderer.flush();
  // The confirmation quotes the account name as typed, inner quotes included.
  EXPECT_TRUE(shows("Are you sure you want to delete account \"Cleaning, \"deep\"\"?"));
  dom.click(dom.byRole("button", "Delete account"));
  settleUntil([&] { return toastShown("Account deleted successfully"); });
  // An empty id means the row is gone from the chart.
  EXPECT_EQ(accountId("6020"), "");
}

TEST_F(AccountingScreenTest, TheManualEntrySaysWhatIsMissingAndPostsOnlyABalancedEntry) {
  show(journalEntriesPanel(storeId));
  settleUntil([&] { return shows("No journal entries"); });
  dom.click(dom.byRole("button", "New journal entry"));
  settleUntil([&] { return dom.byText("1001 - Cash on Hand") != 0; });
  const std::string cash = accountId("1001");
  const std::string rent = accountId("6001");

  struct Line {
    std::string account;
    std::string debit;
    std::string credit;
  };
  struct Case {
    const char* description;
    std::vector<Line> lines;
    const char* message;
  };
  // The refusals cover a missing description, a second line with no account, a zero credit that
  // does not count as a line, and debits of 100 against credits of 99.99. Only the last case is
  // valid.
  const Case cases[] = {
      {"", {{rent, "100", ""}, {cash, "", "100"}}, "Please fill in all required fields"},
      {"Rent", {{rent, "100", ""}, {"", "", "100"}}, "At least 2 journal entry lines are required"},
      {"Rent", {{rent, "100", ""}, {cash, "", "0"}}, "At least 2 journal entry lines are required"},
      {"Rent", {{rent, "100", ""}, {cash, "", "99.99"}}, "Total debits must equal total credits"},
      {"Rent, December",
       {{rent, "100", ""}, {cash, "", "100"}},
       "Journal entry created successfully"},
  };
  for (const Case& c : cases) {
    // A refused entry leaves the dialog open, so it is reopened only once it has gone.
    if (dom.byRole("dialog", "New journal entry") == 0) {
      dom.click(dom.byRole("button", "New journal entry"));
      renderer.flush();
    }
    fill("textbox", "Description", c.description);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      dom.choose(dom.byRole("combobox", "Line " + n + " account"), c.lines[i].account);
      fill("textbox", "Line " + n + " debit", c.lines[i].debit);
      fill("textbox", "Line " + n + " credit", c.lines[i].credit);
    }
    // Counting toasts first makes the wait look for a new toast, not an earlier one.
    const std::size_t toastsBefore = fixture.toasts.size();
    dom.click(dom.byRole("button", "Create entry"));
    settleUntil([&] { return fixture.toasts.size() > toastsBefore; });
    const ui::Toast& said = fixture.toasts.back();
    // The expected words may appear as the toast's title or as its message.
    EXPECT_TRUE(said.title == c.message || said.message == c.message)
        << c.description << ": " << said.title << " / " << said.message;
  }
  settleUntil([&] { return shows("Rent, December"); });
  // Only the last case wrote an entry.
  EXPECT_EQ(stack.superuserSql("select count(*) from public.journal_entries where store_id = '" +
                               storeId + "'"),
            "1")
      << "nothing was written for a refused entry";
  // The two lines keep their order, store amounts with two decimals and each takes the entry's
  // description.
  EXPECT_EQ(stack.superuserSql(
                "select string_agg(a.account_code || ' ' || l.debit_amount || ' ' || "
                "l.credit_amount || ' ' || l.description, '|' order by l.line_number) "
                "from public.journal_entry_lines l join public.chart_of_accounts a on a.id = "
                "l.account_id join public.journal_entries e on e.id = l.journal_entry_id "
                "where e.store_id = '" +
                storeId + "'"),
            "6001 100.00 0.00 Rent, December|1001 0.00 100.00 Rent, December");

  // A debit typed after a credit clears the credit; a line goes only while more than two stay.
  dom.click(dom.byRole("button", "New journal entry"));
  renderer.flush();
  // Credit first, then debit, on the same line; the debit must clear the credit.
  fill("textbox", "Line 1 credit", "5");
  fill("textbox", "Line 1 debit", "5");
  EXPECT_EQ(dom.value(dom.byRole("textbox", "Line 1 credit")), "");
  // With only the two starting lines, removal is disabled.
  EXPECT_TRUE(dom.isDisabled(dom.byRole("button", "Remove line 1")));
  dom.click(dom.byRole("button", "Add line"));
  renderer.flush();
  // A third line makes removal possible.
  EXPECT_FALSE(dom.isDisabled(dom.byRole("button", "Remove line 3")));
}

TEST_F(AccountingScreenTest, TheTrialBalanceOfPostedEntriesIsBalanced) {
  show(journalEntriesPanel(storeId));
  settleUntil([&] { return shows("No journal entries"); });
  dom.click(dom.byRole("button", "New journal entry"));
  settleUntil([&] { return dom.byText("1001 - Cash on Hand") != 0; });
  fill("textbox", "Description", "Owner's money in");
  dom.choose(dom.byRole("combobox", "Line 1 account"), accountId("1002"));
  fill("textbox", "Line 1 debit", "2500.50");
  dom.choose(dom.byRole("combobox", "Line 2 account"), accountId("3001"));
  fill("textbox", "Line 2 credit", "2500.50");
  dom.click(dom.byRole("button", "Create entry"));
  settleUntil([&] { return toastShown("Journal entry created successfully"); });

  // Unmounting first makes the next panel mount fresh and load its own data.
  show(ui::VNode());
  show(trialBalancePanel(storeId));
  settleUntil([&] { return shows("Status: Balanced ✓"); });
  EXPECT_TRUE(shows("Bank Account - Operating"));
  EXPECT_FALSE(shows("Out of Balance"));

  show(ui::VNode());
  show(generalLedgerPanel(storeId));
  // The pager reads "1–2 of 2" (with an en dash), one row for each line of the posted entry.
  settleUntil([&] { return shows("1–2 of 2"); });
  EXPECT_TRUE(shows("3001 - Owners Capital"));
}

TEST_F(AccountingScreenTest, SyncStatusCountsRetriesAndPutsFailedSalesBack) {
  // Three sales: one failed after ten tries, one pending after two, one pending after four.
  // (Two statements: a statement does not see the rows its own insert adds.)
  stack.superuserSql(
      "insert into public.sales (store_id, payment_method, total, "
      "subtotal_before_tax) select '" +
      storeId + "', 'cash', n, n from generate_series(1, 3) n");
  // Keyed on total: the sale with total 1 is failed with 10 retries, total 2 is pending with 2,
  // and total 3 is pending with 4.
  stack.superuserSql(
      "update public.sales set accounting_status = case total when 1 then 'failed' else "
      "'pending' end, accounting_retry_count = case total when 1 then 10 when 2 then 2 else 4 "
      "end, last_accounting_error = 'Cannot post SALE: chart of accounts is missing 4001.' "
      "where store_id = '" +
      storeId + "'");
  int changes = 0;
  // The callback counts the changes the panel reports; each retry action below adds one.
  show(syncStatusPanel(storeId, [&] { ++changes; }));
  settleUntil([&] { return shows("1 transactions failed accounting processing"); });

  struct Shown {
    const char* retries;
    bool danger;
  };
  // The danger class is expected on 10/10 and 4/10 but not on 2/10.
  const Shown retries[] = {{"10/10", true}, {"2/10", false}, {"4/10", true}};
  for (const Shown& r : retries) {
    ui::DomNode cell = dom.byText(r.retries);
    ASSERT_NE(cell, 0u) << r.retries;
    const std::string classes = dom.attribute(cell, "class").value_or("");
    EXPECT_EQ(classes.find("qm-text-danger") != std::string::npos, r.danger) << r.retries;
  }

  dom.choose(dom.byRole("combobox", "Status"), "failed");
  // Under the "failed" filter, the pending 2/10 row disappears and the failed 10/10 row stays.
  settleUntil([&] { return dom.byText("2/10") == 0 && dom.byText("10/10") != 0; });

  // Retry-all turns the failed sale back to pending with 0 retries, which empties the failed list
  // and clears the banner.
  dom.click(dom.byRole("button", "Retry all failed"));
  settleUntil([&] {
    return toastShown("1 transactions queued for retry. Worker will process them shortly.");
  });
  settleUntil([&] { return shows("No transactions"); });
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(stack.superuserSql(
                "select string_agg(accounting_status || ' ' || accounting_retry_count, '|' "
                "order by total) from public.sales where store_id = '" +
                storeId + "'"),
            "pending 0|pending 2|pending 4");
  EXPECT_FALSE(shows("1 transactions failed accounting processing"));

  dom.choose(dom.byRole("combobox", "Status"), "");
  settleUntil([&] { return shows("4/10"); });
  // The sale with total 3 is the pending one with 4 retries; its retry button is named by its id.
  const std::string secondSale = stack.superuserSql(
      "select id from public.sales where store_id = '" + storeId + "' and total = 3");
  dom.click(dom.byRole("button", "Retry " + secondSale));
  settleUntil(
      [&] { return toastShown("Transaction queued for retry. Worker will process it shortly."); });
  // Once queued again, its row no longer shows 4/10.
  settleUntil([&] { return !shows("4/10"); });
  EXPECT_EQ(changes, 2);
}

TEST_F(AccountingScreenTest, EachTabSaysWhatFailedToLoadWhenTheBackendIsGone) {
  BuildSettings unreachable = stack.settings();
  // A loopback address on port 9, where nothing is expected to answer, so every load fails.
  unreachable.backendUrl = "http://127.0.0.1:9";
  BackendClient deadClient(unreachable, nullptr);
  // The dead client replaces the global one for every panel; the fixture's client is put back at
  // the end.
  installBackendClient(&deadClient);
  const struct {
    // Each panel factory takes the store id by value.
    ui::VNode (*panel)(std::string);
    const char* failure;
  } cases[] = {
      {chartOfAccountsPanel, "Failed to load chart of accounts"},
      {journalEntriesPanel, "Failed to load journal entries"},
      {generalLedgerPanel, "Failed to load general ledger"},
      {trialBalancePanel, "Failed to load trial balance"},
      {incomeStatementPanel, "Failed to load income statement"},
      {balanceSheetPanel, "Failed to load balance sheet"},
      {cashFlowPanel, "Failed to load cash flow statement"},
  };
  for (const auto& c : cases) {
    show(ui::VNode());
    show(c.panel(storeId));
    settleUntil([&] { return shows(c.failure); });
    // Each panel's failure is drawn with the alert role.
    EXPECT_NE(dom.byRole("alert"), 0u) << c.failure;
  }
  show(ui::VNode());
  installBackendClient(fixture.client.get());
}

}  // namespace
}  // namespace qm::accounting
