#!/usr/bin/env bash
# make bench: what one iteration costs in each engine (every tallyrig-precise*
# binary in the build, run by Google Benchmark on the scripts of one folder,
# examples/ unless SCRIPTS names another), beside what a user would pick
# instead: stock lua5.1, luajit and lua5.4 loading script.lua in a loop, and
# node's vm module running script.js, on the same scripts (luajit and node
# also with their JIT off, beside the rows without a JIT). Then one table of
# medians and ratios, results.json, results.md and charts.
#
# The run is made of rounds. A round runs every binary (one repetition of
# each of its rows) and every loop once, in an order that turns from round to
# round (rotated, and backwards every other round); a row that a loop stands
# beside runs on its own right before or after that loop. Every ratio is
# worked out within each round, from two figures taken in the same round, and
# shown as the median of the rounds' ratios with their min-max: a burst of
# load from another process slows both sides of a ratio alike, or shows in
# its min-max, instead of making a false ratio (docs/figures.md).
#
# Environment:
#   SCRIPTS           the folder whose script.lua and script.js are measured
#                     (default: examples/); a folder with only one of them
#                     runs that language's rows and says which it skipped
#   BUILD_DIR         the build folder (default: build); the binaries are in
#                     its bench/, and so is what this writes
#   BENCH_REPETITIONS rounds (default: 7)
#   BENCH_ITERATIONS  iterations of each stock interpreter's and node's loop
#                     (default: 100000, as the program runs)
#   BENCH_MIN_TIME    Google Benchmark's minimum time per repetition of a row,
#                     in seconds (default: Google Benchmark's own, 0.5)
#   BENCH_QUICK       1: the quick form, a look in about 20 seconds: 5
#                     rounds, loops of 20000 iterations, 0.01 s per row
#                     (0.1 s for a row set beside a loop); each of the three
#                     settings above, when given, still wins
#
# The latency rows (<engine>/latency: BENCH_ITERATIONS runs, each timed on its
# own) run in every round with their binary's other rows, beside the rows of
# one run as the program makes it. The stock loops that can time each
# iteration alike (luajit through its FFI, node with process.hrtime.bigint;
# stock lua5.1 and lua5.4 have no monotonic clock) run once, after the
# rounds, through latency-summary.
#
# Writes, in $BUILD_DIR/bench, once the run is complete (an interrupted run
# leaves all of it as the last complete run left it):
#   results.json      every row: name, engine, median, min, max (ns per
#                     iteration) over the rounds, its figure in every round,
#                     its spread, repetitions and counters, or the error it
#                     failed with; every ratio, round by round; the folder
#                     measured, what was skipped, the binaries that died, the
#                     load average at the start, at each round and at the end,
#                     and the number of cores
#   results.md        the table printed at the end, as Markdown
#   chart.svg         those rows as bars on a log scale, one under another
#   compare.svg       the same rows grouped by operation, a bar per engine
#   latency.svg       the latency rows, a line per engine through its
#                     percentiles out to p99.99 and the maximum
#   json/             this run's Google Benchmark JSON, one file per binary
#                     (precise.json for tallyrig-precise, precise-luajit.json
#                     for tallyrig-precise-luajit, ...), a repetition per
#                     round, and alternatives.json; make bench-compare reads
#                     a copy of this folder
#   previous/         the json/ of the complete run before
#
# Exits non-zero, after writing all of that, when a binary died or exited
# non-zero in a round: the run is not complete, and the table says which.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
quick=${BENCH_QUICK:-}
if [ -n "$quick" ] && [ "$quick" != 0 ] && [ "$quick" != 1 ]; then
  echo "bench: BENCH_QUICK must be 1 (the quick form) or 0, not '$quick'" >&2
  exit 1
fi
if [ "$quick" = 1 ]; then
  reps=${BENCH_REPETITIONS:-5}
  iterations=${BENCH_ITERATIONS:-20000}
  min_time=${BENCH_MIN_TIME-0.01}
else
  reps=${BENCH_REPETITIONS:-7}
  iterations=${BENCH_ITERATIONS:-100000}
  min_time=${BENCH_MIN_TIME:-}
fi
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
rounds_dir="$run/rounds"
alternatives="$run/alternatives.txt"
mkdir "$jsons" "$rounds_dir"
: > "$rounds_dir/binaries.txt"

cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 0)
# The 1-minute load average.
load() {
  local one rest
  if read -r one rest < /proc/loadavg 2>/dev/null; then echo "$one"; else echo null; fi
}
load_start=$(load)

