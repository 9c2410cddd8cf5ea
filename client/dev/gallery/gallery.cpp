/*
 * Builds a developer page that puts the view library's widgets on screen with made-up data. It
 * covers toasts, dialogs and sheets, menus, two forms, inputs, tabs, a virtual table, a paged
 * table, charts and keyboard shortcuts. Gallery keeps all demo state as members; handlers update
 * those members and call invalidate, and render rebuilds every section from them. The backend-like
 * parts (checkProduct and readPage) wait on answerTime on the page's event loop and then answer
 * from makeRow's repeatable rows. Shortcuts are registered in onMount when a registry is given and
 * cleared in onUnmount.
 */
#include "dev/gallery/gallery.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/task.h"
#include "ui/a11y.h"
#include "ui/component.h"
#include "ui/renderer.h"
#include "ui/widgets/chart.h"
#include "ui/widgets/combobox.h"
#include "ui/widgets/file_input.h"
#include "ui/widgets/form.h"
#include "ui/widgets/menu.h"
#include "ui/widgets/modal.h"
#include "ui/widgets/number_input.h"
#include "ui/widgets/paged_rows.h"
#include "ui/widgets/tabs.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/virtual_table.h"

namespace qm {

namespace {

using namespace ui;

// Either pointer may be null. Without shortcuts, the page only lists the combos. Without router,
// the checked form has no guard against leaving.
struct GalleryProps {
  ShortcutRegistry* shortcuts = nullptr;
  Router* router = nullptr;
  bool operator==(const GalleryProps&) const = default;
};

struct ShortcutDemo {
  const char* combo;
  const char* description;
};
// The order matters: onMount pairs entry i with action i, so both lists must keep the same length
// and order.
constexpr std::array<ShortcutDemo, 5> kShortcutDemos = {{
    {"Alt+T", "Show an information toast"},
    {"Alt+D", "Open the dialog"},
    {"Alt+S", "Open the sheet"},
    {"Ctrl+K", "Say which key was pressed"},
    {"/", "Focus the search field"},
}};

// One made-up product per table row, the same on every run.
struct DemoRow {
  // Every field is already formatted text, because the table cells return strings directly.
  std::string sku;
  std::string name;
  std::string category;
  std::string price;
  std::string stock;
};

// Row `i` of the gallery's made-up products.
DemoRow makeRow(std::size_t i) {
  // Name, category, price and stock cycle with the index; only the SKU and the "#n" suffix are
  // unique.
  static const char* const kNames[] = {"Espresso beans", "Oat milk", "Paper cups", "Croissant",
                                       "Green tea",      "Lemonade", "Bagel",      "Napkins"};
  static const char* const kCategories[] = {"Coffee", "Dairy", "Supplies", "Bakery", "Drinks"};
  // The price in cents runs from 99 to 4998. For i = 1: 7919 % 4900 = 3019, which gives 3118
  // cents, shown as "31.18".
  const std::size_t cents = 99 + (i * 7919) % 4900;
  // For i = 0 this gives "SKU-100000", "Espresso beans #1", "Coffee", "0.99" and "0". Cents below
  // 10 after the point get a leading "0", so 105 becomes "1.05". The category changes every three
  // rows.
  return {"SKU-" + std::to_string(100000 + i),
          std::string(kNames[i % 8]) + " #" + std::to_string(i + 1), kCategories[(i / 3) % 5],
          std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
              std::to_string(cents % 100),
          std::to_string((i * 37) % 250)};
}

std::vector<DemoRow> makeRows(std::size_t count) {
  std::vector<DemoRow> rows;
  rows.reserve(count);
  // The same count always gives the same rows, because makeRow depends only on the index.
  for (std::size_t i = 0; i < count; ++i) rows.push_back(makeRow(i));
  return rows;
}

// A page of the long list as a backend would answer it: the rows after the key, or after
// skipping `offset` rows when there is no key; the index of a row is its SKU less 100000.
PageAnswer<DemoRow> readDemoPage(const PageRequest& request) {
  std::size_t first = request.offset;
  // The key is a SKU, so "SKU-100041" becomes 41 and the page starts at row 42. offset is used
  // only when there is no key.
  if (request.after) first = std::stoul(request.after->substr(4)) - 100000 + 1;
  PageAnswer<DemoRow> answer;
  // The page stops at kGalleryPagedRows even when limit would go further. A start past the end
  // gives no rows.
  for (std::size_t i = first; i < std::min(first + request.limit, kGalleryPagedRows); ++i)
    answer.rows.push_back(makeRow(i));
  // lastKey stays unset on an empty page.
  if (!answer.rows.empty()) answer.lastKey = answer.rows.back().sku;
  return answer;
}

class Gallery final : public Component<GalleryProps> {
 public:
  // The table rows are made once, here. Both forms re-render the page on any change.
  explicit Gallery(GalleryProps props) : Component(props), rows_(makeRows(kGalleryTableRows)) {
    form_.setOnChange([this] { invalidate(); });
    form_.addField("name", {rules::required("Enter a name."), rules::minLength(2)});
    form_.addField("email", {rules::required("Enter an e-mail address."),
                             rules::pattern("[^@\\s]+@[^@\\s]+\\.[^@\\s]+",
                                            "Enter an e-mail address like name@example.com.")});
    form_.addField("password", {rules::required("Choose a password."), rules::minLength(8)});
    form_.addField("quantity", {rules::numberRange(1, 99)}, "1");
    form_.addField("category", {rules::required("Choose a category.")});
    form_.addField("notes", {rules::maxLength(200)});
    form_.addField("terms", {rules::required("Accept the terms to continue.")});
    productForm_.setOnChange([this] { invalidate(); });
    productForm_.addField("sku", {rules::required("Enter a SKU.")});
    productForm_.addField("product", {rules::required("Enter a name.")});
  }

