#!/usr/bin/env bash
# Installs what Tallyrig needs, and nothing that is already there. Safe to run
# again: a second run checks and does nothing.
#
#   tools/install-deps.sh         what the build, the tests and the fuzzers use
#                                 (make build, make test); writes the folder
#                                 that holds V8 (headers and libnode) to
#                                 .deps/v8-root for the build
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
# lists them (bench/report/registry.py reads it); V8's libnode is below.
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
# Shared libraries libnode108 links against; needed when it is unpacked by hand.
libnode_runtime=(libicu72 libuv1 libc-ares2 libnghttp2-14 libbrotli1 libssl3 zlib1g)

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

# V8 10.2 comes from Debian's libnode. Where apt can install libnode-dev as it
# is, use it. Where something else (a third-party nodejs) blocks it, unpack the
# same Debian packages into .deps/ instead; their headers then come from there
# and never from the system's include folder, whose V8 may be another version.
v8_root_file="$deps/v8-root"
if [ "$(missing libnode-dev)" = "" ]; then
  echo /usr > "$v8_root_file"
elif [ -s "$deps/libnode.stamp" ] && [ -f "$deps/libnode/usr/include/node/v8-version.h" ]; then
  # Unpacked by an earlier run; the stamp names the version and is written last.
  echo "$deps/libnode/usr" > "$v8_root_file"
else
  if ! apt-get install -s libnode-dev >/dev/null 2>&1; then
    apt_update_once
  fi
  if apt-get install -s libnode-dev >/dev/null 2>&1; then
    echo "install-deps: installing libnode-dev"
    apt_install libnode-dev
    echo /usr > "$v8_root_file"
  else
    ver=$(apt-cache policy libnode-dev | awk '/Candidate:/ {print $2}')
    if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
      apt_update_once
      ver=$(apt-cache policy libnode-dev | awk '/Candidate:/ {print $2}')
    fi
    if [ -z "$ver" ] || [ "$ver" = "(none)" ]; then
      echo "install-deps: apt knows no libnode-dev package; V8 cannot be installed" >&2
      exit 1
    fi
    echo "install-deps: apt cannot install libnode-dev here; unpacking libnode108 and libnode-dev $ver into .deps/"
    need=$(missing "${libnode_runtime[@]}")
    # shellcheck disable=SC2086
    [ -z "$need" ] || apt_install $need
    rm -rf "$deps/download" "$deps/libnode" "$deps/libnode.stamp"
    mkdir -p "$deps/download" "$deps/libnode"
    chmod 777 "$deps/download"  # apt's download user writes here
    (cd "$deps/download" && apt-get download -qq "libnode108=$ver" "libnode-dev=$ver")
    for deb in "$deps"/download/*.deb; do
      dpkg-deb -x "$deb" "$deps/libnode"
    done
    rm -rf "$deps/download"
    echo "$ver" > "$deps/libnode.stamp"
    echo "$deps/libnode/usr" > "$v8_root_file"
  fi
fi
