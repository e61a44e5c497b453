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

"alternatives" turns the timings tools/bench.sh took of the stock interpreters
and of node's vm loop into a Google Benchmark JSON file, one repetition per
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
or that and "missing": true for an alternative whose tool is not installed.
"rounds" is the row's figure in each round (null in a round that has none);
"spread" is (max - min) / median over the rounds and "noisy" says whether it
is past NOISY. A RATIO is {"name", "kind", "row", "of", "median", "min", "max",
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
  TOOL run NS           one TOOL process (or, for node, the loop inside one
                        node process) that runs N iterations, in ns
  TOOL missing TEXT     TOOL is not installed; TEXT says so
  TOOL failed TEXT      TOOL ran and failed; TEXT says how
"""
import json
import os
import re
import signal
import statistics
import sys
import time

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# A row whose spread over the rounds is past this is marked noisy.
NOISY = 0.10
SPREAD_MEASURE = "(max - min) / median over the rounds"

# The alternatives, in the order they are reported, by the TOOL of their
# lines: their row's name and the row of an engine they stand beside.
ALTERNATIVES = [
    ("lua5.1", "lua5.1 loadfile loop", "lua/iteration"),
    ("luajit", "luajit loadfile loop", "luajit/iteration"),
    ("luajit-joff", "luajit -joff loadfile loop", "luajit-nojit/iteration"),
    ("lua5.4", "lua5.4 loadfile loop", "lua5.4/iteration"),
    ("node", "node vm loop", "v8/run"),
    ("node-jitless", "node --jitless vm loop", "v8-jitless/run"),
]
# The row each alternative stands beside, by the alternative's row name.
STANDS_FOR = {name: row for _, name, row in ALTERNATIVES}
# What Google Benchmark writes in every run's entry; any other number there
# is a counter of the row.
RUN_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index",
              "threads", "iterations", "real_time", "cpu_time"}

NATIVE = "native/UpdateGlobals"
# Every JavaScript engine runs script.js as V8 does: node's loop is the
# alternative of each, and each is set beside V8.
JS_ENGINES = ["v8", "spidermonkey", "duktape"]
V8_RUN = "v8/run"

# Google Benchmark names a row run once per repetition with its own clock
# thus; the latency rows are named without it.
ONCE_SUFFIX = "/iterations:1/manual_time"
# and a row of a fixed number of runs (the states rows) thus.
FIXED_RUNS = re.compile(r"/iterations:[0-9]+$")
LATENCY = "/latency"
# A latency row's counters, by the field of results.json they become.
LATENCY_FIELDS = [("p50", "p50_ns"), ("p90", "p90_ns"), ("p99", "p99_ns"),
                  ("p99_9", "p99_9_ns"), ("p99_99", "p99_99_ns"), ("max", "max_ns"),
                  ("max_at", "max_at"), ("mean", "mean_ns"), ("top1_share", "top1_share"),
                  ("clock_ns", "clock_ns"), ("runs", "runs"), ("tail_runs", "tail_runs"),
                  ("gc_count", "gc_count"), ("gc_total_ns", "gc_total_ns"),
                  ("gc_longest_ns", "gc_longest_ns"), ("tail_gc_runs", "tail_gc_runs"),
                  ("threw", "threw"), ("failed", "failed")]


def engine_of(name):
    """What comes before the first '/' in a row's name; a row without one (an
    alternative) is an engine of its own."""
    return name.split("/", 1)[0]


# Each engine's rows beside the stock alternative that runs the same script,
# and the row of that engine that is one iteration as the program runs it.
ALTERNATIVE_OF = {engine_of(row): alt for alt, row in STANDS_FOR.items()}
ITERATION_OF = {engine_of(row): row for row in STANDS_FOR.values()}
for _engine in JS_ENGINES:
    ALTERNATIVE_OF.setdefault(_engine, ALTERNATIVE_OF["v8"])
    ITERATION_OF.setdefault(_engine, _engine + "/run")

# The binaries that run an engine's rows another way, by their rows' prefix:
# without its JIT, or (duktape-nocheck) on Debian's libduktape, which has no
# stop check. Each such row is set beside its engine's row of the same name.
VARIANT_OF = {"v8-jitless": "v8", "spidermonkey-nojit": "spidermonkey",
              "luajit-nojit": "luajit", "duktape-nocheck": "duktape"}
# A JavaScript engine without its JIT is set beside node without its JIT;
# duktape-nocheck, like Duktape, beside node's loop.
JITLESS_JS = ["v8-jitless", "spidermonkey-nojit"]
for _variant, _engine in VARIANT_OF.items():
    ALTERNATIVE_OF.setdefault(_variant, ALTERNATIVE_OF[
        "v8-jitless" if _variant in JITLESS_JS else _engine])
    ITERATION_OF.setdefault(_variant, ITERATION_OF[_engine].replace(_engine, _variant, 1))
STOPPABLE = "stoppable/"
OWN_ROW = "x engine's own row"


def own_row_of(name):
    """The row a JIT-less, stoppable or other-library row is the price
    against, in the same rounds: <engine>/stoppable/run against <engine>/run,
    v8-jitless/call/plus against v8/call/plus, node's loop without its JIT
    against node's loop; None for any other row."""
    engine, _, rest = name.partition("/")
    if rest.startswith(STOPPABLE):
        return engine + "/" + rest[len(STOPPABLE):]
    if rest and engine in VARIANT_OF:
        return VARIANT_OF[engine] + "/" + rest
    row = STANDS_FOR.get(name)
    if row and engine_of(row) in VARIANT_OF:
        return ALTERNATIVE_OF.get(VARIANT_OF[engine_of(row)])
    return None


