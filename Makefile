# The two entry points of the README: `make run` and `make test`. Each sets up what it needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean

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

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
