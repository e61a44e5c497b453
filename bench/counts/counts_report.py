"""make bench-counts' report: the ratios of the counts (worked out by make
bench's own ratio code, bench/report/ratios.py), counts.md and the
printed table with each row's wall figure from make bench beside, counts.svg,
and the compare of two count runs."""
import json
import math
import os

import ratios as bench_ratios
import registry
from gbench import engine_of
from node_version import same_v8

# The figures of a row, in the order the table shows them: (field, heading).
FIGURES = [("instructions", "instr/op"), ("l1_misses", "L1 miss/op"),
           ("ll_misses", "LL miss/op"), ("cycles", "est. cycles/op"),
           ("syscalls", "syscalls/op")]
RATIO_KINDS = [bench_ratios.X_NATIVE, bench_ratios.X_ALTERNATIVE, bench_ratios.OWN_ROW]


def count_text(value):
    if value is None:
        return "-"
    if abs(value) >= 100:
        return "{:,.0f}".format(value)
    return "{:.2f}".format(value) if abs(value) < 10 else "{:.1f}".format(value)


def node_rows(results, reg=None):
    """{row name: the embedded engine its loop stands beside} for node's
    loops whose V8 is not the V8 the program embeds: a ratio between the two
    would set one V8 against another."""
    reg = reg or registry.load()
    out = {}
    for entry in reg["alternatives"].values():
        if entry["command"][0] != "node":
            continue
        row = next((r for r in results["rows"] if r["name"] == entry["row"]), None)
        if row is not None and not same_v8(row.get("engine_version"), results.get("embedded_version")):
            out[entry["row"]] = engine_of(entry["beside"])
    return out


def ratios_by(results, field):
    """make bench's ratios (ratios.ratios_of) of one figure of the
    rows, less those between node on another V8 and the embedded V8."""
    shadow = [{"name": r["name"], "engine": r["engine"], "median": r[field]}
              for r in results["rows"] if r.get(field) is not None and r[field] > 0]
    apart = node_rows(results)
    engine = {r["name"]: r["engine"] for r in results["rows"]}
    out = []
    for ratio in bench_ratios.ratios_of(shadow):
        pair = [(ratio["row"], ratio["of"]), (ratio["of"], ratio["row"])]
        if any(a in apart and engine.get(b) == apart[a] for a, b in pair):
            continue
        out.append({k: ratio[k] for k in ("name", "kind", "row", "of", "median")})
    return out


def add_ratios(results):
    results["ratios"] = ratios_by(results, "instructions")
    results["cycle_ratios"] = ratios_by(results, "cycles")
    apart = node_rows(results)
    if apart:
        results["ratios_left_out"] = [
            "{} runs V8 {}, the program V8 {}: no ratio between it and {}'s rows".format(
                row, next(r.get("engine_version") for r in results["rows"] if r["name"] == row),
                results.get("embedded_version"), engine) for row, engine in apart.items()]


def add_wall(results, results_json):
    """Each row's median ns from make bench's results.json, where there is
    one and it has the row."""
    try:
        with open(results_json) as f:
            wall = {r["name"]: r.get("median") for r in json.load(f).get("rows", [])}
    except (OSError, ValueError):
        return
    results["wall_from"] = results_json
    for row in results["rows"]:
        if wall.get(row["name"]) is not None:
            row["wall_ns"] = wall[row["name"]]


def row_label(row):
    return row["name"] + (" (engine {})".format(row["engine_version"]) if row.get("engine_version") else "")


def lines_of(results):
    """counts.md, a line each."""
    ratios = results.get("ratios", [])

    def ratio(name, kind):
        r = next((r for r in ratios if r["row"] == name and r["kind"] == kind), None)
        return "-" if r is None else bench_ratios.ratio_figure(r["median"])

    lines = ["# Tallyrig: counted per operation", "",
             "Each figure is callgrind's count of one operation: (a run of 2N operations - "
             "a run of N) / N, from the row's set-up to its end, every thread but the run "
             "watchdog's, the engines in their predictable modes; "
             "est. cycles = {}. wall ns: the row's median in make bench's last results.json{}."
             .format(results["cycles_formula"],
                     " (" + results["wall_from"] + ")" if results.get("wall_from") else
                     " (none found)"),
             "", "scripts: {}; the program's V8: {}".format(results.get("scripts"),
                                                            results.get("embedded_version")), "",
             "| row | N | " + " | ".join(h for _, h in FIGURES) +
             " | wall ns | x native | x alternative | x own row |",
             "|" + "---|" * (len(FIGURES) + 6)]
    for row in results["rows"]:
        cells = [row_label(row) + (" *" if row.get("note") else ""), str(row["ops"])]
        cells += [count_text(row.get(field)) for field, _ in FIGURES]
        cells.append(bench_ratios.ns(row["wall_ns"]) if row.get("wall_ns") else "-")
        cells += [ratio(row["name"], kind) for kind in RATIO_KINDS]
        lines.append("| " + " | ".join(cells) + " |")
    notes = sorted({r["note"] for r in results["rows"] if r.get("note")})
    for note in notes:
        lines += ["", "\\* " + note]
    over_reference = [r for r in ratios if r["kind"] == bench_ratios.run_over_reference()]
    if over_reference:
        lines += ["", "## Each engine's {}, in instructions".format(
            bench_ratios.run_over_reference().replace("run / ", "run over ")), ""]
        lines += ["- {}: {}".format(r["name"], bench_ratios.ratio_figure(r["median"]))
                  for r in over_reference]
    for text in results.get("ratios_left_out", []):
        lines += ["", text]
    if results.get("not_counted"):
        lines += ["", "## Not counted", ""]
        lines += ["- {}: {}".format(s["name"], s["reason"]) for s in results["not_counted"]]
    return lines


