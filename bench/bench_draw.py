#!/usr/bin/env python3
"""What make bench's two charts (bench_chart.py, bench_compare_chart.py) draw
alike: the engines' colours, a row's bar from its median with whiskers from
its min to its max and a dot per round, the mark of a noisy row, the text of
a row that failed, the log axis, the title's counts and the command line.
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402,F401  (after the backend is chosen)
import matplotlib.pyplot as plt  # noqa: E402,F401

from bench_results import NOISY, STANDS_FOR, is_noisy, ns, spread_text  # noqa: E402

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
NOISY_COLOUR = "#b35900"
FAILED_COLOUR = "#d62728"
MISSING_COLOUR = "#555555"


def is_alternative(key):
    return key in STANDS_FOR


def measured(rows):
    """The rows that have a time to draw."""
    return [r for r in rows if "median" in r and r["min"] > 0]


def log_range(rows, high_factor):
    """The x axis's range: a power of ten under the least min, the greatest
    max times high_factor."""
    low = 10 ** math.floor(math.log10(min(r["min"] for r in rows)))
    return low, max(r["max"] for r in rows) * high_factor


def draw_row(ax, y, row, colour, hatched, low, label="", height=0.7, fontsize=8,
             text_width=110):
    """One row at height y: its bar to the median, whiskers from min to max, a
    dot per round, then "median ns" and label; a noisy row's text in its own
    colour with its spread. A row without a time: what happened to it."""
    if "median" not in row or row["min"] <= 0:
        state = "missing" if row.get("missing") else "failed"
        text = row.get("error", "no result")
        if len(text) > text_width:
            text = text[:text_width - 3] + "..."
        ax.text(low * 1.15, y, "{}{}: {}".format(label + ": " if label else "", state, text),
                va="center", ha="left", fontsize=fontsize - 1 if label else fontsize,
                color=MISSING_COLOUR if row.get("missing") else FAILED_COLOUR)
        return
    m = row["median"]
    ax.barh(y, m - low, left=low, height=height, color=colour, edgecolor="#444444",
            linewidth=0.5, hatch="//" if hatched else None)
    ax.errorbar(m, y, xerr=[[m - row["min"]], [row["max"] - m]], fmt="none", ecolor="black",
                elinewidth=0.8, capsize=2)
    rounds = [t for t in row.get("rounds") or [] if t is not None]
    if len(rounds) > 1:
        ax.plot(rounds, [y] * len(rounds), linestyle="none", marker="o", markersize=2,
                color="black", alpha=0.6)
    text = ns(m) + " ns" + ("  " + label if label else "")
    if is_noisy(row):
        text += "  (spread {})".format(spread_text(row))
    ax.text(row["max"] * 1.1, y, text, va="center", ha="left", fontsize=fontsize,
            color=NOISY_COLOUR if is_noisy(row) else "black")


def style_axis(ax, low, high):
    ax.set_xscale("log")
    ax.set_xlim(low, high)
    ax.grid(axis="x", which="major", color="#cccccc", linewidth=0.6)
    ax.grid(axis="x", which="minor", color="#eeeeee", linewidth=0.4)
    ax.set_axisbelow(True)


def mark_noisy_ticks(ax, rows):
    """The tick labels of noisy rows in the noisy colour."""
    for label, row in zip(ax.get_yticklabels(), rows):
        if row is not None and (row.get("noisy") or "median" in row and is_noisy(row)):
            label.set_color(NOISY_COLOUR)


def counts(results, rows):
    """What the title says of the counts: rounds (or repetitions) and the
    alternatives' loop iterations."""
    reps = sorted({r["repetitions"] for r in rows})
    word = "round" if any(r.get("rounds") for r in rows) else "repetition"
    text = "{} {}{}".format("/".join(str(n) for n in reps), word, "" if reps == [1] else "s")
    if results.get("iterations"):
        text += "; alternatives' loops of {} iterations".format(results["iterations"])
    return text


def x_label(rows):
    text = "ns per iteration, log scale: bar to the median, whiskers from min to max"
    if any(r.get("rounds") for r in rows):
        text += ", a dot per round; noisy: spread (max − min) / median past {:.0f}%".format(
            100 * NOISY)
    return text


def main(argv, draw, doc):
    if len(argv) != 3:
        raise SystemExit(doc)
    with open(argv[1]) as f:
        results = json.load(f)
    draw(results, argv[2])
