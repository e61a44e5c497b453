#!/usr/bin/env bash
# Installs what make bench and make bench-compare need beyond the build, and
# nothing that is already there. Safe to run again: a second run checks and
# does nothing. make build and make test never run it.
#
# node is not installed here: the build's V8 comes from Debian's libnode, and a
# nodejs package may be another vendor's; without node, make bench reports its
# loop as missing.
set -euo pipefail

# Debian packages only the benchmarks use.
packages=(
  python3
  python3-matplotlib              # chart.svg
  libbenchmark-tools              # Google Benchmark's compare.py, for make bench-compare
  python3-numpy python3-scipy     # what compare.py imports
  lua5.1 luajit lua5.4            # the stock interpreters bench/stock_loop.lua runs on
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    sudo_cmd=(NONE)
  fi
fi

missing() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || out+=("$p")
  done
  echo "${out[@]-}"
}

need=$(missing "${packages[@]}")
[ -n "$need" ] || exit 0

if [ "${sudo_cmd[*]-}" = NONE ]; then
  echo "install-bench-deps: these packages are missing and this user can neither install them nor use sudo:" >&2
  echo "  $need" >&2
  echo "Run as root, then try again:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends $need" >&2
  exit 1
fi
echo "install-bench-deps: installing $need"
"${sudo_cmd[@]}" apt-get update -qq
# shellcheck disable=SC2086
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends $need
