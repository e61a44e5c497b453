#!/usr/bin/env bash
# make bench: what one iteration costs in each engine (every tallyrig-precise*
# binary in the build, run by Google Benchmark on the scripts of one folder,
# examples/ unless SCRIPTS names another), beside what a user would pick
# instead: stock lua5.1, luajit and lua5.4 loading script.lua in a loop, and
# node's vm module running script.js, on the same scripts. All in one run,
# then one table of medians and ratios, results.json, results.md and charts.
#
# Environment:
#   SCRIPTS           the folder whose script.lua and script.js are measured
#                     (default: examples/); a folder with only one of them
#                     runs that language's rows and says which it skipped
#   BUILD_DIR         the build folder (default: build); the binaries are in
#                     its bench/, and so is what this writes
#   BENCH_REPETITIONS repetitions of every measurement (default: 7)
#   BENCH_ITERATIONS  iterations of each stock interpreter's and node's loop
#                     (default: 100000, as the program runs)
#   BENCH_MIN_TIME    Google Benchmark's minimum time per repetition of a row,
#                     in seconds (default: Google Benchmark's own, 0.5)
#
# Writes, in $BUILD_DIR/bench, once the run is complete (an interrupted run
# leaves all of it as the last complete run left it):
#   results.json      every row: name, engine, median, min, max (ns per
#                     iteration), repetitions and counters, or the error it
#                     failed with; the folder measured and what was skipped
#   results.md        the table printed at the end, as Markdown
#   chart.svg         those rows as bars on a log scale, one under another
#   compare.svg       the same rows grouped by operation, a bar per engine
#   json/             this run's Google Benchmark JSON, one file per binary
#                     (precise.json for tallyrig-precise, precise-luajit.json
#                     for tallyrig-precise-luajit, ...) and alternatives.json;
#                     make bench-compare reads a copy of this folder
#   previous/         the json/ of the complete run before
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
reps=${BENCH_REPETITIONS:-7}
iterations=${BENCH_ITERATIONS:-100000}
min_time=${BENCH_MIN_TIME:-}
out="$build/bench"
# Google Benchmark reads --benchmark_repetitions as a 32-bit int and refuses a
# larger value; the loops count their iterations in the same range.
for setting in "BENCH_REPETITIONS=$reps" "BENCH_ITERATIONS=$iterations"; do
  value=${setting#*=}
  if ! [[ "$value" =~ ^[1-9][0-9]{0,9}$ ]] || ((value > 2147483647)); then
    echo "bench: ${setting%%=*} must be a whole number from 1 to 2147483647, not '$value'" >&2
    exit 1
  fi
done
if [ -n "${BENCH_MIN_TIME+set}" ] &&
  ! { [[ "$min_time" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] && [[ "$min_time" =~ [1-9] ]]; }; then
  echo "bench: BENCH_MIN_TIME must be a positive number of seconds, such as 0.5" >&2
  exit 1
fi

scripts=${SCRIPTS:-$top/examples}
if ! [ -d "$scripts" ] || ! scripts=$(cd "$scripts" && pwd); then
  echo "bench: SCRIPTS=$scripts is not a folder one can enter" >&2
  exit 1
fi
# As tallyrig-precise reads them: script.js must not be empty.
have_lua=false
have_js=false
if [ -r "$scripts/script.lua" ] && ! [ -d "$scripts/script.lua" ]; then have_lua=true; fi
if [ -r "$scripts/script.js" ] && ! [ -d "$scripts/script.js" ] &&
  { [ -s "$scripts/script.js" ] || ! [ -f "$scripts/script.js" ]; }; then
  have_js=true
fi
if ! $have_lua && ! $have_js; then
  echo "bench: no readable script.lua or script.js (not empty) in $scripts" >&2
  exit 1
fi
# The results name the folder relative to the project when it is inside it
# ("examples"), so that they read alike from every clone.
scripts_name=$scripts
if [ "$scripts" = "$top" ]; then
  scripts_name=.
elif [[ "$scripts" == "$top"/* ]]; then
  scripts_name=${scripts#"$top"/}
fi
skipped=()
$have_lua || skipped+=("no script.lua in $scripts: the Lua rows and the stock Lua loops")
$have_js || skipped+=("no script.js in $scripts: the JavaScript rows and the node vm loop")
for line in ${skipped[@]+"${skipped[@]}"}; do echo "bench: skipped, $line"; done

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

# The run is made in a scratch folder and moved into place only once it is
# complete, so that an interrupted run leaves json/, previous/ and the results
# as the last complete run left them.
mkdir -p "$out"
run=$(mktemp -d "$out/.run.XXXXXX")
run_out="$run/tool.out"
run_err="$run/tool.err"
trap 'rm -rf "$run"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
jsons="$run/json"
alternatives="$run/alternatives.txt"
mkdir "$jsons"

# The alternatives, in rounds that each run all of them, so that all see the
# machine alike; half the rounds before the tallyrig-precise binaries and half
# after, so that they span the same stretch of time as their repetitions. Wall
# time, as Google Benchmark's Time column.
echo "iterations $iterations" > "$alternatives"
tools=()
wanted=()
$have_lua && wanted+=(lua5.1 luajit lua5.4)
$have_js && wanted+=(node)
for tool in "${wanted[@]}"; do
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

cd "$scripts"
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
  # A binary with rows only for the script that is missing has nothing to
  # run here: it says so when asked for its rows.
  if ! $have_lua || ! $have_js; then
    rc=0
    "$binary" --benchmark_list_tests=true > "$run_out" 2> "$run_err" || rc=$?
    if [ "$rc" -ne 0 ] || ! [ -s "$run_out" ]; then
      why=$(head -c 200 "$run_err" | tr '\n' ' ' | sed 's/ *$//')
      echo "bench: skipped, $name: ${why:-it has no rows for these scripts}"
      skipped+=("$name: ${why:-it has no rows for these scripts}")
      continue
    fi
  fi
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

skip_meta=()
for line in ${skipped[@]+"${skipped[@]}"}; do skip_meta+=(--skipped "$line"); done
"$python" "$top/bench/bench_results.py" alternatives "$alternatives" "$jsons/alternatives.json"
"$python" "$top/bench/bench_results.py" merge "$run/results.json" \
  --meta "scripts=$scripts_name" --meta "iterations=$iterations" --meta "repetitions=$reps" \
  --meta "min_time=${min_time:-null}" --root "$top" ${skip_meta[@]+"${skip_meta[@]}"} \
  ${failures[@]+"${failures[@]}"} ${results[@]+"${results[@]}"} "$jsons/alternatives.json"

echo
"$python" "$top/bench/bench_table.py" "$run/results.json" "$run/results.md"
"$python" "$top/bench/bench_chart.py" "$run/results.json" "$run/chart.svg"
"$python" "$top/bench/bench_compare_chart.py" "$run/results.json" "$run/compare.svg"

# Complete: into place. previous/ is a complete run at every step.
if [ -d "$out/previous" ]; then mv "$out/previous" "$run/previous.old"; fi
if [ -d "$out/json" ]; then mv "$out/json" "$out/previous"; fi
mv "$jsons" "$out/json"
for file in results.json results.md chart.svg compare.svg alternatives.txt; do
  mv -f "$run/$file" "$out/$file"
done
echo
echo "bench: rows of $scripts in $out/results.json and $out/results.md," \
  "charts in $out/compare.svg and $out/chart.svg"
exit "$status"
