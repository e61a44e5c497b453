"""Google Benchmark's JSON as make bench reads and writes it: a file checked
for its shape, one cut short by a binary that died, a file's rows (one per
row name, its figure per repetition or round) and the aggregates Google
Benchmark writes after a repeated row."""
import json
import re
import statistics

NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
# What Google Benchmark writes in every run's entry; any other number there
# is a counter of the row.
RUN_FIELDS = {"family_index", "per_family_instance_index", "repetitions", "repetition_index",
              "threads", "iterations", "real_time", "cpu_time", "round"}
# Google Benchmark names a row run once per repetition with its own clock
# thus; the latency rows are named without it.
ONCE_SUFFIX = "/iterations:1/manual_time"
FIXED_RUNS = re.compile(r"/iterations:[0-9]+$")
LATENCY = "/latency"
# A row whose spread over the rounds is past this is marked noisy.
NOISY = 0.10


class BadResults(ValueError):
    """A file that is no Google Benchmark JSON of make bench's shape."""


def engine_of(name):
    """What comes before the first '/' in a row's name; a row without one (an
    alternative) is an engine of its own."""
    return name.split("/", 1)[0]


def row_name(name):
    """A row's name as the report gives it: without ONCE_SUFFIX, and without
    the "/iterations:N" of a row of a fixed number of runs (the states
    rows)."""
    name = name[:-len(ONCE_SUFFIX)] if name.endswith(ONCE_SUFFIX) else name
    return FIXED_RUNS.sub("", name)


def is_latency(row):
    return row["name"].endswith(LATENCY)


def check(data):
    """data as read from a Google Benchmark file, or BadResults saying what
    is wrong with its shape."""
    if not isinstance(data, dict):
        raise BadResults("a JSON {} where an object with \"benchmarks\" belongs".format(
            type(data).__name__))
    if not isinstance(data.get("context", {}), dict):
        raise BadResults("\"context\" is no object")
    entries = data.get("benchmarks", [])
    if not isinstance(entries, list):
        raise BadResults("\"benchmarks\" is no list")
    for i, b in enumerate(entries):
        if not isinstance(b, dict) or not isinstance(b.get("name"), str):
            raise BadResults("entry {} of \"benchmarks\" is no row with a name".format(i))
        if b.get("error_occurred"):
            continue
        if b.get("time_unit") not in NS_PER_UNIT or not isinstance(
                b.get("real_time"), (int, float)):
            raise BadResults("{} has no real_time in a known time_unit".format(b["name"]))
    for u in data.get("context", {}).get("unmeasured", []):
        if not isinstance(u, dict) or not isinstance(u.get("name"), str):
            raise BadResults("an entry of \"unmeasured\" is no row with a name")
    return data


def load(path):
    """The checked contents of a Google Benchmark JSON file. OSError for a
    file that cannot be read; BadResults for one that is no such JSON (cut
    short, binary, of another shape)."""
    with open(path, encoding="utf-8", errors="strict") as f:
        try:
            text = f.read()
        except UnicodeDecodeError:
            raise BadResults("not text: binary, or not UTF-8") from None
    try:
        data = json.loads(text)
    except ValueError as e:
        raise BadResults("not JSON ({})".format(e)) from None
    return check(data)


def load_partial(path):
    """(data, complete) of a Google Benchmark JSON file: the file, or, for one
    cut short by a binary that died, its context and the entries written in
    full before it died (Google Benchmark writes each as it ends)."""
    try:
        return load(path), True
    except BadResults:
        pass
    with open(path, errors="replace") as f:
        text = f.read()
    decoder = json.JSONDecoder()
    data = {"benchmarks": []}
    start = text.find('"context"')
    if start >= 0:
        try:
            context, _ = decoder.raw_decode(text, text.find("{", start))
            data["context"] = context if isinstance(context, dict) else {}
        except ValueError:
            pass
    at = text.find('"benchmarks"')
    at = text.find("[", at) + 1 if at >= 0 else 0
    while at > 0:
        while at < len(text) and text[at] in " \t\r\n,":
            at += 1
        try:
            entry, at = decoder.raw_decode(text, at)
        except ValueError:
            break
        data["benchmarks"].append(entry)
    try:
        check(data)
    except BadResults:
        data["benchmarks"] = [b for b in data["benchmarks"] if _whole(b)]
    return data, False


def _whole(entry):
    try:
        check({"benchmarks": [entry]})
        return True
    except BadResults:
        return False


def summary(values):
    """median, min and max of the values that are there (not None), or None."""
    there = [v for v in values if v is not None]
    if not there:
        return None
    return {"median": statistics.median(there), "min": min(there), "max": max(there)}


def with_spread(row, values):
    """Adds spread and noisy to a measured row from its figures; a row of
    one figure has neither."""
    s = summary(values)
    if s and s["median"] > 0 and len([v for v in values if v is not None]) > 1:
        row["spread"] = (s["max"] - s["min"]) / s["median"]
        row["noisy"] = row["spread"] > NOISY
    return row


def ns_of(entry):
    return entry["real_time"] * NS_PER_UNIT[entry["time_unit"]]


def counters_of(entry):
    """The row's own counters in one run's entry (state_bytes, threw, ...)."""
    return {k: v for k, v in entry.items() if k not in RUN_FIELDS and
            isinstance(v, (int, float)) and not isinstance(v, bool)}