def figure(value, steps, small="{:.2f}"):
    """value in the first format of steps, (threshold, format) pairs from
    the largest threshold down, that it reaches, as printed (999.7 is printed
    as 1,000); small below them all."""
    chosen = small
    for threshold, fmt in reversed(steps):
        if value >= threshold or float(chosen.format(value).replace(",", "")) >= threshold:
            chosen = fmt
    return chosen.format(value)


def ns(value):
    """A time in ns as the table and the chart print it."""
    return figure(value, [(1000, "{:,.0f}"), (10, "{:.0f}")])


def ratio_figure(value):
    return figure(value, [(100, "{:,.0f}"), (10, "{:.1f}")])


def ratio(a, b):
    """a / b as the table prints it; "-" when either is missing."""
    if a is None or not b:
        return "-"
    return ratio_figure(a / b)


def spread_of(row):
    """A measured row's spread: as results.json has it, or, for a row read
    from results of a run made before rounds, from its min, max and median;
    None for a row of one figure."""
    if row.get("spread") is not None:
        return row["spread"]
    if "median" in row and row["median"] > 0 and (row.get("repetitions") or 0) > 1:
        return (row["max"] - row["min"]) / row["median"]
    return None


def is_noisy(row):
    spread = spread_of(row)
    return spread is not None and spread > NOISY


def spread_text(row):
    """A row's spread as the table and the charts print it, "noisy" past
    NOISY; "" for a row without one."""
    spread = spread_of(row)
    if spread is None:
        return ""
    text = "{:.1f}%".format(100 * spread)
    return text + " noisy" if is_noisy(row) else text


def summary(values):
    """median, min and max of the values that are there (not None), or None."""
    there = [v for v in values if v is not None]
    if not there:
        return None
    return {"median": statistics.median(there), "min": min(there), "max": max(there)}


def with_spread(row, values):
    """Adds spread and noisy to a measured row from its figures."""
    s = summary(values)
    if s and s["median"] > 0 and len([v for v in values if v is not None]) > 1:
        row["spread"] = (s["max"] - s["min"]) / s["median"]
        row["noisy"] = row["spread"] > NOISY
    return row


def figures_of(row):
    """A measured row's figure in each round; a row read without rounds is
    one round, its median."""
    if row is None or "median" not in row:
        return None
    return row.get("rounds") or [row["median"]]


def round_ratio(row, of):
    """row over of, round by round: {"median", "min", "max", "rounds"} over
    the rounds that have both figures; None when there is none. Two rows
    without rounds of the same length are set one against the other by their
    medians only."""
    a, b = figures_of(row), figures_of(of)
    if a is None or b is None:
        return None
    if len(a) != len(b) or not row.get("rounds") or not of.get("rounds"):
        a, b = [row["median"]], [of["median"]]
    each = [x / y if x is not None and y else None for x, y in zip(a, b)]
    s = summary(each)
    if s is None:
        return None
    s["rounds"] = each
    return s


