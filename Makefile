# Entry points for people and CI. Every target installs what it needs first (safe to repeat).
BUILD_DIR ?= build
DEMO_HOME ?= $(BUILD_DIR)/demo-home
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo demo-headless screenshot test tsan soak bench clean

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Opens the main window on the simulated 12-cell plant in a fresh demo home; File > Quit ends it.
demo: build
	rm -rf $(DEMO_HOME)
	$(BUILD_DIR)/app/OxvinaNT --demo --home $(DEMO_HOME)

# The same plant without windows; Ctrl+C stops it.
demo-headless: build
	rm -rf $(DEMO_HOME)
	$(BUILD_DIR)/app/OxvinaNT --demo --headless --home $(DEMO_HOME)

# docs/oxvinant-demo.png: the main window on the demo plant under a virtual display (1366x768).
screenshot: build
	rm -rf $(BUILD_DIR)/shot-home
	xvfb-run -a -s "-screen 0 1366x768x24" $(BUILD_DIR)/app/OxvinaNT --demo --home $(BUILD_DIR)/shot-home --screenshot docs/oxvinant-demo.png

# All tests, then the engine and whole-plant tests once more under ThreadSanitizer.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) tsan

# The engine and whole-plant tests in a ThreadSanitizer build (separate build folder).
tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DOXV_TSAN=ON -DOXV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS) --target test_engine test_e2e
	$(BUILD_DIR)-tsan/tests/engine/test_engine
	$(BUILD_DIR)-tsan/tests/e2e/test_e2e

# Long runs: the mutation runs over the file readers, many of them, in an AddressSanitizer and
# UndefinedBehaviorSanitizer build (separate build folder). SOAK_RUNS sets the runs per reader.
SOAK_RUNS ?= 20000
soak: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DOXV_ASAN=ON -DOXV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-asan -j $(JOBS) --target test_fuzz
	OXV_FUZZ_RUNS=$(SOAK_RUNS) OXV_FUZZ_SEED=$${OXV_FUZZ_SEED:-$$(date +%s)} $(BUILD_DIR)-asan/tests/rows/test_fuzz

bench: build
	$(BUILD_DIR)/bench/bench_core
	$(BUILD_DIR)/bench/bench_rows
	$(BUILD_DIR)/bench/bench_tick
	$(BUILD_DIR)/bench/bench_graph
	$(BUILD_DIR)/bench/bench_sync

clean:
	rm -rf $(BUILD_DIR)
