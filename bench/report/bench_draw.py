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

from bench_results import (NOISY, STANDS_FOR, STOPPABLE, VARIANT_OF, engine_of,  # noqa: E402
                           find_ratio, is_noisy, ns, own_row_of, ratio_text,
                           spread_text)

STOPPABLE_KEY = "/" + STOPPABLE.rstrip("/")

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
# The rows an engine runs another way. Without a JIT (and Duktape on
# Debian's libduktape): the engine's light shade, hatched "\\\\"; node and
# luajit without their JIT: their loop's light shade, hatched "xx" (an
# alternative's "//" and "\\\\"); stoppable: the colour of the row it is set
# against, dotted.
LIGHT = {"lua": "#aec7e8", "luajit": "#ffbb78", "lua5.4": "#c5b0d5", "v8": "#98df8a",
         "spidermonkey": "#ff9896", "duktape": "#c49c94"}
for _variant, _engine in VARIANT_OF.items():
    COLOURS[_variant] = LIGHT[_engine]
    LABELS[_variant] = _variant + (": Debian's libduktape, no stop check"
                                   if _variant == "duktape-nocheck" else
                                   ": " + LABELS[_engine].split(": ", 1)[1] + " without its JIT")
for _engine in list(LIGHT) + [v for v in VARIANT_OF if v != "duktape-nocheck"]:
    COLOURS[_engine + STOPPABLE_KEY] = COLOURS[_engine]
    LABELS[_engine + STOPPABLE_KEY] = "{}{}: {} armed{}".format(
        _engine, STOPPABLE_KEY, "a count hook" if _engine.startswith("lua") else "the watchdog",
        ", JIT off" if _engine == "luajit" else "")
COLOURS["luajit -joff loadfile loop"] = COLOURS["luajit loadfile loop"]
LABELS["luajit -joff loadfile loop"] = "stock luajit -joff loop"
COLOURS["node --jitless vm loop"] = COLOURS["node vm loop"]
LABELS["node --jitless vm loop"] = "node --jitless vm loop"
SPARE = ["#e377c2", "#bcbd22", "#17becf", "#ff9896", "#c49c94", "#f7b6d2", "#dbdb8d"]
NOISY_COLOUR = "#b35900"
FAILED_COLOUR = "#d62728"
MISSING_COLOUR = "#555555"


def is_alternative(key):
    return key in STANDS_FOR


def bar_key(row):
    """What a row's colour and hatch go by: an alternative's name, a stoppable
    row's engine and "/stoppable" (v8/stoppable), any other row's engine."""
    if row["name"] in STANDS_FOR:
        return row["name"]
    if row["name"].split("/", 1)[-1].startswith(STOPPABLE):
        return row["engine"] + STOPPABLE_KEY
    return row["engine"]


def hatch_of(key):
    """The hatch of a bar key's bars: "//" for an alternative, "\\\\" for a row
    without a JIT (or on another library), "xx" for both, dots for a
    stoppable row (over its engine's own hatch)."""
    if key.endswith(STOPPABLE_KEY):
        return (hatch_of(key[:-len(STOPPABLE_KEY)]) or "") + ".."
    jitless = key in VARIANT_OF or engine_of(STANDS_FOR.get(key, "")) in VARIANT_OF
    if key in STANDS_FOR:
        return "xx" if jitless else "//"
    return "\\\\" if jitless else None


def own_row_label(row, ratios, name_it=True):
    """ "x 2.10 (1.90–2.30) of v8/run" (without "of ..." unless name_it) for
    a row set against its engine's own row (bench_results.own_row_of), ""
    for any other."""
    own = own_row_of(row["name"])
    r = find_ratio(ratios, row["name"], own) if own else None
    if not r:
        return ""
    return "x " + ratio_text(r) + (" of " + own if name_it else "")


# What the compare chart's short "x ..." labels are.
OWN_ROW_NOTE = ("x: a row stoppable or without a JIT over its engine's own row, median "
                "(min–max) of the rounds' ratios")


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
    # hatched: True for an alternative's "//", or the hatch itself.
    ax.barh(y, m - low, left=low, height=height, color=colour, edgecolor="#444444",
            linewidth=0.5, hatch=hatched if isinstance(hatched, str) else
            "//" if hatched else None)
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