def ratio_text(r, rounds=False):
    """A ratio as the table prints it: the median, then the min-max of the
    rounds when they differ as printed; "-" for none."""
    if r is None:
        return "-"
    text = ratio_figure(r["median"])
    low, high = ratio_figure(r["min"]), ratio_figure(r["max"])
    if low != high:
        text += " ({}–{}".format(low, high)
        count = len([v for v in r.get("rounds", []) if v is not None])
        text += " over {} rounds)".format(count) if rounds else ")"
    return text


def ratios_of(rows):
    """Every ratio the table, results.json and the charts show, as RATIO
    entries: each measured row x native and x its alternative, each
    JavaScript engine's run over its floor (plain_globals) and over v8/run,
    each JIT-less, stoppable or other-library row over its engine's own row
    (own_row_of)."""
    by_name = {row["name"]: row for row in rows}
    out = []

    def add(kind, name, of):
        r = round_ratio(by_name.get(name), by_name.get(of))
        if r is not None:
            out.append(dict({"name": "{} / {}".format(name, of), "kind": kind, "row": name,
                             "of": of}, **r))

    for row in rows:
        # A latency row is set against its plain row instead (mean_check).
        if "median" not in row or is_latency(row):
            continue
        add("x native", row["name"], NATIVE)
        alt = ALTERNATIVE_OF.get(row["engine"])
        if alt:
            add("x alternative", row["name"], alt)
        own = own_row_of(row["name"])
        if own:
            add(OWN_ROW, row["name"], own)
    for engine in JS_ENGINES + sorted({row["engine"] for row in rows
                                       if row["name"].endswith("/plain_globals")}
                                      - set(JS_ENGINES)):
        add("run / floor", engine + "/run", engine + "/plain_globals")
        add("run / v8/run", engine + "/run", V8_RUN)
    return out


def find_ratio(ratios, name, of):
    for r in ratios:
        if r["row"] == name and r["of"] == of:
            return r
    return None


def how_it_ended(status):
    """A binary's exit status as words: bash reports a death by signal N as
    128 + N."""
    if 128 < status < 128 + 65:
        try:
            return "killed by {} (signal {})".format(signal.Signals(status - 128).name,
                                                    status - 128)
        except ValueError:
            return "killed by signal {}".format(status - 128)
    return "exited with status {}".format(status)


def read_alternatives(path):
    """Returns (iterations, [(row name, result)]) in ALTERNATIVES' order, where
    a result is a list of ns per iteration, one per round, or
    {"error": text} for a tool that failed, with "missing": True for one that
    is not installed. With rounds, each round's run less that round's
    start-up; without, each run less the median start-up."""
    iterations = None
    values = {}
    problems = {}
    current = None
    with open(path) as f:
        for line in f:
            fields = line.split(None, 2)
            if not fields:
                continue
            if fields[0] == "iterations":
                iterations = int(fields[1])
            elif fields[0] == "round":
                current = int(fields[1])
            elif fields[1] in ("missing", "failed"):
                text = fields[2].strip() if len(fields) > 2 else fields[1]
                problem = {"error": text}
                if fields[1] == "missing":
                    problem["missing"] = True
                problems.setdefault(fields[0], problem)
            else:
                values.setdefault((fields[0], fields[1]), []).append((current, int(fields[2])))
    if not iterations:
        raise SystemExit("bench_results: no iteration count in " + path)
    rows = []
    for tool, name, _ in ALTERNATIVES:
        runs = values.get((tool, "run"))
        starts = values.get((tool, "start"), [])
        if tool in problems:
            rows.append((name, problems[tool]))
        elif runs:
            # Process start-up, measured alike, belongs to no iteration: the
            # same round's, taken under the same load, where there is one.
            by_round = {r: t for r, t in starts if r is not None}
            start = statistics.median(t for _, t in starts) if starts else 0
            each = [(t - by_round.get(r, start)) / iterations for r, t in runs]
            if min(each) <= 0:
                rows.append((name, {"error": "a run took no longer than the process "
                                             "start-up; raise BENCH_ITERATIONS"}))
            else:
                rows.append((name, each))
    return iterations, rows


