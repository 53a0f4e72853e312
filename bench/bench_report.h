#pragma once
// Runs the registered benchmarks and prints, after Google Benchmark's own table, each figure
// beside the baseline measured in the same run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchreport {

// A comparison to print: the benchmark, its baseline, the counter to compare and its unit.
struct Comparison {
  std::string figure;
  std::string baseline;
  std::string counter;  // "items_per_second", "real_time" or a user counter
  std::string what;
};

// Runs everything and prints the comparisons; returns main's exit code.
int RunAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons);

}  // namespace benchreport
