#!/usr/bin/env bash
# make valgrind: one memcheck run of the program on the example scripts, JIT
# on. Fails on any memory error or definite leak.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top/examples"
# The JavaScript engine's JIT writes and runs its own machine code; memcheck's
# default self-modifying code check (all-non-file) covers it.
exec valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --track-origins=yes "$top/build/tallyrig"
