# The entry points of the README: `make run` and `make test`, with `make fuzz`, `make bench` and
# `make measure` on demand. Each sets up what it needs.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc)

# Run-time options of the sanitizer tree, used both for its test discovery at build time and
# for its tests. umockdev-wrapper preloads its library ahead of the ASan runtime, which ASan
# refuses unless verify_asan_link_order is off; the preload only wraps system calls.
ASAN_CHECKS = detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1
ASAN_OPTIONS_ALL = verify_asan_link_order=0:halt_on_error=1:$(ASAN_CHECKS):strict_string_checks=1
UBSAN_OPTIONS_ALL = halt_on_error=1:print_stacktrace=1
SANITIZER_ENV = ASAN_OPTIONS=$(ASAN_OPTIONS_ALL) UBSAN_OPTIONS=$(UBSAN_OPTIONS_ALL)
# Test labels left out of the sanitizer pass: the end-to-end runs take minutes and run once,
# in the normal tree.
ASAN_EXCLUDE_LABELS ?= e2e|soak

# Seconds each fuzz target runs: briefly in `make test`, longer in `make fuzz`.
FUZZ_SECONDS ?= 5
FUZZ_LONG_SECONDS ?= 300

.PHONY: deps configure build run test test-normal test-asan test-fuzz fuzz bench measure clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A demonstration without hardware: the real service against an emulated printer, a private
# cupsd and stand-ins for the control process and the statistics endpoint. Ends by itself.
run: build
	cd $(BUILD_DIR) && umockdev-wrapper ./tests/e2e/zorv_e2e_demo

# The normal tree first, then the sanitizer tree, then a short fuzzing round.
test: test-normal test-asan test-fuzz

test-normal: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# gcc's -Wmaybe-uninitialized gives false alarms in libstdc++ headers under the sanitizers.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized
	$(SANITIZER_ENV) cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) \
		$(if $(ASAN_EXCLUDE_LABELS),-LE '$(ASAN_EXCLUDE_LABELS)')

define fuzz_run
	@if ! command -v clang++ >/dev/null 2>&1; then \
		echo "fuzz: no clang++, fuzz targets skipped"; exit 0; fi; \
	set -e; \
	cmake -S tests/fuzz -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DZORV_FUZZ_SECONDS=$(1); \
	cmake --build $(FUZZ_DIR) -j $(JOBS); \
	cd $(FUZZ_DIR) && ctest --output-on-failure --no-tests=ignore -j $(JOBS)
endef

test-fuzz: deps
	$(call fuzz_run,$(FUZZ_SECONDS))

# Longer fuzzing; inputs found are kept in $(FUZZ_DIR)/corpus/, crashes in $(FUZZ_DIR)/artifacts/.
fuzz: deps
	$(call fuzz_run,$(FUZZ_LONG_SECONDS))

# Medians of repeated runs, in order (the lookup benchmarks add queues as they go); e.g.
# BENCH_ARGS=--benchmark_filter=CupsLookup for one group.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zorv_bench
	./$(BUILD_DIR)/tests/bench/zorv_bench $(BENCH_ARGS)

# The service's idle CPU time and resident memory in the emulated world (about a minute); it
# takes the fixed paths' lock like the end-to-end tests.
measure: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target zorv_soak_measure
	cd $(BUILD_DIR) && umockdev-wrapper ./tests/soak/zorv_soak_measure

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
