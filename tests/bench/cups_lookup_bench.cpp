// The service's CUPS queue lookup against a bare cupsGetDests of the same list, with 1, 50 and
// 200 queues in a private scheduler. The lookup logs every option at trace level into a
// rotating file, as the service does; the device URI matches no queue, as in the installation
// thread's polls, so every destination is walked.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include "common/ZorvLogger.h"
#include "private_cupsd.h"
#include "usb/usb_io_ctrl.h"

namespace {

const char kMissingUri[] = "usb://Zorv/ZL-999?serial=NONE";

// One scheduler for the whole run, holding as many queues as the benchmark running asks for.
class queue_pool {
  public:
    static queue_pool &get() {
        static queue_pool pool;
        return pool;
    }

    // Makes the scheduler hold exactly count queues; false with why when it cannot.
    bool hold(int count, std::string *why) {
        try {
            if (!cupsd_)
                cupsd_ = std::make_unique<private_cupsd>();
            for (; queues_ < count; queues_++) {
                const std::string n = std::to_string(queues_);
                cupsd_->add_queue("ZL_" + n, "usb://Zorv/ZL-" + n + "?serial=S" + n);
                cupsd_->set_description("ZL_" + n, "Zorv ZL-" + n + " Label Printer");
            }
            for (; queues_ > count; queues_--)
                cupsd_->delete_queue("ZL_" + std::to_string(queues_ - 1));
            return true;
        } catch (const std::exception &e) {
            *why = e.what();
            return false;
        }
    }

  private:
    queue_pool() {
        char dir[] = "/tmp/zorv-bench.XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            log_dir_ = dir;
            ZorvLogger::setLoggerAttribute(1, 0, 1, log_dir_ + "/bench.log");
        }
    }
    ~queue_pool() {
        cupsd_.reset();
        if (!log_dir_.empty()) {
            std::string cmd = "rm -rf '" + log_dir_ + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "zorv_bench: could not remove %s\n", log_dir_.c_str());
        }
    }

    std::unique_ptr<private_cupsd> cupsd_;
    int queues_ = 0;
    std::string log_dir_;
};

bool prepare(benchmark::State &state) {
    std::string why;
    if (!queue_pool::get().hold(static_cast<int>(state.range(0)), &why)) {
        state.SkipWithError(("no private scheduler: " + why).c_str());
        return false;
    }
    return true;
}

void BM_CupsLookup_zorv(benchmark::State &state) {
    if (!prepare(state))
        return;
    usb_io_ctrl ctrl;
    for (auto _ : state)
        benchmark::DoNotOptimize(ctrl.get_printer_name_from_device_uri(kMissingUri));
}

void BM_CupsLookup_libcups(benchmark::State &state) {
    if (!prepare(state))
        return;
    for (auto _ : state) {
        cups_dest_t *dests = nullptr;
        int count = cupsGetDests(&dests);
        benchmark::DoNotOptimize(dests);
        cupsFreeDests(count, dests);
    }
}

} // namespace

// Interleaved, so the scheduler only ever gains queues.
BENCHMARK(BM_CupsLookup_zorv)->Name("CupsLookup/zorv")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CupsLookup_libcups)->Name("CupsLookup/libcups")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CupsLookup_zorv)->Name("CupsLookup/zorv")->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CupsLookup_libcups)
    ->Name("CupsLookup/libcups")
    ->Arg(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CupsLookup_zorv)->Name("CupsLookup/zorv")->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CupsLookup_libcups)
    ->Name("CupsLookup/libcups")
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond);
