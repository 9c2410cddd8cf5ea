// Laying out a 100-line receipt and converting it to printer bytes, against plain string
// concatenation of the same text in the same run. Prints the time per receipt and the ratio.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "printing/escpos.h"
#include "printing/layout.h"
#include "support/ratio_reporter.h"

namespace {

using namespace qm::printing;

// One receipt line: the quantity, and the name and amount as display text.
struct SoldLine {
  double quantity;
  std::string name;
  std::string amount;
};

// Names of every length, some cut, some with characters the conversion replaces.
std::vector<SoldLine> makeLines() {
  // Quantities cycle 1 to 4 through i % 4. Every third name has non-ASCII text and every seventh
  // gets a long tail that must be cut.
  std::vector<SoldLine> lines;
  for (int i = 0; i < 100; ++i) {
    std::string name = "Item " + std::to_string(i) + (i % 3 == 0 ? " – café crème" : " basic");
    if (i % 7 == 0) name += " with a name far too long for one receipt line";
    lines.push_back({1.0 + i % 4, name, "€" + std::to_string(10 + i) + ".50"});
  }
  return lines;
}

// Built once before timing, so both benchmarks measure only receipt building.
const std::vector<SoldLine> kLines = makeLines();

// Each iteration builds the whole receipt with alignment, bold header, rules, items, total and
// cut, then converts it to printer bytes.
void BM_LayOutAndConvertReceipt(benchmark::State& state) {
  for (auto _ : state) {
    PrintStream receipt = PrintStream::command(commands::kInit);
    receipt.appendCommand(alignmentCommand(Alignment::kCenter));
    receipt += bold("Corner Shop") + line("12 High Street") + rule();
    receipt.appendCommand(alignmentCommand(Alignment::kLeft));
    for (const auto& sold : kLines) receipt += item(sold.quantity, sold.name, sold.amount);
    receipt += rule() + pair("Total", "€5,550.00") + feedAndCut();
    Bytes bytes = toPrinterBytes(receipt);
    // Keeps the compiler from dropping the unused result, which would skip the work being
    // measured.
    benchmark::DoNotOptimize(bytes.data());
  }
}

// Produces roughly the same text with no column layout or character conversion, which gives the
// lower bound for the ratio.
void BM_BaselineConcatenation(benchmark::State& state) {
  for (auto _ : state) {
    std::string receipt =
        "\x1B@\x1B"
        "a1Corner Shop\n12 High Street\n";
    receipt += std::string(42, '-') + "\n";
    for (const auto& sold : kLines) {
      // The quantity is cut to an integer, unlike the layout version, which gets the double.
      receipt += std::to_string(static_cast<int>(sold.quantity)) + "x " + sold.name + " " +
                 sold.amount + "\n";
    }
    receipt += std::string(42, '-') + "\nTotal €5,550.00\n";
    benchmark::DoNotOptimize(receipt.data());
  }
}

BENCHMARK(BM_LayOutAndConvertReceipt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineConcatenation)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qm::bench::runWithRatios(argc, argv, [](const qm::bench::RatioReporter& reporter) {
    const auto ratio = reporter.ratio("BM_LayOutAndConvertReceipt", "BM_BaselineConcatenation");
    // Prints nothing when the reporter has no ratio for the pair.
    if (!ratio) return;
    std::printf("\n100-line receipt: %.1f us laid out and converted, %.2fx plain concatenation\n",
                reporter.times.at("BM_LayOutAndConvertReceipt"), *ratio);
  });
}
