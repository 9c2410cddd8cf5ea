/*
 * Builds the printer screen the page shows. It gives the picker a clock that reads the browser's
 * own date and time. It also gives a callback that logs each test receipt the host accepted to the
 * console, as the printer id, the byte count and every byte in lowercase hex.
 */
#include "printing/page/printer_settings_page.h"

#include <emscripten/val.h>

#include "printing/printer_picker.h"

namespace qm::printing {
namespace {

using emscripten::val;

// The medium date and short time of the page's locale, e.g. "14 Mar 2026, 09:26".
std::string localDateTimeText() {
  val options = val::object();
  options.set("dateStyle", "medium");
  options.set("timeStyle", "short");
  // With an undefined locale, toLocaleString uses the browser's locale, so the receipt prints the
  // date the way the person reads it.
  return val::global("Date").new_().call<std::string>("toLocaleString", val::undefined(), options);
}

// Each byte becomes two lowercase hex digits, high nibble first, with no separators: the bytes
// 0x1B 0x40 give "1b40".
std::string hexText(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

void logTestReceipt(const std::string& printerId, const Bytes& bytes) {
  val::global("console").call<void>(
      "info", val("[Printer] test receipt sent to " + printerId + " (" +
                  std::to_string(bytes.size()) + " bytes): " + hexText(bytes)));
}

}  // namespace

ui::VNode printerSettingsScreen() {
  PrinterPickerProps props;
  props.currentDateTime = localDateTimeText;
  props.onTestReceiptSent = logTestReceipt;
  return ui::component<PrinterPicker>(std::move(props));
}

}  // namespace qm::printing
