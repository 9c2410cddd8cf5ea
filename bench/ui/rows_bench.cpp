// Keyed table rows through the renderer over MemoryDom, against building and
// updating the same rows with direct MemoryDom calls. Prints the renderer's
// cost as a ratio of the baseline's after the usual table.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/event_loop.h"
#include "support/ratio_reporter.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace {

using namespace qm::ui;

// Frames never come: the benchmark renders synchronously.
class IdleLoop final : public qm::EventLoop {
 public:
  // Each call returns the next id (1, 2, 3, ...), so every timer the renderer asks for gets a
  // distinct id even though its callback is dropped and never runs.
  qm::TimerId setTimeout(double, std::function<void()>) override { return ++last_; }
  void clearTimeout(qm::TimerId) override {}
  void requestFrame(std::function<void()>) override {}
  // The clock stays at 0, so any time the renderer measures between calls reads as no time
  // passing.
  double now() const override { return 0; }

 private:
  qm::TimerId last_ = 0;
};

struct Row {
  int id;
  std::string label;
};

std::vector<Row> makeRows(int count) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(count));
  // Labels read "row 0", "row 1", and so on, so each label can be rebuilt from its id, which
  // touchEveryTenth does on every round.
  for (int i = 0; i < count; ++i) rows.push_back({i, "row " + std::to_string(i)});
  return rows;
}

VNode table(const std::vector<Row>& rows) {
  Children children;
  children.reserve(rows.size());
  for (const Row& row : rows) {
    // Each row is keyed by its id so the renderer can match rows between renders; the remove
    // button carries a click handler that does nothing, a listener that buildDirect has no
    // counterpart for.
    children.push_back(
        tr({key(row.id), cls("row")},
           {td({cls("id")}, std::to_string(row.id)), td({}, row.label),
            td({}, {button({attr("aria-label", "Remove"), onClick([](Event&) {})}, "x")})}));
  }
  return el("table", {}, {tbody({}, std::move(children))});
}

// The same document built by hand: what the renderer adds on top of it is
// the diff.
struct DirectRow {
  DomNode label;
};

// Returns, for each row in order, the text node of its label cell, so BM_BaselineUpdate can change
// a label without searching the tree.
std::vector<DirectRow> buildDirect(MemoryDom& dom, const std::vector<Row>& rows) {
  const DomNode tableNode = dom.createElement("table", Namespace::kHtml);
  const DomNode body = dom.createElement("tbody", Namespace::kHtml);
  dom.insertBefore(tableNode, body, 0);
  std::vector<DirectRow> out;
  out.reserve(rows.size());
  auto cell = [&](DomNode parent, const std::string& content) {
    const DomNode node = dom.createElement("td", Namespace::kHtml);
    const DomNode textNode = dom.createText(content);
    dom.insertBefore(node, textNode, 0);
    dom.insertBefore(parent, node, 0);
    return textNode;
  };
  for (const Row& row : rows) {
    const DomNode rowNode = dom.createElement("tr", Namespace::kHtml);
    dom.setAttribute(rowNode, "class", "row");
    const DomNode idCell = cell(rowNode, std::to_string(row.id));
    // cell returns the text node, so its parent is the td; the class lands on the cell, as
    // cls("id") does on the virtual td.
    dom.setAttribute(dom.parentOf(idCell), "class", "id");
    const DomNode label = cell(rowNode, row.label);
    const DomNode buttonCell = dom.createElement("td", Namespace::kHtml);
    const DomNode buttonNode = dom.createElement("button", Namespace::kHtml);
    dom.setAttribute(buttonNode, "aria-label", "Remove");
    dom.insertBefore(buttonNode, dom.createText("x"), 0);
    dom.insertBefore(buttonCell, buttonNode, 0);
    dom.insertBefore(rowNode, buttonCell, 0);
    dom.insertBefore(body, rowNode, 0);
    out.push_back({label});
  }
  // The table joins the document root in one insertion, after every row has been built under it.
  dom.insertBefore(dom.root(), tableNode, 0);
  return out;
}