  VNode render() override {
    // The toaster is built on the first render from the page's loop and kept from then on. The
    // handlers that call toaster_ assume a render has already happened.
    if (!toaster_) toaster_.emplace(loop());
    return div({cls("qm-gallery"), attr("data-screen", "gallery")},
               {h1({}, "Widget gallery"),
                p({cls("qm-gallery__intro")},
                  "Every widget of the view library, working. For developers only."),
                toastSection(), overlaySection(), menuSection(), formSection(),
                checkedFormSection(), inputSection(), tabSection(), tableSection(), pagedSection(),
                chartSection(), shortcutSection(), toastRegion(*toaster_), dialogLayer(dialogs_)});
  }

 protected:
  void onMount() override {
    ShortcutRegistry* registry = props().shortcuts;
    // Without a registry, no shortcut is registered, and onUnmount has nothing to clear.
    if (!registry) return;
    const std::array<std::function<void()>, kShortcutDemos.size()> actions = {
        [this] { toaster_->info("Shortcut pressed: Alt+T"); },
        [this] { openDialog(); },
        [this] { openSheet(); },
        [this] { toaster_->info("Shortcut pressed: Ctrl+K"); },
        [this] {
          // The search field is focused only once its ref is bound to a node.
          if (search_) renderer().dom().focus(search_.node);
        },
    };
    for (std::size_t i = 0; i < kShortcutDemos.size(); ++i) {
      // Each shortcut is kept in shortcuts_ for the component's lifetime and carries its
      // description for the registry.
      shortcuts_.emplace_back(*registry, kShortcutDemos[i].combo, actions[i],
                              ShortcutOptions{.description = kShortcutDemos[i].description});
    }
  }

  void onUnmount() override { shortcuts_.clear(); }

 private:
  static VNode section(const std::string& id, const std::string& title, Children demo) {
    // For id "toasts" the heading gets "gallery-toasts", and the section's aria-labelledby points
    // to that heading.
    const std::string headingId = "gallery-" + id;
    return section_({cls("qm-gallery__section"), attr("aria-labelledby", headingId)},
                    {h2({cls("qm-gallery__title"), attr("id", headingId)}, title),
                     div({cls("qm-gallery__demo")}, std::move(demo))});
  }
  // The trailing underscore keeps this raw <section> builder apart from section() above, which
  // adds the heading.
  static VNode section_(Props props, Children children) {
    return el("section", std::move(props), std::move(children));
  }

  VNode demoButton(const std::string& label, std::function<void()> action,
                   const char* kind = "qm-button--secondary") {
    // type "button" keeps these buttons from submitting a form they sit in. kind defaults to the
    // secondary style.
    return button({cls("qm-button"), cls(kind), attr("type", "button"),
                   onClick([action = std::move(action)](Event&) { action(); })},
                  label);
  }

