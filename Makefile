# Entry points for people and CI. Every target installs what it needs first (safe to repeat).
BUILD_DIR ?= build
DEMO_HOME ?= $(BUILD_DIR)/demo-home
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Test homes in memory where there is a tmpfs (the controller syncs every file it saves).
TEST_TMPDIR ?= $(shell [ -d /dev/shm ] && echo /dev/shm || echo /tmp)

.PHONY: deps configure build demo demo-headless screenshot check-layers check-ui-commands check-format test tsan asan bench soak soak-campaigns soak-fuzz soak-home clean package package-test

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

# Every #include "..." and target_link_libraries() against the layer table scripts/layers.txt (also
# a test of ctest); names the file, the line and the rule broken.
check-layers:
	python3 scripts/check-layers.py

# The windows (ui/) reach the engine and the row list only through the commands (commands/PlantCommands.h;
# also a test of ctest); names the file, the line and what it calls.
check-ui-commands:
	python3 scripts/check-ui-commands.py

# Every C++ source formatted as .clang-format says, by clang-format 14 (its output differs from
# version to version); scripts/check-format.sh --fix formats them.
check-format: deps
	scripts/check-format.sh

# The layer, command and format checks, all tests, then the engine and whole-plant tests once more under
# ThreadSanitizer, and the engine, rows and whole-plant tests under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test: check-layers check-ui-commands check-format build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) tsan
	$(MAKE) asan

# The core (the clock, the device access, the configuration's snapshot), engine, instrument,
# whole-plant, MQTT publisher and libftdi-path tests (20 bridges at once over the emulated chips) in a
# ThreadSanitizer build (separate build folder); the thread stress test of the whole-plant tests runs
# STRESS_ROUNDS rounds of the cell actions.
STRESS_ROUNDS ?= 20
TSAN_ENV = TMPDIR=$(TEST_TMPDIR) TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp"
tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DOXV_TSAN=ON -DOXV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS) --target test_core test_engine test_e2e test_instruments test_mqtt test_ftdi oxvina-tool
	$(TSAN_ENV) $(BUILD_DIR)-tsan/tests/core/test_core
	$(TSAN_ENV) $(BUILD_DIR)-tsan/tests/engine/test_engine
	$(TSAN_ENV) $(BUILD_DIR)-tsan/tests/instruments/test_instruments
	$(TSAN_ENV) OXV_STRESS_ROUNDS=$(STRESS_ROUNDS) $(BUILD_DIR)-tsan/tests/e2e/test_e2e
	$(TSAN_ENV) $(BUILD_DIR)-tsan/tests/mqtt/test_mqtt
	$(TSAN_ENV) $(BUILD_DIR)-tsan/tests/usb/test_ftdi

# The engine, rows and whole-plant tests and the mutation runs over the file readers (a few hundred
# runs each) in an AddressSanitizer and UndefinedBehaviorSanitizer build (the soak's build folder);
# any report from either ends the test binary with an error.
ASAN_ENV = TMPDIR=$(TEST_TMPDIR) ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DOXV_ASAN=ON -DOXV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-asan -j $(JOBS) --target test_engine test_rows test_e2e test_fuzz test_fuzz_xlsx
	$(ASAN_ENV) $(BUILD_DIR)-asan/tests/engine/test_engine
	$(ASAN_ENV) $(BUILD_DIR)-asan/tests/rows/test_rows
	$(ASAN_ENV) $(BUILD_DIR)-asan/tests/rows/test_fuzz
	$(ASAN_ENV) $(BUILD_DIR)-asan/tests/reports/test_fuzz_xlsx
	$(ASAN_ENV) OXV_STRESS_ROUNDS=$(STRESS_ROUNDS) $(BUILD_DIR)-asan/tests/e2e/test_e2e

# Randomized fault campaigns by plant kind, one line per seed and a summary per kind (seeds passed
# and failed, impulses off, data-file faults, slot values marked incomplete): GEN_SEEDS seeds of
# plants of their own (each seed makes its plant) of GEN_HOURS simulated hours, SEEDS seeds of the
# full plant of HOURS, LONG_SEEDS seeds of the full plant of LONG_HOURS (four weeks) and DEMO_SEEDS
# seeds of the demo plant of DEMO_HOURS; a kind with 0 seeds is left out. SOAK_JOBS seeds run at
# once. Failing scenarios are kept in $(SOAK_OUT) for replay with "oxvina-tool simulate FILE".
GEN_SEEDS ?= 300
GEN_HOURS ?= 72
SEEDS ?= 300
HOURS ?= 24
LONG_SEEDS ?= 20
LONG_HOURS ?= 672
DEMO_SEEDS ?= 0
DEMO_HOURS ?= 72
FIRST_SEED ?= 1
SOAK_JOBS ?= $(JOBS)
SOAK_OUT ?= $(BUILD_DIR)/soak-failures
# make soak runs the long runs: the fault campaigns, the file-reader mutations and the kill -9 cycles
# on the libftdi path.
soak: soak-campaigns soak-fuzz soak-ftdi