def operation_of(row, reg):
    """What a row does, as compare.svg groups rows: the part of its name after
    the engine (iteration, run, call/GetX, new_state); a stock loop's is that
    of the row it stands beside."""
    beside = next((e["beside"] for e in reg["alternatives"].values() if e["row"] == row["name"]),
                  None)
    return (beside or row["name"]).partition("/")[2] or row["name"]


def draw(results, svg_path):
    """counts.svg, as compare.svg: the rows grouped by operation, a bar per
    engine in each, instructions per operation on a log scale, in make
    bench's colours and hatches (bench/report/bench_draw.py), the stock
    loops hatched beside the row they stand for."""
    import bench_draw
    import matplotlib.pyplot as plt

    reg = registry.load()
    rows = [r for r in results["rows"] if (r.get("instructions") or 0) > 0]
    if not rows:
        return False
    groups = []
    for r in rows:
        op = operation_of(r, reg)
        if op not in groups:
            groups.append(op)
    placed, labels, y = [], [], 0
    for op in groups:
        for r in [r for r in rows if operation_of(r, reg) == op]:
            placed.append((y, r))
            labels.append(row_label(r))
            y += 1
        y += 0.6  # a gap between operations
    colours = bench_draw.Colours()
    keys = []
    low = 10 ** math.floor(math.log10(min(r["instructions"] for r in rows)))
    high = 10 ** math.ceil(math.log10(max(r["instructions"] for r in rows) * 30))
    fig, ax = plt.subplots(figsize=(12, 1.6 + 0.3 * y))
    for y_row, r in placed:
        key = bench_draw.bar_key(r)
        keys.append(key)
        ax.barh(y_row, r["instructions"] - low, left=low, height=0.8, color=colours[key],
                edgecolor="#444444", linewidth=0.5, hatch=bench_draw.hatch_of(key))
        ax.text(r["instructions"] * 1.1, y_row, "{} instr, {} est. cycles".format(
            count_text(r["instructions"]), count_text(r.get("cycles"))),
            va="center", ha="left", fontsize=7)
    bench_draw.style_axis(ax, low, high)
    ax.set_yticks([y_row for y_row, _ in placed])
    ax.set_yticklabels(labels, fontsize=8, family="monospace")
    ax.set_ylim(y - 0.2, -0.8)
    ax.set_xlabel("instructions per operation (callgrind), log scale; "
                  "rows grouped by operation")
    ax.set_title("Tallyrig: counted per operation\nscripts: {}".format(results.get("scripts")),
                 fontsize=11)
    bench_draw.legend(ax, keys, colours)
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")
    return True


def write_all(results, out_dir):
    lines = lines_of(results)
    with open(os.path.join(out_dir, "counts.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    try:
        drawn = draw(results, os.path.join(out_dir, "counts.svg"))
    except ImportError as e:
        drawn = False
        print("bench-counts: no chart ({}): make bench-deps installs matplotlib".format(e))
    print("\nbench-counts: wrote {}".format(", ".join(
        os.path.join(out_dir, n) for n in ["counts.json", "counts.md"] +
        (["counts.svg"] if drawn else []))))


def load_counts(path):
    """counts.json at path, or in the folder path (or its bench/ below)."""
    for candidate in (path, os.path.join(path, "counts.json"),
                      os.path.join(path, "bench", "counts.json")):
        if os.path.isfile(candidate):
            try:
                with open(candidate) as f:
                    data = json.load(f)
                return {r["name"]: r for r in data["rows"]}
            except (ValueError, KeyError, TypeError) as e:
                raise SystemExit("bench-counts-compare: {} is not a counts.json: {}".format(
                    candidate, e))
    raise SystemExit("bench-counts-compare: no counts.json in {}".format(path))


def compare(base_path, new_path, limit):
    """Prints both runs' instructions per operation row by row; 1 when a row
    rose by more than limit percent, naming the rows, else 0."""
    base, new = load_counts(base_path), load_counts(new_path)
    risen = []
    print("| row | base instr/op | new instr/op | change |")
    print("|---|---|---|---|")
    for name in list(base) + [n for n in new if n not in base]:
        a = (base.get(name) or {}).get("instructions")
        b = (new.get(name) or {}).get("instructions")
        if a is None or b is None or a <= 0:
            change = "only in base" if b is None else "only in new" if a is None else "-"
        else:
            rise = 100.0 * (b - a) / a
            change = "{:+.2f}%".format(rise)
            if rise > limit:
                risen.append("{} ({})".format(name, change))
        print("| {} | {} | {} | {} |".format(name, count_text(a), count_text(b), change))
    if risen:
        print("\nbench-counts-compare: instructions rose by more than {}% in: {}".format(
            limit, ", ".join(risen)))
        return 1
    print("\nbench-counts-compare: no row rose by more than {}%".format(limit))
    return 0
