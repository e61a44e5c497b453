#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan, UBSan) and runs
# each one from its seed corpus in fuzz/corpus/<target>/.
#
#   tools/fuzz.sh smoke [target...]  a fixed number of runs per target (CI)
#   tools/fuzz.sh long [target...]   FUZZ_SECONDS (default 600) per target
#
# JOBS (default: every core) is how many compile jobs the build runs.
#
# Both first run every input in fuzz/regressions/<target>/ (crashes found
# earlier) and fail if any of them crashes again. Smoke mode stops a target
# at its first crash; long mode fuzzes in libFuzzer's fork mode, which goes
# on past crashes and collects them all.
#
# The seeds are read only: new corpus entries go to a temporary folder (smoke)
# or to build-fuzz/corpus/<target>/ (long, kept for the next long run). Exits
# non-zero when any target finds a crash, a timeout, a leak or runs out of
# memory, and prints where the input that did it was written.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"

mode=${1:-smoke}
[ $# -gt 0 ] && shift
case "$mode" in
  smoke | long) ;;
  *) echo "usage: tools/fuzz.sh smoke|long [target...]" >&2; exit 2 ;;
esac
# The JavaScript target is built once per JavaScript engine of engines.json
# that is no variant (fuzz/CMakeLists.txt): fuzz_js_script_<engine>; such an
# engine's entry lists its own targets (fuzz), built from its folder.
engine_targets=$(/usr/bin/python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
import registry
try:
    engines = [e for e in registry.engines(kind="js") if not e["variant_of"]]
    print(" ".join(t for e in engines for t in e.get("fuzz", [])))
    print(" ".join("fuzz_js_script_" + e["name"] for e in engines))
except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
    sys.exit("fuzz: cannot read the JavaScript engines of engines.json: %s: %s"
             % (type(e).__name__, e))' "$top/bench/report") || exit 2
{ read -r -a own_targets; read -r -a js_targets; } <<<"$engine_targets"
all_targets=(fuzz_number "${own_targets[@]}" fuzz_lua_script "${js_targets[@]}")
targets=("${all_targets[@]}")
[ $# -gt 0 ] && targets=("$@")

# One target's settings: seeds (the folder under fuzz/corpus/ and
# fuzz/regressions/ it starts from: its own name unless it shares another's),
# smoke_runs and smoke_seconds (smoke mode's runs, and
# a cap in seconds: how slow the inputs are depends on where the mutations
# go; measured on 2 cores: 1.5 to 3 minutes in all, 4.5 if every cap were
# reached), and flags, its libFuzzer flags. Scripts run inside the targets
# bounded by the harness (Lua: instructions and memory; JavaScript: a 200 ms
# watchdog), so an input that runs for seconds is stuck where no bound reaches.
target_settings() {
  flags=()
  seeds=$1
  case "$1" in
    fuzz_number) smoke_runs=2000000 smoke_seconds=30 ;;
    fuzz_onebyte) smoke_runs=60000 smoke_seconds=90 ;;
    fuzz_lua_script)
      smoke_runs=50000 smoke_seconds=75
      # The program's Lua error reports go to stderr; libFuzzer's own output
      # and the sanitizers' stay visible.
      flags=(-close_fd_mask=2 -timeout=30 -dict="$top/fuzz/lua.dict") ;;
    fuzz_js_script_*)
      # The same scripts on every engine, its heap at the program's limit.
      # A script may take what the engine's caps grant it (up to 4 GiB of
      # heap and memory outside it, docs/engines.md), and ASan adds its own:
      # one 2 GB two-byte string peaked at 4.3 GB.
      seeds=fuzz_js_script smoke_runs=20000 smoke_seconds=75
      flags=(-timeout=30 -rss_limit_mb=8192 -dict="$top/fuzz/js.dict") ;;
    *) return 1 ;;
  esac
}

for t in "${targets[@]}"; do
  if ! target_settings "$t"; then
    echo "fuzz: no target $t (have: ${all_targets[*]})" >&2
    exit 2
  fi
done

# Configured once (as make does; the build configures itself again when what
# it read of .deps/ has changed).
if [ ! -f "$build/CMakeCache.txt" ] ||
   ! grep -qx "TALLYRIG_FUZZ:BOOL=ON" "$build/CMakeCache.txt"; then
  cxx=clang++-14
  command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
  CXX=$cxx cmake -S "$top" -B "$build" -DTALLYRIG_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
mkdir -p "$build/logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tallyrig-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=()

