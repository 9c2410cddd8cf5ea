#pragma once

#include <string_view>

#include "printing/escpos.h"
#include "printing/printer_profile.h"

namespace qm::printing {

// The line of accented letters the test receipt prints: the letters product names use most, so a
// printer on the wrong code page shows it on the first test print.
inline constexpr std::string_view kAccentedLettersLine = "Café crème, jalapeño, Müsli";

// The receipt that shows a printer works, for `profile`: the profile's start (initialise, code
// page), a centred double-size title, "Printer is working correctly", `dateTimeText` (the local
// date and time as the page writes it; any no-break or narrow space in it is printed as a plain
// space), a short note and the accented letters between two rules as wide as the profile's
// lines, then feed and the profile's cut, and its buzzer when it has one.
PrintStream testReceipt(std::string_view dateTimeText, const PrinterProfile& profile);

}  // namespace qm::printing