# The alternatives, wall time, as Google Benchmark's Time column.
echo "iterations $iterations" > "$alternatives"
tools=()
wanted=()
$have_lua && wanted+=(lua5.1 luajit lua5.4 luajit-joff)
$have_js && wanted+=(node node-jitless)
# The alternatives that run a tool with its JIT off, by their name in the
# results: their command line, beside luajit-nojit/iteration and
# v8-nojit/run.
declare -A tool_command=([luajit-joff]="luajit -joff" [node-jitless]="node --jitless")
for tool in "${wanted[@]}"; do
  command=${tool_command[$tool]:-$tool}
  if command -v "${command%% *}" >/dev/null 2>&1; then
    tools+=("$tool")
  else
    what="its row"
    [ "$command" = "$tool" ] || what="the row of $command"
    echo "bench: ${command%% *} is not installed; $what says so"
    echo "$tool missing ${command%% *} not installed" >> "$alternatives"
  fi
done

failed_tools=" "
# Runs "$@", its output to the file $run_out; on failure notes it for tool $1.
run_tool() {
  local rc=0 command=(${tool_command[$1]:-$1})
  "${command[@]}" "${@:2}" > "$run_out" 2> "$run_err" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "$1 failed exited with $rc: $(head -c 300 "$run_err" | tr '\n' ' ')" >> "$alternatives"
    echo "bench: $1 failed (exit $rc); its row says so" >&2
    failed_tools+="$1 "
    return 1
  fi
}
# One run of the loop of tool $1.
run_loop() {
  local tool=$1 t0 t1 t2
  case "$failed_tools" in *" $tool "*) return 0 ;; esac
  if [ "$tool" = node ] || [ "$tool" = node-jitless ]; then
    # node times its loop itself, without its start-up and compilation.
    run_tool "$tool" "$top/bench/stock/node_vm_loop.js" "$iterations" || return 0
    t0=$(cat "$run_out")
    if ! [[ "$t0" =~ ^[0-9]+$ ]]; then
      echo "$tool failed printed no nanosecond count: $(head -c 100 "$run_out")" >> "$alternatives"
      failed_tools+="$tool "
      return 0
    fi
    echo "$tool run $t0" >> "$alternatives"
  else
    # A run of no iteration: the process start-up the results take off.
    t0=$(date +%s%N)
    run_tool "$tool" "$top/bench/stock/stock_loop.lua" 0 || return 0
    t1=$(date +%s%N)
    run_tool "$tool" "$top/bench/stock/stock_loop.lua" "$iterations" || return 0
    t2=$(date +%s%N)
    echo "$tool start $((t1 - t0))" >> "$alternatives"
    echo "$tool run $((t2 - t1))" >> "$alternatives"
  fi
}

# Says how a binary ended, from its exit status as bash reports it.
how_it_ended() {
  if (($1 > 128 && $1 <= 128 + 64)); then
    echo "killed by SIG$(kill -l "$(($1 - 128))" 2>/dev/null || echo "$(($1 - 128))") (signal $(($1 - 128)))"
  else
    echo "exited with status $1"
  fi
}

# The latency rows' runs: as many as the loops' iterations.
export TALLYRIG_LATENCY_RUNS=$iterations
flags=(--benchmark_repetitions=1)
[ -z "$min_time" ] || flags+=(--benchmark_min_time="$min_time")
# A row set beside a loop is timed for at least 0.1 s, as long as its loop
# takes or longer, so that a few milliseconds spent waiting for a core on a
# busy machine weigh alike on both sides of its ratio.
pair_flags=(--benchmark_repetitions=1)
if [ -n "$min_time" ] && awk -v t="$min_time" 'BEGIN { exit !(t < 0.1) }'; then
  pair_flags+=(--benchmark_min_time=0.1)
elif [ -n "$min_time" ]; then
  pair_flags+=(--benchmark_min_time="$min_time")
fi

cd "$scripts"
# The binaries with rows for these scripts, each with the rows it lists (so
# that a row it never reached is named); a binary with rows only for the
# script that is missing says so when asked for its rows.
binaries=()
for binary in "${precise[@]}"; do
  name=$(basename "$binary")
  file="${name#tallyrig-}.json"
  rc=0
  "$binary" --benchmark_list_tests=true > "$rounds_dir/$file.rows" 2> "$run_err" || rc=$?
  if { ! $have_lua || ! $have_js; } && { [ "$rc" -ne 0 ] || ! [ -s "$rounds_dir/$file.rows" ]; }; then
    why=$(head -c 200 "$run_err" | tr '\n' ' ' | sed 's/ *$//')
    echo "bench: skipped, $name: ${why:-it has no rows for these scripts}"
    skipped+=("$name: ${why:-it has no rows for these scripts}")
    rm -f "$rounds_dir/$file.rows"
    continue
  fi
  [ "$rc" -eq 0 ] || rm -f "$rounds_dir/$file.rows"
  binaries+=("$binary")
