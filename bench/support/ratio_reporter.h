#pragma once

#include <map>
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

  std::map<std::string, double> times;
};

}  // namespace qm::bench
