#!/usr/bin/env bash
# make bench: what one iteration costs in each engine (tallyrig-precise, run by
# Google Benchmark on examples/), beside what a user would pick instead: stock
# lua5.1 loading script.lua in a loop, and node's vm module running script.js.
# All in one run, then one table of medians and ratios.
#
# Environment:
#   BUILD_DIR         the build folder holding tallyrig-precise (default: build)
#   BENCH_REPETITIONS repetitions of every measurement (default: 7)
#   BENCH_ITERATIONS  iterations of each lua5.1 and node loop (default: 100000,
#                     as the program runs)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
reps=${BENCH_REPETITIONS:-7}
iterations=${BENCH_ITERATIONS:-100000}
examples="$top/examples"
out="$build/bench"
for value in "$reps" "$iterations"; do
  if ! [[ "$value" =~ ^[1-9][0-9]*$ ]]; then
    echo "bench: BENCH_REPETITIONS and BENCH_ITERATIONS must be positive integers" >&2
    exit 1
  fi
done

precise=""
for candidate in "$build/bench/tallyrig-precise" "$build/tallyrig-precise"; do
  if [ -x "$candidate" ]; then
    precise=$candidate
    break
  fi
done
if [ -z "$precise" ]; then
  echo "bench: no tallyrig-precise under $build; build it first (make bench does)" >&2
  exit 1
fi
if ! command -v python3 >/dev/null 2>&1; then
  echo "bench: python3 is needed to read Google Benchmark's JSON" >&2
  exit 1
fi

mkdir -p "$out"
json="$out/precise.json"
alternatives="$out/alternatives.txt"
rm -f "$json" "$alternatives"

# The alternatives, in rounds that each run both, so that both see the
# machine alike; half the rounds before tallyrig-precise and half after, so
# that they span the same stretch of time as its repetitions. Wall time, as
# Google Benchmark's Time column.
echo "iterations $iterations" > "$alternatives"
have_lua=yes
have_node=yes
if ! command -v lua5.1 >/dev/null 2>&1; then
  have_lua=no
  echo "lua5.1 missing lua5.1 not installed" >> "$alternatives"
fi
if ! command -v node >/dev/null 2>&1; then
  have_node=no
  echo "node missing node not installed" >> "$alternatives"
fi

run_alternatives() {
  local round
  for ((round = 1; round <= $1; round++)); do
    if [ "$have_lua" = yes ]; then
      # A run of no iteration: the process start-up the table takes off.
      t0=$(date +%s%N)
      lua5.1 "$top/bench/stock_loop.lua" 0
      t1=$(date +%s%N)
      lua5.1 "$top/bench/stock_loop.lua" "$iterations"
      t2=$(date +%s%N)
      echo "lua5.1 start $((t1 - t0))" >> "$alternatives"
      echo "lua5.1 run $((t2 - t1))" >> "$alternatives"
    fi
    if [ "$have_node" = yes ]; then
      echo "node run $(node "$top/bench/node_vm_loop.js" "$iterations")" >> "$alternatives"
    fi
  done
}

cd "$examples"
before=$(((reps + 1) / 2))
echo "bench: lua5.1 and node loops of $iterations iterations, $before of $reps rounds"
run_alternatives "$before"

echo "bench: tallyrig-precise, $reps repetitions (JSON in $json)"
"$precise" \
  --benchmark_repetitions="$reps" \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json

echo "bench: lua5.1 and node loops, the other $((reps - before)) rounds"
run_alternatives "$((reps - before))"

echo
python3 "$top/bench/bench_table.py" "$json" "$alternatives"
