#!/usr/bin/env bash
# Installs what Tallyrig needs, and nothing that is already there. Safe to run
# again: a second run checks and does nothing.
#
#   tools/install-deps.sh         what the build, the tests and the fuzzers use
#                                 (make build, make test), and each engine's
#                                 own step (an install-deps.sh in its folder)
#   tools/install-deps.sh bench   what only the benchmarks add (make bench,
#                                 make bench-compare)
#
# The bench mode adds Debian's nodejs of libnode's version, for node's loops
# (unpacked into .deps beside libnode where another nodejs is installed); the
# build's V8 comes from Debian's libnode either way.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
deps="$top/.deps"
mkdir -p "$deps"

# The engines' packages, and the stock alternatives' (bench), as engines.json
# lists them (bench/report/registry.py reads it); what an engine installs
# otherwise is its folder's own step, below.
registry_packages() {
  /usr/bin/python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
import registry
try:
    r = registry.load()
    lists = [e["packages"] for e in r["engines"]] if sys.argv[2] == "engines" else \
        [a["packages"] for a in r["alternatives"].values()]
    print(" ".join(sorted({p for l in lists for p in l})))
except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
    sys.exit("install-deps: cannot read the packages of engines.json: %s: %s"
             % (type(e).__name__, e))' "$top/bench/report" "$1"
}

mode=${1:-build}
case "$mode" in
  build)
    list=$(registry_packages engines) || exit 1
    read -r -a engine_packages <<<"$list"
    packages=(
      cmake g++ make pkg-config
      "${engine_packages[@]}"
      libboost-date-time-dev
      libgtest-dev libbenchmark-dev
      clang-14 libclang-rt-14-dev
      valgrind
    ) ;;
  bench)
    packages=(
      python3
      python3-matplotlib           # chart.svg
      libbenchmark-tools           # Google Benchmark's compare.py, for make bench-compare
      python3-numpy python3-scipy  # what compare.py imports
    )
    list=$(registry_packages alternatives) || exit 1
    read -r -a alternative_packages <<<"$list"
    packages+=("${alternative_packages[@]}") ;;
  *) echo "usage: tools/install-deps.sh [bench]" >&2; exit 2 ;;
esac

# How this user runs commands as root, decided once: as root itself, through
# sudo, or not at all; then nothing is installed and the message says what to
# run as root instead.
pending=()  # packages being installed, for that message
if [ "$(id -u)" -eq 0 ]; then
  as_root() { "$@"; }
elif command -v sudo >/dev/null 2>&1; then
  as_root() { sudo "$@"; }
else
  as_root() {
    echo "install-deps: missing packages, and this user can neither install them nor use sudo." >&2
    echo "Run as root, then try again:" >&2
    if [ ${#pending[@]} -gt 0 ]; then
      echo "  apt-get update && apt-get install -y --no-install-recommends ${pending[*]}" >&2
    else
      echo "  apt-get update" >&2
    fi
    exit 1
  }
fi

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || out+=("$p")
  done
  echo "${out[@]-}"
}

updated=no
apt_update_once() {
  if [ "$updated" = no ]; then
    as_root apt-get update -qq
    updated=yes
  fi
}

apt_install() {
  [ $# -gt 0 ] || return 0
  pending=("$@")
  apt_update_once
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
  pending=()
}

need=$(missing "${packages[@]}")
if [ -n "$need" ]; then
  echo "install-deps: installing $need"
  # shellcheck disable=SC2086
  apt_install $need
fi
if [ "$mode" = bench ]; then
  # node's loops run on Debian's nodejs of the version of the libnode the
  # build embeds, so that they run the program's own V8. Where apt can install
  # that nodejs it does; where another nodejs is installed (another vendor's,
  # another V8), Debian's is unpacked beside libnode, into
  # .deps/libnode/usr/bin/node, with the JavaScript packages libnode loads
  # its bundled modules from (/usr/share/nodejs). make bench-counts runs it
  # with .deps/libnode's libraries on the library path; NODE=path runs another.
  ver=$(cat "$deps/libnode.stamp" 2>/dev/null || dpkg-query -W -f='${Version}' libnode108 2>/dev/null || true)
  have=$(dpkg-query -W -f='${Version}' nodejs 2>/dev/null || true)
  if [ -n "$ver" ] && [ "$have" != "$ver" ]; then
    if [ -z "$have" ] && apt-get install -s "nodejs=$ver" >/dev/null 2>&1; then
      echo "install-deps: installing nodejs $ver"
      apt_install "nodejs=$ver"
    elif [ ! -x "$deps/libnode/usr/bin/node" ] || [ "$(cat "$deps/nodejs.stamp" 2>/dev/null)" != "$ver" ]; then
      echo "install-deps: nodejs ${have:-(none)} is not libnode's $ver; unpacking Debian's nodejs $ver into .deps/libnode"
      rm -rf "$deps/download" "$deps/nodejs.stamp"
      mkdir -p "$deps/download" "$deps/libnode"
      chmod 777 "$deps/download"  # apt's download user writes here
      (cd "$deps/download" && apt-get download -qq "nodejs=$ver")
      dpkg-deb -x "$deps"/download/nodejs_*.deb "$deps/libnode"
      rm -rf "$deps/download"
      echo "$ver" > "$deps/nodejs.stamp"
    fi
    need=$(missing node-acorn node-cjs-module-lexer node-undici)
    # shellcheck disable=SC2086
    [ -z "$need" ] || { echo "install-deps: installing $need"; apt_install $need; }
  fi
fi
[ "$mode" = build ] || exit 0

# What an engine installs beyond its packages: the install-deps.sh in its
# folder (src/js_bench/<name>/), for each engine of engines.json that has
# one, run here with this script's helpers (missing, apt_install,
# apt_update_once) and $deps.
list=$(/usr/bin/python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
import registry
try:
    print(" ".join(e["name"] for e in registry.engines(kind="js") if not e["variant_of"]))
except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
    sys.exit("install-deps: cannot read the JavaScript engines of engines.json: %s: %s"
             % (type(e).__name__, e))' "$top/bench/report") || exit 1
read -r -a folder_engines <<<"$list"
for engine in "${folder_engines[@]}"; do
  step="$top/src/js_bench/$engine/install-deps.sh"
  # shellcheck source=/dev/null
  [ ! -f "$step" ] || . "$step"
done
