#pragma once

// The printer screen ("/settings/printer") as far as the test print needs it: the host's printers
// with the system default marked, a paper size, "Detect Printers" and "Print test receipt". In a
// plain browser it says that printing needs the app.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printing/escpos.h"
#include "printing/host_printers.h"
#include "ui/component.h"

namespace qm::printing {

struct PrinterPickerProps {
  // The local date and time as the test receipt prints it.
  std::function<std::string()> currentDateTime;
  // Called with the printer and the bytes of each test receipt the host accepted.
  std::function<void(const std::string& printerId, const Bytes& bytes)> onTestReceiptSent;

  // Callbacks never compare equal: new props always re-render.
  bool operator==(const PrinterPickerProps&) const { return false; }
};

class PrinterPicker final : public ui::Component<PrinterPickerProps> {
 public:
  using Component::Component;

  ui::VNode render() override;

 protected:
  void onMount() override;

 private:
  // The message under the buttons after a test print.
  struct Outcome {
    bool succeeded = false;
    std::string title;
    std::string detail;
  };

  static Task<void> detectPrinters(PrinterPicker* self);
  static Task<void> printTestReceipt(PrinterPicker* self);
  ui::VNode printerField();
  ui::VNode detectionNote();

  bool hostPresent_ = false;
  std::vector<PrinterInfo> printers_;
  bool detected_ = false;
  bool detecting_ = false;
  std::optional<std::string> detectionError_;
  std::string chosenPrinter_;
  std::string paperSize_ = "80mm";
  bool printing_ = false;
  std::optional<Outcome> outcome_;
  ui::ElementRef heading_;
};

}  // namespace qm::printing
