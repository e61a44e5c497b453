#!/usr/bin/env python3
"""Draws make bench's chart from results.json (bench_results.py writes it):
one horizontal bar per row, its median in ns per iteration on a log scale,
whiskers from its min to its max, one colour per engine.

Usage: bench_chart.py RESULTS_JSON CHART_SVG
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402  (after the backend is chosen)
import matplotlib.pyplot as plt  # noqa: E402

from bench_results import STANDS_FOR, ns  # noqa: E402

# Embedded engines in a strong shade, the stock alternative that runs the same
# script in the light shade of the same hue (hatched as well).
COLOURS = {
    "lua": "#1f77b4", "lua5.1 loadfile loop": "#aec7e8",
    "luajit": "#ff7f0e", "luajit loadfile loop": "#ffbb78",
    "lua5.4": "#9467bd", "lua5.4 loadfile loop": "#c5b0d5",
    "v8": "#2ca02c", "node vm loop": "#98df8a",
    "spidermonkey": "#d62728", "duktape": "#8c564b",
    "native": "#7f7f7f",
}
LABELS = {
    "lua": "lua: embedded Lua 5.1",
    "luajit": "luajit: embedded LuaJIT",
    "lua5.4": "lua5.4: embedded Lua 5.4",
    "v8": "v8: embedded V8",
    "spidermonkey": "spidermonkey: embedded SpiderMonkey",
    "duktape": "duktape: embedded Duktape",
    "native": "native: C++",
    "lua5.1 loadfile loop": "stock lua5.1 loop",
    "luajit loadfile loop": "stock luajit loop",
    "lua5.4 loadfile loop": "stock lua5.4 loop",
    "node vm loop": "node vm loop",
}
SPARE = ["#e377c2", "#bcbd22", "#17becf", "#ff9896", "#c49c94", "#f7b6d2", "#dbdb8d"]


def is_alternative(engine):
    return engine in STANDS_FOR


def draw(results, svg_path):
    rows = results["rows"]
    measured = [r for r in rows if "median" in r and r["min"] > 0]
    if not measured:
        raise SystemExit("bench_chart: no row has a result to draw")
    colours = {}
    spare = iter(SPARE * 10)
    for r in measured:
        if r["engine"] not in colours:
            colours[r["engine"]] = COLOURS.get(r["engine"]) or next(spare)

    low = 10 ** math.floor(math.log10(min(r["min"] for r in measured)))
    high = 10 ** math.ceil(math.log10(max(r["max"] for r in measured) * 3))
    fig, ax = plt.subplots(figsize=(12, 1.6 + 0.32 * len(rows)))
    ax.set_xscale("log")
    ax.set_xlim(low, high)
    labels = []
    for y, r in enumerate(rows):
        engine = r["engine"]
        labels.append(r["name"])
        if "median" not in r or r["min"] <= 0:
            missing = r.get("missing")
            text = r.get("error", "no result")
            if len(text) > 110:
                text = text[:107] + "..."
            ax.text(low * 1.15, y, ("missing: " if missing else "failed: ") + text,
                    va="center", ha="left", fontsize=8,
                    color="#555555" if missing else "#d62728")
            continue
        m = r["median"]
        ax.barh(y, m - low, left=low, height=0.7, color=colours[engine],
                edgecolor="#444444", linewidth=0.5,
                hatch="//" if is_alternative(engine) else None)
        ax.errorbar(m, y, xerr=[[m - r["min"]], [r["max"] - m]], fmt="none",
                    ecolor="black", elinewidth=1, capsize=3)
        ax.text(r["max"] * 1.12, y, ns(m) + " ns", va="center", ha="left", fontsize=8)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels(labels, fontsize=9, family="monospace")
    ax.set_ylim(len(rows) - 0.4, -0.6)
    ax.grid(axis="x", which="major", color="#cccccc", linewidth=0.6)
    ax.grid(axis="x", which="minor", color="#eeeeee", linewidth=0.4)
    ax.set_axisbelow(True)
    ax.set_xlabel("ns per iteration, log scale: bar to the median, whiskers from min to max")
    reps = sorted({r["repetitions"] for r in measured})
    title = "Tallyrig: cost of one iteration ({} repetition{}".format(
        "/".join(str(n) for n in reps), "" if reps == [1] else "s")
    if results.get("iterations"):
        title += "; alternatives' loops of {} iterations".format(results["iterations"])
    ax.set_title(title + ")", fontsize=11)

    handles = []
    known = list(COLOURS)
    for engine, colour in sorted(colours.items(), key=lambda item: (
            known.index(item[0]) if item[0] in known else len(known))):
        handles.append(matplotlib.patches.Patch(
            facecolor=colour, edgecolor="#444444", linewidth=0.5,
            hatch="//" if is_alternative(engine) else None,
            label=LABELS.get(engine, engine)))
    ax.legend(handles=handles, title="engine", loc="upper left", bbox_to_anchor=(1.01, 1),
              fontsize=8, title_fontsize=9)
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    with open(argv[1]) as f:
        results = json.load(f)
    draw(results, argv[2])


if __name__ == "__main__":
    main(sys.argv)