done

# The round's units. A row that an alternative's loop stands beside (the
# engines' iteration rows beside the stock loops, v8/run beside node's) runs
# on its own, right before or right after that loop, so that the two sides of
# its ratio are measured within a second of each other; each binary's other
# rows run in one go, the pairs of its rows right after it. Loops without
# their row here come at the end.
row_of() {
  case "$1" in
    lua5.1) echo "lua/iteration" ;;
    luajit) echo "luajit/iteration" ;;
    lua5.4) echo "lua5.4/iteration" ;;
    node) echo "v8/run" ;;
    luajit-joff) echo "luajit-nojit/iteration" ;;
    node-jitless) echo "v8-nojit/run" ;;
  esac
}
units=()
placed=" "
declare -A paired_rows=()
for binary in ${binaries[@]+"${binaries[@]}"}; do
  file="$(basename "$binary")"
  file="${file#tallyrig-}.json"
  units+=("bin:$binary")
  for tool in ${tools[@]+"${tools[@]}"}; do
    row=$(row_of "$tool")
    if [ -f "$rounds_dir/$file.rows" ] && grep -qxF "$row" "$rounds_dir/$file.rows"; then
      units+=("pair:$tool:$row:$binary")
      placed+="$tool "
      paired_rows[$binary]+="${paired_rows[$binary]:+|}${row//./\\.}"
    fi
  done
done
for tool in ${tools[@]+"${tools[@]}"}; do
  case "$placed" in *" $tool "*) ;; *) units+=("loop:$tool") ;; esac
done

# Runs binary $2 in round $1 with "$4..." (Google Benchmark's flags), its
# JSON to the round's file $3; notes how it ended.
run_binary() {
  local round=$1 binary=$2 part=$3 name file rc=0
  shift 3
  name=$(basename "$binary")
  file="${name#tallyrig-}.json"
  { "$binary" "$@" --benchmark_out="$rounds_dir/$round/$part" \
      --benchmark_out_format=json > "$rounds_dir/$round/$part.out"; } \
    2> "$rounds_dir/$round/$part.err" || rc=$?
  echo "$round $file $part $rc $name" >> "$rounds_dir/binaries.txt"
  if [ "$rc" -ne 0 ]; then
    echo "bench: round $round: $name $(how_it_ended "$rc"): $(grep -v 'Segmentation fault\|Aborted\|Killed' "$rounds_dir/$round/$part.err" | head -c 300 | tr '\n' ' ')" >&2
    status=1
  fi
}

names=${tools[*]-}
echo "bench: $reps rounds, each every row once and every loop of $iterations iterations once" \
  "(${names:-no alternative installed}); load average $load_start on $cores cores"
status=0
load_rounds=()
orders=()
count=${#units[@]}
for ((round = 1; round <= reps; round++)); do
  # From the round's own first unit on, forwards in odd rounds and backwards
  # in even ones: each unit comes first once in every $count rounds, and last
  # at other rounds than first.
  order=()
  for ((i = 0; i < count; i++)); do
    if ((round % 2)); then step=$i; else step=$((count * reps - i)); fi
    order+=("${units[$(((round - 1 + step) % count))]}")
  done
  load_rounds+=("$(load)")
  shown=()
  for unit in "${order[@]}"; do
    case "$unit" in
      pair:*) IFS=: read -r _ tool row _ <<< "$unit"; shown+=("$row+$tool") ;;
      *) shown+=("$(basename "${unit#*:}")") ;;
    esac
  done
  orders+=("[$(printf '"%s",' "${shown[@]}" | sed 's/,$//')]")
  echo "bench: round $round of $reps: ${shown[*]}"
  mkdir "$rounds_dir/$round"
  echo "round $round" >> "$alternatives"
  for unit in "${order[@]}"; do
    case "$unit" in
      loop:*) run_loop "${unit#loop:}" ;;
      bin:*)
        binary=${unit#bin:}
        name=$(basename "$binary")
        filter=()
        [ -z "${paired_rows[$binary]:-}" ] ||
          filter=(--benchmark_filter="-^(${paired_rows[$binary]})\$")
        run_binary "$round" "$binary" "${name#tallyrig-}.json" "${flags[@]}" \
          ${filter[@]+"${filter[@]}"}
        ;;
      pair:*)
        IFS=: read -r _ tool row binary <<< "$unit"
        name=$(basename "$binary")
        part="${name#tallyrig-}.json.${row//\//_}"
        if ((round % 2)); then run_loop "$tool"; fi
        run_binary "$round" "$binary" "$part" "${pair_flags[@]}" \
          --benchmark_filter="^${row//./\\.}\$"
        if ! ((round % 2)); then run_loop "$tool"; fi
        ;;
    esac
  done
