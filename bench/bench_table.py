#!/usr/bin/env python3
"""Prints make bench's table: tallyrig-precise's medians from Google
Benchmark's JSON beside the stock lua5.1 and node vm loops.

Usage: bench_table.py PRECISE_JSON ALTERNATIVES_FILE

ALTERNATIVES_FILE holds one line per measurement, as tools/bench.sh writes it:
  iterations N          the loops' iteration count
  lua5.1 start NS       one lua5.1 process that runs no iteration, in ns
  lua5.1 run NS         one lua5.1 process that runs N iterations, in ns
  node run NS           N runs timed inside one node process, in ns
  TOOL missing TEXT     TOOL cannot run here; TEXT says why
"""
import json
import statistics
import sys

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
NATIVE = "native/UpdateGlobals"
LUA_ALT = "lua5.1 loadfile loop"
NODE_ALT = "node vm loop"


def read_precise(path):
    """Per benchmark: {"median", "min", "max"} in ns, or {"error": text}."""
    with open(path) as f:
        data = json.load(f)
    rows = {}
    family = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if name not in rows:
            rows[name] = {}
            # Registration order; repetitions may have run interleaved.
            family[name] = b.get("family_index", len(family))
        if b.get("error_occurred"):
            rows[name]["error"] = b.get("error_message", "error")
            continue
        if b.get("run_type") != "aggregate":
            continue
        stat = b.get("aggregate_name")
        if stat in ("median", "min", "max"):
            rows[name][stat] = b["real_time"] * NS_PER_UNIT[b["time_unit"]]
    return sorted(rows, key=lambda name: family[name]), rows


def read_alternatives(path):
    iterations = None
    values = {}
    missing = {}
    with open(path) as f:
        for line in f:
            fields = line.split(None, 2)
            if not fields:
                continue
            if fields[0] == "iterations":
                iterations = int(fields[1])
            elif fields[1] == "missing":
                missing[fields[0]] = fields[2].strip() if len(fields) > 2 else "not available"
            else:
                values.setdefault((fields[0], fields[1]), []).append(int(fields[2]))
    if not iterations:
        raise SystemExit("bench_table: no iteration count in " + path)
    rows = {}
    lua_runs = values.get(("lua5.1", "run"))
    lua_starts = values.get(("lua5.1", "start"))
    if "lua5.1" in missing:
        rows[LUA_ALT] = {"error": missing["lua5.1"]}
    elif lua_runs and lua_starts:
        # Process start-up, measured alike, belongs to no iteration.
        start = statistics.median(lua_starts)
        rows[LUA_ALT] = per_iteration([t - start for t in lua_runs], iterations)
    node_runs = values.get(("node", "run"))
    if "node" in missing:
        rows[NODE_ALT] = {"error": missing["node"]}
    elif node_runs:
        rows[NODE_ALT] = per_iteration(node_runs, iterations)
    return iterations, rows


def per_iteration(totals, iterations):
    each = [t / iterations for t in totals]
    return {"median": statistics.median(each), "min": min(each), "max": max(each)}


def ns(value):
    if value >= 1000:
        return "{:,.0f}".format(value)
    if value >= 10:
        return "{:.0f}".format(value)
    return "{:.2f}".format(value)


def ratio(a, b):
    if a is None or not b:
        return "-"
    r = a / b
    if r >= 100:
        return "{:,.0f}".format(r)
    if r >= 10:
        return "{:.1f}".format(r)
    return "{:.2f}".format(r)


def median_of(rows, name):
    return rows.get(name, {}).get("median")


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    order, rows = read_precise(argv[1])
    iterations, alternatives = read_alternatives(argv[2])
    rows.update(alternatives)
    order += [LUA_ALT, NODE_ALT]

    native = median_of(rows, NATIVE)
    lua_alt = median_of(rows, LUA_ALT)
    node_alt = median_of(rows, NODE_ALT)

    header = ("benchmark", "ns/iteration (median)", "min", "max", "x native", "x alternative")
    table = []
    for name in order:
        row = rows.get(name, {})
        if "median" not in row:
            table.append((name, row.get("error", "no result"), "", "", "", ""))
            continue
        m = row["median"]
        if name.startswith("lua/"):
            alt = ratio(m, lua_alt)
        elif name.startswith("v8/"):
            alt = ratio(m, node_alt)
        else:
            alt = "-"
        table.append((name, ns(m), ns(row["min"]), ns(row["max"]), ratio(m, native), alt))

    widths = [max(len(r[i]) for r in table + [header]) for i in range(len(header))]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 1) + (":" if i else "-") for i, w in enumerate(widths)) + "|")
    for r in table:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        print("| " + " | ".join(cells) + " |")

    print()
    print("Loops of {} iterations for {} and {}.".format(iterations, LUA_ALT, NODE_ALT))
    print("lua/iteration / {}: {}".format(LUA_ALT, ratio(median_of(rows, "lua/iteration"), lua_alt)))
    print("v8/run / v8/plain_globals: {}".format(
        ratio(median_of(rows, "v8/run"), median_of(rows, "v8/plain_globals"))))
    print("v8/run / {}: {}".format(NODE_ALT, ratio(median_of(rows, "v8/run"), node_alt)))
    print("native/UpdateGlobals: {} ns".format(ns(native) if native is not None else "-"))


if __name__ == "__main__":
    main(sys.argv)