  VNode toastSection() {
    return section(
        "toasts", "Toasts",
        {div({cls("qm-row")},
             {demoButton("Show success toast",
                         [this] { toaster_->success("The sale was saved.", {.title = "Saved"}); }),
              demoButton("Show error toast",
                         [this] {
                           toaster_->error("The receipt printer did not answer.",
                                           {.title = "Printing failed"});
                         }),
              demoButton("Show info toast",
                         [this] { toaster_->info("A new version is ready to install."); })})});
  }

  void openDialog() {
    dialogOpen_ = true;
    invalidate();
  }
  void openSheet() {
    sheetOpen_ = true;
    invalidate();
  }

  // The coroutine waits for the dialog service's answer, stores it for the "Last answer" line and
  // announces it. danger switches between the delete wording and the price wording.
  static Task<void> askConfirmation(Gallery* self, bool danger) {
    ConfirmOptions options;
    options.title = danger ? "Delete this product?" : "Apply the new prices?";
    options.message = danger ? "The product and its stock history will be removed."
                             : "Prices change at every till at once.";
    options.confirmLabel = danger ? "Delete" : "Apply";
    options.danger = danger;
    const bool confirmed = co_await confirm(self->dialogs_, std::move(options));
    self->lastAnswer_ = confirmed ? "Confirmed" : "Cancelled";
    self->toaster_->info(confirmed ? "You confirmed." : "You cancelled.");
    self->invalidate();
  }

  VNode overlaySection() {
    Children demo;
    demo.push_back(
        div({cls("qm-row")},
            {demoButton("Open dialog", [this] { openDialog(); }),
             demoButton("Ask for confirmation", [this] { spawn(askConfirmation(this, false)); }),
             demoButton("Open sheet", [this] { openSheet(); })}));
    // An empty lastAnswer_ is shown as "none", so the line is readable before the first answer.
    demo.push_back(p({attr("data-testid", "last-answer")},
                     "Last answer: " + (lastAnswer_.empty() ? std::string("none") : lastAnswer_)));
    // The dialog exists only while dialogOpen_ is set. Cancel, Save and the dialog's own close all
    // run close, which only clears that flag.
    if (dialogOpen_) {
      auto close = [this] {
        dialogOpen_ = false;
        invalidate();
      };
      demo.push_back(modalDialog(
          {.title = "Rename the register",
           .body = {p({}, "Tab and Shift+Tab stay inside this dialog; Escape closes it."),
                    el("input", {cls("qm-input"), attr("type", "text"), ariaLabel("Register name"),
                                 attr("value", "Front counter")})},
           .footer = {demoButton("Cancel", close), demoButton("Save", close, "qm-button--primary")},
           .onClose = close}));
    }
    // The sheet follows the same pattern as the dialog, with its own flag and close.
    if (sheetOpen_) {
      auto close = [this] {
        sheetOpen_ = false;
        invalidate();
      };
      demo.push_back(
          sheet({.title = "Order details",
                 .body = {p({}, "Sheets slide in from the side and behave like dialogs."),
                          el("dl", {},
                             {el("dt", {}, "Order"), el("dd", {}, "#1042"), el("dt", {}, "Total"),
                              el("dd", {}, "18.40")})},
                 .footer = {demoButton("Close", close)},
                 .onClose = close}));
    }
    return section("overlays", "Dialogs and sheets", std::move(demo));
  }

  VNode menuSection() {
    // pick returns a fresh handler that records the given action name for the "Last action" line.
    auto pick = [this](std::string action) {
      return [this, action] {
        lastAction_ = action;
        invalidate();
      };
    };
    return section(
        "menus", "Menus",
        {div({cls("qm-row")},
             {menuButton({.label = "Product actions",
                          .items = {{.id = "duplicate",
                                     .label = "Duplicate",
                                     .onSelect = pick("Duplicate")},
                                    {.id = "rename", .label = "Rename", .onSelect = pick("Rename")},
                                    {.id = "archive", .label = "Archive", .disabled = true},
                                    {.id = "delete",
                                     .label = "Delete",
                                     .onSelect =
                                         [this] {
                                           // Delete records its name first and then asks for
                                           // confirmation with the danger wording.
                                           lastAction_ = "Delete";
                                           spawn(askConfirmation(this, true));
                                         },
                                     .danger = true,
                                     .separatorBefore = true}}}),
              span({attr("data-testid", "last-action")},
                   "Last action: " + (lastAction_.empty() ? std::string("none") : lastAction_))})});
  }