done

# The stock loops timed run by run, once: what latency-summary makes of them
# is one more Google Benchmark file of one row each.
latency_files=()
summarize="$out/latency-summary"
for tool in ${tools[@]+"${tools[@]}"}; do
  case "$tool" in
    luajit) command=(luajit "$top/bench/stock/stock_loop.lua" "$iterations" latency)
            name="luajit loadfile loop/latency" ;;
    node) command=(node "$top/bench/stock/node_vm_loop.js" "$iterations" latency)
          name="node vm loop/latency" ;;
    *) continue ;;
  esac
  case "$failed_tools" in *" $tool "*) continue ;; esac
  if ! [ -x "$summarize" ]; then
    skipped+=("$name: no latency-summary in $out (make build makes it)")
    continue
  fi
  file="$jsons/latency-$tool.json"
  echo "bench: $name, $iterations runs"
  if ! "${command[@]}" 2> "$run_err" | "$summarize" "$name" > "$file" 2>> "$run_err"; then
    skipped+=("$name: failed: $(head -c 300 "$run_err" | tr '\n' ' ')")
    rm -f "$file"
    continue
  fi
  latency_files+=("$file")
done
load_end=$(load)

skip_meta=()
for line in ${skipped[@]+"${skipped[@]}"}; do skip_meta+=(--skipped "$line"); done
results=()
for binary in ${binaries[@]+"${binaries[@]}"}; do
  name=$(basename "$binary")
  results+=("$jsons/${name#tallyrig-}.json")
done
"$python" "$top/bench/report/bench_results.py" rounds "$rounds_dir" "$jsons"
"$python" "$top/bench/report/bench_results.py" alternatives "$alternatives" "$jsons/alternatives.json"
"$python" "$top/bench/report/bench_results.py" merge "$run/results.json" \
  --meta "scripts=$scripts_name" --meta "iterations=$iterations" --meta "repetitions=$reps" \
  --meta "min_time=${min_time:-null}" --meta "cores=$cores" \
  --meta "load_start=$load_start" --meta "load_end=$load_end" \
  --meta "load_rounds=[$(IFS=,; echo "${load_rounds[*]}")]" \
  --meta "order=[$(IFS=,; echo "${orders[*]}")]" \
  --root "$top" ${skip_meta[@]+"${skip_meta[@]}"} \
  ${results[@]+"${results[@]}"} "$jsons/alternatives.json" \
  ${latency_files[@]+"${latency_files[@]}"}

echo
"$python" "$top/bench/report/bench_table.py" "$run/results.json" "$run/results.md"
"$python" "$top/bench/report/bench_chart.py" "$run/results.json" "$run/chart.svg"
"$python" "$top/bench/report/bench_compare_chart.py" "$run/results.json" "$run/compare.svg" \
  "$run/operations.svg"
charts="$out/compare.svg, $out/operations.svg and $out/chart.svg"
if "$python" -c 'import json, sys; sys.exit(not any("p50" in r for r in json.load(open(sys.argv[1])).get("latency", [])))' "$run/results.json"; then
  "$python" "$top/bench/report/bench_latency_chart.py" "$run/results.json" "$run/latency.svg"
  charts="$out/compare.svg, $out/operations.svg, $out/chart.svg and $out/latency.svg"
fi

# Complete: into place. previous/ is a complete run at every step.
if [ -d "$out/previous" ]; then mv "$out/previous" "$run/previous.old"; fi
if [ -d "$out/json" ]; then mv "$out/json" "$out/previous"; fi
mv "$jsons" "$out/json"
for file in results.json results.md chart.svg compare.svg operations.svg latency.svg alternatives.txt; do
  # A run without latency rows leaves no latency.svg of an earlier one.
  if [ -f "$run/$file" ]; then mv -f "$run/$file" "$out/$file"; else rm -f "$out/$file"; fi
done
echo
echo "bench: rows of $scripts in $out/results.json and $out/results.md," \
  "charts in $charts"
"$python" "$top/bench/report/bench_results.py" busy "$out/results.json"
if [ "$status" -ne 0 ]; then
  # One line per binary that failed: how, and in which rounds.
  declare -A failed_in=()
  while read -r round file part rc name; do
    [ "$rc" -eq 0 ] || failed_in[$name]+="${failed_in[$name]:+, }$round ($(how_it_ended "$rc"))"
  done < "$rounds_dir/binaries.txt"
  for name in "${!failed_in[@]}"; do
    echo "bench: the run is not complete: $name failed in round ${failed_in[$name]}" >&2
  done
fi
exit "$status"
