#!/usr/bin/env python3
"""Prints how every row of the last make bench run changed against an earlier
run, with Google Benchmark's own compare.py, one binary's JSON at a time;
then the ratios the table shows (each engine's iteration over its
alternative, each JavaScript engine's run over its floor and over the first
JavaScript engine's run) in
both runs side by side, each the median of its rounds' ratios with their
min-max, and whether the two ranges overlap: whether a conclusion held.

Usage: bench_compare.py BASE CURRENT

CURRENT is the json/ folder the last run wrote (build/bench/json). BASE is an
earlier run's copy of it; a folder holding a json/ folder (a copy of the whole
build/bench, say) does as well. Each file in both (precise.json,
alternatives.json, ...) is compared by compare.py; a file or a row in only
one of them is named as such, and a file that holds no results (cut short,
binary, JSON of another shape) is named with what is wrong with it, and the
exit status is 1.

Environment: GBENCH_COMPARE, compare.py's path (default: where Debian's
libbenchmark-tools installs it, /usr/share/benchmark/compare.py).
"""
import json
import os
import subprocess
import sys
import tempfile

import gbench
import registry
from ratios import RUN_FLOOR, X_ALTERNATIVE, ratio_figure, ratio_text, run_over_reference
from results import read_folder

COMPARE = os.environ.get("GBENCH_COMPARE", "/usr/share/benchmark/compare.py")


def json_files(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".json"))


def read_run(path):
    """(data, [names of measured rows], {name of a failed row: error}) of a
    Google Benchmark JSON file; gbench.BadResults or OSError if it is no such
    file."""
    data = gbench.load(path)
    measured = []
    failed = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            failed.setdefault(name, b.get("error_message") or "error")
        elif name not in measured:
            measured.append(name)
    # Alternatives that have no time: a tool that failed or is missing.
    for u in data.get("context", {}).get("unmeasured", []):
        failed[u["name"]] = u.get("error", "not measured")
    return dict(data, benchmarks=data.get("benchmarks", [])), measured, failed


def without_failures(data, failed, path):
    """Writes data without its failed rows to path: compare.py would read
    their times, 0, as a change."""
    data = dict(data, benchmarks=[b for b in data["benchmarks"]
                                  if b.get("run_name", b["name"]) not in failed])
    with open(path, "w") as f:
        json.dump(data, f)
    return path


def compare(name, old, new, scratch):
    """Prints compare.py's report on one file of both runs, then the rows it
    cannot compare. Returns whether compare.py ran."""
    runs = []
    for path in (old, new):
        try:
            runs.append(read_run(path))
        except (OSError, gbench.BadResults) as e:
            print("{}: no Google Benchmark results in {} ({}); not compared\n".format(
                name, path, e.strerror if isinstance(e, OSError) else e))
            return False
    (old_data, old_rows, old_failed), (new_data, new_rows, new_failed) = runs
    print("== {}: BASE {}, this run {}".format(name, old, new), flush=True)
    if any(b.get("error_occurred") for b in old_data["benchmarks"]):
        old = without_failures(old_data, old_failed, os.path.join(scratch, "base-" + name))
    if any(b.get("error_occurred") for b in new_data["benchmarks"]):
        new = without_failures(new_data, new_failed, os.path.join(scratch, "new-" + name))
    flags = [] if sys.stdout.isatty() else ["--no-color"]
    # With repetitions, the aggregates are shown (the U test still reads every
    # repetition); with one, the only run is.
    if (any(b.get("run_type") == "aggregate" for b in old_data["benchmarks"]) and
            any(b.get("run_type") == "aggregate" for b in new_data["benchmarks"])):
        flags.append("--display_aggregates_only")
    ran = True
    if set(old_rows) & set(new_rows):
        rc = subprocess.call([sys.executable, COMPARE] + flags + ["benchmarks", old, new])
        if rc != 0:
            print("bench-compare: compare.py failed on {} (exit {})".format(name, rc))
            ran = False
    else:
        print("no row measured in both")
        ran = False
    old_all = old_rows + [r for r in old_failed if r not in old_rows]
    new_all = new_rows + [r for r in new_failed if r not in new_rows]
    for row in old_all + [r for r in new_all if r not in old_all]:
        if row not in new_all:
            print("{}: only in BASE".format(row))
        elif row not in old_all:
            print("{}: only in this run".format(row))
        elif row in old_failed and row in new_failed:
            print("{}: failed in both runs; in this one: {}".format(row, new_failed[row]))
        elif row in new_failed:
            print("{}: failed in this run: {}".format(row, new_failed[row]))
        elif row in old_failed:
            print("{}: failed in BASE: {}".format(row, old_failed[row]))
    print()
    return ran