void touchEveryTenth(std::vector<Row>& rows, int round) {
  // Touches rows 0, 10, 20, and so on: 100 labels per round for 1000 rows, 1000 for 10000.
  for (std::size_t i = 0; i < rows.size(); i += 10) {
    // Odd rounds append " !" and even rounds drop it, so every round changes each touched label:
    // round 1 gives "row 10 !", round 2 "row 10" again.
    rows[i].label = "row " + std::to_string(rows[i].id) + (round % 2 ? " !" : "");
  }
}

void BM_RendererCreate(benchmark::State& state) {
  const auto rows = makeRows(static_cast<int>(state.range(0)));
  IdleLoop loop;
  for (auto _ : state) {
    MemoryDom dom;
    Renderer renderer(dom, loop);
    renderer.render(table(rows));
    benchmark::DoNotOptimize(dom.liveNodeCount());
    state.PauseTiming();  // tearing down is not part of creating
    renderer.render(VNode());
    state.ResumeTiming();
  }
}

void BM_BaselineCreate(benchmark::State& state) {
  const auto rows = makeRows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    MemoryDom dom;
    benchmark::DoNotOptimize(buildDirect(dom, rows).size());
    // An empty pause gives the baseline the same pause and resume calls as BM_RendererCreate, so
    // their cost lands on both sides of the ratio.
    state.PauseTiming();
    state.ResumeTiming();
  }
}

void BM_RendererUpdate(benchmark::State& state) {
  auto rows = makeRows(static_cast<int>(state.range(0)));
  IdleLoop loop;
  MemoryDom dom;
  Renderer renderer(dom, loop);
  // The first render is outside the loop, so each iteration times only a rerender in which every
  // tenth label differs.
  renderer.render(table(rows));
  int round = 0;
  for (auto _ : state) {
    // round is incremented before use, so the first timed round is 1 and appends " !".
    touchEveryTenth(rows, ++round);
    renderer.render(table(rows));
  }
}

void BM_BaselineUpdate(benchmark::State& state) {
  auto rows = makeRows(static_cast<int>(state.range(0)));
  MemoryDom dom;
  // direct[i] belongs to rows[i], which the loop below relies on when it indexes both with the
  // same i.
  const auto direct = buildDirect(dom, rows);
  int round = 0;
  for (auto _ : state) {
    touchEveryTenth(rows, ++round);
    // The baseline knows which rows changed; the renderer has to find out.
    for (std::size_t i = 0; i < rows.size(); i += 10) dom.setText(direct[i].label, rows[i].label);
  }
}

// Building the virtual rows alone: the part of an update that is not the diff.
void BM_BuildVirtualRows(benchmark::State& state) {
  const auto rows = makeRows(static_cast<int>(state.range(0)));
  // Only the virtual tree is built and handed to DoNotOptimize; nothing is rendered or diffed.
  for (auto _ : state) benchmark::DoNotOptimize(table(rows).shared().get());
}

// Every benchmark runs at 1000 and 10000 rows; main's ratio lines name exactly these two argument
// values.
BENCHMARK(BM_BuildVirtualRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RendererCreate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineCreate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RendererUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A pair whose benchmarks did not both run, for instance when a filter on the command line skips
  // one, yields no ratio and prints no line.
  return qm::bench::runWithRatios(argc, argv, [](const qm::bench::RatioReporter& reporter) {
    std::printf("\nrenderer / direct MemoryDom, CPU time (same run):\n");
    for (const char* operation : {"Create", "Update"}) {
      for (const char* rows : {"1000", "10000"}) {
        // For "Create" and "1000" this gives "BM_RendererCreate/1000" over
        // "BM_BaselineCreate/1000", the names the reporter recorded.
        const std::string suffix = std::string(operation) + "/" + rows;
        const auto ratio = reporter.ratio("BM_Renderer" + suffix, "BM_Baseline" + suffix);
        if (ratio) std::printf("  %-7s %6s rows: %.2fx\n", operation, rows, *ratio);
      }
    }
  });
}
