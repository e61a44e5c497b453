#!/usr/bin/env python3
"""Gathers one make bench run into results.json.

Usage:
  bench_results.py alternatives ALTERNATIVES_TXT ALTERNATIVES_JSON
  bench_results.py merge RESULTS_JSON [--meta KEY=VALUE]... [--failed FILE=NAME=TEXT]...
                   [--skipped TEXT]... [--root DIR] GBENCH_JSON...

"alternatives" turns the timings tools/bench.sh took of the stock interpreters
and of node's vm loop into a Google Benchmark JSON file, one repetition per
round, so that the alternatives read, merge and compare (compare.py) like
tallyrig-precise's rows. Their cpu_time is their wall time again: only wall
time is measured for them.

"merge" reads every Google Benchmark JSON file given (one per tallyrig-precise
binary, and the alternatives') and writes RESULTS_JSON:
  {"unit": "ns per iteration", ..., "rows": [ROW, ...]}
where a ROW is {"name", "engine", "source", "median", "min", "max",
"repetitions"} and, for a row with Google Benchmark counters (state_bytes,
threw), "counters": {name: median over the repetitions}; or {"name", "engine",
"source", "error"} for a row that failed, or that and "missing": true for an
alternative whose tool is not installed. --meta adds KEY to results.json,
VALUE read as JSON if it is JSON; each --skipped TEXT is a line of "skipped",
what the run left out and why; with --root, a binary's path inside DIR (the
project) is named from there ("build/bench/tallyrig-precise"). A file that
is missing or no JSON becomes one failed row, named after the binary NAME that
--failed gives for it (with its TEXT), or else after the file.

ALTERNATIVES_TXT holds one line per measurement:
  iterations N          the loops' iteration count
  TOOL start NS         one TOOL process that runs no iteration, in ns
  TOOL run NS           one TOOL process (or, for node, the loop inside one
                        node process) that runs N iterations, in ns
  TOOL missing TEXT     TOOL is not installed; TEXT says so
  TOOL failed TEXT      TOOL ran and failed; TEXT says how
"""
import json
import os
import statistics
import sys
import time

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# The alternatives, in the order they are reported, by the TOOL of their
# lines: their row's name and the row of an engine they stand beside.
ALTERNATIVES = [
    ("lua5.1", "lua5.1 loadfile loop", "lua/iteration"),
    ("luajit", "luajit loadfile loop", "luajit/iteration"),
    ("lua5.4", "lua5.4 loadfile loop", "lua5.4/iteration"),
    ("node", "node vm loop", "v8/run"),
]
# The row each alternative stands beside, by the alternative's row name.
STANDS_FOR = {name: row for _, name, row in ALTERNATIVES}
# What Google Benchmark writes in every run's entry; any other number there
# is a counter of the row.
RUN_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index",
              "threads", "iterations", "real_time", "cpu_time"}


def figure(value, steps, small="{:.2f}"):
    """value in the first format of steps, (threshold, format) pairs from
    the largest threshold down, that it reaches; small below them all."""
    for threshold, fmt in steps:
        if value >= threshold:
            return fmt.format(value)
    return small.format(value)


def ns(value):
    """A time in ns as the table and the chart print it."""
    return figure(value, [(1000, "{:,.0f}"), (10, "{:.0f}")])


def ratio(a, b):
    """a / b as the table prints it; "-" when either is missing."""
    if a is None or not b:
        return "-"
    return figure(a / b, [(100, "{:,.0f}"), (10, "{:.1f}")])


def engine_of(name):
    """What comes before the first '/' in a row's name; a row without one (an
    alternative) is an engine of its own."""
    return name.split("/", 1)[0]


def read_alternatives(path):
    """Returns (iterations, [(row name, result)]) in ALTERNATIVES' order, where
    a result is a list of ns per iteration, one per round, or
    {"error": text} for a tool that failed, with "missing": True for one that
    is not installed."""
    iterations = None
    values = {}
    problems = {}
    with open(path) as f:
        for line in f:
            fields = line.split(None, 2)
            if not fields:
                continue
            if fields[0] == "iterations":
                iterations = int(fields[1])
            elif fields[1] in ("missing", "failed"):
                text = fields[2].strip() if len(fields) > 2 else fields[1]
                problem = {"error": text}
                if fields[1] == "missing":
                    problem["missing"] = True
                problems.setdefault(fields[0], problem)
            else:
                values.setdefault((fields[0], fields[1]), []).append(int(fields[2]))
    if not iterations:
        raise SystemExit("bench_results: no iteration count in " + path)
    rows = []
    for tool, name, _ in ALTERNATIVES:
        runs = values.get((tool, "run"))
        starts = values.get((tool, "start"), [])
        if tool in problems:
            rows.append((name, problems[tool]))
        elif runs:
            # Process start-up, measured alike, belongs to no iteration.
            start = statistics.median(starts) if starts else 0
            each = [(t - start) / iterations for t in runs]
            if min(each) <= 0:
                rows.append((name, {"error": "a run took no longer than the process "
                                             "start-up; raise BENCH_ITERATIONS"}))
            else:
                rows.append((name, each))
    return iterations, rows


