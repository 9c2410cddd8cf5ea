#pragma once

#include <cstdint>
#include <vector>

// What the Wine printer tests share between the native program that prepares the spooler
// (wine_printers_test.cpp) and the Windows program that calls the printer commands
// (winspool_printers_test.cpp). Each suite of the Windows program runs against one scenario:
//   EmptySpooler.*     no printer installed;
//   ReceiptPrinters.*  the printers below, both raw queues to one byte sink, the receipt printer
//                      being the default;
//   WindowsErrors.*    needs no printer.
namespace qm::testing::scenario {

// Installed receipt printer first; the spooler lists printers by name, kitchen first.
inline constexpr const char* kReceiptPrinter = "Receipt";
inline constexpr const char* kKitchenPrinter = "Kitchen";

// The receipt printed in the ReceiptPrinters scenario: every byte value once, in order.
inline std::vector<std::uint8_t> everyByteValue() {
  std::vector<std::uint8_t> bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

}  // namespace qm::testing::scenario