SOAK = scripts/soak.sh $(BUILD_DIR)/tools/oxvina-tool
soak-campaigns: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target oxvina-tool
	@mkdir -p $(SOAK_OUT); rm -f $(SOAK_OUT)/summary.txt; failed=0; \
	[ $(GEN_SEEDS) -eq 0 ] || $(SOAK) generated $(GEN_SEEDS) $(GEN_HOURS) $(FIRST_SEED) $(SOAK_OUT) $(SOAK_JOBS) || failed=1; \
	[ $(SEEDS) -eq 0 ] || $(SOAK) sim/plants/full120.ini $(SEEDS) $(HOURS) $(FIRST_SEED) $(SOAK_OUT) $(SOAK_JOBS) || failed=1; \
	[ $(LONG_SEEDS) -eq 0 ] || $(SOAK) sim/plants/full120.ini $(LONG_SEEDS) $(LONG_HOURS) $(FIRST_SEED) $(SOAK_OUT) $(SOAK_JOBS) || failed=1; \
	[ $(DEMO_SEEDS) -eq 0 ] || $(SOAK) sim/plants/demo12.ini $(DEMO_SEEDS) $(DEMO_HOURS) $(FIRST_SEED) $(SOAK_OUT) $(SOAK_JOBS) || failed=1; \
	echo; echo "Soak campaigns by plant kind (failing scenarios in $(SOAK_OUT)):"; cat $(SOAK_OUT)/summary.txt; \
	[ $$failed -eq 0 ]

# Long runs: the mutation runs over the file readers, many of them, in an AddressSanitizer and
# UndefinedBehaviorSanitizer build (separate build folder). SOAK_RUNS sets the runs per reader (a
# tenth of them per workbook template, each of which is a zip written and read).
SOAK_RUNS ?= 20000
soak-fuzz: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DOXV_ASAN=ON -DOXV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-asan -j $(JOBS) --target test_fuzz test_fuzz_xlsx
	seed=$${OXV_FUZZ_SEED:-$$(date +%s)}; \
	$(ASAN_ENV) OXV_FUZZ_RUNS=$(SOAK_RUNS) OXV_FUZZ_SEED=$$seed $(BUILD_DIR)-asan/tests/rows/test_fuzz && \
	$(ASAN_ENV) OXV_FUZZ_RUNS=$$(( $(SOAK_RUNS) / 10 )) OXV_FUZZ_SEED=$$seed $(BUILD_DIR)-asan/tests/reports/test_fuzz_xlsx

# The mutation campaign over a home: HOME_RUNS copies of a home made by a simulation (two running
# series, their data files, row file, settings, count journal), one file damaged in each, the
# headless controller started on it and stopped with SIGTERM (scripts/mutate-home.py says what
# fails a run). HOME_JOBS runs at once; failing runs are kept in $(SOAK_OUT)/home-mutants.
HOME_RUNS ?= 2000
HOME_JOBS ?= 6
soak-home: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target OxvinaNT oxvina-tool
	@rm -rf $(TEST_TMPDIR)/oxv-home-sim $(SOAK_OUT)/home-mutants; mkdir -p $(SOAK_OUT) $(TEST_TMPDIR)
	sed 's|^\[Simulation\]|[Simulation]\nHome=$(TEST_TMPDIR)/oxv-home-sim|; s|=\.\./|=$(CURDIR)/|' scripts/mutate-home-scenario.ini \
	  > $(TEST_TMPDIR)/oxv-home-scenario.ini
	$(BUILD_DIR)/tools/oxvina-tool simulate $(TEST_TMPDIR)/oxv-home-scenario.ini > /dev/null
	scripts/mutate-home.py --make-base $(TEST_TMPDIR)/oxv-home-sim sim/plants/demo12.ini $(TEST_TMPDIR)/oxv-home-base
	cp $(BUILD_DIR)/app/OxvinaNT $(TEST_TMPDIR)/oxv-home-OxvinaNT
	scripts/mutate-home.py $(TEST_TMPDIR)/oxv-home-OxvinaNT $(TEST_TMPDIR)/oxv-home-base $(SOAK_OUT)/home-mutants \
	  $(HOME_RUNS) --jobs $(HOME_JOBS) --seed $(FIRST_SEED)

# Crash recovery with real processes on the libftdi path: FTDI_CYCLES kill -9 cycles of the headless
# controller over the emulated FT232R bridges and a plant process (tests/app/CrashCycles.h), split
# over FTDI_JOBS runs at once (each with its own plant and home, seeds FIRST_SEED on); each run ends
# with the data files held against the plant's ground truth. Logs in $(SOAK_OUT)/ftdi-crash-N.log.
FTDI_CYCLES ?= 100
FTDI_JOBS ?= 4
soak-ftdi: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ftdi_crash_cycles
	@mkdir -p $(SOAK_OUT); failed=0; per=$$(( ($(FTDI_CYCLES) + $(FTDI_JOBS) - 1) / $(FTDI_JOBS) )); \
	for j in $$(seq 1 $(FTDI_JOBS)); do \
	  $(BUILD_DIR)/tests/app/ftdi_crash_cycles $$per $$(( $(FIRST_SEED) + j - 1 )) $(TEST_TMPDIR)/oxv-ftdi-crash-$$j \
	    > $(SOAK_OUT)/ftdi-crash-$$j.log 2>&1 & pids="$$pids $$!"; \
	done; \
	for p in $$pids; do wait $$p || failed=1; done; \
	echo; echo "kill -9 cycles on the libftdi path:"; grep -h "^Summary:" $(SOAK_OUT)/ftdi-crash-*.log; \
	[ $$failed -eq 0 ]

bench: build
	$(BUILD_DIR)/bench/bench_core
	$(BUILD_DIR)/bench/bench_rows
	$(BUILD_DIR)/bench/bench_reports
	$(BUILD_DIR)/bench/bench_tick
	$(BUILD_DIR)/bench/bench_graph
	$(BUILD_DIR)/bench/bench_sync
	$(BUILD_DIR)/bench/bench_ftdi
	$(BUILD_DIR)/bench/bench_start
	$(BUILD_DIR)/tools/oxvina-tool simulate sim/scenarios/full-plant-48h.ini | tail -1

# oxvina_<version>_amd64.deb in the build folder (programs, udev rule, systemd unit, man pages, demo files).
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Checks the package: contents, Depends, dpkg -i into a scratch root, the programs from there, removal.
package-test: package
	tests/packaging/check-package.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