def gather(data):
    """What each row name's entries in data say, in registration order:
    {name: {"order", "runs": [(repetition, ns)], "aggregates": {stat: ns},
    "counters": {name: [value per run]}, and "error", "label",
    "repetitions" where told}}."""
    found = {}
    for b in data.get("benchmarks", []):
        name = row_name(b.get("run_name", b["name"]))
        seen = found.setdefault(name, {"order": (b.get("family_index", len(found)),
                                                 b.get("per_family_instance_index", 0)),
                                       "runs": [], "aggregates": {}, "counters": {}})
        if b.get("label"):
            seen["label"] = b["label"]
        if b.get("error_occurred"):
            seen.setdefault("error", b.get("error_message") or "error")
        elif b.get("run_type") == "aggregate":
            seen["aggregates"][b.get("aggregate_name")] = ns_of(b)
            seen["repetitions"] = b.get("repetitions")
        else:
            seen["runs"].append((b.get("repetition_index"), ns_of(b)))
            for key, value in counters_of(b).items():
                seen["counters"].setdefault(key, []).append(value)
    return found


def add_unmeasured(found, context):
    """Adds to what gather() found the rows context says have no time: the
    alternatives whose tool failed or is missing, and the rows a binary
    lists but measured in no round (it died before them)."""
    for u in context.get("unmeasured", []):
        seen = found.setdefault(u["name"], {"order": (u.get("family_index", 0), 0)})
        seen.update({k: u[k] for k in ("error", "missing") if k in u})
    how = "; ".join("in round {}: {}".format(f["round"], f["how"])
                    for f in context.get("failed_rounds") or []) or "did not report it"
    for i, name in enumerate(context.get("listed_rows", [])):
        found.setdefault(row_name(name), {"order": (10 ** 6 + i, 0), "error": (
            "not measured: {} {}".format(context.get("binary", "its binary"), how))})


def measure(row, seen, total):
    """Adds to row its median, min and max (and, with rounds, its figure per
    round) from what gather() saw of it; an error when it saw no figure."""
    each = [t for _, t in seen["runs"]]
    stats = seen["aggregates"]
    if each:
        row.update(median=statistics.median(each), min=min(each), max=max(each),
                   repetitions=len(each))
        if total:
            row["rounds"] = [None] * total
            for i, t in seen["runs"]:
                if i is not None and 0 <= i < total:
                    row["rounds"][i] = t
    elif all(k in stats for k in ("median", "min", "max")):
        # Reported with aggregates only.
        row.update(median=stats["median"], min=stats["min"], max=stats["max"],
                   repetitions=seen.get("repetitions"))
        each = [stats["min"], stats["max"], stats["median"]]
    else:
        row["error"] = "no repetitions and no median, min and max reported"
    return each


def read_gbench(path):
    """(context, rows) of one Google Benchmark JSON file, rows in
    registration order. The repetitions of a file that says it holds rounds
    (the runner writes "rounds" into its context) are its rounds. A row whose
    runs threw (its counter "threw" above 0 in a repetition) failed: its
    figure is not that of the script run to its end."""
    data = load(path)
    context = data.get("context", {})
    found = gather(data)
    add_unmeasured(found, context)
    rows = []
    for name in sorted(found, key=lambda n: found[n]["order"]):
        seen = found[name]
        row = {"name": name, "engine": engine_of(name)}
        rows.append(row)
        threw = max(seen.get("counters", {}).get("threw") or [0])
        if "error" in seen:
            row.update({k: seen[k] for k in ("error", "missing") if k in seen})
            continue
        with_spread(row, measure(row, seen, context.get("rounds") or 0))
        if "median" in row and seen["counters"]:
            row["counters"] = {k: statistics.median(v) for k, v in seen["counters"].items()}
        if name.endswith(LATENCY):
            row.update({"label": seen["label"]} if "label" in seen else {})
        elif threw > 0 and "median" in row:
            failed_by_throwing(row, threw)
    return context, rows


def failed_by_throwing(row, threw):
    """A row whose runs threw fails: its figure times no script run to its
    end. threw is the share of its runs that threw, in the round with most."""
    row["error"] = "its runs threw ({:.1f}% of them in a round): {} ns times no script " \
        "run to its end".format(100 * threw, "{:,.0f}".format(row["median"]))
    row["threw"] = threw
    for key in ("median", "min", "max", "spread", "noisy"):
        row.pop(key, None)


def aggregates(name, common, each, cpu=None):
    """Google Benchmark's median, min and max aggregates of times each."""
    cpu = cpu or each
    out = []
    for stat, fn in (("median", statistics.median), ("min", min), ("max", max)):
        out.append(dict(common, name=name + "_" + stat, run_name=name, run_type="aggregate",
                        repetitions=len(each), aggregate_name=stat, aggregate_unit="time",
                        iterations=len(each), real_time=fn(each), cpu_time=fn(cpu)))
    return out


def gbench_rows(name, family, each, counters=None):
    """Google Benchmark's JSON for one row: a run per repetition (with its
    counters, a dict per repetition, where given) and, with more than one,
    the median, min and max aggregates, as tallyrig-precise reports."""
    common = {"name": name, "family_index": family, "per_family_instance_index": 0,
              "run_name": name, "threads": 1, "time_unit": "ns"}
    counters = counters or [{}] * len(each)
    out = [dict(common, run_type="iteration", repetitions=len(each), repetition_index=i,
                iterations=1, real_time=t, cpu_time=t, **c)
           for i, (t, c) in enumerate(zip(each, counters))]
    if len(each) > 1:
        out += aggregates(name, common, each)
    return out