def aggregates(name, common, each, cpu=None):
    """Google Benchmark's median, min and max aggregates of times each."""
    cpu = cpu or each
    out = []
    for stat, fn in (("median", statistics.median), ("min", min), ("max", max)):
        out.append(dict(common, name=name + "_" + stat, run_name=name, run_type="aggregate",
                        repetitions=len(each), aggregate_name=stat, aggregate_unit="time",
                        iterations=len(each), real_time=fn(each), cpu_time=fn(cpu)))
    return out


def gbench_rows(name, family, each):
    """Google Benchmark's JSON for one row: a run per repetition and, with more
    than one, the median, min and max aggregates, as tallyrig-precise reports."""
    common = {"name": name, "family_index": family, "per_family_instance_index": 0,
              "run_name": name, "threads": 1, "time_unit": "ns"}
    out = [dict(common, run_type="iteration", repetitions=len(each), repetition_index=i,
                iterations=1, real_time=t, cpu_time=t) for i, t in enumerate(each)]
    if len(each) > 1:
        out += aggregates(name, common, each)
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
        "rounds": max((len(r) for _, r in rows if isinstance(r, list)), default=0),
    }
    with open(json_path, "w") as f:
        json.dump({"context": context, "benchmarks": benchmarks}, f, indent=2)
        f.write("\n")


def load_partial(path):
    """(data, complete) of a Google Benchmark JSON file: the file, or, for one
    cut short by a binary that died, its context and the entries written in
    full before it died (Google Benchmark writes each as it ends)."""
    with open(path) as f:
        text = f.read()
    try:
        return json.loads(text), True
    except ValueError:
        pass
    decoder = json.JSONDecoder()
    data = {"benchmarks": []}
    start = text.find('"context"')
    if start >= 0:
        brace = text.find("{", start)
        try:
            data["context"], _ = decoder.raw_decode(text, brace)
        except ValueError:
            pass
    at = text.find('"benchmarks"')
    if at < 0:
        return data, False
    at = text.find("[", at) + 1
    while at > 0:
        while at < len(text) and text[at] in " \t\r\n,":
            at += 1
        try:
            entry, at = decoder.raw_decode(text, at)
        except ValueError:
            break
        if isinstance(entry, dict) and "name" in entry:
            data["benchmarks"].append(entry)
    return data, False


def gather_rounds(rounds_dir, json_dir):
    """The "rounds" command: one Google Benchmark JSON file per binary."""
    runs = {}
    with open(os.path.join(rounds_dir, "binaries.txt")) as f:
        for line in f:
            fields = line.split(None, 4)
            if len(fields) == 5:
                runs.setdefault(fields[1], []).append(
                    (int(fields[0]), fields[2], int(fields[3]), fields[4].strip()))
    total = max((r for each in runs.values() for r, _, _, _ in each), default=0)
    for source, each in runs.items():
        context = {}
        benchmarks = []
        failed = []
        binary = each[0][3]
        for round_no, part, status, _ in each:
            how = how_it_ended(status) if status else ""
            path = os.path.join(rounds_dir, str(round_no), part)
            try:
                data, complete = load_partial(path)
                if not complete:
                    how = "; ".join(t for t in (how, "wrote " + source + " only in part") if t)
            except OSError:
                data = None
                how = "; ".join(t for t in (how, "wrote no " + source) if t)
            if data is not None:
                context = context or data.get("context", {})
                for b in data.get("benchmarks", []):
                    if b.get("run_type") == "aggregate":
                        continue
                    benchmarks.append(dict(b, repetitions=total, repetition_index=round_no - 1,
                                           round=round_no))
            if how:
                failed.append({"round": round_no, "how": how})
        # The aggregates over the rounds, as Google Benchmark writes them
        # after a repeated row.
        times = {}
        for b in benchmarks:
            if not b.get("error_occurred"):
                times.setdefault(b.get("run_name", b["name"]), []).append(b)
        for name, entries in times.items():
            unit = entries[0]["time_unit"]
            common = {k: entries[0][k] for k in ("family_index", "per_family_instance_index",
                                                 "threads", "time_unit") if k in entries[0]}
            benchmarks += aggregates(
                name, common,
                [e["real_time"] * NS_PER_UNIT[e["time_unit"]] / NS_PER_UNIT[unit]
                 for e in entries],
                [e["cpu_time"] * NS_PER_UNIT[e["time_unit"]] / NS_PER_UNIT[unit]
                 for e in entries])
        context = dict(context, rounds=total, binary=binary, failed_rounds=failed)
        try:
            with open(os.path.join(rounds_dir, source + ".rows")) as f:
                context["listed_rows"] = [n.strip() for n in f if n.strip()]
        except OSError:
            pass
        with open(os.path.join(json_dir, source), "w") as f:
            json.dump({"context": context, "benchmarks": benchmarks}, f, indent=2)
            f.write("\n")


