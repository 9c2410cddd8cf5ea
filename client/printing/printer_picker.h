#pragma once

// The printer screen ("/settings/printer"): the host's printers with the system default marked, the
// chosen printer's profile (paper width and line width, code page, cutter, drawer, buzzer) with
// "Save printer settings", "Detect Printers" and "Print test receipt" (printed with the profile
// on screen). In a plain browser it says that printing needs the app.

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
  static Task<void> loadProfile(PrinterPicker* self);
  static Task<void> saveProfile(PrinterPicker* self);
  void choosePrinter(std::string printerId);
  ui::VNode printerField();
  ui::VNode detectionNote();
  ui::VNode profileFields();
  // The test receipt as the printer will print it, read back from the bytes a test print sends.
  ui::VNode receiptPreview() const;
  // The bytes of the test receipt with the profile on screen; throws PrinterProfileError when the
  // settings are refused.
  Bytes testReceiptBytes() const;

  bool hostPresent_ = false;
  std::vector<PrinterInfo> printers_;
  bool detected_ = false;
  bool detecting_ = false;
  std::optional<std::string> detectionError_;
  std::string chosenPrinter_;
  // The chosen printer's profile as the fields hold it (read with parsePrinterProfile).
  nlohmann::json profileDraft_ = printerProfileJson(PrinterProfile{});
  bool printing_ = false;
  std::optional<Outcome> outcome_;
  ui::ElementRef heading_;
};

}  // namespace qm::printing
