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
    return name.substr(0, at) + to + name.substr(at + from.size());
}

} // namespace

void ratio_reporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred || run.run_type != Run::RT_Iteration)
            continue;
        real_ns_[run.benchmark_name()] = run.GetAdjustedRealTime() *
                                         benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                         benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

int ratio_reporter::print_ratios() const {
    int pairs = 0;
    for (const auto &[name, ours] : real_ns_) {
        std::string theirs_name = swap_part(name, kOurs, kTheirs);
        auto theirs = real_ns_.find(theirs_name);
        if (theirs_name.empty() || theirs == real_ns_.end() || theirs->second <= 0)
            continue;
        std::printf("ratio %-50s %6.2f  (zorv %.0f ns, libcups %.0f ns)\n",
                    swap_part(name, kOurs, "").c_str(), ours / theirs->second, ours,
                    theirs->second);
        pairs++;
    }
    return pairs;
}
