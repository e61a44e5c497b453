#!/usr/bin/env python3
"""Prints make bench's table from results.json (bench_results.py writes it):
every row's median, min and max per iteration, and its ratios to the native
baseline and to the alternative a user would pick instead.

Usage: bench_table.py RESULTS_JSON
"""
import json
import sys

from bench_results import ns, ratio

NATIVE = "native/UpdateGlobals"
# Each engine's rows beside the stock alternative that runs the same script.
ALTERNATIVE_OF = {
    "lua": "lua5.1 loadfile loop",
    "luajit": "luajit loadfile loop",
    "lua5.4": "lua5.4 loadfile loop",
    "v8": "node vm loop",
}
# The row of each engine that is one iteration as the program runs it.
ITERATION_OF = {"lua": "lua/iteration", "luajit": "luajit/iteration",
                "lua5.4": "lua5.4/iteration", "v8": "v8/run"}


def median_of(rows, name):
    return rows.get(name, {}).get("median")


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    with open(argv[1]) as f:
        results = json.load(f)
    rows = {row["name"]: row for row in results["rows"]}
    native = median_of(rows, NATIVE)

    header = ("benchmark", "ns/iteration (median)", "min", "max", "x native", "x alternative")
    table = []
    failed = []
    for row in results["rows"]:
        name = row["name"]
        if "median" not in row:
            state = "missing" if row.get("missing") else "failed"
            failed.append((name, state, row.get("error", "no result")))
            table.append((name, state, "", "", "", ""))
            continue
        m = row["median"]
        alt = ALTERNATIVE_OF.get(row["engine"])
        alt = ratio(m, median_of(rows, alt)) if alt else "-"
        table.append((name, ns(m), ns(row["min"]), ns(row["max"]), ratio(m, native), alt))

    widths = [max(len(r[i]) for r in table + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 1) + (":" if i else "-") for i, w in enumerate(widths)) + "|")
    for r in table:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        print("| " + " | ".join(cells) + " |")

    print()
    for name, state, error in failed:
        print("{} {}: {}".format(name, state, error))
    if failed:
        print()
    if "iterations" in results:
        print("Loops of {} iterations for the alternatives.".format(results["iterations"]))
    for engine, alt in ALTERNATIVE_OF.items():
        iteration = ITERATION_OF[engine]
        if iteration in rows and alt in rows:
            print("{} / {}: {}".format(iteration, alt,
                                       ratio(median_of(rows, iteration), median_of(rows, alt))))
    if "v8/run" in rows and "v8/plain_globals" in rows:
        print("v8/run / v8/plain_globals: {}".format(
            ratio(median_of(rows, "v8/run"), median_of(rows, "v8/plain_globals"))))
    print("native/UpdateGlobals: {} ns".format(ns(native) if native is not None else "-"))


if __name__ == "__main__":
    main(sys.argv)