def gbench_rows(name, family, each):
    """Google Benchmark's JSON for one row: a run per repetition and, with more
    than one, the median, min and max aggregates, as tallyrig-precise reports."""
    common = {"name": name, "family_index": family, "per_family_instance_index": 0,
              "run_name": name, "threads": 1, "time_unit": "ns"}
    out = [dict(common, run_type="iteration", repetitions=len(each), repetition_index=i,
                iterations=1, real_time=t, cpu_time=t) for i, t in enumerate(each)]
    if len(each) > 1:
        for stat, value in (("median", statistics.median(each)), ("min", min(each)),
                            ("max", max(each))):
            out.append(dict(common, name=name + "_" + stat, run_type="aggregate",
                            repetitions=len(each), aggregate_name=stat,
                            aggregate_unit="time", iterations=len(each),
                            real_time=value, cpu_time=value))
    return out


def write_alternatives(txt_path, json_path):
    iterations, rows = read_alternatives(txt_path)
    benchmarks = []
    # Rows that have no time (a tool failed or is not installed): reported,
    # but kept out of "benchmarks", where compare.py would read them as 0 ns.
    unmeasured = []
    for family, (name, result) in enumerate(rows):
        if isinstance(result, dict):
            unmeasured.append(dict(result, name=name, family_index=family))
        else:
            benchmarks += gbench_rows(name, family, result)
    context = {
        "date": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "host_name": os.uname().nodename,
        "executable": "tools/bench.sh (stock interpreters and node's vm loop)",
        "loop_iterations": iterations,
        "note": "wall time per loop iteration; cpu_time repeats it",
        "unmeasured": unmeasured,
    }
    with open(json_path, "w") as f:
        json.dump({"context": context, "benchmarks": benchmarks}, f, indent=2)
        f.write("\n")


def read_gbench(path):
    """Rows of one Google Benchmark JSON file, in registration order."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    aggregates = {}
    errors = {}
    counters = {}
    order = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        order.setdefault(name, (b.get("family_index", len(order)),
                                b.get("per_family_instance_index", 0)))
        if b.get("error_occurred"):
            errors.setdefault(name, {"error": b.get("error_message") or "error"})
            continue
        ns = b["real_time"] * NS_PER_UNIT[b["time_unit"]]
        if b.get("run_type") == "aggregate":
            aggregates.setdefault(name, {})[b.get("aggregate_name")] = ns
            aggregates[name]["repetitions"] = b.get("repetitions")
        else:
            runs.setdefault(name, []).append(ns)
            for key, value in b.items():
                if (key not in RUN_FIELDS and isinstance(value, (int, float))
                        and not isinstance(value, bool)):
                    counters.setdefault(name, {}).setdefault(key, []).append(value)
    for u in data.get("context", {}).get("unmeasured", []):
        order.setdefault(u["name"], (u["family_index"], 0))
        errors[u["name"]] = {k: u[k] for k in ("error", "missing") if k in u}
    rows = []
    for name in sorted(order, key=order.get):
        row = {"name": name, "engine": engine_of(name)}
        if name in errors:
            row.update(errors[name])
        elif name in runs:
            each = runs[name]
            row.update(median=statistics.median(each), min=min(each), max=max(each),
                       repetitions=len(each))
        elif all(k in aggregates.get(name, {}) for k in ("median", "min", "max")):
            # Reported with aggregates only.
            a = aggregates[name]
            row.update(median=a["median"], min=a["min"], max=a["max"],
                       repetitions=a["repetitions"])
        else:
            row["error"] = "no repetitions and no median, min and max reported"
        if "median" in row and name in counters:
            row["counters"] = {k: statistics.median(v) for k, v in counters[name].items()}
        rows.append(row)
    return data.get("context", {}), rows


def merge(results_path, meta, failures, paths, skipped=(), root=None):
    rows = []
    sources = {}
    for path in paths:
        source = os.path.basename(path)
        try:
            context, found = read_gbench(path)
        except (OSError, ValueError, KeyError, TypeError) as e:
            name, why = failures.get(source, (os.path.splitext(source)[0], ""))
            if isinstance(e, OSError):
                problem = "wrote no {}".format(source)
            else:
                problem = "no results in {} ({}: {})".format(source, type(e).__name__, e)
            found = [{"name": name, "engine": name,
                      "error": "; ".join(t for t in (why, problem) if t)}]
            context = {}
        sources[source] = {k: context[k] for k in ("date", "executable",
                                                   "library_build_type") if k in context}
        executable = sources[source].get("executable", "")
        if root and executable.startswith(root.rstrip("/") + "/"):
            sources[source]["executable"] = os.path.relpath(executable, root)
        for row in found:
            row["source"] = source
        rows += found
    seen = set()
    for row in rows:
        if row["name"] in seen:
            print("bench_results: {} is reported twice; both rows kept".format(row["name"]),
                  file=sys.stderr)
        seen.add(row["name"])
    results = {"unit": "ns per iteration"}
    results.update(meta)
    results["skipped"] = list(skipped)
    results["sources"] = sources
    results["rows"] = rows
    with open(results_path, "w") as f:
        json.dump(results, f, indent=2)
        f.write("\n")


def main(argv):
    if len(argv) == 4 and argv[1] == "alternatives":
        write_alternatives(argv[2], argv[3])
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
            merge(argv[2], meta, failures, args, skipped, root)
            return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
