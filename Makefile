# Entry points for a newcomer: `make demo` and `make check`.
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE    ?= cmake

.PHONY: all deps build demo check clean sanitize fuzz bench bench-pipeline bench-read bench-waves bench-calibrate

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Debian packages of the tools and their tests; nothing to do when all are there.
deps:
	./tools/deps/install.sh

check: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: deps build
	./tools/demo/run_demo.sh $(BUILD)

# The library and the whole test suite under AddressSanitizer and UBSan.
SANITIZE_BUILD ?= build-sanitize
# The threaded tests under ThreadSanitizer (the datasets built side by side, the windows of a run on
# several threads, engines side by side).
TSAN_BUILD     ?= build-tsan
# The threaded tests first: they build one test program, and their verdict is
# not hidden behind a failure of the whole suite.
sanitize:
	$(CMAKE) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE_THREAD=ON -DVELMOR_TOOLS=ON
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS) --target test_datasetlib test_e2e velmor_synth velmor_ORXscmwf
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/test_datasetlib --gtest_filter='Threads.*'
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/test_e2e --gtest_filter='*Workers*:EngineThreads.*:EngineLeft.*'
	$(CMAKE) -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=ON -DVELMOR_TOOLS=ON
	$(CMAKE) --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer targets of every reader (clang): builds them in $(FUZZ_BUILD) and
# runs each for FUZZ_SECONDS from its seed corpus in tools/fuzz/corpus/.
# FUZZ_TARGETS narrows the run (e.g. FUZZ_TARGETS="fuzz_kff fuzz_resu").
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
FUZZ_JOBS    ?= 2
fuzz:
	FUZZ_BUILD_JOBS=$(FUZZ_JOBS) ./tools/fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Whole-run speed against the perf floor and the NumPy peer (RUNS=5 NUMPY_RUNS=3 by default), then the steps
# after the calibration (export, plot, stitch, reading, the runner) as ratios to the program's run (bench-pipeline
# alone, HOURS=6 PIPELINE_RUNS=1), velmor.read_resu beside the numpy reader it replaced (bench-read alone, HOURS=6
# READ_ROUNDS=3) and the wave analysis of six hours (nfft 512, half overlap) beside the program's calibration of
# them (bench-waves alone, WAVES_RUNS=3), and velmor.calibrate in the process beside the program's run and its
# result file opened (bench-calibrate alone, HOURS=6 CALIBRATE_RUNS=3). Not part of check: the timings are only meaningful as ratios measured
# side by side.
BENCH_PIPELINE = HOURS=$(or $(HOURS),6) RUNS=$(or $(PIPELINE_RUNS),1) ./tools/bench/pipeline.sh $(BUILD)
BENCH_READ     = HOURS=$(or $(HOURS),6) ROUNDS=$(or $(READ_ROUNDS),3) /usr/bin/python3 tools/bench/read_resu.py $(BUILD)
BENCH_WAVES    = HOURS=$(or $(HOURS),6) RUNS=$(or $(WAVES_RUNS),3) /usr/bin/python3 tools/bench/waves.py $(BUILD)
BENCH_CALIBRATE = HOURS=$(or $(HOURS),6) RUNS=$(or $(CALIBRATE_RUNS),3) /usr/bin/python3 tools/bench/calibrate.py $(BUILD)

bench: build
	./tools/bench/compare_floor.sh $(BUILD)
	$(BENCH_PIPELINE)
	$(BENCH_READ)
	$(BENCH_WAVES)
	$(BENCH_CALIBRATE)

bench-pipeline: build
	$(BENCH_PIPELINE)

bench-read: build
	$(BENCH_READ)

bench-waves: build
	$(BENCH_WAVES)

bench-calibrate: build
	$(BENCH_CALIBRATE)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
