#!/usr/bin/env python3
"""Gathers one make bench run into results.json.

Usage:
  bench_results.py alternatives ALTERNATIVES_TXT ALTERNATIVES_JSON
  bench_results.py rounds ROUNDS_DIR JSON_DIR
  bench_results.py merge RESULTS_JSON [--meta KEY=VALUE]... [--failed FILE=NAME=TEXT]...
                   [--skipped TEXT]... [--root DIR] GBENCH_JSON...
  bench_results.py busy RESULTS_JSON

A make bench run is made of rounds: each round runs every tallyrig-precise
binary once (one repetition of each of its rows) and every alternative's loop
once, so that a row and the figure it is divided by are taken minutes apart
at most, never a whole run apart. Every ratio is worked out within each round
and summed up as the median of the rounds' ratios, with their min and max.

"alternatives" turns the timings make bench's runner took of the stock interpreters
and of the JavaScript vm loop into a Google Benchmark JSON file, one repetition per
round, so that the alternatives read, merge and compare (compare.py) like
tallyrig-precise's rows. Their cpu_time is their wall time again: only wall
time is measured for them.

"rounds" gathers each binary's per-round Google Benchmark JSON into one file
per binary in JSON_DIR, a repetition per round (repetition_index is the round
less one), with the median, min and max over the rounds as aggregates, so
that compare.py reads it as it reads any repeated run. ROUNDS_DIR holds
binaries.txt, one line per run of a binary (a binary may run more than once
in a round, each time for some of its rows):
  ROUND FILE PART STATUS NAME   the binary NAME, whose rows go to FILE, wrote
                                ROUND/PART and exited with STATUS (128 + N:
                                killed by signal N)
and FILE.rows, the rows the binary lists (--benchmark_list_tests), if any. A
file cut short by a binary that died keeps the rows it holds in full.

"merge" reads every Google Benchmark JSON file given (one per tallyrig-precise
binary, and the alternatives') and writes RESULTS_JSON:
  {"unit": "ns per iteration", ..., "rows": [ROW, ...], "ratios": [RATIO, ...],
   "failures": [FAILURE, ...]}
where a ROW is {"name", "engine", "source", "median", "min", "max",
"repetitions", "rounds", "spread", "noisy"} and, for a row with Google
Benchmark counters (state_bytes, threw), "counters": {name: median over the
repetitions}; or {"name", "engine", "source", "error"} for a row that failed,
with "missing": true for an alternative whose tool is not installed, or
"threw": the share of its runs that threw (in the round with the most) for a
row whose runs threw, which therefore times no script run to its end.
"rounds" is the row's figure in each round (null in a round that has none);
"spread" is (max - min) / median over the rounds and "noisy" says whether it
is past 10% (a row of one figure has neither). A RATIO is {"name", "kind", "row", "of", "median", "min", "max",
"rounds"}: the row's figure over the other's, round by round. A FAILURE is
{"binary", "source", "rounds": [{"round", "how"}]}: a binary that died or
exited non-zero, so that the run is not complete. --meta adds KEY to
results.json, VALUE read as JSON if it is JSON; each --skipped TEXT is a line
of "skipped", what the run left out and why; with --root, a binary's path
inside DIR (the project) is named from there ("build/bench/tallyrig-precise").
A file that is missing or no JSON becomes one failed row, named after the
binary NAME that --failed gives for it (with its TEXT), or else after the
file.

A latency row (<engine>/latency, and a stock loop's "<alternative>/latency"
that latency-summary wrote) goes into "latency" instead of "rows": a ROW
with, from its counters (medians over the rounds), "p50", "p90", "p99",
"p99_9", "p99_99", "max" (ns), "max_at" (the slowest run, from 0), "mean"
(ns), "top1_share" (the slowest 1%'s share of the whole time), "clock_ns"
(one clock reading), "runs", "tail_runs" (the slowest 0.1%) and, where the
engine tells, "gc_count", "gc_total_ns", "gc_longest_ns" and "tail_gc_runs"
(of the slowest 0.1%, the runs a collection overlapped); "collections", what
the engine tells of them; "plain", the engine's row of one run as the program
makes it, and "mean_check", the mean over that row's figure plus the clock's
cost, round by round (a RATIO's median, min, max and rounds).

"busy" prints a line saying the machine was busy during the run, if it was
(a load average past half the cores at the start, at a round or at the end).

ALTERNATIVES_TXT holds one line per measurement:
  iterations N          the loops' iteration count
  round R               what follows was measured in round R
  TOOL start NS         one TOOL process that runs no iteration, in ns
  TOOL run NS           one TOOL process (or, for a loop timed inside its
                        process, that loop) that runs N iterations, in ns
  TOOL missing TEXT     TOOL is not installed; TEXT says so
  TOOL failed TEXT      TOOL ran and failed; TEXT says how
  TOOL states N K=V...  TOOL's states form with N states: ns_per_run (a run
                        in each state in turn) and the states rows' counters
  TOOL states_failed N TEXT   that form failed; TEXT says how
"""
import json
import sys

import results
import rounds
from ratios import find_ratio  # noqa: F401  (the library's, for scripts that import this one)


def main(argv):
    verbs = {"alternatives": rounds.write_alternatives, "rounds": rounds.gather_rounds}
    if len(argv) == 4 and argv[1] in verbs:
        try:
            verbs[argv[1]](argv[2], argv[3])
        except OSError as e:
            raise SystemExit("bench_results {}: {}: {}".format(
                argv[1], e.filename, e.strerror)) from None
        except (ValueError, IndexError) as e:
            raise SystemExit("bench_results {}: a line of {} is not as the runner writes it: "
                             "{}".format(argv[1], argv[2], e)) from None
        return
    if len(argv) == 3 and argv[1] == "busy":
        note = results.busy_note(results.load(argv[2], "bench_results busy"))
        if note:
            print("bench: " + note)
        return
    if len(argv) >= 3 and argv[1] == "merge":
        meta = {}
        failures = {}
        skipped = []
        root = None
        args = argv[3:]
        while len(args) >= 2 and args[0] in ("--meta", "--failed", "--skipped", "--root"):
            key, _, value = args[1].partition("=")
            if args[0] == "--root":
                root = args[1]
            elif args[0] == "--skipped":
                skipped.append(args[1])
            elif args[0] == "--failed":
                # FILE=NAME=TEXT: the binary NAME that was to write FILE
                # failed; TEXT says how.
                failures[key] = tuple(value.split("=", 1)) if "=" in value else (value, "")
            else:
                try:
                    meta[key] = json.loads(value)
                except ValueError:
                    meta[key] = value
            args = args[2:]
        if args:
            results.merge(argv[2], meta, failures, args, skipped, root)
            return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
