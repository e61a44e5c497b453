"""The files the runner leaves, turned into Google Benchmark JSON: each
binary's rounds gathered into one file per binary, and the stock loops'
timings into alternatives.json, so that every row reads, merges and compares
(compare.py) alike. bench_results.py's doc says what each file holds."""
import json
import os
import signal
import statistics
import time

import registry
from gbench import NS_PER_UNIT, aggregates, gbench_rows, load_partial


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
    """Returns (iterations, [(row name, result)]) in the registry's order, where
    a result is a list of ns per iteration, one per round, or
    {"error": text} for a tool that failed, with "missing": True for one that
    is not installed. With rounds, each round's run less that round's
    start-up; without, each run less the median start-up. A tool's states
    form gives the rows "<row>/states/N", whose result is ([ns per run, one
    per round], [its counters, one per round])."""
    iterations = None
    values = {}
    problems = {}
    states = {}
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
            elif fields[1] in ("states", "states_failed"):
                count, _, rest = fields[2].partition(" ")
                by_count = states.setdefault(fields[0], {}).setdefault(int(count), [])
                if fields[1] == "states_failed":
                    by_count.append({"error": "states/{} failed: {}".format(count, rest.strip())})
                else:
                    by_count.append({k: float(v) for k, v in
                                     (pair.split("=", 1) for pair in rest.split())})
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
    for alternative in registry.facts().alternatives:
        tool, name = alternative["tool"], alternative["row"]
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
        for count in sorted(states.get(tool, {})):
            seen = states[tool][count]
            failed = next((s for s in seen if "error" in s), None)
            if failed:
                rows.append(("{}/states/{}".format(name, count), failed))
                continue
            rows.append(("{}/states/{}".format(name, count),
                         ([s.pop("ns_per_run") for s in seen], seen)))
    return iterations, rows


def write_alternatives(txt_path, json_path):
    iterations, rows = read_alternatives(txt_path)
    benchmarks = []
    # Rows that have no time (a tool failed or is not installed): reported,
    # but kept out of "benchmarks", where compare.py would read them as 0 ns.
    unmeasured = []
    for family, (name, result) in enumerate(rows):
        if isinstance(result, dict):
            unmeasured.append(dict(result, name=name, family_index=family))
        elif isinstance(result, tuple):
            benchmarks += gbench_rows(name, family, *result)
        else:
            benchmarks += gbench_rows(name, family, result)
    context = {
        "date": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "host_name": os.uname().nodename,
        "executable": "make bench's runner (the stock loops)",
        "loop_iterations": iterations,
        "note": "wall time per loop iteration; cpu_time repeats it",
        "unmeasured": unmeasured,
        "rounds": max((len(r if isinstance(r, list) else r[0]) for _, r in rows
                       if not isinstance(r, dict)), default=0),
    }
    with open(json_path, "w") as f:
        json.dump({"context": context, "benchmarks": benchmarks}, f, indent=2)
        f.write("\n")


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
