# Entry points for people and CI. Every target installs what it needs first (safe to repeat).
BUILD_DIR ?= build
DEMO_HOME ?= $(BUILD_DIR)/demo-home
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo test bench clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts the controller on a fresh demo home; Ctrl+C stops it.
demo: build
	rm -rf $(DEMO_HOME)
	$(BUILD_DIR)/app/OxvinaNT --headless --home $(DEMO_HOME)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD_DIR)/bench/bench_core
	$(BUILD_DIR)/bench/bench_rows
	$(BUILD_DIR)/bench/bench_tick

clean:
	rm -rf $(BUILD_DIR)
