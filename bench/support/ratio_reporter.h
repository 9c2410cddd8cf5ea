#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace qm::bench {

// The usual console table, and each benchmark's CPU time per iteration (in its own time unit)
// kept by name, so that main() can print ratios against a baseline measured in the same run.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
  }

  // The CPU time of `measured` over that of `baseline`, when both ran.
  std::optional<double> ratio(const std::string& measured, const std::string& baseline) const {
    const auto top = times.find(measured);
    const auto bottom = times.find(baseline);
    if (top == times.end() || bottom == times.end()) return std::nullopt;
    return top->second / bottom->second;
  }

  std::map<std::string, double> times;
};

// Runs the benchmarks the command line selects with a RatioReporter, then `summarise` with it.
// Returns main()'s exit code.
inline int runWithRatios(int argc, char** argv,
                         const std::function<void(const RatioReporter&)>& summarise) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summarise(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qm::bench
