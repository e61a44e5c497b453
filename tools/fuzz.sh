#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan, UBSan) and runs
# each one from its seed corpus in fuzz/corpus/<target>/.
#
#   tools/fuzz.sh smoke [target...]  a fixed number of runs per target (CI)
#   tools/fuzz.sh long [target...]   FUZZ_SECONDS (default 600) per target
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
targets=(fuzz_number fuzz_onebyte fuzz_lua_script fuzz_js_script)
[ $# -gt 0 ] && targets=("$@")

# Smoke mode: runs per target, and a cap in seconds on each (how slow the
# inputs are depends on where the mutations go). Measured on 2 cores: 1.5 to
# 3 minutes in all; 4.5 if every cap were reached.
declare -A smoke_runs=(
  [fuzz_number]=2000000
  [fuzz_onebyte]=60000
  [fuzz_lua_script]=50000
  [fuzz_js_script]=20000
)
declare -A smoke_seconds=(
  [fuzz_number]=30
  [fuzz_onebyte]=90
  [fuzz_lua_script]=75
  [fuzz_js_script]=75
)
# Scripts run inside the targets, bounded by the harness (Lua: instructions
# and memory; V8: a 200 ms watchdog), so an input that runs for seconds is
# stuck somewhere no bound reaches.
declare -A target_flags=(
  [fuzz_number]=""
  [fuzz_onebyte]=""
  # The program's Lua error reports go to stderr; libFuzzer's own output and
  # the sanitizers' stay visible.
  [fuzz_lua_script]="-close_fd_mask=2 -timeout=30 -dict=$top/fuzz/lua.dict"
  # V8 keeps its default heap limit, as in the program; under ASan a few
  # large arrays pass libFuzzer's default 2 GB.
  [fuzz_js_script]="-timeout=30 -rss_limit_mb=4096 -dict=$top/fuzz/js.dict"
)

for t in "${targets[@]}"; do
  if [ -z "${smoke_runs[$t]+set}" ]; then
    echo "fuzz: no target $t (have: ${!smoke_runs[*]})" >&2
    exit 2
  fi
done

# Configured once, and again only when V8's root has moved (as make does).
v8_root=$(cat "$top/.deps/v8-root")
if [ ! -f "$build/CMakeCache.txt" ] ||
   ! grep -qx "V8_ROOT:PATH=$v8_root" "$build/CMakeCache.txt" ||
   ! grep -qx "TALLYRIG_FUZZ:BOOL=ON" "$build/CMakeCache.txt"; then
  cxx=clang++-14
  command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
  CXX=$cxx cmake -S "$top" -B "$build" -DV8_ROOT="$v8_root" -DTALLYRIG_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
mkdir -p "$build/logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tallyrig-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  # shellcheck disable=SC2206  # target_flags holds several flags
  flags=(${target_flags[$t]})
  seeds="$top/fuzz/corpus/$t"
  artifacts="$build/artifacts/$t/$(date +%Y%m%d-%H%M%S)"
  log="$build/logs/$t-$mode.log"
  mkdir -p "$artifacts"

  # Known crashes: each in a process of its own, so all of them are reported.
  passing=0
  for input in "$top/fuzz/regressions/$t"/*; do
    [ -f "$input" ] || continue
    regression_log="$build/logs/$t-regression-$(basename "$input").log"
    if ! TMPDIR="$scratch" "$bin" "${flags[@]}" -artifact_prefix="$scratch/" "$input" \
         >"$regression_log" 2>&1; then
      failed+=("${input#"$top"/fuzz/}")
      echo "fuzz: $t still fails on ${input#"$top"/}; log in $regression_log" >&2
      grep -m 3 -E 'ERROR|runtime error|Fatal|fuzz check failed' "$regression_log" | sed 's/^/  /' >&2 || true
    else
      passing=$((passing + 1))
    fi
  done
  [ "$passing" -eq 0 ] || echo "fuzz: $t passes its $passing earlier crash input(s) in fuzz/regressions/$t/"

  if [ "$mode" = smoke ]; then
    corpus="$scratch/$t"
    limit=(-runs="${smoke_runs[$t]}" -max_total_time="${smoke_seconds[$t]}" -print_final_stats=1)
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
    "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))

  if [ "$mode" = smoke ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found_count=0
  else
    # Fork mode's status lines: "#<runs>: cov: ... oom/timeout/crash: a/b/c ..."
    last=$(grep -E '^#[0-9]+: .*oom/timeout/crash:' "$log" | tail -n 1 || true)
    runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    counts=$(sed -E 's/.*oom\/timeout\/crash: ([0-9]+)\/([0-9]+)\/([0-9]+).*/\1 \2 \3/' <<<"$last")
    read -r ooms timeouts crashes <<<"${counts:-0 0 0}"
    found_count=$(( ${ooms:-0} + ${timeouts:-0} + ${crashes:-0} ))
  fi

  if [ "$status" -eq 0 ] && [ "$found_count" -eq 0 ]; then
    echo "fuzz: $t passed: ${runs:-?} runs in ${seconds}s"
    rmdir "$artifacts" 2>/dev/null || true
    continue
  fi
  failed+=("$t")
  if [ "$mode" = smoke ]; then
    echo "fuzz: $t FAILED (exit status $status) after ${runs:-?} runs, ${seconds}s; end of its log:" >&2
    tail -n 60 "$log" >&2
  else
    echo "fuzz: $t FAILED (exit status $status, ooms/timeouts/crashes ${ooms:-?}/${timeouts:-?}/${crashes:-?})" \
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
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all passed (${targets[*]})"
