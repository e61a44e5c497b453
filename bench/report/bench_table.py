#!/usr/bin/env python3
"""Prints make bench's table from results.json (bench_results.py writes it):
the folder measured, every row's median, min and max per iteration over the
rounds, its spread, and its ratios to the native baseline and to the
alternative a user would pick instead (each the median of the rounds' ratios,
with their min-max); then the JavaScript engines side by side (run, floor,
run over floor, run over the first JavaScript engine's run); the rows without a JIT, stoppable or on
on another build of
the engine's library, each over its engine's own row; the latency rows, one
line per engine (percentiles, maximum, mean, the slowest 1%'s share,
collections, the mean against the plain row plus the clock's cost); the
binaries that died, and a note when the machine was busy. With RESULTS_MD,
writes the same Markdown there too. Every ratio is read from results.json,
where bench_results.py merge worked it out.

Usage: bench_table.py RESULTS_JSON [RESULTS_MD]
"""
import sys

import registry
from ratios import (FLOOR_OP, version_notes, NOISY, find_ratio, floor_engines, native_row, ns, own_row_of,
                    ratio_text, spread_text)
import results as results_file
from results import busy_note


def median_of(rows, name):
    return rows.get(name, {}).get("median")


def engines_of(rows, ratios):
    """The JavaScript engines side by side, as Markdown lines: each engine's
    run and floor (plain_globals), run over floor and run over the reference
    run (the first JavaScript engine's); none when no engine has a run."""
    reference = registry.facts().reference_run
    table = []
    for engine in floor_engines(rows.values()):
        run = median_of(rows, engine + "/run")
        floor = median_of(rows, engine + "/" + FLOOR_OP)
        if run is None:
            continue
        table.append("| {} | {} | {} | {} | {} |".format(
            engine, ns(run), ns(floor) if floor is not None else "-",
            ratio_text(find_ratio(ratios, engine + "/run", engine + "/" + FLOOR_OP)),
            ratio_text(find_ratio(ratios, engine + "/run", reference))))
    if not table:
        return []
    return (["", "JavaScript engines side by side (ns per run of script.js; ratios are the "
             "median of the rounds' ratios, min–max in brackets):", "",
             "| engine | run | floor ({}) | run / floor | run / {} |".format(FLOOR_OP, reference),
             "|---|--:|--:|--:|--:|"] + table)


def own_rows_of(results, rows, ratios):
    """The rows without a JIT, stoppable or on another build of the library, each
    beside its engine's own row, as Markdown lines; none when there are none."""
    table = []
    for row in results["rows"]:
        own = own_row_of(row["name"])
        if own is None or "median" not in row:
            continue
        table.append("| {} | {} | {} | {} | {} |".format(
            row["name"], ns(row["median"]), own,
            ns(rows[own]["median"]) if "median" in rows.get(own, {}) else "-",
            ratio_text(find_ratio(ratios, row["name"], own))))
    if not table:
        return []
    return (["", "Without a JIT, stoppable, and on another build of the library, each "
             "against its engine's own row (ns per iteration; the ratio is the median of the "
             "rounds' ratios, min–max in brackets; a variant on another build of the library "
             "prices that build, not the stop check alone):", "",
             "| row | ns | engine's own row | ns | row / own row |", "|---|--:|---|--:|--:|"]
            + table)


def share(value):
    return "{:.1f}%".format(100 * value)


def collections_text(row):
    """count, total and longest pause, and how many of the slowest 0.1% had
    one; what the engine does not tell is "-"."""
    if "gc_count" not in row:
        return "-", "-"
    text = "{:,.0f}".format(row["gc_count"])
    if "gc_total_ns" in row and row["gc_count"] > 0:
        text += ", {} ns, longest {} ns".format(ns(row["gc_total_ns"]), ns(row["gc_longest_ns"]))
    return text, "{:.0f} of {:.0f}".format(row.get("tail_gc_runs", 0), row.get("tail_runs", 0))


def latency_of(results):
    """The latency rows, one line per engine, as Markdown lines; none when
    there are none."""
    rows = results.get("latency") or []
    if not rows:
        return []
    table = []
    notes = []
    for row in rows:
        name = row["name"]
        if "p50" not in row:
            state = "missing" if row.get("missing") else "failed"
            table.append("| {} | {}: {} |{}".format(name, state, row.get("error", "no result"),
                                                    " |" * 10))
            continue
        gc, tail = collections_text(row)
        check = row.get("mean_check")
        table.append("| {} | {} | {} | {} | {} | {} | {} (run {:.0f}) | {} | {} | {} | {} | {} |"
                     .format(name, ns(row["p50"]), ns(row["p90"]), ns(row["p99"]),
                             ns(row["p99_9"]), ns(row["p99_99"]), ns(row["max"]), row["max_at"],
                             ns(row["mean"]), share(row["top1_share"]), gc, tail,
                             ratio_text(check) if check else "-"))
        said = "{}: {:,.0f} runs, a clock reading {:.1f} ns".format(
            name, row.get("runs", 0), row.get("clock_ns", 0))
        if row.get("threw"):
            said += "; {} of the runs threw".format(share(row["threw"]))
        if row.get("failed"):
            said += "; {} of the iterations failed".format(share(row["failed"]))
        if row.get("collections"):
            said += "; collections: " + row["collections"]
        notes.append(said)
    return (["", "Latency: each run timed on its own (ns; the medians of the rounds' "
             "figures; mean check: the mean over the plain row plus a clock reading, the "
             "median of the rounds' ratios):", "",
             "| row | p50 | p90 | p99 | p99.9 | p99.99 | max | mean | slowest 1% | "
             "collections | slowest 0.1% with one | mean / (plain + clock) |",
             "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"] + table + [""] +
            ["- " + n for n in notes])


