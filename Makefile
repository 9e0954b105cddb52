# Entry points for people and CI. Every target installs what it needs first (safe to repeat).
BUILD_DIR ?= build
DEMO_HOME ?= $(BUILD_DIR)/demo-home
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo test tsan bench clean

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

bench: build
	$(BUILD_DIR)/bench/bench_core
	$(BUILD_DIR)/bench/bench_rows
	$(BUILD_DIR)/bench/bench_tick

clean:
	rm -rf $(BUILD_DIR)
