# Short names for the CMake presets. Every target installs what is missing first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all run tool test test-wheel dev-full test-windows asan tsan fuzz bench tidy deps install dist test-dist wasm test-wasm

all: test

deps:
	@scripts/install-deps test

# Configure once, and again when the presets change (their cache variables apply
# only when a folder is configured); otherwise CMake re-runs itself when a
# CMakeLists.txt changes.
build/%/CMakeCache.txt: CMakePresets.json
	cmake --preset $*

# The dev folder with everything configured: `make run` may have configured it
# with the main job alone.
dev-full: deps build/dev/CMakeCache.txt
	@grep -q '^BRACKWATER_BUILD_TOOL:BOOL=ON$$' build/dev/CMakeCache.txt || cmake --preset dev

# Every test but the wheel's, which compiles the library once more through
# setuptools: that one is `make test-wheel` (CI runs both).
test: dev-full
	cmake --build --preset dev -j $(JOBS)
	ctest --preset dev -j $(JOBS)

test-wheel: dev-full
	cmake --build --preset dev -j $(JOBS) --target sample_archive
	ctest --preset wheel

asan: deps build/asan/CMakeCache.txt
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The library, the check executable, the tool and the tests cross-built for
# Windows with MinGW-w64 and run under Wine: the test suite (all but the
# POSIX-only cases), then the check executable on the sample archive.
# Wine starts its processes slowly, and under as many at once as a large
# machine has threads one may fail to start (a tool test saw status -1 so,
# once in a run of 15 at a time): at most WINE_JOBS tests run together.
WINE_JOBS ?= 4
test-windows: build/windows/CMakeCache.txt
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(WINE_JOBS)
	@scripts/run-parity build/windows

build/windows/CMakeCache.txt: CMakePresets.json
	@scripts/install-deps test windows
	cmake --preset windows

# The concurrency tests (one handle shared by many threads, the tool's -j)
# under ThreadSanitizer.
tsan: deps build/tsan/CMakeCache.txt
	cmake --build --preset tsan -j $(JOBS) --target brackwater_dat_unit_tests brackwater_dat_tool_tests
	ctest --preset tsan -j $(JOBS)

# The main job: the check executable against the portal archive, or against a
# generated sample archive when there is none. It needs a compiler, CMake and
# Catch2 only, so a dev folder that is not there yet is configured without the
# tool, serve, mount and the Python package (`make test` adds them).
run:
	@scripts/install-deps run
	@[ -f build/dev/CMakeCache.txt ] || cmake --preset run
	cmake --build --preset dev -j $(JOBS) --target did_mapper_parity make_sample_archive
	@scripts/run-parity build/dev

# The library as WebAssembly (wasm32-wasi, one thread, no exceptions) with its
# C interface, in build/wasm/brackwater_dat.wasm; the npm package made of it,
# build/wasm/npm, packed as build/wasm/brackwater-dat-VERSION.tgz; and the
# archive browser as static files that open a local archive, build/wasm/page.
wasm:
	@scripts/install-deps wasm
	scripts/build-wasm build/wasm
	cd build/wasm && npm pack --silent --update-notifier=false --fund=false --audit=false ./npm > /dev/null && ls brackwater-dat-*.tgz

# The npm package against the tool (the dev build `make test` makes) on the
# test archives, by Node's own test runner; then the page that opens a local
# archive, in headless Chromium (Selenium), against the same tool.
test-wasm: wasm
	cmake --build --preset dev -j $(JOBS) --target brackwater-dat sample_archive make_verdict_archive_output
	BRACKWATER_NPM_PACKAGE=$(CURDIR)/build/wasm/npm/index.js \
	  BRACKWATER_TOOL=$(CURDIR)/build/dev/tools/brackwater-dat \
	  BRACKWATER_SAMPLE=$(CURDIR)/build/dev/sample/portal.dat \
	  VERDICT_ARCHIVE=$(CURDIR)/build/dev/tools/verdict-test.dat \
	  node --no-warnings --test wasm/npm/test/
	cd wasm/npm && tsc --strict --noEmit --target es2022 --module nodenext \
	  --moduleResolution nodenext test/typed_example.ts
	BRACKWATER_PAGE=$(CURDIR)/build/wasm/page \
	  BRACKWATER_TOOL=$(CURDIR)/build/dev/tools/brackwater-dat \
	  VERDICT_ARCHIVE=$(CURDIR)/build/dev/tools/verdict-test.dat \
	  BRACKWATER_SCREENSHOTS=$(CURDIR)/build/wasm \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider wasm/page_tests

# Every fuzz target for FUZZ_SECONDS each (clang 19, ASan, UBSan).
fuzz: build/fuzz/CMakeCache.txt
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

build/fuzz/CMakeCache.txt: CMakePresets.json
	@scripts/install-deps test fuzz
	cmake --preset fuzz