# The counters of bytes and allocations per operation (bench/precise/alloc_count.h),
# in the table's column order: the engine's count, then malloc's.
MEMORY_COUNTERS = [("bytes_per_op", "B/op"), ("allocs_per_op", "allocs/op"),
                   ("malloc_bytes_per_op", "malloc B/op"), ("mallocs_per_op", "mallocs/op")]


def memory_of(results):
    """The rows that count what an operation gives out, one line each."""
    table = []
    for row in results["rows"]:
        counters = row.get("counters", {})
        if "bytes_per_op" not in counters:
            continue
        cells = ["{:,.1f}".format(counters[c]) if c in counters else "-"
                 for c, _ in MEMORY_COUNTERS]
        table.append("| {} | {} |".format(row["name"], " | ".join(cells)))
    if not table:
        return []
    return (["", "Bytes and allocations per operation, by the engine's own count and by "
             "malloc's (docs/bench.md says what each leaves out):", "",
             "| row | " + " | ".join(h for _, h in MEMORY_COUNTERS) + " |",
             "|---|" + "--:|" * len(MEMORY_COUNTERS)] + table)


def lines_of(results):
    """The table and the lines below it, as Markdown."""
    out = []
    if results.get("scripts"):
        out += ["Scripts: `{}`".format(results["scripts"]), ""]
    f = registry.facts()
    rows = {row["name"]: row for row in results["rows"]}
    ratios = results.get("ratios") or []
    native = median_of(rows, native_row())

    header = ("benchmark", "ns/iteration (median)", "min", "max", "spread", "x native",
              "x alternative")
    table = []
    failed = []
    for row in results["rows"]:
        name = row["name"]
        if "median" not in row:
            state = ("missing" if row.get("missing") else "threw" if "threw" in row
                     else "failed")
            failed.append((name, state, row.get("error", "no result")))
            table.append((name, state, "", "", "", "", ""))
            continue
        alt = f.alternative_for(name)
        alt = ratio_text(find_ratio(ratios, name, alt)) if alt else "-"
        table.append((name, ns(row["median"]), ns(row["min"]), ns(row["max"]),
                      spread_text(row), ratio_text(find_ratio(ratios, name, native_row())),
                      alt))

    widths = [max(len(r[i]) for r in table + [header]) for i in range(len(header))]
    out.append("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    out.append("|" + "|".join("-" * (w + 1) + (":" if i else "-")
                              for i, w in enumerate(widths)) + "|")
    for r in table:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        out.append("| " + " | ".join(cells) + " |")

    out.append("")
    notes = []
    rounds = results.get("repetitions")
    if any(row.get("rounds") for row in results["rows"]):
        notes.append("{} rounds, each running every row once and every loop once; a row's "
                     "figures are the median, min and max of its rounds, its spread "
                     "(max − min) / median, \"noisy\" past {:.0f}%; each ratio is the median "
                     "of the rounds' ratios, min–max in brackets.".format(
                         rounds or "-", 100 * results.get("noisy_above", NOISY)))
    for failure in results.get("failures", []):
        notes.append("{} did not complete: {}; the run is not complete".format(
            failure["binary"], "; ".join("round {}: {}".format(f["round"], f["how"])
                                         for f in failure["rounds"])))
    notes += ["{} {}: {}".format(name, state, error) for name, state, error in failed]
    notes += ["skipped, " + line for line in results.get("skipped", [])]
    if "iterations" in results:
        notes.append("Loops of {} iterations for the alternatives.".format(results["iterations"]))
    for engine, alt in f.alternative_of.items():
        iteration = f.headline[engine]
        if iteration in rows and alt in rows:
            notes.append("{} / {}: {}".format(iteration, alt, ratio_text(
                find_ratio(ratios, iteration, alt), rounds=True)))
    for engine in floor_engines(rows.values()):
        run, floor = engine + "/run", engine + "/" + FLOOR_OP
        if run in rows and floor in rows:
            notes.append("{} / {}: {}".format(run, floor, ratio_text(
                find_ratio(ratios, run, floor), rounds=True)))
    for row in results["rows"]:
        counters = row.get("counters", {})
        if "one_state_ns_per_run" in counters and "median" in row:
            notes.append("{}: {:,.0f} bytes per state by the engine's count, {:,.0f} by resident "
                         "memory; a run in turn {:.2f} times a run in one state".format(
                             row["name"], counters.get("state_bytes", 0),
                             counters.get("rss_bytes_per_state", 0),
                             row["median"] / counters["one_state_ns_per_run"]
                             if counters["one_state_ns_per_run"] else 0))
        elif "state_bytes" in counters:
            notes.append("{}: a fresh state holds {:,.0f} bytes".format(
                row["name"], counters["state_bytes"]))
    notes.append("{}: {} ns".format(native_row(), ns(native) if native is not None else "-"))
    notes += version_notes(results["rows"])
    if "cores" in results:
        notes.append("Load average {} at the start, {} at the end, on {} cores.".format(
            results.get("load_start", "-"), results.get("load_end", "-"), results["cores"]))
    busy = busy_note(results)
    if busy:
        notes.append("Busy: " + busy + ".")
    return (out + ["- " + note for note in notes] + engines_of(rows, ratios)
            + own_rows_of(results, rows, ratios) + latency_of(results) + memory_of(results))


def main(argv):
    if len(argv) not in (2, 3):
        raise SystemExit(__doc__)
    results = results_file.load(argv[1], "bench_table")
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
