#!/usr/bin/env python3
"""Prints make bench's table from results.json (bench_results.py writes it):
the folder measured, every row's median, min and max per iteration, and its
ratios to the native baseline and to the alternative a user would pick
instead; then the JavaScript engines side by side (run, floor, run over
floor, run over v8/run); with RESULTS_MD, writes the same Markdown there too.

Usage: bench_table.py RESULTS_JSON [RESULTS_MD]
"""
import json
import sys

from bench_results import STANDS_FOR, engine_of, ns, ratio

NATIVE = "native/UpdateGlobals"
# Each engine's rows beside the stock alternative that runs the same script,
# and the row of that engine that is one iteration as the program runs it.
ALTERNATIVE_OF = {engine_of(row): alt for alt, row in STANDS_FOR.items()}
ITERATION_OF = {engine_of(row): row for row in STANDS_FOR.values()}
# Every JavaScript engine runs script.js as V8 does: node's loop is the
# alternative of each.
JS_ENGINES = ["v8", "spidermonkey", "duktape"]
for _engine in JS_ENGINES:
    ALTERNATIVE_OF.setdefault(_engine, ALTERNATIVE_OF["v8"])
    ITERATION_OF.setdefault(_engine, _engine + "/run")


def median_of(rows, name):
    return rows.get(name, {}).get("median")


def engines_of(rows):
    """The JavaScript engines side by side, as Markdown lines: each engine's
    run and floor (plain_globals), run over floor and run over v8/run; none
    when no engine has a run."""
    v8 = median_of(rows, "v8/run")
    table = []
    for engine in JS_ENGINES + sorted({row["engine"] for row in rows.values()
                                       if row["name"].endswith("/plain_globals")}
                                      - set(JS_ENGINES)):
        run = median_of(rows, engine + "/run")
        floor = median_of(rows, engine + "/plain_globals")
        if run is None:
            continue
        table.append("| {} | {} | {} | {} | {} |".format(
            engine, ns(run), ns(floor) if floor is not None else "-", ratio(run, floor),
            ratio(run, v8)))
    if not table:
        return []
    return (["", "JavaScript engines side by side (ns per run of script.js):", "",
             "| engine | run | floor (plain_globals) | run / floor | run / v8/run |",
             "|---|--:|--:|--:|--:|"] + table)


def lines_of(results):
    """The table and the lines below it, as Markdown."""
    out = []
    if results.get("scripts"):
        out += ["Scripts: `{}`".format(results["scripts"]), ""]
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
    out.append("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    out.append("|" + "|".join("-" * (w + 1) + (":" if i else "-")
                              for i, w in enumerate(widths)) + "|")
    for r in table:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        out.append("| " + " | ".join(cells) + " |")

    out.append("")
    notes = ["{} {}: {}".format(name, state, error) for name, state, error in failed]
    notes += ["skipped, " + line for line in results.get("skipped", [])]
    if "iterations" in results:
        notes.append("Loops of {} iterations for the alternatives.".format(results["iterations"]))
    for engine, alt in ALTERNATIVE_OF.items():
        iteration = ITERATION_OF[engine]
        if iteration in rows and alt in rows:
            notes.append("{} / {}: {}".format(
                iteration, alt, ratio(median_of(rows, iteration), median_of(rows, alt))))
    for engine in JS_ENGINES:
        run, floor = engine + "/run", engine + "/plain_globals"
        if run in rows and floor in rows:
            notes.append("{} / {}: {}".format(
                run, floor, ratio(median_of(rows, run), median_of(rows, floor))))
    for row in results["rows"]:
        if "state_bytes" in row.get("counters", {}):
            notes.append("{}: a fresh state holds {:,.0f} bytes".format(
                row["name"], row["counters"]["state_bytes"]))
    notes.append("native/UpdateGlobals: {} ns".format(ns(native) if native is not None else "-"))
    return out + ["- " + note for note in notes] + engines_of(rows)


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    with open(argv[1]) as f:
        results = json.load(f)
    text = "\n".join(lines_of(results)) + "\n"
    sys.stdout.write(text)
    if len(argv) == 3:
        try:
            with open(argv[2], "w") as f:
                f.write(text)
        except OSError as e:
            raise SystemExit("bench_table: cannot write {}: {}".format(argv[2], e))


if __name__ == "__main__":
    main(sys.argv)
