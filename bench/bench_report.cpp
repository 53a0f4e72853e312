/*
 * Runs the benchmarks through a console reporter that also stores each run's figures by full
 * benchmark name, then looks up pairs of those names and prints figure divided by baseline, so 30
 * against 20 shows 1.500.
 */
#include "bench/bench_report.h"

#include <cstdio>

namespace benchreport {

namespace {

// Keeps every run's figures while the console reporter prints them, without colour codes.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto& values = m_values[run.benchmark_name()];
      // In the run's own time unit, so a real_time ratio means something only if both benchmarks
      // use the same unit.
      values["real_time"] = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) values[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::map<std::string, double>> m_values;
};

}  // namespace

int RunAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\n%-44s %16s %16s %8s\n", "figure (against its same-run baseline)", "figure", "baseline", "ratio");
  for (const Comparison& c : comparisons) {
    const auto f = collector.m_values.find(c.figure);
    const auto b = collector.m_values.find(c.baseline);
    // A name that did not run, for instance one filtered out on the command line, drops its row.
    if (f == collector.m_values.end() || b == collector.m_values.end()) continue;
    // A counter absent from a run reads as 0 here, and a zero baseline prints ratio 0 instead of
    // dividing.
    const double fv = f->second[c.counter];
    const double bv = b->second[c.counter];
    std::printf("%-44s %16.6g %16.6g %8.3f  %s\n", c.what.c_str(), fv, bv, bv != 0 ? fv / bv : 0.0,
                c.counter.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchreport
