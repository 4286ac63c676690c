/*
 * Runs the registered benchmarks through ratio_reporter, then prints the ratios; an unrecognised
 * argument ends it with 1 before any benchmark runs.
 */
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Colour is for terminals only.
    ratio_reporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
