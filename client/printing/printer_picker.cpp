/*
 * Runs the printer screen. On mount it asks the host for its printers and preselects the system
 * default or a lone printer. It then loads that printer's stored profile into a JSON draft, which
 * the select fields edit in place. The test receipt is built from that draft, drawn as a preview,
 * and sent to the host for the chosen printer when the form is submitted. The coroutines take the
 * component as a raw pointer, write its fields and call invalidate so render shows the change. The
 * three that deal with one printer copy its id before they await.
 */
#include "printing/printer_picker.h"

#include <algorithm>
#include <exception>

#include "printing/receipt_preview.h"
#include "printing/test_receipt.h"
#include "runtime/host_bridge.h"
#include "ui/a11y.h"

namespace qm::printing {
namespace {

using namespace ui;

// Shared by the label's "for" and the select's "id" so that clicking the label focuses the select.
constexpr const char* kPrinterFieldId = "qm-printer-choice";

// The printer a test print goes to before anyone chooses: the system default, else the only one.
std::string preselected(const std::vector<PrinterInfo>& printers) {
  // The first printer flagged as system default wins, even if several are flagged.
  for (const auto& printer : printers) {
    if (printer.isSystemDefault) return printer.id;
  }
  // With several printers and no default, nothing is preselected and the field shows a "Choose a
  // printer" placeholder; with none, the id is empty.
  return printers.size() == 1 ? printers.front().id : std::string();
}

// Names joined with ", ", e.g. "Kitchen, Bar"; an empty list gives an empty string.
std::string joinedNames(const std::vector<PrinterInfo>& printers) {
  std::string names;
  for (const auto& printer : printers) names += (names.empty() ? "" : ", ") + printer.name;
  return names;
}

// A barcode's bars are drawn this many modules tall.
constexpr int kBarHeightModules = 24;

// Screen pixels a module takes in the preview.
constexpr int kModulePixels = 2;

// The dark modules of a symbol as one SVG path, each module `rowHeight` units tall; a symbol the
// printer would not print is drawn as nothing.
VNode symbolDrawing(const std::optional<SymbolModules>& modules, int rowHeight) {
  // A missing symbol or one with no columns draws nothing, so the preview still shows the
  // barcode's text.
  if (!modules || modules->columns <= 0) return empty();
  std::string outline;
  for (int row = 0; row < modules->rows; ++row) {
    for (int column = 0; column < modules->columns;) {
      if (!modules->isDark(row, column)) {
        ++column;
        continue;
      }
      // One rectangle for each run of dark modules on the row.
      const int start = column;
      while (column < modules->columns && modules->isDark(row, column)) ++column;
      // A row whose dark modules are columns 3 to 5, at row height 24, adds "M3 0h3v24h-3z": move
      // to the run's corner, then go right by its length, down one row height, back left, and
      // close.
      const std::string width = std::to_string(column - start);
      outline += "M" + std::to_string(start) + " " + std::to_string(row * rowHeight) + "h" + width +
                 "v" + std::to_string(rowHeight) + "h-" + width + "z";
    }
  }
  // The viewBox is in module units, and width and height scale it to pixels. A 100-column barcode
  // (1 row × 24) is 200 by 48 pixels; a QR code uses row height 1, so it stays square.
  const std::string box =
      "0 0 " + std::to_string(modules->columns) + " " + std::to_string(modules->rows * rowHeight);
  return svg({cls("qm-receipt-preview__symbol"), attr("viewBox", box),
              attr("width", std::to_string(modules->columns * kModulePixels)),
              attr("height", std::to_string(modules->rows * rowHeight * kModulePixels)),
              attr("shape-rendering", "crispEdges"), attr("aria-hidden", "true")},
             {path({attr("d", outline)})});
}

// Urgent messages get role "alert", which screen readers announce at once; others get role
// "status". An empty detail leaves out the paragraph.
VNode alert(std::string_view kind, std::string_view title, std::string_view detail, bool urgent) {
  return div({cls("qm-alert"), cls(std::string("qm-alert--") + std::string(kind)),
              attr("role", urgent ? "alert" : "status")},
             {strong({}, title), when(!detail.empty(), p({}, detail))});
}

}  // namespace

// Whether the host is present is checked once, here. Printers are detected only when it is, so a
// plain browser never issues host commands.
void PrinterPicker::onMount() {
  focusAfterRender(heading_);
  hostPresent_ = hostBridge().present();
  if (hostPresent_) spawn(detectPrinters(this));
  invalidate();
}

// Used both on mount and by the "Detect Printers" button. While it runs, detecting_ disables both
// buttons and the field shows "Detecting printers…".
Task<void> PrinterPicker::detectPrinters(PrinterPicker* self) {
  self->detecting_ = true;
  self->invalidate();
  try {
    std::vector<PrinterInfo> printers = co_await listHostPrinters();
    self->printers_ = std::move(printers);
    self->detectionError_.reset();
  } catch (const HostCommandError& error) {
    self->printers_.clear();
    self->detectionError_ = error.message();
  } catch (const std::exception& error) {
    self->printers_.clear();
    self->detectionError_ = error.what();
  }
  // detected_ stays true from here on, which lets detectionNote report results from the first
  // finished detection onward.
  self->detected_ = true;
  self->detecting_ = false;
  // Keep a choice that is still there; otherwise start again from the default.
  const bool stillThere =
      std::any_of(self->printers_.begin(), self->printers_.end(),
                  [self](const auto& p) { return p.id == self->chosenPrinter_; });
  // When nothing was chosen yet, stillThere is false and the default is chosen. choosePrinter also
  // resets the draft and loads the new printer's profile.
  if (!stillThere) self->choosePrinter(preselected(self->printers_));
  self->invalidate();
}

// Changing printer drops the previous outcome and puts the draft back to default settings at once.
// The stored profile replaces them when loadProfile finishes; choosing the empty placeholder
// leaves only the defaults.
void PrinterPicker::choosePrinter(std::string printerId) {
  chosenPrinter_ = std::move(printerId);
  outcome_.reset();
  profileDraft_ = printerProfileJson(PrinterProfile{});
  if (!chosenPrinter_.empty()) spawn(loadProfile(this));
  invalidate();
}

Task<void> PrinterPicker::loadProfile(PrinterPicker* self) {
  // Copied before the await: if the person picks another printer meanwhile, the late profile is
  // not written over the new printer's draft.
  const std::string printerId = self->chosenPrinter_;
  try {
    const PrinterProfile profile = co_await loadPrinterProfile(printerId);
    if (self->chosenPrinter_ == printerId) self->profileDraft_ = printerProfileJson(profile);
  } catch (const HostCommandError& error) {
    // On failure, the draft keeps the defaults choosePrinter set.
    self->outcome_ = Outcome{false, "Printer settings could not be read", error.message()};
  } catch (const std::exception& error) {
    // A kept profile the app cannot use: the defaults stand until the person saves new ones.
    self->outcome_ = Outcome{false, "Printer settings could not be read", error.what()};
  }
  self->invalidate();
}

// The draft is parsed before anything is sent, so settings the parser refuses never reach the host
// and their reason is shown instead.
Task<void> PrinterPicker::saveProfile(PrinterPicker* self) {
  const std::string printerId = self->chosenPrinter_;
  try {
    const PrinterProfile profile = parsePrinterProfile(self->profileDraft_);
    co_await savePrinterProfile(printerId, profile);
    self->outcome_ = Outcome{true, "Printer settings saved", ""};
  } catch (const HostCommandError& error) {
    self->outcome_ = Outcome{false, "Printer settings not saved", error.message()};
  } catch (const PrinterProfileError& error) {
    self->outcome_ = Outcome{false, "Printer settings not saved", error.what()};
  }
  self->invalidate();
}

// printing_ disables the submit and save buttons and makes the submit guard return, so a second
// print cannot start while this one is awaited.
Task<void> PrinterPicker::printTestReceipt(PrinterPicker* self) {
  self->printing_ = true;
  self->outcome_.reset();
  self->invalidate();
  // Copied before the await, so the success report names the printer the bytes went to, even if
  // the choice changes meanwhile.
  const std::string printerId = self->chosenPrinter_;
  Bytes bytes;
  // The bytes are built before printing_ is cleared. A refused profile ends the print here without
  // contacting the host.
  try {
    bytes = self->testReceiptBytes();
  } catch (const PrinterProfileError& error) {
    self->outcome_ = Outcome{false, "Test print failed", error.what()};
    self->printing_ = false;
    self->invalidate();
    co_return;
  }
  try {
    co_await printOnHost(printerId, bytes);
    self->outcome_ = Outcome{true, "Test receipt sent to printer", ""};
    // Called only after the host accepted the bytes.
    if (self->props().onTestReceiptSent) self->props().onTestReceiptSent(printerId, bytes);
  } catch (const HostCommandError& error) {
    // The host's own words, unchanged.
    self->outcome_ = Outcome{false, "Test print failed", error.message()};
  } catch (const std::exception&) {
    self->outcome_ = Outcome{false, "Test print failed", "The receipt could not be printed."};
  }
  self->printing_ = false;
  self->invalidate();
}

VNode PrinterPicker::printerField() {
  Children options;
  // With no printers, a single empty-valued option explains why the select is disabled.
  if (printers_.empty()) {
    options.push_back(
        option({attr("value", "")}, detecting_ ? "Detecting printers…" : "No printers found"));
  } else if (preselected(printers_).empty()) {
    options.push_back(
        option({attr("value", ""), selected(chosenPrinter_.empty())}, "Choose a printer"));
  }
  for (const auto& printer : printers_) {
    const std::string label =
        printer.isSystemDefault ? printer.name + " (system default)" : printer.name;
    options.push_back(
        option({key(printer.id), attr("value", printer.id), selected(printer.id == chosenPrinter_)},
               label));
  }
  return div({cls("qm-field")},
             {label({cls("qm-field__label"), attr("for", kPrinterFieldId)}, "Printer"),
              select({cls("qm-select"), attr("id", kPrinterFieldId), disabled(printers_.empty()),
                      onChange([this](Event& event) { choosePrinter(event.value); })},
                     std::move(options)),
              detectionNote()});
}

// Shows nothing before the first detection ends or while one runs, so old results are not shown
// beside "Detecting...".
VNode PrinterPicker::detectionNote() {
  if (!detected_ || detecting_) return empty();
  if (detectionError_) return alert("danger", "Failed to detect printers", *detectionError_, true);
  if (printers_.empty()) {
    return alert("warning", "No printers found",
                 "Check your printer is switched on and connected to this device.", false);
  }
  // Two printers give "Found 2 printers: Kitchen, Bar".
  const std::string found = "Found " + std::to_string(printers_.size()) +
                            (printers_.size() == 1 ? " printer" : " printers") + ": " +
                            joinedNames(printers_);
  return p({cls("qm-field__hint"), attr("role", "status")}, found);
}

VNode PrinterPicker::profileFields() {
  struct Choice {
    const char* value;
    const char* label;
  };
  // One select per setting; numbers and true/false are kept as such so the profile reads them.
  const auto choiceField = [this](const char* member, const char* label, bool typed,
                                  std::vector<Choice> choices) {
    // Strings are compared as they are, and numbers and booleans by their JSON text: 42 shows as
    // "42" and false as "false", which matches the option values.
    const nlohmann::json& current = profileDraft_[member];
    const std::string shown = current.is_string() ? current.get<std::string>() : current.dump();
    Children options;
    for (const Choice& choice : choices) {
      options.push_back(
          option({key(choice.value), attr("value", choice.value), selected(shown == choice.value)},
                 choice.label));
    }
    const std::string id = std::string("qm-printer-") + member;
    return div(
        {cls("qm-field")},
        {ui::label({cls("qm-field__label"), attr("for", id)}, label),
         select({cls("qm-select"), attr("id", id), onChange([this, member, typed](Event& event) {
                   // Parsing with exceptions off gives a discarded value for text such as "full".
                   // That is neither integer nor boolean, so the raw text is stored.
                   const auto parsed = nlohmann::json::parse(event.value, nullptr, false);
                   const bool keepsType =
                       typed && (parsed.is_number_integer() || parsed.is_boolean());
                   // Typed fields store "42" as the number 42 and "true" as true, since
                   // parsePrinterProfile refuses strings there. Other fields store the text
                   // unchanged.
                   profileDraft_[member] = keepsType ? parsed : nlohmann::json(event.value);
                   outcome_.reset();
                   invalidate();
                 })},
                std::move(options))});
  };
  return fieldset(
      {cls("qm-stack"), attr("aria-label", "Printer settings")},
      {choiceField("columns", "Paper width", true,
                   {{"32", "58 mm, 32 characters per line"},
                    {"42", "80 mm, 42 characters per line"},
                    {"48", "80 mm, 48 characters per line (small font)"}}),
       choiceField("codePage", "Character table", true,
                   {{"437", "Code page 437 (printer default)"},
                    {"858", "Code page 858 (with €)"},
                    {"1252", "Windows 1252"}}),
       choiceField("cut", "Cut", false, {{"full", "Full cut"}, {"partial", "Partial cut"}}),
       choiceField("cutCommand", "Cut command", false,
                   {{"esc-i", "ESC i / ESC m"}, {"gs-v", "GS V"}}),
       choiceField("drawerPin", "Cash drawer pin", true, {{"2", "Pin 2"}, {"5", "Pin 5"}}),
       choiceField("drawerPulseMs", "Cash drawer pulse", true,
                   {{"50", "50 ms"}, {"100", "100 ms"}, {"200", "200 ms"}, {"500", "500 ms"}}),
       choiceField("beep", "Beep when a receipt is done", true, {{"false", "No"}, {"true", "Yes"}}),
       button({cls("qm-button"), cls("qm-button--secondary"), attr("type", "button"),
               disabled(chosenPrinter_.empty() || printing_),
               onClick([this](Event&) { spawn(saveProfile(this)); })},
              "Save printer settings")});
}

// Shared by the preview and the test print, so both use the same draft and the same clock.
Bytes PrinterPicker::testReceiptBytes() const {
  const PrinterProfile profile = parsePrinterProfile(profileDraft_);
  // Without a clock in the props, the receipt is built with an empty date and time.
  const std::string now = props().currentDateTime ? props().currentDateTime() : "";
  return toPrinterBytes(testReceipt(now, profile), profile.codePage);
}

// Rebuilt on every render from the draft: each change to a select shows at once, before anything
// is saved.
VNode PrinterPicker::receiptPreview() const {
  Bytes bytes;
  try {
    bytes = testReceiptBytes();
  } catch (const PrinterProfileError&) {
    return empty();  // the settings are refused where they are saved or printed
  }
  Children lines;
  // The preview is read back from the same bytes a test print would send, not from the layout
  // calls, so it shows how the printer will interpret them.
  for (const PreviewLine& line : previewReceipt(bytes)) {
    const char* align = line.alignment == Alignment::kCenter  ? "center"
                        : line.alignment == Alignment::kRight ? "right"
                                                              : "left";
    switch (line.kind) {
      case PreviewLine::Kind::kText: {
        Children runs;
        for (const PreviewRun& run : line.runs) {
          runs.push_back(span({cls("qm-receipt-preview__bold", run.bold),
                               cls("qm-receipt-preview__wide", run.doubleWidth),
                               cls("qm-receipt-preview__tall", run.doubleHeight)},
                              run.text));
        }
        lines.push_back(div({cls("qm-receipt-preview__line"),
                             cls(std::string("qm-receipt-preview__line--") + align)},
                            std::move(runs)));
        break;
      }
      case PreviewLine::Kind::kBarcode:
        lines.push_back(div({cls("qm-receipt-preview__barcode"), attr("role", "img"),
                             attr("aria-label", "Barcode " + line.data)},
                            {symbolDrawing(symbolModules(line), kBarHeightModules),
                             span({cls("qm-receipt-preview__barcode-text")}, line.data)}));
        break;
      case PreviewLine::Kind::kQrCode:
        lines.push_back(div({cls("qm-receipt-preview__qr"), attr("role", "img"),
                             attr("aria-label", "QR code " + line.data)},
                            {symbolDrawing(symbolModules(line), 1)}));
        break;
      case PreviewLine::Kind::kCut:
        lines.push_back(
            div({cls("qm-receipt-preview__cut")}, line.partial ? "Partial cut" : "Cut"));
        break;
      case PreviewLine::Kind::kDrawer:
        lines.push_back(div({cls("qm-receipt-preview__event")}, "Cash drawer opens"));
        break;
      case PreviewLine::Kind::kBeep:
        lines.push_back(div({cls("qm-receipt-preview__event")}, "Beep"));
        break;
    }
  }
  // Reaching here means testReceiptBytes already parsed this same draft, so this parse does not
  // throw. Its line width sets the preview's CSS column count.
  const PrinterProfile profile = parsePrinterProfile(profileDraft_);
  return section({cls("qm-receipt-preview"), attr("aria-label", "Test receipt preview"),
                  style("--qm-receipt-columns", std::to_string(profile.columns))},
                 std::move(lines));
}

VNode PrinterPicker::render() {
  Children body;
  body.push_back(h1({cls("qm-card__title"), attr("tabindex", "-1"), ref(heading_)}, "Printer"));
  // Without a host there is no form: only the heading and the warning, so nothing can start a
  // print.
  if (!hostPresent_) {
    body.push_back(alert("warning", "Printing needs the desktop or mobile app",
                         "Open the app to detect printers connected to this device.", false));
    return el("main", {cls("qm-printer-settings"), attr("data-screen", "printer-settings")},
              {section({cls("qm-card"), cls("qm-stack")}, std::move(body))});
  }

  body.push_back(printerField());
  body.push_back(div({cls("qm-form__actions"), cls("qm-row")},
                     {button({cls("qm-button"), cls("qm-button--primary"), attr("type", "submit"),
                              disabled(chosenPrinter_.empty() || printing_ || detecting_),
                              attr("aria-busy", printing_ ? "true" : "false")},
                             printing_ ? "Printing..." : "Print test receipt"),
                      button({cls("qm-button"), cls("qm-button--secondary"), attr("type", "button"),
                              disabled(detecting_ || printing_),
                              onClick([this](Event&) { spawn(detectPrinters(this)); })},
                             detecting_ ? "Detecting..." : "Detect Printers")}));
  // Failures are urgent alerts and successes are quiet status messages.
  if (outcome_) {
    body.push_back(outcome_->succeeded ? alert("success", outcome_->title, outcome_->detail, false)
                                       : alert("danger", outcome_->title, outcome_->detail, true));
  }
  // The settings and the preview need a printer to belong to, so they only appear once one is
  // chosen.
  if (!chosenPrinter_.empty()) {
    body.push_back(profileFields());
    body.push_back(receiptPreview());
  }
  return el("main", {cls("qm-printer-settings"), attr("data-screen", "printer-settings")},
            {form({cls("qm-card"), cls("qm-form"), cls("qm-stack"), onSubmit([this](Event& event) {
                     event.preventDefault();  // the page stays; the host prints
                     // The same guard as the submit button's disabled state, also covering a
                     // submit that does not come from the button.
                     if (chosenPrinter_.empty() || printing_) return;
                     spawn(printTestReceipt(this));
                   })},
                  std::move(body))});
}

}  // namespace qm::printing