def read_gbench(path):
    """(context, rows) of one Google Benchmark JSON file, rows in
    registration order. The repetitions of a file that says it holds rounds
    (tools/bench.sh writes "rounds" into its context) are its rounds."""
    with open(path) as f:
        data = json.load(f)
    context = data.get("context", {})
    runs = {}
    aggregated = {}
    errors = {}
    counters = {}
    order = {}
    labels = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if name.endswith(ONCE_SUFFIX):
            name = name[:-len(ONCE_SUFFIX)]
        name = FIXED_RUNS.sub("", name)
        if b.get("label"):
            labels[name] = b["label"]
        order.setdefault(name, (b.get("family_index", len(order)),
                                b.get("per_family_instance_index", 0)))
        if b.get("error_occurred"):
            errors.setdefault(name, {"error": b.get("error_message") or "error"})
            continue
        t = b["real_time"] * NS_PER_UNIT[b["time_unit"]]
        if b.get("run_type") == "aggregate":
            aggregated.setdefault(name, {})[b.get("aggregate_name")] = t
            aggregated[name]["repetitions"] = b.get("repetitions")
        else:
            runs.setdefault(name, []).append((b.get("repetition_index"), t))
            for key, value in b.items():
                if (key not in RUN_FIELDS and key != "round" and isinstance(value, (int, float))
                        and not isinstance(value, bool)):
                    counters.setdefault(name, {}).setdefault(key, []).append(value)
    for u in context.get("unmeasured", []):
        order.setdefault(u["name"], (u["family_index"], 0))
        errors[u["name"]] = {k: u[k] for k in ("error", "missing") if k in u}
    total = context.get("rounds") or 0
    failed = context.get("failed_rounds") or []
    # Rows a binary lists but measured in no round: it died before them.
    for name in context.get("listed_rows", []):
        if name not in order:
            order[name] = (len(order) + 10 ** 6, 0)
            errors[name] = {"error": "not measured: {} {}".format(
                context.get("binary", "its binary"),
                "; ".join("in round {}: {}".format(f["round"], f["how"]) for f in failed)
                or "did not report it")}
    rows = []
    for name in sorted(order, key=order.get):
        row = {"name": name, "engine": engine_of(name)}
        if name in errors:
            row.update(errors[name])
        elif name in runs:
            each = [t for _, t in runs[name]]
            row.update(median=statistics.median(each), min=min(each), max=max(each),
                       repetitions=len(each))
            if total:
                rounds = [None] * total
                for i, t in runs[name]:
                    if i is not None and 0 <= i < total:
                        rounds[i] = t
                row["rounds"] = rounds
            with_spread(row, each)
        elif all(k in aggregated.get(name, {}) for k in ("median", "min", "max")):
            # Reported with aggregates only.
            a = aggregated[name]
            row.update(median=a["median"], min=a["min"], max=a["max"],
                       repetitions=a["repetitions"])
            with_spread(row, [a["min"], a["max"], a["median"]])
        else:
            row["error"] = "no repetitions and no median, min and max reported"
        if "median" in row and name in counters:
            row["counters"] = {k: statistics.median(v) for k, v in counters[name].items()}
        if name.endswith(LATENCY) and name in labels:
            row["label"] = labels[name]
        rows.append(row)
    return context, rows