# The benchmarks (release build); prints Google Benchmark's report, then the ratios.
# Repetitions of all benchmarks run interleaved, so that a floor and what is set
# beside it meet the same moments of a noisy machine.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true
bench: build/release/CMakeCache.txt
	cmake --build --preset release -j $(JOBS) --target brackwater_bench _native brackwater-dat \
	  make_serve_bench_archive make_realistic_archive make_changed_copy
	build/release/bench/brackwater_bench $(BENCH_ARGS)
	PYTHONPATH=build/release/python /usr/bin/python3 bench/python_scan.py \
	  build/release/bench/brackwater_bench build/release/bench/scan-100000.dat
	/usr/bin/python3 bench/serve_load.py build/release/tools/brackwater-dat \
	  build/release/bench/scan-100000.dat
	[ -f build/release/bench/serve-1000000.dat ] || \
	  build/release/bench/make_serve_bench_archive 1000000 build/release/bench/serve-1000000.dat
	/usr/bin/python3 bench/serve_page.py build/release/tools/brackwater-dat \
	  build/release/bench/scan-100000.dat build/release/bench/serve-1000000.dat
	build/release/bench/make_serve_bench_archive 100000 build/release/bench/diff-old.dat
	build/release/bench/make_serve_bench_archive 100000 build/release/bench/diff-new.dat changed
	/usr/bin/python3 bench/mount_speed.py build/release/tools/brackwater-dat \
	  build/release/bench/scan-100000.dat build/release/bench/serve-1000000.dat
	for n in 30000 300000; do [ -f build/release/bench/realistic-$$n.dat ] || \
	  build/release/bench/make_realistic_archive $$n build/release/bench/realistic-$$n.dat; \
	  [ -f build/release/bench/realistic-random-$$n.dat ] || \
	  build/release/bench/make_realistic_archive $$n build/release/bench/realistic-random-$$n.dat random; done
	for a in realistic-30000 realistic-random-30000 realistic-300000 realistic-random-300000; do \
	  [ -f build/release/bench/$$a-changed.dat ] || build/release/bench/make_changed_copy \
	  build/release/bench/$$a.dat build/release/bench/$$a-changed.dat; done
	/usr/bin/python3 bench/diff_speed.py build/release/tools/brackwater-dat \
	  build/release/bench/diff-old.dat build/release/bench/diff-new.dat \
	  $(foreach a,realistic-30000 realistic-random-30000 realistic-300000 realistic-random-300000,\
	  build/release/bench/$(a).dat build/release/bench/$(a)-changed.dat)
	$(MAKE) wasm
	node --no-warnings bench/wasm_speed.mjs build/wasm/npm build/release/tools/brackwater-dat \
	  build/release/bench/diff-old.dat build/release/bench/realistic-30000.dat \
	  build/release/bench/realistic-random-30000.dat build/release/bench/realistic-random-300000.dat
	/usr/bin/python3 bench/page_overview.py build/wasm/page --tool build/release/tools/brackwater-dat \
	  build/release/bench/diff-old.dat \
	  build/release/bench/realistic-30000.dat build/release/bench/realistic-random-30000.dat \
	  build/release/bench/realistic-300000.dat build/release/bench/realistic-random-300000.dat
	PYTHONPATH=build/release/python /usr/bin/python3 bench/whole_archive.py \
	  build/release/tools/brackwater-dat build/release/bench/brackwater_bench \
	  build/release/bench/scan-100000.dat build/release/bench/scan-100000-scattered.dat \
	  build/release/bench/realistic-30000.dat build/release/bench/realistic-300000.dat \
	  build/release/bench/realistic-random-30000.dat build/release/bench/realistic-random-300000.dat

build/release/CMakeCache.txt: CMakePresets.json
	@scripts/install-deps test bench
	cmake --preset release

# An optimised build of only what is installed, under PREFIX: the library, its
# headers, CMake package and pkg-config file, the tool with its manual and
# shell completions, and the Python package. No tests, benchmarks or testkit.
PREFIX ?= /usr/local
# The quickest way to an optimised tool on this machine: the tool alone, no
# tests, no Python module, in build/tool/tools/brackwater-dat.
tool:
	@scripts/install-deps tool
	cmake -S . -B build/tool -DCMAKE_BUILD_TYPE=Release -DBRACKWATER_BUILD_TESTS=OFF \
	  -DBRACKWATER_BUILD_BENCH=OFF -DBRACKWATER_BUILD_FUZZ=OFF -DBRACKWATER_BUILD_PYTHON=OFF
	cmake --build build/tool -j $(JOBS) --target brackwater-dat

install: deps
	cmake -S . -B build/install -DCMAKE_BUILD_TYPE=Release -DBRACKWATER_BUILD_TESTS=OFF \
	  -DBRACKWATER_BUILD_BENCH=OFF -DBRACKWATER_BUILD_FUZZ=OFF -DBRACKWATER_BUILD_PYTHON=ON
	cmake --build build/install -j $(JOBS)
	cmake --install build/install --prefix "$(PREFIX)"

# The release archives, written into dist/: brackwater-dat-VERSION-linux-x86_64.tar.gz
# (from an optimised build), brackwater-dat-VERSION-windows-x86_64.zip (from the
# windows build) and SHA256SUMS. test-dist unpacks each into an empty folder and
# runs it there as its user would.
VERSION := $(shell scripts/version)
dist:
	@scripts/install-deps test windows dist
	scripts/make-dist

test-dist: dist dev-full
	cmake --build --preset dev -j $(JOBS) --target sample_archive
	cmake -S tests/dist -B build/dist-tests -DDIST=$(CURDIR)/dist -DVERSION=$(VERSION) \
	  -DSAMPLE=$(CURDIR)/build/dev/sample/portal.dat >/dev/null
	ctest --test-dir build/dist-tests --output-on-failure

# clang-tidy (19: the one that reads libstdc++ 12's <expected>) over the library.
tidy: build/dev/CMakeCache.txt
	@scripts/install-deps tidy
	clang-tidy-19 -p build/dev --quiet crates/brackwater-dat/src/*.cpp