  // The counter's inputs; what they hold is shown under them.
  VNode inputSection() {
    // Price and quantity are whole numbers written with the page's separators. A price of 125050
    // cents is shown with two decimals as 1250 and 50, and a quantity with none.
    const NumberSeparators separators = numberSeparators();
    const std::string summary =
        "Price " + (price_ ? writeDecimal(*price_, 2, separators) : std::string("none")) +
        " \u00b7 quantity " + (quantity_ ? writeDecimal(*quantity_, 0, separators) : "none") +
        " \u00b7 expires " + (expires_.empty() ? std::string("never") : expires_) +
        " \u00b7 customer " + (customer_.empty() ? std::string("none") : customer_);
    return section(
        "inputs", "Inputs",
        {div({cls("qm-row")},
             {moneyInput({.label = "Price",
                          .value = price_,
                          .onChange =
                              [this](std::optional<std::int64_t> cents) {
                                price_ = cents;
                                invalidate();
                              },
                          .prefix = "KSh",
                          .max = 100000000}),
              quantityInput({.label = "Quantity",
                             .value = quantity_,
                             .onChange =
                                 [this](std::optional<std::int64_t> count) {
                                   quantity_ = count;
                                   invalidate();
                                 },
                             .decimals = 0,
                             .min = 1,
                             .max = 999}),
              dateInput({.label = "Expires",
                         .value = expires_,
                         .onChange =
                             [this](const std::string& date) {
                               expires_ = date;
                               invalidate();
                             }}),
              combobox({.label = "Customer",
                        .options =
                            {{.value = "grace", .label = "Grace Wanjiru", .detail = "0712 000 111"},
                             {.value = "amina", .label = "Amina Grant"},
                             {.value = "otieno", .label = "Otieno Ochieng"}},
                        .value = customer_,
                        .onChange =
                            [this](const std::string& chosen) {
                              customer_ = chosen;
                              invalidate();
                            },
                        .placeholder = "Type a name"})}),
         p({cls("qm-gallery__result"), attr("data-result", "inputs")}, summary),
         fileInput({.label = "Product list",
                    .hint = "A CSV file up to 1 MB.",
                    .accept = ".csv,text/csv",
                    .maxBytes = 1 << 20,
                    .value = productList_,
                    .onChange = [this](std::optional<ChosenFile> file) {
                      productList_ = std::move(file);
                      invalidate();
                    }})});
  }

  VNode tabSection() {
    return section(
        "tabs", "Tabs",
        {tabs(
            {.label = "Product",
             .tabs = {{.id = "details", .label = "Details", .panel = p({}, "Name, price and tax.")},
                      {.id = "stock", .label = "Stock", .panel = p({}, "12 in stock at the till.")},
                      {.id = "files", .label = "Files", .panel = p({}, "No files yet.")}},
             .selected = tab_,
             .onSelect = [this](const std::string& id) {
               // The selected tab lives here, and the tabs widget only reports clicks.
               tab_ = id;
               invalidate();
             }})});
  }

  VNode formSection() {
    return section(
        "forms", "Forms",
        {formView(
            form_,
            {.onValidSubmit = [this] { toaster_->success("The form is valid and was sent."); },
             .ariaLabel = "New customer"},
            {textField(form_, "name", {.label = "Name", .required = true, .autocomplete = "name"}),
             textField(form_, "email",
                       {.label = "E-mail",
                        .hint = "Receipts are sent here.",
                        .required = true,
                        .type = "email",
                        .autocomplete = "email"}),
             passwordField(form_, "password",
                           {.label = "Password",
                            .hint = "At least 8 characters.",
                            .required = true,
                            .autocomplete = "new-password"}),
             numberField(form_, "quantity",
                         {.label = "Quantity",
                          .hint = "From 1 to 99.",
                          .min = "1",
                          .max = "99",
                          .step = "1"}),
             selectField(
                 form_, "category",
                 {.label = "Category",
                  .required = true,
                  .options = {{"", "Choose…"}, {"retail", "Retail"}, {"wholesale", "Wholesale"}}}),
             textareaField(form_, "notes",
                           {.label = "Notes", .hint = "Up to 200 characters.", .rows = 3}),
             checkboxField(form_, "terms", {.label = "I accept the terms", .required = true}),
             div({cls("qm-form__actions")},
                 {button({cls("qm-button"), cls("qm-button--secondary"), attr("type", "button"),
                          onClick([this](Event&) { form_.reset(); })},
                         "Reset"),
                  button({cls("qm-button"), cls("qm-button--primary"), attr("type", "submit")},
                         "Send")})})});
  }

