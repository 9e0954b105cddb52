# Entry points for people and CI. Every target installs what it needs first (safe to repeat).
BUILD_DIR ?= build
DEMO_HOME ?= $(BUILD_DIR)/demo-home
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build demo demo-headless screenshot test tsan bench clean package package-test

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

bench: build
	$(BUILD_DIR)/bench/bench_core
	$(BUILD_DIR)/bench/bench_rows
	$(BUILD_DIR)/bench/bench_tick
	$(BUILD_DIR)/bench/bench_graph
	$(BUILD_DIR)/bench/bench_sync

# oxvina_<version>_amd64.deb in the build folder (programs, udev rule, systemd unit, man pages, demo files).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Checks the package: contents, Depends, dpkg -i into a scratch root, the programs from there, removal.
package-test: package
	tests/packaging/check-package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
