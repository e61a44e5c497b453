"""results.json: every Google Benchmark file of a run merged, its latency
rows apart, and every ratio worked out once (bench_results.py's doc says
what each field holds)."""
import json
import os
import sys

import gbench
import ratios
import registry
from gbench import LATENCY, is_latency

# A latency row's counters, by the field of results.json they become.
LATENCY_FIELDS = [("p50", "p50_ns"), ("p90", "p90_ns"), ("p99", "p99_ns"),
                  ("p99_9", "p99_9_ns"), ("p99_99", "p99_99_ns"), ("max", "max_ns"),
                  ("max_at", "max_at"), ("mean", "mean_ns"), ("top1_share", "top1_share"),
                  ("clock_ns", "clock_ns"), ("runs", "runs"), ("tail_runs", "tail_runs"),
                  ("gc_count", "gc_count"), ("gc_total_ns", "gc_total_ns"),
                  ("gc_longest_ns", "gc_longest_ns"), ("tail_gc_runs", "tail_gc_runs"),
                  ("threw", "threw"), ("failed", "failed")]


def load(path, who):
    """results.json as bench_results.py merge wrote it; a clear SystemExit,
    naming who reads it, for a file that is missing or of another shape."""
    try:
        with open(path, encoding="utf-8") as f:
            results = json.load(f)
    except OSError as e:
        raise SystemExit("{}: cannot read {}: {}".format(who, path, e.strerror)) from None
    except ValueError as e:
        raise SystemExit("{}: {} is no JSON: {}".format(who, path, e)) from None
    if not isinstance(results, dict) or not isinstance(results.get("rows"), list) or not all(
            isinstance(r, dict) and isinstance(r.get("name"), str) for r in results["rows"]):
        raise SystemExit("{}: {} is not make bench's results.json (no \"rows\" of named "
                         "rows)".format(who, path))
    return results


def read_folder(folder):
    """Every row of the Google Benchmark JSON files in folder (a make bench
    json/ folder), and the ratios between them; files that hold no results
    are left out (bench-compare names them)."""
    rows = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            try:
                rows += gbench.read_gbench(os.path.join(folder, name))[1]
            except (OSError, gbench.BadResults):
                pass
    return rows, ratios.ratios_of(rows)


def failed_file(source, error, failures):
    """The one failed row of a file that could not be read."""
    name, why = failures.get(source, (os.path.splitext(source)[0], ""))
    if isinstance(error, OSError):
        problem = "wrote no {}".format(source)
    else:
        problem = "no results in {} ({})".format(source, error)
    return {"name": name, "engine": name, "error": "; ".join(t for t in (why, problem) if t)}


def source_of(context, root):
    """What results.json's "sources" says of one file's binary."""
    source = {k: context[k] for k in ("date", "executable", "library_build_type")
              if k in context}
    executable = source.get("executable", "")
    if root and executable.startswith(root.rstrip("/") + "/"):
        source["executable"] = os.path.relpath(executable, root)
    return source


def merge(results_path, meta, failures, paths, skipped=(), root=None):
    rows = []
    sources = {}
    failed_binaries = []
    for path in paths:
        source = os.path.basename(path)
        try:
            context, found = gbench.read_gbench(path)
        except (OSError, gbench.BadResults) as e:
            context, found = {}, [failed_file(source, e, failures)]
        binary = context.get("binary", source)
        if context.get("failed_rounds"):
            failed_binaries.append({"binary": binary, "source": source,
                                    "rounds": context["failed_rounds"]})
            if not found:
                # A binary that died before writing a row and listed none.
                found = [{"name": binary, "engine": binary, "error": "; ".join(
                    "round {}: {}".format(f["round"], f["how"])
                    for f in context["failed_rounds"])}]
        sources[source] = source_of(context, root)
        versions = context.get("engine_versions") or {}
        for row in found:
            row["source"] = source
            if row["name"] in versions:
                row["engine_version"] = versions[row["name"]]
                if context.get("embedded_version"):
                    row["embedded_version"] = context["embedded_version"]
        rows += found
    seen = set()
    for row in rows:
        if row["name"] in seen:
            print("bench_results: {} is reported twice; both rows kept".format(row["name"]),
                  file=sys.stderr)
        seen.add(row["name"])
    results = {"unit": "ns per iteration", "spread": ratios.SPREAD_MEASURE,
               "noisy_above": ratios.NOISY}
    results.update(meta)
    results["skipped"] = list(skipped)
    results["sources"] = sources
    results["failures"] = failed_binaries
    by_name = {row["name"]: row for row in rows}
    results["latency"] = [latency_row(row, by_name) for row in rows if is_latency(row)]
    results["rows"] = [row for row in rows if not is_latency(row)]
    results["ratios"] = ratios.ratios_of(results["rows"])
    with open(results_path, "w") as f:
        json.dump(results, f, indent=2)
        f.write("\n")


def latency_row(row, by_name):
    """A latency row as results.json's "latency" has it (bench_results.py's
    doc)."""
    f = registry.facts()
    out = {k: row[k] for k in ("name", "engine", "source", "error", "missing") if k in row}
    engine = gbench.engine_of(row["name"][:-len(LATENCY)])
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
    elif engine in f.stands_for:
        out["collections"] = "not told: a stock loop's run has no collection callback"
    plain = f.headline.get(engine) or (engine if engine in f.stands_for else None)
    if plain is not None:
        out["plain"] = plain
        of = by_name.get(plain)
        clock = out.get("clock_ns") or 0
        if of is not None and "median" in of:
            with_clock = dict(of, median=of["median"] + clock, rounds=[
                t + clock if t is not None else None for t in of["rounds"]]
                if of.get("rounds") else None)
            check = ratios.round_ratio(row, with_clock)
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
