#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The console report, then one line per pair of benchmarks named ".../zorv" and ".../libcups"
// (same prefix, same arguments) with the ratio of their real times, ours over theirs.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    explicit ratio_reporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run> &runs) override;
    // Prints the ratios; returns the number of pairs found (0 when none ran).
    int print_ratios() const;

  private:
    std::map<std::string, double> real_ns_; // by benchmark name
};