  // How long the gallery's stand-in backend thinks, on the page's clock.
  static Task<void> answerTime(EventLoop* clock) {
    // This turns the loop's setTimeout into something a coroutine can await. It resolves after
    // kGalleryAnswerMs on the page's clock.
    co_await awaitCallback<void>([clock](Pending<void> done) {
      clock->setTimeout(kGalleryAnswerMs, [done] { done.resolve(); });
    });
  }

  // The backend's check, played by the table's rows: a SKU one of them has is taken.
  static Task<FieldErrors> checkProduct(Gallery* self) {
    // The SKU is read before the wait, so the check uses the value that was submitted.
    const std::string sku = self->productForm_.value("sku");
    co_await answerTime(&self->loop());
    for (const DemoRow& row : self->rows_) {
      // The first row with the same SKU gives a field error naming that row's product. If the
      // table has at least two rows, "SKU-100001" is reported as used by "Oat milk #2".
      if (row.sku == sku)
        co_return FieldErrors{{"sku", "That SKU is already used by " + row.name + "."}};
    }
    // An empty FieldErrors means the SKU was accepted, and onSent follows.
    co_return FieldErrors{};
  }

  VNode checkedFormSection() {
    return section(
        "checked-form", "Checked by the backend",
        {p({}, "A SKU from the table below is taken; the answer comes after a short wait."),
         formView(
             productForm_,
             {.ariaLabel = "New product",
              .send = [this] { return checkProduct(this); },
              .onSent = [this] { toaster_->success("The product was saved."); },
              .guardLeaving = props().router},
             {textField(productForm_, "sku", {.label = "SKU", .placeholder = "SKU-100001"}),
              textField(productForm_, "product", {.label = "Product name"}),
              div({cls("qm-form__actions")},
                  {button({cls("qm-button"), cls("qm-button--primary"), attr("type", "submit")},
                          productForm_.busy() ? "Saving…" : "Save product")})})});
  }

  VNode tableSection() {
    // The cell lambda reads the member through this pointer instead of copying the rows.
    const std::vector<DemoRow>* rows = &rows_;
    return section(
        "table", "Virtual table",
        {p({attr("data-testid", "selection")}, std::to_string(selectedCount_) + " selected of " +
                                                   std::to_string(rows_.size()) + " products"),
         virtualTable(
             {.label = "Products",
              .columns = {{.id = "sku", .header = "SKU", .width = "140px"},
                          {.id = "name", .header = "Name"},
                          {.id = "category", .header = "Category", .width = "140px"},
                          {.id = "price", .header = "Price", .numeric = true, .width = "110px"},
                          {.id = "stock", .header = "Stock", .numeric = true, .width = "100px"}},
              .rowCount = rows->size(),
              .cell = [rows](std::size_t row, std::size_t column) -> std::string {
                const DemoRow& r = (*rows)[row];
                // The column numbers follow the order of the columns above. default serves column
                // 4, the stock.
                switch (column) {
                  case 0:
                    return r.sku;
                  case 1:
                    return r.name;
                  case 2:
                    return r.category;
                  case 3:
                    return r.price;
                  default:
                    return r.stock;
                }
              },
              .viewportHeight = 360,
              .multiSelect = true,
              .onSelectionChange =
                  [this](const std::vector<std::size_t>& selected) {
                    // Only the count of selected rows is kept, for the line above the table.
                    selectedCount_ = selected.size();
                    invalidate();
                  },
              .onActivate =
                  [this, rows](std::size_t row) {
                    toaster_->info("Opened " + (*rows)[row].name);
                  }})});
  }

  // Pages come after a pause, as from a backend; the table shows "…" until they do.
  static Task<PageAnswer<DemoRow>> readPage(Gallery* self, PageRequest request) {
    // This reads the same rows as readDemoPage, but only after the backend-like pause.
    co_await answerTime(&self->loop());
    co_return readDemoPage(request);
  }

