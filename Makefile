# Two commands set everything up: `make run` and `make test`. Both install
# what is missing, build what changed, and do nothing more when nothing did.
.PHONY: all deps build run test build-sanitize test-sanitize fuzz-smoke fuzz bench bench-deps bench-compare bench-counts bench-counts-compare bench-selftest valgrind clean

JOBS ?= $(shell nproc)

# Configures $(1) once; the build configures itself again when what it read
# of .deps/ (where install-deps.sh found an engine) has changed.
configure = [ -f $(1)/CMakeCache.txt ] || cmake -S . -B $(1) $(2)

all: build

deps:
	@bash tools/install-deps.sh

build: deps
	@$(call configure,build,)
	@cmake --build build -j $(JOBS)

run: build
	cd examples && ../build/tallyrig

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# Everything, tests included, under AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize: deps
	@$(call configure,build-sanitize,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYRIG_SANITIZE=ON)
	@cmake --build build-sanitize -j $(JOBS)

test-sanitize: build-sanitize
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# libFuzzer targets: a short bounded run from the seed corpus, or a long one.
fuzz-smoke: deps
	@bash tools/fuzz.sh smoke

fuzz: deps
	@bash tools/fuzz.sh long

# What only the benchmarks use (matplotlib, Google Benchmark's tools, the
# stock interpreters); make build and make test never install it.
bench-deps:
	@bash tools/install-deps.sh bench

# Per-iteration costs beside the alternatives a user would pick instead, on
# the script.lua and script.js of SCRIPTS (a folder; default examples/), in
# rounds that each run every binary and every loop once, every ratio worked
# out within each round (docs/figures.md): build/bench/results.json,
# results.md, compare.svg and chart.svg, and each binary's Google Benchmark
# JSON, a repetition per round, in build/bench/json/. QUICK=1 is the quick
# form (5 rounds, shorter loops and rows: about a minute).
#   make bench SCRIPTS=path/to/my/scripts
#   make bench QUICK=1
# SCRIPTS, BUILD_DIR, NODE and the BENCH_ settings reach the runner through the
# environment (make exports what its command line sets), never through a
# quoted command line, so that any folder name works.
bench: build bench-deps
	@BENCH_QUICK="$${QUICK:-$${BENCH_QUICK:-}}" /usr/bin/python3 bench/runner/run_bench.py

# The last make bench run against an earlier one, row by row, with Google
# Benchmark's compare.py, then the ratios of both runs side by side. BASE is
# a folder of that earlier run's Google Benchmark JSON: build/bench/previous
# for the run just before, or a copy of build/bench/json taken at any time (a
# copy of the whole build/bench does too):
#   cp -r build/bench/json /tmp/before; <change>; make bench
#   make bench-compare BASE=/tmp/before
bench-compare:
	@if [ -z "$(BASE)" ]; then \
	  echo "bench-compare: give BASE=<folder> holding an earlier run's JSON:" \
	    "build/bench/previous (the run before the last) or a copy of build/bench/json" >&2; \
	  exit 2; fi
	@bash tools/install-deps.sh bench
	@/usr/bin/python3 bench/report/bench_compare.py "$(BASE)" "$${BUILD_DIR:-build}/bench/json"

# Every row of every tallyrig-precise binary and every stock loop counted
# under callgrind instead of timed: instructions, cache misses, estimated
# cycles and system calls per operation, from runs of N and 2N operations
# (docs/bench.md): build/bench/counts.json, counts.md and counts.svg. The
# same on any machine, busy or not. OPS=N counts every row at N; ROWS=regex
# counts only the rows it finds.
#   make bench-counts SCRIPTS=path/to/my/scripts
bench-counts: build bench-deps
	@/usr/bin/python3 bench/counts/bench_counts.py run --build "$${BUILD_DIR:-build}" --jobs $(JOBS) \
	  $(if $(SCRIPTS),--scripts "$(SCRIPTS)") $(if $(OPS),--ops $(OPS)) $(if $(ROWS),--rows '$(ROWS)')

# The last make bench-counts against an earlier one (BASE: a copy of its
# counts.json, or of the folder that holds it); non-zero when a row's
# instructions per operation rose by more than LIMIT percent (default 2),
# naming the rows. A check a CI job on a shared machine can run:
#   cp build/bench/counts.json /tmp/before.json; <change>; make bench-counts
#   make bench-counts-compare BASE=/tmp/before.json
bench-counts-compare:
	@if [ -z "$(BASE)" ]; then \
	  echo "bench-counts-compare: give BASE=<counts.json, or a folder holding one> of an earlier make bench-counts" >&2; \
	  exit 2; fi
	@/usr/bin/python3 bench/counts/bench_counts.py compare "$(BASE)" "$${BUILD_DIR:-build}/bench/counts.json" \
	  --limit "$(or $(LIMIT),2)"

# What make bench's scripts read out of Google Benchmark's JSON and the loops'
# timings, what the runner keeps and refuses, and the stock loops' bounds
# (ctest runs these too).
bench-selftest:
	@for folder in bench/report bench/runner bench/stock bench/counts; do \
	  /usr/bin/python3 -m unittest discover -s $$folder -p 'test_*.py' || exit 1; done

# One memcheck run of the example scripts.
valgrind: build
	@bash tools/valgrind.sh

clean:
	rm -rf build build-sanitize build-fuzz
