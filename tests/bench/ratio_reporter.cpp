/*
 * Passes each batch of runs on to the console report while keeping one real time per benchmark
 * name. print_ratios then looks up the partner of each name, so it has to be called after the
 * benchmarks have run.
 */
#include "ratio_reporter.h"

#include <cstdio>

namespace {

constexpr const char kOurs[] = "/zorv";
constexpr const char kTheirs[] = "/libcups";

// The name with the first occurrence of from replaced by to; empty when from is absent.
std::string swap_part(const std::string &name, const std::string &from, const std::string &to) {
    size_t at = name.find(from);
    if (at == std::string::npos)
        return std::string();
    // What follows the replaced part is kept: "CupsLookup/zorv/50" becomes
    // "CupsLookup/libcups/50".
    return name.substr(0, at) + to + name.substr(at + from.size());
}

} // namespace

void ratio_reporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred)
            continue;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type != Run::RT_Iteration && !median)
            continue;
        const std::string name = run.run_name.str();
        auto [it, added] = timings_.try_emplace(name);
        if (added)
            order_.push_back(name);
        // A stored median is not overwritten by a single run; without one, the last repetition
        // counts.
        if (it->second.median && !median)
            continue;
        it->second.median = median;
        // The time comes in the run's own unit: 2.5 microseconds become 2.5 * 1e9 / 1e6 = 2500 ns.
        it->second.real_ns = run.GetAdjustedRealTime() *
                             benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                             benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

int ratio_reporter::print_ratios() const {
    int pairs = 0;
    for (const std::string &name : order_) {
        const std::string theirs_name = swap_part(name, kOurs, kTheirs);
        auto theirs = timings_.find(theirs_name);
        // A libcups entry holds no "/zorv", so its swapped name is empty and each pair prints
        // once.
        if (theirs_name.empty() || theirs == timings_.end() || theirs->second.real_ns <= 0)
            continue;
        const double ours = timings_.at(name).real_ns;
        std::printf("ratio %-40s %6.2f  (zorv %.0f ns, libcups %.0f ns)\n",
                    swap_part(name, kOurs, "").c_str(), ours / theirs->second.real_ns, ours,
                    theirs->second.real_ns);
        pairs++;
    }
    return pairs;
}
