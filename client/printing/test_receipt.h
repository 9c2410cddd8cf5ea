#pragma once

#include <string_view>

#include "printing/escpos.h"

namespace qm::printing {

// The receipt that shows a printer works: a centred double-size title, "Printer is working
// correctly", `dateTimeText` (the local date and time as the page writes it; any no-break or
// narrow space in it is printed as a plain space), a short note between two rules, then feed
// and cut. Always 42 characters wide, whatever the paper.
PrintStream testReceipt(std::string_view dateTimeText);

}  // namespace qm::printing
