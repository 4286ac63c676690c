// The service's cost at rest and at work, for the README's performance section: its CPU time
// over 30 s of idling and its resident memory after start-up and after ten installations, in
// the emulated world of the end-to-end tests. Run under umockdev-wrapper (`make measure`).
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include <unistd.h>

#include "soak_session.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kIdle = 30s;
constexpr int kInstallations = 10;

int measure() {
    e2e_world world;
    if (!world.start_service()) {
        std::fprintf(stderr, "measure: the service's USB monitor did not come up\n");
        return 1;
    }
    soak_session session(world);
    // Start-up is over once the monitor answers; give the first arrival's work a moment.
    std::this_thread::sleep_for(2s);
    const std::optional<proc_sample> started = session.sample();
    std::this_thread::sleep_for(kIdle);
    const std::optional<proc_sample> idled = session.sample();
    if (!started || !idled) {
        std::fprintf(stderr, "measure: the service has gone\n");
        return 1;
    }

    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < kInstallations; ++i)
        if (!session.install(soak_printer::installable(i), 300ms)) {
            std::fprintf(stderr, "measure: installation %d did not complete\n", i + 1);
            return 1;
        }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    const std::optional<proc_sample> installed = session.sample();
    if (!installed) {
        std::fprintf(stderr, "measure: the service has gone\n");
        return 1;
    }

    std::printf("after start-up:             %s\n", started->describe().c_str());
    std::printf("after %2lld s idle:            %s\n", static_cast<long long>(kIdle.count()),
                idled->describe().c_str());
    std::printf("after %d installations:     %s\n", kInstallations, installed->describe().c_str());
    std::printf("idle CPU time over %lld s:    %lld ms (utime+stime, %ld ticks per second)\n",
                static_cast<long long>(kIdle.count()), idled->cpu_ms - started->cpu_ms,
                ::sysconf(_SC_CLK_TCK));
    std::printf("resident memory:            %ld kB after start-up, %ld kB after %d "
                "installations\n",
                started->rss_kib, installed->rss_kib, kInstallations);
    std::printf("CPU time per installation:  %lld ms (%d in %.1f s)\n",
                (installed->cpu_ms - idled->cpu_ms) / kInstallations, kInstallations, seconds);
    return 0;
}

} // namespace

int main() {
    try {
        return measure();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "measure: %s\n", e.what());
        return 1;
    }
}