  VNode pagedSection() {
    return section(
        "paged", "Paged rows",
        {p({attr("data-testid", "paged-held")}, std::to_string(pagedRows_.heldRows()) + " of " +
                                                    std::to_string(pagedRows_.count()) +
                                                    " products held"),
         virtualTable(
             {.label = "All products",
              .columns = {{.id = "sku", .header = "SKU", .sortable = false, .width = "140px"},
                          {.id = "name", .header = "Name", .sortable = false},
                          {.id = "price",
                           .header = "Price",
                           .numeric = true,
                           .sortable = false,
                           .width = "110px"}},
              .rowCount = pagedRows_.count(),
              .cell = [this](std::size_t row, std::size_t column) -> std::string {
                // Rows that PagedRows has not loaded yet come back null and are shown as "…" until
                // their page arrives.
                const DemoRow* r = pagedRows_.row(row);
                if (!r) return "…";
                return column == 0 ? r->sku : column == 1 ? r->name : r->price;
              },
              .onWindow = [this](std::size_t first,
                                 std::size_t last) { pagedRows_.show(first, last); },
              .viewportHeight = 360,
              .dataVersion = pagedVersion_})});
  }

  VNode chartSection() {
    const std::vector<std::string> days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return section("charts", "Charts",
                   {div({cls("qm-row")},
                        {chart({.title = "Sales this week",
                                .kind = ChartKind::kBar,
                                .categories = days,
                                .series = {{"Sales", {1240, 980, 1130, 1420, 1890, 2310, 1570}}}}),
                         chart({.title = "Visitors and buyers",
                                .kind = ChartKind::kLine,
                                .categories = days,
                                .series = {{"Visitors", {320, 280, 300, 350, 470, 610, 420}},
                                           {"Buyers", {140, 120, 135, 160, 230, 300, 190}}}})})});
  }

  VNode shortcutSection() {
    Children items;
    for (const ShortcutDemo& demo : kShortcutDemos) {
      items.push_back(
          li({}, {el("kbd", {}, demo.combo), text(" " + std::string(demo.description))}));
    }
    return section(
        "shortcuts", "Keyboard shortcuts",
        {p({}, props().shortcuts ? "Press these anywhere on this page (outside text fields):"
                                 : "Shortcuts are not connected on this page."),
         ul({}, std::move(items)),
         input({ref(search_), attr("type", "search"), ariaLabel("Search the gallery"),
                attr("placeholder", "Press / to search")})});
  }

  std::vector<DemoRow> rows_;
  std::uint64_t pagedVersion_ = 0;
  // PagedRows reads pages of 100 rows through readPage and gets the total from readCount. On every
  // change it bumps pagedVersion_ and re-renders the page.
  PagedRows<DemoRow> pagedRows_{
      {.pageSize = 100,
       .readPage = [this](PageRequest request) { return readPage(this, std::move(request)); },
       .readCount = []() -> Task<std::size_t> { co_return kGalleryPagedRows; },
       .onChange =
           [this] {
             ++pagedVersion_;
             invalidate();
           }}};
  std::optional<Toaster> toaster_;
  DialogService dialogs_;
  FormState form_;
  FormState productForm_;
  std::vector<ScopedShortcut> shortcuts_;
  ElementRef search_;
  // The price starts at 125050 cents, and the quantity at 1.
  std::optional<std::int64_t> price_ = 125050;
  std::optional<std::int64_t> quantity_ = 1;
  std::string expires_;
  std::string customer_;
  std::optional<ChosenFile> productList_;
  std::string tab_ = "details";
  bool dialogOpen_ = false;
  bool sheetOpen_ = false;
  std::string lastAction_;
  std::string lastAnswer_;
  std::size_t selectedCount_ = 0;
};

}  // namespace

ui::VNode galleryScreen(ui::ShortcutRegistry* shortcuts) {
  // Without a router, the checked form does not guard leaving the page.
  return ui::component<Gallery>(GalleryProps{shortcuts, nullptr});
}

ui::VNode galleryScreen(ui::ShortcutRegistry* shortcuts, ui::Router* router) {
  return ui::component<Gallery>(GalleryProps{shortcuts, router});
}

void addGalleryRoute(ui::Router& router, ui::ShortcutRegistry* shortcuts) {
  // The route's builder holds router by reference, so the router must outlive this registration.
  router.add(kGalleryPath,
             [shortcuts, &router](const ui::Route&) { return galleryScreen(shortcuts, &router); });
}

}  // namespace qm