# Known crashes of target $1: each in a process of its own, so that all of
# them are reported.
run_regressions() {
  local t=$1 input log passing=0
  for input in "$top/fuzz/regressions/$seeds"/*; do
    [ -f "$input" ] || continue
    log="$build/logs/$t-regression-$(basename "$input").log"
    if TMPDIR="$scratch" "$bin" "${flags[@]}" -artifact_prefix="$scratch/" "$input" >"$log" 2>&1; then
      passing=$((passing + 1))
      continue
    fi
    failed+=("${input#"$top"/fuzz/}")
    echo "fuzz: $t still fails on ${input#"$top"/}; log in $log" >&2
    grep -m 3 -E 'ERROR|runtime error|Fatal|fuzz check failed' "$log" | sed 's/^/  /' >&2 || true
  done
  [ "$passing" -eq 0 ] || echo "fuzz: $t passes its $passing earlier crash input(s) in fuzz/regressions/$seeds/"
}

# Fuzzes target $1 from its seeds; sets status, runs, seconds and, in long
# mode, ooms, timeouts and crashes.
run_fuzzer() {
  local t=$1 corpus limit start last counts
  if [ "$mode" = smoke ]; then
    corpus="$scratch/$t"
    limit=(-runs="$smoke_runs" -max_total_time="$smoke_seconds" -print_final_stats=1)
  else
    corpus="$build/corpus/$t"
    limit=(-max_total_time="${FUZZ_SECONDS:-600}" -fork=1 -ignore_crashes=1
           -ignore_timeouts=1 -ignore_ooms=1)
  fi
  mkdir -p "$corpus"
  echo "fuzz: $t (${limit[*]}), log in $log"
  start=$(date +%s)
  status=0
  # TMPDIR: the targets' working folders, left behind when they crash.
  TMPDIR="$scratch" "$bin" "${limit[@]}" "${flags[@]}" -artifact_prefix="$artifacts/" \
    "$corpus" "$top/fuzz/corpus/$seeds" >"$log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  ooms=0 timeouts=0 crashes=0
  if [ "$mode" = smoke ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  else
    # Fork mode's status lines: "#<runs>: cov: ... oom/timeout/crash: a/b/c ..."
    last=$(grep -E '^#[0-9]+: .*oom/timeout/crash:' "$log" | tail -n 1 || true)
    runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    counts=$(sed -E 's/.*oom\/timeout\/crash: ([0-9]+)\/([0-9]+)\/([0-9]+).*/\1 \2 \3/' <<<"$last")
    read -r ooms timeouts crashes <<<"${counts:-0 0 0}"
  fi
}

# What target $1 found: the end of its log or its error lines, and the inputs
# it wrote.
report_failure() {
  local t=$1 found file
  if [ "$mode" = smoke ]; then
    echo "fuzz: $t FAILED (exit status $status) after ${runs:-?} runs, ${seconds}s; end of its log:" >&2
    tail -n 60 "$log" >&2
  else
    echo "fuzz: $t FAILED (exit status $status, ooms/timeouts/crashes $ooms/$timeouts/$crashes)" \
      "after ${runs:-?} runs, ${seconds}s; its error lines:" >&2
    grep -E 'ERROR|runtime error|Fatal|fuzz check failed' "$log" | sort | uniq -c | head -n 20 >&2 || true
  fi
  found=$(find "$artifacts" -type f 2>/dev/null || true)
  if [ -n "$found" ]; then
    echo "fuzz: $t wrote:" >&2
    while read -r file; do echo "  $file" >&2; done <<<"$found"
    echo "fuzz: reproduce with: $bin ${flags[*]} <file>" >&2
  else
    echo "fuzz: $t wrote no input (a leak or failure at exit); see $log" >&2
  fi
}

for t in "${targets[@]}"; do
  target_settings "$t"
  bin="$build/fuzz/$t"
  log="$build/logs/$t-$mode.log"
  artifacts="$build/artifacts/$t/$(date +%Y%m%d-%H%M%S)"
  mkdir -p "$artifacts"
  run_regressions "$t"
  run_fuzzer "$t"
  if [ "$status" -eq 0 ] && [ $((ooms + timeouts + crashes)) -eq 0 ]; then
    echo "fuzz: $t passed: ${runs:-?} runs in ${seconds}s"
    rmdir "$artifacts" 2>/dev/null || true
  else
    failed+=("$t")
    report_failure "$t"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all passed (${targets[*]})"
