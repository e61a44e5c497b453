#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan, UBSan) and runs
# each one from its seed corpus in fuzz/corpus/<target>/.
#
#   tools/fuzz.sh smoke [target...]  a fixed number of runs per target (CI)
#   tools/fuzz.sh long [target...]   FUZZ_SECONDS (default 600) per target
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

# Runs per target in smoke mode: together about 2.5 minutes on 2 cores.
declare -A smoke_runs=(
  [fuzz_number]=2000000
  [fuzz_onebyte]=80000
  [fuzz_lua_script]=50000
  [fuzz_js_script]=35000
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
  seeds="$top/fuzz/corpus/$t"
  if [ "$mode" = smoke ]; then
    corpus="$scratch/$t"
    limit=(-runs="${smoke_runs[$t]}")
  else
    corpus="$build/corpus/$t"
    limit=(-max_total_time="${FUZZ_SECONDS:-600}")
  fi
  artifacts="$build/artifacts/$t/$(date +%Y%m%d-%H%M%S)"
  log="$build/logs/$t-$mode.log"
  mkdir -p "$corpus" "$artifacts"

  echo "fuzz: $t (${limit[*]}), log in $log"
  start=$(date +%s)
  status=0
  # TMPDIR: the targets' working folders, left behind when they crash.
  # shellcheck disable=SC2086  # target_flags holds several flags
  TMPDIR="$scratch" "$build/fuzz/$t" "${limit[@]}" ${target_flags[$t]} -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)

  if [ "$status" -eq 0 ]; then
    echo "fuzz: $t passed: ${runs:-?} runs in ${seconds}s, peak RSS ${rss:-?} MB"
    rmdir "$artifacts" 2>/dev/null || true
    continue
  fi
  failed+=("$t")
  echo "fuzz: $t FAILED (exit status $status) after ${seconds}s; end of its log:" >&2
  tail -n 60 "$log" >&2
  found=$(find "$artifacts" -type f 2>/dev/null || true)
  if [ -n "$found" ]; then
    echo "fuzz: $t wrote:" >&2
    while read -r file; do echo "  $file" >&2; done <<<"$found"
    echo "fuzz: reproduce with: $build/fuzz/$t <file>" >&2
  else
    echo "fuzz: $t wrote no input (a leak or failure at exit); see $log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all passed (${targets[*]})"