def read_folder(folder):
    """Every row of the Google Benchmark JSON files in folder (a make bench
    json/ folder), and the ratios between them; ({}, []) for files that hold
    none."""
    rows = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            try:
                rows += read_gbench(os.path.join(folder, name))[1]
            except (OSError, ValueError, KeyError, TypeError):
                pass
    return rows, ratios_of(rows)


def merge(results_path, meta, failures, paths, skipped=(), root=None):
    rows = []
    sources = {}
    failed_binaries = []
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
        if not found and context.get("failed_rounds"):
            # A binary that died before writing a row and listed none.
            found = [{"name": context.get("binary", source), "engine": context.get(
                "binary", source), "error": "; ".join(
                    "round {}: {}".format(f["round"], f["how"])
                    for f in context["failed_rounds"])}]
        if context.get("failed_rounds"):
            failed_binaries.append({"binary": context.get("binary", source), "source": source,
                                    "rounds": context["failed_rounds"]})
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
    results = {"unit": "ns per iteration", "spread": SPREAD_MEASURE, "noisy_above": NOISY}
    results.update(meta)
    results["skipped"] = list(skipped)
    results["sources"] = sources
    results["failures"] = failed_binaries
    by_name = {row["name"]: row for row in rows}
    results["latency"] = [latency_row(row, by_name) for row in rows if is_latency(row)]
    rows = [row for row in rows if not is_latency(row)]
    results["rows"] = rows
    results["ratios"] = ratios_of(rows)
    with open(results_path, "w") as f:
        json.dump(results, f, indent=2)
        f.write("\n")


def is_latency(row):
    return row["name"].endswith(LATENCY)


def latency_row(row, by_name):
    """A latency row as results.json's "latency" has it (the module's doc)."""
    out = {k: row[k] for k in ("name", "engine", "source", "error", "missing") if k in row}
    engine = engine_of(row["name"][:-len(LATENCY)])
    out["engine"] = engine
    if "median" not in row:
        return out
    counters = row.get("counters", {})
    for field, counter in LATENCY_FIELDS:
        if counter in counters:
            out[field] = counters[counter]
    out["rounds"] = row.get("rounds")
    label = row.get("label", "")
    if "collections: " in label:
        out["collections"] = label.split("collections: ", 1)[1]
    elif engine in STANDS_FOR:
        out["collections"] = "not told: a stock loop's run has no collection callback"
    plain = ITERATION_OF.get(engine) or (engine if engine in STANDS_FOR else None)
    if plain is not None:
        out["plain"] = plain
        of = by_name.get(plain)
        clock = out.get("clock_ns") or 0
        if of is not None and "median" in of:
            with_clock = dict(of, median=of["median"] + clock, rounds=[
                t + clock if t is not None else None for t in of["rounds"]]
                if of.get("rounds") else None)
            check = round_ratio(row, with_clock)
            if check is not None:
                out["mean_check"] = check
    return out


def busy_note(results):
    """A line saying the machine was busy during the run (a load average past
    half its cores at the start, at a round or at the end), or None."""
    cores = results.get("cores")
    loads = [results.get("load_start"), results.get("load_end")] + list(
        results.get("load_rounds") or [])
    loads = [x for x in loads if isinstance(x, (int, float))]
    if not cores or not loads or max(loads) <= cores / 2:
        return None
    return ("the machine was busy during this run: load average {} at the start, {} at the "
            "end, {} at its highest, on {} cores; rows marked noisy moved between rounds, "
            "and a rerun on a quieter machine says whether a figure holds".format(
                results.get("load_start", "-"), results.get("load_end", "-"), max(loads),
                cores))


def main(argv):
    if len(argv) == 4 and argv[1] == "alternatives":
        write_alternatives(argv[2], argv[3])
        return
    if len(argv) == 4 and argv[1] == "rounds":
        gather_rounds(argv[2], argv[3])
        return
    if len(argv) == 3 and argv[1] == "busy":
        with open(argv[2]) as f:
            note = busy_note(json.load(f))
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
            merge(argv[2], meta, failures, args, skipped, root)
            return
    raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
