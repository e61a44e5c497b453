#!/usr/bin/env bash
# make bench: what one iteration costs in each engine (every tallyrig-precise*
# binary in the build, run by Google Benchmark on examples/), beside what a
# user would pick instead: stock lua5.1, luajit and lua5.4 loading script.lua
# in a loop, and node's vm module running script.js. All in one run, then one
# table of medians and ratios, results.json and chart.svg.
#
# Environment:
#   BUILD_DIR         the build folder (default: build); the binaries are in
#                     its bench/, and so is what this writes
#   BENCH_REPETITIONS repetitions of every measurement (default: 7)
#   BENCH_ITERATIONS  iterations of each stock interpreter's and node's loop
#                     (default: 100000, as the program runs)
#   BENCH_MIN_TIME    Google Benchmark's minimum time per repetition of a row,
#                     in seconds (default: Google Benchmark's own, 0.5)
#
# Writes, in $BUILD_DIR/bench:
#   results.json      every row: name, engine, median, min, max (ns per
#                     iteration) and repetitions, or the error it failed with
#   chart.svg         those rows as bars on a log scale
#   json/             this run's Google Benchmark JSON, one file per binary
#                     (precise.json for tallyrig-precise, precise-luajit.json
#                     for tallyrig-precise-luajit, ...) and alternatives.json;
#                     make bench-compare reads a copy of this folder
#   previous/         the run before's json/
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
reps=${BENCH_REPETITIONS:-7}
iterations=${BENCH_ITERATIONS:-100000}
min_time=${BENCH_MIN_TIME:-}
examples="$top/examples"
out="$build/bench"
for value in "$reps" "$iterations"; do
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "bench: BENCH_REPETITIONS and BENCH_ITERATIONS must be positive integers" >&2
    exit 1
  fi
done
if [ -n "${BENCH_MIN_TIME+set}" ] &&
  ! { [[ "$min_time" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] && [[ "$min_time" =~ [1-9] ]]; }; then
  echo "bench: BENCH_MIN_TIME must be a positive number of seconds, such as 0.5" >&2
  exit 1
fi

precise=()
for candidate in "$out"/tallyrig-precise*; do
  if [ -f "$candidate" ] && [ -x "$candidate" ]; then
    precise+=("$candidate")
  fi
done
if [ ${#precise[@]} -eq 0 ]; then
  echo "bench: no tallyrig-precise in $out; build it first (make bench does)" >&2
  exit 1
fi
# Debian's python3, whose matplotlib make bench installs; not one that merely
# comes first on PATH (a pyenv or virtualenv one, say).
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || true)
if [ -z "$python" ] || ! "$python" -c "import matplotlib" 2>/dev/null; then
  echo "bench: needs python3 with matplotlib (Debian's python3-matplotlib; make bench installs it)" >&2
  exit 1
fi

jsons="$out/json"
alternatives="$out/alternatives.txt"
# The last run's JSON becomes previous/, which make bench-compare can take as
# BASE; this run starts on an empty json/, so that a binary gone since leaves
# nothing behind to be read as this run's.
rm -rf "$out/previous" "$alternatives" "$out/results.json" "$out/chart.svg"
if [ -d "$jsons" ]; then
  mv "$jsons" "$out/previous"
fi
mkdir -p "$jsons"

# The alternatives, in rounds that each run all of them, so that all see the
# machine alike; half the rounds before the tallyrig-precise binaries and half
# after, so that they span the same stretch of time as their repetitions. Wall
# time, as Google Benchmark's Time column.
echo "iterations $iterations" > "$alternatives"
tools=()
for tool in lua5.1 luajit lua5.4 node; do
  if command -v "$tool" >/dev/null 2>&1; then
    tools+=("$tool")
  else
    echo "bench: $tool is not installed; its row says so"
    echo "$tool missing $tool not installed" >> "$alternatives"
  fi
done

failed_tools=" "
# Runs "$@", its output to the file $run_out; on failure notes it for tool $1.
run_tool() {
  local rc=0
  "$@" > "$run_out" 2> "$run_err" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "$1 failed exited with $rc: $(head -c 300 "$run_err" | tr '\n' ' ')" >> "$alternatives"
    echo "bench: $1 failed (exit $rc); its row says so" >&2
    failed_tools+="$1 "
    return 1
  fi
}
run_out=$(mktemp)
run_err=$(mktemp)
trap 'rm -f "$run_out" "$run_err"' EXIT

run_alternatives() {
  local round tool t0 t1 t2
  for ((round = 1; round <= $1; round++)); do
    for tool in ${tools[@]+"${tools[@]}"}; do
      case "$failed_tools" in *" $tool "*) continue ;; esac
      if [ "$tool" = node ]; then
        # node times its loop itself, without its start-up and compilation.
        run_tool node "$top/bench/node_vm_loop.js" "$iterations" || continue
        t0=$(cat "$run_out")
        if ! [[ "$t0" =~ ^[0-9]+$ ]]; then
          echo "node failed printed no nanosecond count: $(head -c 100 "$run_out")" >> "$alternatives"
          failed_tools+="node "
          continue
        fi
        echo "node run $t0" >> "$alternatives"
      else
        # A run of no iteration: the process start-up the results take off.
        t0=$(date +%s%N)
        run_tool "$tool" "$top/bench/stock_loop.lua" 0 || continue
        t1=$(date +%s%N)
        run_tool "$tool" "$top/bench/stock_loop.lua" "$iterations" || continue
        t2=$(date +%s%N)
        echo "$tool start $((t1 - t0))" >> "$alternatives"
        echo "$tool run $((t2 - t1))" >> "$alternatives"
      fi
    done
  done
}

flags=(--benchmark_repetitions="$reps" --benchmark_display_aggregates_only=true)
[ -z "$min_time" ] || flags+=(--benchmark_min_time="$min_time")

cd "$examples"
before=$(((reps + 1) / 2))
names=${tools[*]-}
echo "bench: loops of $iterations iterations (${names:-no alternative installed}), $before of $reps rounds"
run_alternatives "$before"

status=0
results=()
failures=()
for binary in "${precise[@]}"; do
  name=$(basename "$binary")
  json="$jsons/${name#tallyrig-}.json"
  results+=("$json")
  echo "bench: $name, $reps repetitions (JSON in $json)"
  rc=0
  "$binary" "${flags[@]}" --benchmark_out="$json" --benchmark_out_format=json || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "bench: $name exited with $rc" >&2
    failures+=(--failed "$(basename "$json")=$name=exited with $rc")
    status=1
  fi
done

echo "bench: the loops again, the other $((reps - before)) rounds"
run_alternatives "$((reps - before))"

"$python" "$top/bench/bench_results.py" alternatives "$alternatives" "$jsons/alternatives.json"
"$python" "$top/bench/bench_results.py" merge "$out/results.json" \
  --meta "iterations=$iterations" --meta "repetitions=$reps" \
  --meta "min_time=${min_time:-null}" ${failures[@]+"${failures[@]}"} \
  "${results[@]}" "$jsons/alternatives.json"

echo
"$python" "$top/bench/bench_table.py" "$out/results.json"
"$python" "$top/bench/bench_chart.py" "$out/results.json" "$out/chart.svg"
echo
echo "bench: rows in $out/results.json, chart in $out/chart.svg"
exit "$status"
