#include "printing/printer_picker.h"

#include <algorithm>
#include <exception>

#include "printing/test_receipt.h"
#include "runtime/host_bridge.h"
#include "ui/a11y.h"

namespace qm::printing {
namespace {

using namespace ui;

constexpr const char* kPrinterFieldId = "qm-printer-choice";
constexpr const char* kPaperFieldId = "qm-printer-paper";

// The printer a test print goes to before anyone chooses: the system default, else the only one.
std::string preselected(const std::vector<PrinterInfo>& printers) {
  for (const auto& printer : printers) {
    if (printer.isSystemDefault) return printer.id;
  }
  return printers.size() == 1 ? printers.front().id : std::string();
}

std::string joinedNames(const std::vector<PrinterInfo>& printers) {
  std::string names;
  for (const auto& printer : printers) names += (names.empty() ? "" : ", ") + printer.name;
  return names;
}

VNode alert(std::string_view kind, std::string_view title, std::string_view detail, bool urgent) {
  return div({cls("qm-alert"), cls(std::string("qm-alert--") + std::string(kind)),
              attr("role", urgent ? "alert" : "status")},
             {strong({}, title), when(!detail.empty(), p({}, detail))});
}

}  // namespace

void PrinterPicker::onMount() {
  focusAfterRender(heading_);
  hostPresent_ = hostBridge().present();
  if (hostPresent_) spawn(detectPrinters(this));
  invalidate();
}

Task<void> PrinterPicker::detectPrinters(PrinterPicker* self) {
  self->detecting_ = true;
  self->invalidate();
  try {
    std::vector<PrinterInfo> printers = co_await listHostPrinters();
    self->printers_ = std::move(printers);
    self->detectionError_.reset();
  } catch (const std::exception& error) {
    self->printers_.clear();
    self->detectionError_ = error.what();
  }
  self->detected_ = true;
  self->detecting_ = false;
  // Keep a choice that is still there; otherwise start again from the default.
  const bool stillThere =
      std::any_of(self->printers_.begin(), self->printers_.end(),
                  [self](const auto& p) { return p.id == self->chosenPrinter_; });
  if (!stillThere) self->chosenPrinter_ = preselected(self->printers_);
  self->invalidate();
}

Task<void> PrinterPicker::printTestReceipt(PrinterPicker* self) {
  self->printing_ = true;
  self->outcome_.reset();
  self->invalidate();
  const std::string printerId = self->chosenPrinter_;
  const std::string now = self->props().currentDateTime ? self->props().currentDateTime() : "";
  const Bytes bytes = toPrinterBytes(testReceipt(now));
  try {
    co_await printOnHost(printerId, bytes);
    self->outcome_ = Outcome{true, "Test receipt sent to printer", ""};
    if (self->props().onTestReceiptSent) self->props().onTestReceiptSent(printerId, bytes);
  } catch (const HostCommandError& error) {
    // The host's own words, unchanged.
    self->outcome_ = Outcome{false, "Test print failed", error.what()};
  } catch (const std::exception&) {
    self->outcome_ = Outcome{false, "Test print failed", "The receipt could not be printed."};
  }
  self->printing_ = false;
  self->invalidate();
}

VNode PrinterPicker::printerField() {
  Children options;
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
                      onChange([this](Event& event) {
                        chosenPrinter_ = event.value;
                        outcome_.reset();
                        invalidate();
                      })},
                     std::move(options)),
              detectionNote()});
}

VNode PrinterPicker::detectionNote() {
  if (!detected_ || detecting_) return empty();
  if (detectionError_) return alert("danger", "Failed to detect printers", *detectionError_, true);
  if (printers_.empty()) {
    return alert("warning", "No printers found",
                 "Check your printer is switched on and connected to this device.", false);
  }
  const std::string found = "Found " + std::to_string(printers_.size()) +
                            (printers_.size() == 1 ? " printer" : " printers") + ": " +
                            joinedNames(printers_);
  return p({cls("qm-field__hint"), attr("role", "status")}, found);
}

VNode PrinterPicker::render() {
  Children body;
  body.push_back(h1({cls("qm-card__title"), attr("tabindex", "-1"), ref(heading_)}, "Printer"));
  if (!hostPresent_) {
    body.push_back(alert("warning", "Printing needs the desktop or mobile app",
                         "Open the app to detect printers connected to this device.", false));
    return el("main", {cls("qm-printer-settings"), attr("data-screen", "printer-settings")},
              {section({cls("qm-card"), cls("qm-stack")}, std::move(body))});
  }

  body.push_back(printerField());
  body.push_back(
      div({cls("qm-field")},
          {label({cls("qm-field__label"), attr("for", kPaperFieldId)}, "Paper size"),
           select({cls("qm-select"), attr("id", kPaperFieldId), onChange([this](Event& event) {
                     paperSize_ = event.value;
                     invalidate();
                   })},
                  {option({attr("value", "58mm"), selected(paperSize_ == "58mm")}, "58mm"),
                   option({attr("value", "80mm"), selected(paperSize_ == "80mm")}, "80mm"),
                   option({attr("value", "a4"), selected(paperSize_ == "a4")}, "A4")}),
           p({cls("qm-field__hint")}, std::to_string(charactersPerLine(paperSize_)) +
                                          " characters per line on receipts. The test receipt is "
                                          "always 42 characters wide.")}));
  body.push_back(div({cls("qm-form__actions"), cls("qm-row")},
                     {button({cls("qm-button"), cls("qm-button--primary"), attr("type", "submit"),
                              disabled(chosenPrinter_.empty() || printing_ || detecting_),
                              attr("aria-busy", printing_ ? "true" : "false")},
                             printing_ ? "Printing..." : "Print test receipt"),
                      button({cls("qm-button"), cls("qm-button--secondary"), attr("type", "button"),
                              disabled(detecting_ || printing_),
                              onClick([this](Event&) { spawn(detectPrinters(this)); })},
                             detecting_ ? "Detecting..." : "Detect Printers")}));
  if (outcome_) {
    body.push_back(outcome_->succeeded ? alert("success", outcome_->title, outcome_->detail, false)
                                       : alert("danger", outcome_->title, outcome_->detail, true));
  }
  return el("main", {cls("qm-printer-settings"), attr("data-screen", "printer-settings")},
            {form({cls("qm-card"), cls("qm-form"), cls("qm-stack"), onSubmit([this](Event& event) {
                     event.preventDefault();  // the page stays; the host prints
                     if (chosenPrinter_.empty() || printing_) return;
                     spawn(printTestReceipt(this));
                   })},
                  std::move(body))});
}

}  // namespace qm::printing
