/*
 * Turns accounting events into balanced journal entries, reads and writes the backend rows for
 * accounts and entries, and builds the reports. Each prepare function takes an AccountIdsByCode,
 * and requireAccounts resolves the accounts it must have or throws, listing every code that is
 * missing. optionalAccount looks up extra accounts, and a line for an account that is absent is
 * simply left out. Most amounts pass through roundJournalAmount before they are compared or
 * stored. Entry numbers come from a millisecond timestamp. The report builders fold per-account
 * activity, keyed by account id, into statement lines and rounded totals.
 */
#include "accounting/journal_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "foundation/backend/rows.h"
#include "foundation/money/dates.h"
#include "foundation/money/money.h"

namespace qm::accounting {
namespace {

// One cent, the tolerance for treating two amounts as equal.
constexpr double kCent = 0.01;

std::string twoDecimals(double amount) { return formatPlainNumber(amount, 2); }

// YYYYMMDD of a broken-down time.
std::string compactDate(const std::tm& parts) {
  // Eight digits plus the terminating NUL fit well inside 16 bytes.
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &parts);
  return text;
}

// Floor, rather than truncation, keeps times before the epoch on the right second: -1 ms becomes
// -1 s, not 0.
std::tm utcParts(double epochMs) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(epochMs / 1000));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

// Floors fractional milliseconds, so 1234.9 becomes "1234".
std::string wholeMilliseconds(double epochMs) {
  return std::to_string(static_cast<long long>(std::floor(epochMs)));
}

// The cast to unsigned char keeps bytes above 127 within the range std::tolower and std::toupper
// accept.
std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Both line builders round the amount, so the debit and credit of a two-line entry always match
// exactly.
JournalLine debitLine(std::string accountId, std::string description, double amount) {
  return JournalLine{.accountId = std::move(accountId),
                     .description = std::move(description),
                     .debit = roundJournalAmount(amount)};
}

JournalLine creditLine(std::string accountId, std::string description, double amount) {
  return JournalLine{.accountId = std::move(accountId),
                     .description = std::move(description),
                     .credit = roundJournalAmount(amount)};
}

// A two-line entry moving `amount` from the credited account to the debited one.
PreparedEntry twoLineEntry(JournalHeader header, std::string debitAccountId,
                           std::string debitDescription, std::string creditAccountId,
                           std::string creditDescription, double amount) {
  // The debit line always comes first and the credit line second; line numbers are later assigned
  // in this order.
  PreparedEntry entry{.header = std::move(header)};
  entry.lines.push_back(debitLine(std::move(debitAccountId), std::move(debitDescription), amount));
  entry.lines.push_back(
      creditLine(std::move(creditAccountId), std::move(creditDescription), amount));
  return entry;
}

