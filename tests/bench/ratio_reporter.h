#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// The console report, then one line per pair of benchmarks named ".../zorv" and ".../libcups"
// (same prefix, same arguments) with the ratio of their real times, ours over theirs. With
// repetitions the medians are compared.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    explicit ratio_reporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run> &runs) override;
    // Prints the ratios in the order the benchmarks ran; returns the number of pairs (0: none).
    int print_ratios() const;

  private:
    struct timing {
        double real_ns = 0;
        bool median = false;
    };
    std::map<std::string, timing> timings_; // by benchmark name without aggregate suffix
    std::vector<std::string> order_;
};