def kinds():
    return [X_ALTERNATIVE, RUN_FLOOR, run_over_reference()]


def shown(value):
    """A ratio as printed, as a number again."""
    return float(ratio_figure(value).replace(",", ""))


def headline(ratio):
    """Whether a ratio is one the table's notes show."""
    f = registry.facts()
    if ratio["kind"] == X_ALTERNATIVE:
        return f.headline.get(ratio["row"].split("/", 1)[0]) == ratio["row"]
    if ratio["kind"] == run_over_reference():
        return ratio["row"] != f.reference_run
    return ratio["kind"] == RUN_FLOOR


def ratio_lines(base, current):
    """The headline ratios of both runs side by side, as Markdown lines."""
    old = {r["name"]: r for r in read_folder(base)[1] if headline(r)}
    new = {r["name"]: r for r in read_folder(current)[1] if headline(r)}
    everything = dict(old, **new)

    def place(name):
        r = everything[name]
        return (kinds().index(r["kind"]), registry.facts().order(r["row"].split("/", 1)[0]),
                name)

    names = sorted(everything, key=place)
    if not names:
        return ["no ratio in either run"]
    lines = ["| ratio | BASE | this run | this run / BASE | ranges overlap |",
             "|---|--:|--:|--:|---|"]
    for name in names:
        a, b = old.get(name), new.get(name)
        change = ratio_figure(b["median"] / a["median"]) if a and b and a["median"] else "-"
        overlap = "-"
        if a and b:
            # As printed: two ranges that meet at the printed figure overlap.
            low_a, high_a, low_b, high_b = (shown(a["min"]), shown(a["max"]), shown(b["min"]),
                                            shown(b["max"]))
            overlap = "yes" if low_a <= high_b and low_b <= high_a else "no"
        lines.append("| {} | {} | {} | {} | {} |".format(
            name, ratio_text(a) if a else "only in this run" if b else "-",
            ratio_text(b) if b else "only in BASE", change, overlap))
    return lines


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    base, current = argv[1], argv[2]
    if not os.path.isdir(current) or not json_files(current):
        raise SystemExit("bench-compare: no results of a run in {}; run make bench first"
                         .format(current))
    if not os.path.isdir(base):
        raise SystemExit("bench-compare: BASE={} is no folder; give the copy of an earlier "
                         "run's build/bench/json".format(base))
    if os.path.isdir(os.path.join(base, "json")):
        base = os.path.join(base, "json")
    if not json_files(base):
        raise SystemExit("bench-compare: BASE={} holds no JSON file of a make bench run"
                         .format(base))
    if not os.path.isfile(COMPARE):
        raise SystemExit("bench-compare: no {}; make bench-compare installs libbenchmark-tools"
                         .format(COMPARE))
    if os.path.samefile(base, current):
        print("bench-compare: BASE is this run's own folder; every change will read 0")

    ok = True
    compared = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(set(json_files(base)) | set(json_files(current))):
            old, new = os.path.join(base, name), os.path.join(current, name)
            if not os.path.exists(new):
                print("{}: only in BASE; not compared\n".format(name))
            elif not os.path.exists(old):
                print("{}: only in this run; not compared\n".format(name))
            elif compare(name, old, new, scratch):
                compared += 1
            else:
                ok = False
    if not compared:
        print("bench-compare: BASE and this run have no results file in common")
        ok = False
    print("== ratios, each the median of its rounds' ratios (min–max in brackets; a run "
          "made before rounds has only the ratio of its medians)")
    print("\n".join(ratio_lines(base, current)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