// The account for `code`: its id, or the code itself when lines name accounts by code.
std::optional<std::string> optionalAccount(const AccountIdsByCode& accounts,
                                           const std::string& code) {
  // In by-code mode the code is returned as the account without being checked against the map.
  if (accounts.byCode) return code;
  auto found = accounts.ids.find(code);
  // A mapped but empty id counts as missing, so it can never end up on a line.
  if (found == accounts.ids.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// A date the backend can store: YYYY-MM-DD with a real month and day.
bool isIsoDate(const std::string& text) {
  // Checks the shape and the ranges only: 2024-13-01 fails on the month, 2024-01-00 on the day.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  int month = std::stoi(text.substr(5, 2));
  int day = std::stoi(text.substr(8, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Accepts an embedded relation either as an object or as an array whose first element is an
// object. Anything else, including an empty array, yields null.
const nlohmann::json* embedded(const nlohmann::json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto found = row.find(key);
  if (found == row.end()) return nullptr;
  if (found->is_object()) return &*found;
  if (found->is_array() && !found->empty() && found->front().is_object()) return &found->front();
  return nullptr;
}

}  // namespace

// ---- Accounts ----

const std::vector<AccountType>& standardAccountTypes() {
  // Built once on first call and returned by reference for the life of the program.
  static const std::vector<AccountType> types = {
      {"CASH_BANK", "Cash & Bank", "ASSET", "DEBIT", "Cash on hand and bank accounts"},
      {"ACCOUNTS_RECEIVABLE", "Accounts Receivable", "ASSET", "DEBIT", "Customer receivables"},
      {"INVENTORY", "Inventory", "ASSET", "DEBIT", "Inventory assets"},
      {"CURRENT_ASSETS", "Current Assets", "ASSET", "DEBIT",
       "Other current assets such as returns and prepaid expenses"},
      {"FIXED_ASSETS", "Fixed Assets", "ASSET", "DEBIT",
       "Long-term fixed assets like equipment and furniture"},
      {"ACCOUNTS_PAYABLE", "Accounts Payable", "LIABILITY", "CREDIT", "Supplier payables"},
      {"CURRENT_LIABILITIES", "Current Liabilities", "LIABILITY", "CREDIT",
       "Current liabilities such as tax payable and accrued expenses"},
      {"LONG_TERM_LIABILITIES", "Long-term Liabilities", "LIABILITY", "CREDIT",
       "Long-term debt and other non-current liabilities"},
      {"EQUITY", "Equity", "EQUITY", "CREDIT", "Owner equity accounts"},
      {"RETAINED_EARNINGS", "Retained Earnings", "EQUITY", "CREDIT",
       "Accumulated profits retained in the business"},
      {"SALES_REVENUE", "Sales Revenue", "REVENUE", "CREDIT", "Revenue from product sales"},
      {"SERVICE_REVENUE", "Service Revenue", "REVENUE", "CREDIT", "Revenue from services"},
      {"OTHER_REVENUE", "Other Revenue", "REVENUE", "CREDIT", "Other income sources"},
      {"CONTRA_REVENUE", "Contra Revenue", "REVENUE", "DEBIT",
       "Accounts that reduce revenue such as discounts and returns"},
      {"COST_OF_GOODS_SOLD", "Cost of Goods Sold", "EXPENSE", "DEBIT",
       "Direct cost of products sold"},
      {"OPERATING_EXPENSES", "Operating Expenses", "EXPENSE", "DEBIT",
       "Operating expenses such as rent, utilities and wages"},
      {"ADMINISTRATIVE_EXPENSES", "Administrative Expenses", "EXPENSE", "DEBIT",
       "Administrative expenses such as office supplies and professional services"},
  };
  return types;
}

const std::vector<StandardAccount>& standardChartOfAccounts() {
  // Kept in listed order, not sorted by code; 2300 precedes 2201, for instance.
  static const std::vector<StandardAccount> accounts = {
      {"1001", "Cash on Hand", "CASH_BANK", true, "Physical cash in registers and safe"},
      {"1002", "Bank Account - Operating", "CASH_BANK", true, "Main business bank account"},
      {"1003", "Bank Account - Savings", "CASH_BANK", false, "Savings account"},
      {"1101", "Accounts Receivable", "ACCOUNTS_RECEIVABLE", true, "Money owed by customers"},
      {"1105", "Marketplace Receivable", "CURRENT_ASSETS", true,
       "Net marketplace proceeds earned but not yet paid out"},
      {"1201", "Inventory - Finished Goods", "INVENTORY", true, "Products ready for sale"},
      {"1250", "Returned Inventory - Pending Inspection", "CURRENT_ASSETS", true,
       "Returned merchandise awaiting inspection and restocking decision"},
      {"1301", "Equipment", "FIXED_ASSETS", false, "POS systems, computers, etc."},
      {"1302", "Furniture & Fixtures", "FIXED_ASSETS", false, "Store furniture and fixtures"},
      {"1401", "Prepaid Expenses", "CURRENT_ASSETS", false, "Expenses paid in advance"},
      {"2001", "Accounts Payable", "ACCOUNTS_PAYABLE", true, "Money owed to suppliers"},
      {"2003", "Gift Card Liability", "CURRENT_LIABILITIES", true,
       "Outstanding gift card obligations"},
      {"2101", "Sales Tax Payable", "CURRENT_LIABILITIES", true, "Sales tax collected"},
      {"2102", "Accrued Expenses", "CURRENT_LIABILITIES", false, "Expenses incurred but not paid"},
      {"2300", "Customer Store Credits", "CURRENT_LIABILITIES", true,
       "Store credits issued to customers"},
      {"2201", "Long-term Debt", "LONG_TERM_LIABILITIES", false, "Loans and mortgages"},
      {"3001", "Owners Capital", "EQUITY", false, "Owners investment in business"},
      {"3002", "Retained Earnings", "RETAINED_EARNINGS", true, "Accumulated profits"},
      {"4001", "Sales Revenue", "SALES_REVENUE", true, "Revenue from product sales"},
      {"4002", "Service Revenue", "SERVICE_REVENUE", true,
       "Revenue from services and non-product invoice line items (delivery, fees)"},
      {"4003", "Discount Given", "CONTRA_REVENUE", true,
       "Discounts provided to customers - reduces revenue (contra-revenue account)"},
      {"4004", "Returns & Refunds", "CONTRA_REVENUE", true,
       "Customer returns and refunds - reduces revenue (contra-revenue account)"},
      {"4005", "Gift Card Breakage Income", "SALES_REVENUE", true,
       "Income from unredeemed/expired gift cards"},
      {"4006", "Shipping Income", "SALES_REVENUE", true,
       "Shipping charged to customers on marketplace orders the store ships"},
      {"5001", "Cost of Goods Sold", "COST_OF_GOODS_SOLD", true, "Direct cost of products sold"},
      {"5002", "Inventory Adjustments", "COST_OF_GOODS_SOLD", true,
       "Externally-driven inventory changes from channel sync (shrinkage/corrections)"},
      {"6001", "Rent Expense", "OPERATING_EXPENSES", false, "Store rent payments"},
      {"6002", "Utilities Expense", "OPERATING_EXPENSES", false, "Electricity, water, internet"},
      {"6003", "Employee Wages", "OPERATING_EXPENSES", false, "Staff salaries and wages"},
      {"6004", "Marketing Expense", "OPERATING_EXPENSES", false, "Advertising and promotion costs"},
      {"6007", "Insurance Expense", "OPERATING_EXPENSES", false, "Business insurance premiums"},
      {"6008", "Depreciation Expense", "OPERATING_EXPENSES", false, "Equipment depreciation"},
      {"6009", "Bank Charges", "OPERATING_EXPENSES", false, "Bank fees and charges"},
      {"6010", "Miscellaneous Expense", "OPERATING_EXPENSES", false, "Other business expenses"},
      {"6013", "Contract Labor", "OPERATING_EXPENSES", false,
       "Contractors, freelancers, and casual workers"},
      {"6017", "Marketplace Commission", "OPERATING_EXPENSES", true,
       "Commission retained by the marketplace operator on each order"},
      {"6005", "Office Supplies", "ADMINISTRATIVE_EXPENSES", false,
       "Office supplies and materials"},
      {"6006", "Professional Services", "ADMINISTRATIVE_EXPENSES", false, "Legal, accounting fees"},
      {"6011", "Travel & Transportation Expense", "OPERATING_EXPENSES", false,
       "Business travel, transportation, accommodation"},
      {"6012", "Equipment Maintenance Expense", "OPERATING_EXPENSES", false,
       "Equipment repairs and maintenance costs"},
      {"6014", "Equipment Expense", "OPERATING_EXPENSES", false,
       "Equipment purchases and technology costs"},
      {"6015", "Storage & Handling Expense", "OPERATING_EXPENSES", false,
       "Inventory storage, handling, logistics costs"},
      {"6016", "Merchandising Expense", "OPERATING_EXPENSES", false,
       "Store displays, merchandising, signage costs"},
  };
  return accounts;
}

// Throws through RowReader when id, name, category or normal_balance is absent; only the
// description is optional.
AccountType accountTypeFromRow(const nlohmann::json& row) {
  const RowReader reader(row, "account type");
  return AccountType{.id = reader.requiredText("id"),
                     .name = reader.requiredText("name"),
                     .category = reader.requiredText("category"),
                     .normalBalance = reader.requiredText("normal_balance"),
                     .description = reader.text("description")};
}

Account accountFromRow(const nlohmann::json& row) {
  const RowReader reader(row, "account");
  // An account missing the is_active flag counts as active.
  Account account{.id = reader.requiredText("id"),
                  .storeId = reader.text("store_id"),
                  .code = reader.requiredText("account_code"),
                  .name = reader.requiredText("account_name"),
                  .typeId = reader.requiredText("account_type_id"),
                  .description = reader.text("description"),
                  .isActive = reader.flag("is_active", true),
                  .isSystem = reader.flag("is_system_account"),
                  .balance = reader.number("balance"),
                  .openingBalance = reader.number("opening_balance"),
                  .updatedAt = reader.text("updated_at")};
  // An empty parent id is left unset rather than stored as an empty string.
  std::string parent = reader.text("parent_account_id");
  if (!parent.empty()) account.parentId = parent;
  if (const nlohmann::json* type = embedded(row, "account_types")) {
    account.type = accountTypeFromRow(*type);
  }
  return account;
}

// A missing parent is written as JSON null, and the opening balance is rounded before it is sent.
nlohmann::json accountDraftToRow(const AccountDraft& draft) {
  return {{"account_code", draft.code},
          {"account_name", draft.name},
          {"account_type_id", draft.typeId},
          {"parent_account_id", draft.parentId ? nlohmann::json(*draft.parentId) : nullptr},
          {"description", draft.description},
          {"opening_balance", roundJournalAmount(draft.openingBalance)},
          {"is_active", draft.isActive}};
}

// ---- Journal entries ----

nlohmann::json journalHeaderToJson(const JournalHeader& header) {
  // A missing reference id is written as null, while created_by is left out entirely when unset.
  nlohmann::json json = {
      {"entry_number", header.entryNumber},
      {"entry_date", header.entryDate},
      {"description", header.description},
      {"reference_type", header.referenceType},
      {"reference_id", header.referenceId ? nlohmann::json(*header.referenceId) : nullptr},
      {"status", header.status}};
  if (header.createdBy) json["created_by"] = *header.createdBy;
  return json;
}

nlohmann::json journalLinesToJson(const std::vector<JournalLine>& lines) {
  nlohmann::json json = nlohmann::json::array();
  // Line numbers are reassigned from 1 in vector order, whatever lineNumber the lines carried.
  int number = 0;
  for (const JournalLine& line : lines) {
    nlohmann::json written = {{"description", line.description},
                              {"debit_amount", roundJournalAmount(line.debit)},
                              {"credit_amount", roundJournalAmount(line.credit)},
                              {"line_number", ++number}};
    // A line without an account id is written by account code instead, so exactly one of the two
    // fields appears.
    if (line.accountId.empty()) {
      written["account_code"] = line.accountCode;
    } else {
      written["account_id"] = line.accountId;
    }
    json.push_back(std::move(written));
  }
  return json;
}

JournalEntry journalEntryFromRow(const nlohmann::json& row) {
  const RowReader reader(row, "journal entry");
  JournalEntry entry{.id = reader.requiredText("id"),
                     .storeId = reader.text("store_id"),
                     .header = {.entryNumber = reader.text("entry_number"),
                                .entryDate = reader.text("entry_date"),
                                .description = reader.text("description"),
                                .referenceType = reader.text("reference_type"),
                                .status = reader.text("status", "POSTED")},
                     .createdAt = reader.text("created_at")};
  std::string referenceId = reader.text("reference_id");
  if (!referenceId.empty()) entry.header.referenceId = referenceId;
  std::string createdBy = reader.text("created_by");
  if (!createdBy.empty()) entry.header.createdBy = createdBy;
  // A missing or non-array lines field simply leaves the entry with no lines.
  auto lines = row.find("journal_entry_lines");
  if (lines != row.end() && lines->is_array()) {
    for (const nlohmann::json& lineRow : *lines) {
      const RowReader line(lineRow, "journal line");
      JournalLine read{.accountId = line.text("account_id"),
                       .description = line.text("description"),
                       .debit = line.number("debit_amount"),
                       .credit = line.number("credit_amount"),
                       .lineNumber = static_cast<int>(line.number("line_number")),
                       .accountCode = line.text("account_code"),
                       .accountName = line.text("account_name")};
      // Values from the embedded account override the line's own code and name only where the
      // embedded row has them, since the current values are passed in as fallbacks.
      if (const nlohmann::json* account = embedded(lineRow, "chart_of_accounts")) {
        const RowReader accountReader(*account, "account");
        read.accountCode = accountReader.text("account_code", read.accountCode);
        read.accountName = accountReader.text("account_name", read.accountName);
      }
      entry.lines.push_back(std::move(read));
    }
  }
  // Stable, so lines with equal numbers keep the order the backend returned them in.
  std::stable_sort(
      entry.lines.begin(), entry.lines.end(),
      [](const JournalLine& a, const JournalLine& b) { return a.lineNumber < b.lineNumber; });
  return entry;
}

// Prefix, local-time YYYYMMDD, whole milliseconds, then a four-character suffix derived from
// randomText.
std::string automatedEntryNumber(std::string_view prefix, double epochMs,
                                 std::string_view randomText) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(epochMs / 1000));
  std::tm local{};
  localtime_r(&seconds, &local);
  static constexpr std::string_view kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  // Each character from a different run of the random text, so that every byte counts.
  for (size_t index = 0; index < 4; ++index) {
    // Character i folds the bytes at positions i, i+4, i+8 and so on, multiplying by 31 with
    // unsigned wraparound, then takes the result modulo 36.
    unsigned value = 0;
    for (size_t at = index; at < randomText.size(); at += 4) {
      value = value * 31 + static_cast<unsigned char>(randomText[at]);
    }
    suffix += kBase36[value % kBase36.size()];
  }
  return std::string(prefix) + "-" + compactDate(local) + "-" + wholeMilliseconds(epochMs) + "-" +
         suffix;
}

// Millisecond resolution only, so two entries made in the same millisecond get the same number.
std::string costOfGoodsEntryNumber(double epochMs) { return "COGS-" + wholeMilliseconds(epochMs); }

std::string manualEntryNumber(double epochMs) {
  std::string millis = wholeMilliseconds(epochMs);
  // Uses the UTC date plus the last four digits of the millisecond count; a count ending in 56789
  // gives the suffix 6789.
  return "JE-" + compactDate(utcParts(epochMs)) + "-" +
         millis.substr(millis.size() > 4 ? millis.size() - 4 : 0);
}

std::string utcDate(double epochMs) { return businessDateIn("UTC", epochMs); }

// ---- Revenue entries ----

std::vector<std::string> requireAccounts(const AccountIdsByCode& accounts,
                                         const std::vector<std::string>& codes,
                                         const std::string& what) {
  // Ids come back in the same order as codes, so callers index them by position.
  std::vector<std::string> ids;
  std::string missing;
  for (const std::string& code : codes) {
    std::optional<std::string> id = optionalAccount(accounts, code);
    if (id) {
      ids.push_back(*id);
    } else {
      // Collects every missing code before throwing; missing 1002 and 4001 reads "missing 1002,
      // 4001."
      missing += (missing.empty() ? "" : ", ") + code;
    }
  }
  if (!missing.empty()) {
    throw std::runtime_error("Cannot post " + what + ": chart of accounts is missing " + missing +
                             ".");
  }
  return ids;
}

PreparedEntry prepareSaleEntry(const SaleEntryInput& input, const AccountIdsByCode& accounts) {
  // Both sales and online orders go through this function; only the reference type and description
  // wording change.
  const std::string referenceType = input.onlineOrder ? "ONLINE_ORDER" : "SALE";
  const double total = input.total;
  const double tax = std::max(0.0, input.tax);
  const double gift = std::max(0.0, input.giftCardAmount);
  double revenue = input.subtotalBeforeTax.value_or(0);
  // A zero, absent or non-finite subtotal falls back to total minus tax; with total 110 and tax
  // 10, revenue is 100.
  if (revenue == 0 || !std::isfinite(revenue)) revenue = total - tax;
  revenue = std::max(0.0, revenue);
  // The discount can reduce neither revenue below nothing nor the payment below what was paid.
  double discount = std::max(0.0, input.discount);
  discount = std::min(discount, revenue);
  // With revenue 100, tax 8 and total 98, the cap is 100+8-0-98 = 10, so a discount of 10 stays
  // and the payment comes out at 98.
  discount = std::min(discount, std::max(0.0, revenue + tax - gift - total));
  double payment = revenue - discount + tax - gift;
  double giftApplied = gift;
  // Gift cards worth more than is owed are only partly applied: revenue 50 with a 60 gift card
  // makes the payment -10, so 50 of the card is applied and the payment becomes 0.
  if (payment < 0) {
    giftApplied = gift + payment;
    payment = 0;
  }

  // Cash settles to code 1001; any other payment method settles to 1002.
  const std::string paymentCode = input.paymentMethod == "cash" ? "1001" : "1002";
  std::vector<std::string> required =
      requireAccounts(accounts, {paymentCode, "4001"}, referenceType + " " + input.referenceId);
  PreparedEntry entry;
  // Lines with a zero amount, or whose account the chart lacks, are dropped. Dropping a line that
  // carried an amount makes the balance check below refuse the entry.
  auto addOptional = [&](const char* code, JournalLine line) {
    if (line.debit + line.credit > 0 && optionalAccount(accounts, code)) {
      line.accountId = *optionalAccount(accounts, code);
      entry.lines.push_back(std::move(line));
    }
  };
  // A sale paid entirely by gift card gets no payment line.
  if (roundJournalAmount(payment) > 0) {
    entry.lines.push_back(
        debitLine(required[0], "Sale payment via " + input.paymentMethod, payment));
  }
  addOptional("4003", debitLine("", "Discount given on sale", discount));
  addOptional("2003", debitLine("", "Gift card applied to sale", giftApplied));
  // The revenue line is always added, even when revenue is zero.
  entry.lines.push_back(creditLine(required[1], "Sales revenue", revenue));
  addOptional("2101", creditLine("", "Sales tax collected", tax));

  double debits = 0;
  double credits = 0;
  for (const JournalLine& line : entry.lines) {
    debits += line.debit;
    credits += line.credit;
  }
  debits = roundJournalAmount(debits);
  credits = roundJournalAmount(credits);
  // Compares the totals only after rounding each side, so float noise below half a cent does not
  // block a balanced sale.
  if (debits != credits) {
    throw std::runtime_error("Refusing to post unbalanced journal entry for " + referenceType +
                             " " + input.referenceId + ": debits " + twoDecimals(debits) +
                             " <> credits " + twoDecimals(credits));
  }

  std::string description =
      (input.onlineOrder ? "Online order " : "Sale transaction ") + input.referenceId;
  if (roundJournalAmount(tax) > 0) description += " (Tax: " + twoDecimals(tax) + ")";
  if (roundJournalAmount(discount) > 0) description += " (Discount: " + twoDecimals(discount) + ")";
  if (roundJournalAmount(giftApplied) > 0) {
    description += " (Gift Card: " + twoDecimals(giftApplied) + ")";
  }
  // The entry number and date are left for the caller; only the description and reference are set
  // here.
  entry.header = JournalHeader{.description = std::move(description),
                               .referenceType = referenceType,
                               .referenceId = input.referenceId};
  return entry;
}

SaleEntryInput saleEntryInput(const nlohmann::json& sale) {
  const RowReader row(sale, "sale");
  SaleEntryInput input{.referenceId = row.requiredText("id"),
                       .total = row.number("total"),
                       .paymentMethod = row.text("payment_method"),
                       .tax = row.number("tax_amount"),
                       .giftCardAmount = row.number("gift_card_amount"),
                       .discount = row.number("discount_total")};
  // Only a numeric subtotal is kept; a missing, null or text value lets prepareSaleEntry derive
  // revenue from the total.
  if (sale.is_object() && sale.contains("subtotal_before_tax") &&
      sale["subtotal_before_tax"].is_number()) {
    input.subtotalBeforeTax = sale["subtotal_before_tax"].get<double>();
  }
  return input;
}

SaleEntryInput onlineOrderEntryInput(const nlohmann::json& order) {
  const RowReader row(order, "online order");
  const double total = row.number("total_amount");
  const double subtotal = row.number("subtotal");
  const double tax = row.number("tax_amount");
  const double shipping = row.number("shipping_amount");
  double giftCards = 0;
  // Gift card money is found in the nested attribution discount breakdown and is treated as
  // payment, not discount.
  if (const nlohmann::json* attribution = embedded(order, "attribution")) {
    if (const nlohmann::json* breakdown = embedded(*attribution, "discount_breakdown")) {
      giftCards = std::max(0.0, RowReader(*breakdown).number("gift_cards_total"));
    }
  }
  // The order's discount amount includes the gift cards, so they are subtracted back out and the
  // result is floored at zero.
  const double discount = std::max(0.0, row.number("discount_amount") - giftCards);
  double revenue = subtotal + shipping;
  // The discount is taken off revenue only when this relation holds within a cent. For example,
  // subtotal 100, shipping 10, tax 0, no gift cards and total 110 meet it, so a discount of 10
  // leaves revenue at 100.
  if (discount > 0 && std::fabs(subtotal - tax - giftCards + shipping - total) < kCent) {
    revenue = subtotal + shipping - discount;
  }
  return SaleEntryInput{.referenceId = row.requiredText("id"),
                        .total = total,
                        .paymentMethod = row.text("payment_method"),
                        .tax = tax,
                        .subtotalBeforeTax = revenue,
                        .giftCardAmount = giftCards,
                        .discount = discount,
                        .onlineOrder = true};
}

// ---- Cost of goods ----

double costOfGoods(const std::vector<SoldItemCost>& items) {
  double cost = 0;
  // Rounded once, after summing, rather than per item.
  for (const SoldItemCost& item : items) cost += item.costPrice * item.quantity;
  return roundJournalAmount(cost);
}

std::optional<PreparedEntry> prepareCostOfGoodsEntry(const std::string& referenceId,
                                                     bool onlineOrder, double cost,
                                                     const AccountIdsByCode& accounts) {
  cost = roundJournalAmount(cost);
  // Written as a negated comparison so that NaN, zero and negative costs all produce no entry.
  if (!(cost > 0)) return std::nullopt;
  const std::string referenceType = onlineOrder ? "ONLINE_ORDER_COGS" : "SALE_COGS";
  std::vector<std::string> ids =
      requireAccounts(accounts, {"5001", "1201"}, referenceType + " " + referenceId);
  // The description shows only the last eight characters of the reference id; "abcdef0123456789"
  // shows as "23456789".
  const std::string shortId =
      referenceId.size() > 8 ? referenceId.substr(referenceId.size() - 8) : referenceId;
  JournalHeader header{.description = std::string("Cost of Goods Sold for ") +
                                      (onlineOrder ? "Online Order #" : "Sale #") + shortId,
                       .referenceType = referenceType,
                       .referenceId = referenceId};
  // Debits 5001 Cost of Goods Sold and credits 1201 Inventory.
  return twoLineEntry(std::move(header), ids[0], "Cost of goods sold", ids[1],
                      "Inventory reduction", cost);
}

// ---- Inventory, gift cards, campaigns ----

std::optional<PreparedEntry> prepareInventoryAdditionEntry(const InventoryAdditionInput& input,
                                                           const AccountIdsByCode& accounts,
                                                           const std::string& newReferenceId) {
  // Rounded before the zero test, so an amount under half a cent produces no entry.
  const double amount = roundJournalAmount(input.units * input.unitCost);
  if (!(amount > 0)) return std::nullopt;
  std::vector<std::string> ids = requireAccounts(accounts, {"1201", "2001"}, "INVENTORY_ADDITION");
  const std::string what =
      input.productName + " (" + input.sku + ") - Qty: " + formatPlainNumber(input.units, 0);
  JournalHeader header{
      .description = (input.openingStock ? "Opening inventory: " : "Inventory restock: ") + what,
      .referenceType = "INVENTORY_ADDITION",
      .referenceId = input.openingStock ? input.variantId : newReferenceId};
  return twoLineEntry(std::move(header), ids[0], "Inventory increase", ids[1],
                      "Owed for goods received", amount);
}

std::optional<PreparedEntry> prepareInventoryWriteDownEntry(const InventoryWriteDownInput& input,
                                                            const AccountIdsByCode& accounts,
                                                            const std::string& newReferenceId) {
  // Both factors must be positive, so two negatives cannot multiply into a positive write-down.
  if (!(input.units > 0) || !(input.unitCost > 0)) return std::nullopt;
  const double amount = roundJournalAmount(input.units * input.unitCost);
  if (!(amount > 0)) return std::nullopt;
  std::vector<std::string> ids =
      requireAccounts(accounts, {"5002", "1201"}, "INVENTORY_WRITE_DOWN");
  std::string description = "Inventory write-down: " + input.productName + " (" + input.sku +
                            ") - Qty: " + formatPlainNumber(input.units, 0);
  if (!input.note.empty()) description += " - " + input.note;
  JournalHeader header{.description = std::move(description),
                       .referenceType = "INVENTORY_WRITE_DOWN",
                       .referenceId = newReferenceId};
  // Debits 5002 Inventory Adjustments and credits 1201, with the note appended to the debit
  // description when one is given.
  return twoLineEntry(std::move(header), ids[0],
                      input.note.empty() ? std::string("Inventory adjustment")
                                         : "Inventory adjustment - " + input.note,
                      ids[1], "Inventory decrease", amount);
}

std::optional<PreparedEntry> prepareInventoryCostAdjustmentEntry(
    const InventoryCostAdjustmentInput& input, const AccountIdsByCode& accounts) {
  // Differences under one cent in absolute value, or NaN, yield no entry. For 10 units re-costed
  // from 4.00 to 3.50, the difference is -5.
  const double difference = input.units * input.newCost - input.units * input.oldCost;
  if (!(std::fabs(difference) >= kCent)) return std::nullopt;
  std::vector<std::string> ids =
      requireAccounts(accounts, {"1201", "3001"}, "INVENTORY_COST_ADJUSTMENT");
  const bool increase = difference > 0;
  JournalHeader header{
      .description = std::string("Inventory value ") + (increase ? "increase: " : "decrease: ") +
                     input.productName + " (" + input.sku + ") - Cost adjusted from " +
                     twoDecimals(input.oldCost) + " to " + twoDecimals(input.newCost) + " for " +
                     formatPlainNumber(input.units, 0) + " units",
      .referenceType = "INVENTORY_COST_ADJUSTMENT",
      .referenceId = input.variantId};
  if (increase) {
    // An increase debits inventory and credits 3001 Owners Capital by the difference.
    return twoLineEntry(std::move(header), ids[0], "Inventory value increase: " + input.productName,
                        ids[1], "Owner investment - inventory revaluation", difference);
  }
  // A decrease debits 6010 when the chart has it and otherwise 3001, then credits inventory with
  // the positive amount; the example above debits 5.00.
  const std::string expenseAccount = optionalAccount(accounts, "6010").value_or(ids[1]);
  return twoLineEntry(std::move(header), expenseAccount,
                      "Inventory write-down: " + input.productName, ids[0],
                      "Inventory value decrease: " + input.productName, -difference);
}

std::optional<PreparedEntry> prepareGiftCardCancellationEntry(const std::string& giftCardId,
                                                              double remainingBalance,
                                                              const AccountIdsByCode& accounts) {
  // Only a remaining balance that rounds above zero is reversed.
  if (!(roundJournalAmount(remainingBalance) > 0)) return std::nullopt;
  std::vector<std::string> ids =
      requireAccounts(accounts, {"2003", "6004"}, "GIFT_CARD_CANCELLATION " + giftCardId);
  // No reference id is set; the card id appears only in the description.
  JournalHeader header{.description = "Gift card cancellation - Card #" + giftCardId +
                                      " (unused: " + twoDecimals(remainingBalance) + ")",
                       .referenceType = "GIFT_CARD_CANCELLATION"};
  return twoLineEntry(std::move(header), ids[0], "Gift card liability reversal", ids[1],
                      "Marketing expense reversal", remainingBalance);
}

std::optional<PreparedEntry> prepareGiftCardReinstatementEntry(const std::string& giftCardId,
                                                               double balance,
                                                               const AccountIdsByCode& accounts) {
  // Mirrors the cancellation: 6004 is debited and 2003 credited by the restored balance.
  if (!(roundJournalAmount(balance) > 0)) return std::nullopt;
  std::vector<std::string> ids =
      requireAccounts(accounts, {"6004", "2003"}, "GIFT_CARD_REINSTATEMENT " + giftCardId);
  JournalHeader header{.description = "Gift card restored - Card #" + giftCardId +
                                      " (balance: " + twoDecimals(balance) + ")",
                       .referenceType = "GIFT_CARD_REINSTATEMENT"};
  return twoLineEntry(std::move(header), ids[0], "Marketing expense re-instated", ids[1],
                      "Gift card liability re-instated", balance);
}

std::optional<PreparedEntry> prepareCampaignAllocationEntry(const CampaignAllocationInput& input,
                                                            const std::string& campaignName,
                                                            const std::string& formattedAmount,
                                                            const AccountIdsByCode& accounts) {
  // Both kinds debit 1401 Prepaid Expenses and credit 1002 Bank Account - Operating.
  if (!(roundJournalAmount(input.amount) > 0)) return std::nullopt;
  const std::string referenceType =
      input.isIncrease ? "CAMPAIGN_BUDGET_UPDATE" : "CAMPAIGN_ALLOCATION";
  std::vector<std::string> ids =
      requireAccounts(accounts, {"1401", "1002"}, referenceType + " " + input.campaignId);
  JournalHeader header{.referenceType = referenceType};
  if (input.isIncrease) {
    header.description =
        "Campaign budget increase - " + campaignName + " - Additional " + formattedAmount;
  } else {
    header.description = "Campaign budget allocation - " + campaignName + " - " + formattedAmount;
    // Only the initial allocation carries the campaign id as its reference; a budget increase
    // leaves it unset.
    header.referenceId = input.campaignId;
  }
  const std::string additional = input.isIncrease ? "Additional campaign" : "Campaign";
  return twoLineEntry(std::move(header), ids[0], additional + " budget allocation", ids[1],
                      additional + " budget payment", input.amount);
}

// ---- Back-off ----

double accountingBackoffMinutes(int retryCount) {
  // Minutes to wait after each failed attempt; counts above 10 reuse the last value, 1440.
  static constexpr double kMinutes[] = {1, 2, 5, 15, 30, 60, 180, 360, 720, 1440};
  if (retryCount <= 0) return 0;
  // A retry count of 3 waits 5 minutes; 15 is capped at 10 and waits 1440.
  return kMinutes[std::min(retryCount, 10) - 1];
}

bool isAccountingDue(int retryCount, std::optional<double> lastRetryAtMs, double nowMs) {
  // A first attempt, or one with no recorded retry time, is due at once.
  if (retryCount <= 0 || !lastRetryAtMs) return true;
  // With 2 retries and the last one 90 seconds ago, 90000 ms is below the 120000 ms back-off, so
  // it is not yet due.
  return nowMs - *lastRetryAtMs >= accountingBackoffMinutes(retryCount) * 60 * 1000;
}

// ---- Manual entry ----

const std::vector<std::pair<std::string, std::string>>& manualReferenceTypes() {
  // Static and ordered; the panel's select lists them in this order, and prepareManualEntry
  // accepts only these ids.
  static const std::vector<std::pair<std::string, std::string>> types = {
      {"MANUAL", "Manual entry"},
      {"ADJUSTMENT", "Adjustment"},
      {"CLOSING", "Closing entry"},
      {"CORRECTION", "Correction"},
  };
  return types;
}

// Throws std::invalid_argument carrying a user-facing message on every rejection, which the
// journal panel shows unchanged.
PreparedEntry prepareManualEntry(const ManualEntryDraft& draft, double epochMs) {
  auto isBlank = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
  };
  if (isBlank(draft.entryDate) || isBlank(draft.description) || !isIsoDate(draft.entryDate)) {
    throw std::invalid_argument("Please fill in all required fields");
  }
  const auto& types = manualReferenceTypes();
  if (std::none_of(types.begin(), types.end(),
                   [&draft](const auto& type) { return type.first == draft.referenceType; })) {
    throw std::invalid_argument("Unknown reference type");
  }
  PreparedEntry entry;
  double debits = 0;
  double credits = 0;
  for (const ManualLineDraft& line : draft.lines) {
    // Non-finite amounts count as zero, and rounding happens before any check, so 0.004 becomes 0
    // and the line is skipped.
    const double debit = roundJournalAmount(std::isfinite(line.debit) ? line.debit : 0);
    const double credit = roundJournalAmount(std::isfinite(line.credit) ? line.credit : 0);
    if (debit < 0 || credit < 0) throw std::invalid_argument("Amounts cannot be negative");
    // Lines with no account or no amount are skipped silently rather than rejected, so blank form
    // rows do no harm.
    if (line.accountId.empty() || !(debit > 0 || credit > 0)) continue;
    if (debit > 0 && credit > 0) {
      throw std::invalid_argument("A line cannot have both a debit and a credit");
    }
    entry.lines.push_back(
        JournalLine{.accountId = line.accountId,
                    .description = isBlank(line.description) ? draft.description : line.description,
                    .debit = debit,
                    .credit = credit});
    debits += debit;
    credits += credit;
  }
  // Counts the kept lines only, so two rows with one of them blank fail here.
  if (entry.lines.size() < 2) {
    throw std::invalid_argument("At least 2 journal entry lines are required");
  }
  // Rejects a gap of one cent or more: 100.00 against 99.99 fails, while float noise on equal
  // totals passes.
  if (std::fabs(roundJournalAmount(debits) - roundJournalAmount(credits)) >= kCent - 1e-9) {
    throw std::invalid_argument("Total debits must equal total credits");
  }
  // createdBy is set, though empty, so journalHeaderToJson writes a created_by field.
  entry.header = JournalHeader{.entryNumber = manualEntryNumber(epochMs),
                               .entryDate = draft.entryDate,
                               .description = draft.description,
                               .referenceType = draft.referenceType,
                               .createdBy = std::string()};
  if (!isBlank(draft.referenceId)) entry.header.referenceId = draft.referenceId;
  return entry;
}

// ---- Reports ----

LedgerRow ledgerRowFromJson(const nlohmann::json& row) {
  // The entry date is the only required field; missing text fields read as empty and missing
  // amounts as RowReader's number default.
  const RowReader reader(row, "ledger row");
  return LedgerRow{.accountId = reader.text("account_id"),
                   .accountCode = reader.text("account_code"),
                   .accountName = reader.text("account_name"),
                   .entryDate = reader.requiredText("entry_date"),
                   .referenceType = reader.text("reference_type"),
                   .description = reader.text("line_description"),
                   .debit = reader.number("debit_amount"),
                   .credit = reader.number("credit_amount"),
                   .runningBalance = reader.number("running_balance"),
                   .createdAt = reader.text("created_at")};
}

TrialBalance trialBalanceFrom(std::vector<TrialBalanceRow> rows) {
  // Orders by code as text, so "1001" sorts before "2001", and equal codes keep their input order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.accountCode < b.accountCode; });
  TrialBalance trial{.rows = std::move(rows)};
  for (const TrialBalanceRow& row : trial.rows) {
    trial.totalDebit += row.debitBalance;
    trial.totalCredit += row.creditBalance;
  }
  trial.totalDebit = roundJournalAmount(trial.totalDebit);
  trial.totalCredit = roundJournalAmount(trial.totalCredit);
  trial.difference = roundJournalAmount(trial.totalDebit - trial.totalCredit);
  // Balanced means a difference under one cent after rounding; a difference of 0.01 is unbalanced.
  trial.balanced = std::fabs(trial.difference) < kCent - 1e-9;
  return trial;
}

bool isContraRevenue(const Account& account) {
  const std::string name = lowerCase(account.name);
  // Any one match is enough: the type name or id containing CONTRA, code 4004, or a name
  // containing "return" or "discount". That is why 4003 Discount Given counts through its name.
  return upperCase(account.type.name).find("CONTRA") != std::string::npos ||
         upperCase(account.typeId).find("CONTRA") != std::string::npos || account.code == "4004" ||
         name.find("return") != std::string::npos || name.find("discount") != std::string::npos;
}

namespace {

// An account's movement on its normal side.
double normalActivity(const Account& account, const AccountActivity& activity) {
  // Positive when the account moved toward its normal side; anything not marked CREDIT is treated
  // as debit-normal.
  return account.type.normalBalance == "CREDIT" ? activity.credits - activity.debits
                                                : activity.debits - activity.credits;
}

AccountActivity activityOf(const std::map<std::string, AccountActivity>& activity,
                           const std::string& accountId) {
  auto found = activity.find(accountId);
  // An account with no activity reads as a zero AccountActivity.
  return found == activity.end() ? AccountActivity{} : found->second;
}

StatementLine statementLine(const Account& account, double amount) {
  return StatementLine{.accountId = account.id,
                       .accountCode = account.code,
                       .accountName = account.name,
                       .typeId = account.typeId,
                       .amount = roundJournalAmount(amount)};
}

}  // namespace

IncomeStatement incomeStatementFrom(const std::vector<Account>& accounts,
                                    const std::map<std::string, AccountActivity>& activity) {
  IncomeStatement statement;
  for (const Account& account : accounts) {
    // Inactive accounts are skipped; active ones with no activity still get a zero line.
    if (!account.isActive) continue;
    const double amount = normalActivity(account, activityOf(activity, account.id));
    if (account.type.category == "REVENUE") {
      StatementLine line = statementLine(account, std::fabs(amount));
      if (isContraRevenue(account)) {
        line.contra = true;
        line.amount = -line.amount;
      }
      statement.totalRevenue += line.amount;
      statement.revenue.push_back(std::move(line));
    } else if (account.type.category == "EXPENSE") {
      StatementLine line = statementLine(account, std::fabs(amount));
      statement.totalExpenses += line.amount;
      statement.expenses.push_back(std::move(line));
    }
  }
  statement.totalRevenue = roundJournalAmount(statement.totalRevenue);
  statement.totalExpenses = roundJournalAmount(statement.totalExpenses);
  statement.netIncome = roundJournalAmount(statement.totalRevenue - statement.totalExpenses);
  return statement;
}

BalanceSheet balanceSheetFrom(const std::vector<Account>& accounts,
                              const std::map<std::string, AccountActivity>& activity,
                              double netIncome) {
  BalanceSheet sheet;
  for (const Account& account : accounts) {
    if (!account.isActive) continue;
    // A balance is the opening balance plus the movement on the account's normal side.
    StatementLine line =
        statementLine(account, account.openingBalance +
                                   normalActivity(account, activityOf(activity, account.id)));
    const std::string& category = account.type.category;
    if (category == "ASSET") {
      sheet.totalAssets += line.amount;
      sheet.assets.push_back(std::move(line));
    } else if (category == "LIABILITY") {
      sheet.totalLiabilities += line.amount;
      sheet.liabilities.push_back(std::move(line));
    } else if (category == "EQUITY") {
      sheet.totalEquity += line.amount;
      sheet.equity.push_back(std::move(line));
    }
  }
  sheet.netIncome = roundJournalAmount(netIncome);
  sheet.totalAssets = roundJournalAmount(sheet.totalAssets);
  sheet.totalLiabilities = roundJournalAmount(sheet.totalLiabilities);
  // Net income is added to the equity total but gets no line of its own.
  sheet.totalEquity = roundJournalAmount(sheet.totalEquity + sheet.netIncome);
  sheet.totalLiabilitiesAndEquity = roundJournalAmount(sheet.totalLiabilities + sheet.totalEquity);
  return sheet;
}

CashFlowStatement cashFlowFrom(const std::vector<LedgerRow>& cashRows, double endingCash) {
  CashFlowStatement flow;
  for (const LedgerRow& row : cashRows) {
    // Only SALE and EXPENSE rows count. A 40 credit to cash on an EXPENSE row adds -40 to
    // cashForExpenses.
    if (row.referenceType == "SALE") flow.cashFromSales += row.debit - row.credit;
    if (row.referenceType == "EXPENSE") flow.cashForExpenses += -(row.credit - row.debit);
  }
  flow.cashFromSales = roundJournalAmount(flow.cashFromSales);
  flow.cashForExpenses = roundJournalAmount(flow.cashForExpenses);
  flow.netOperating = roundJournalAmount(flow.cashFromSales + flow.cashForExpenses);
  flow.netChange = flow.netOperating;
  flow.endingCash = roundJournalAmount(endingCash);
  // Beginning cash is derived backward: ending cash 500 with a net change of 120 gives 380.
  flow.beginningCash = roundJournalAmount(flow.endingCash - flow.netChange);
  return flow;
}

std::optional<ProfitSummary> profitSummaryFromJson(const nlohmann::json& answer) {
  // Accepts either a single object or an array, reading only its first element; an empty array or
  // a non-object row gives no summary.
  const nlohmann::json* row = &answer;
  if (answer.is_array()) {
    if (answer.empty()) return std::nullopt;
    row = &answer.front();
  }
  if (!row->is_object()) return std::nullopt;
  const RowReader reader(*row, "profit summary");
  // Missing numbers read as RowReader's default, and a missing currency reads as "USD".
  return ProfitSummary{.periodStart = reader.text("period_start"),
                       .periodEnd = reader.text("period_end"),
                       .revenue = reader.number("revenue"),
                       .grossRevenue = reader.number("gross_revenue"),
                       .discounts = reader.number("discounts"),
                       .refunds = reader.number("refunds"),
                       .cogs = reader.number("cogs"),
                       .grossProfit = reader.number("gross_profit"),
                       .grossMarginPct = reader.number("gross_margin_pct"),
                       .operatingExpenses = reader.number("operating_expenses"),
                       .marketingSpend = reader.number("marketing_spend"),
                       .commission = reader.number("commission"),
                       .carrierCost = reader.number("carrier_cost"),
                       .processorFees = reader.number("processor_fees"),
                       .netProfit = reader.number("net_profit"),
                       .netMarginPct = reader.number("net_margin_pct"),
                       .costConfidence = reader.number("cost_confidence"),
                       .currency = reader.text("currency", "USD")};
}

}  // namespace qm::accounting
