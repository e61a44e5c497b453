#!/usr/bin/env python3
"""What make bench's charts (bench_chart.py, bench_compare_chart.py,
bench_latency_chart.py) draw alike: the engines' colours, hatches, labels and
order from the registry, a row's bar from its median with whiskers from
its min to its max and a dot per round, the mark of a noisy row, the text of
a row that failed, the log axis, the title's counts and the command line.
"""
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402,F401  (after the backend is chosen)
import matplotlib.pyplot as plt  # noqa: E402,F401

import registry  # noqa: E402
import results as results_file  # noqa: E402
from ratios import NOISY, find_ratio, is_noisy, ns, own_row_of, ratio_text, spread_text  # noqa: E402

STOPPABLE_KEY = "/" + registry.STOPPABLE.rstrip("/")
# Rows of engines the registry does not list, in these colours.
SPARE = ["#e377c2", "#bcbd22", "#17becf", "#ff9896", "#c49c94", "#f7b6d2", "#dbdb8d"]
NOISY_COLOUR = "#b35900"
FAILED_COLOUR = "#d62728"
MISSING_COLOUR = "#555555"


def is_alternative(key):
    return key in registry.facts().stands_for


def bar_key(row):
    """What a row's colour and hatch go by: an alternative's name, a stoppable
    row's engine and "/stoppable" (<engine>/stoppable), any other row's
    engine."""
    if is_alternative(row["name"]):
        return row["name"]
    if row["name"].split("/", 1)[-1].startswith(registry.STOPPABLE):
        return row["engine"] + STOPPABLE_KEY
    return row["engine"]


class Colours:
    """A colour for every bar key: the registry's (an engine's own, a
    variant's its engine's light shade, an alternative's the light shade of
    the engine it stands beside, a stoppable row the colour of the row it is
    set against), a spare one for a key it does not list."""

    def __init__(self):
        self.known = dict(registry.facts().colour)
        self.spare = iter(SPARE * 10)

    def __getitem__(self, key):
        if key not in self.known:
            self.known[key] = next(self.spare)
        return self.known[key]


def label_of(key):
    """A bar key's name in a legend: the registry's label."""
    return registry.facts().label.get(key, key)


def hatch_of(key):
    """The hatch of a bar key's bars: "//" for an alternative, "\\\\" for a row
    without a JIT (or on another library), "xx" for an alternative without
    its JIT, dots for a stoppable row (over its engine's own hatch)."""
    f = registry.facts()
    if key.endswith(STOPPABLE_KEY):
        return (hatch_of(key[:-len(STOPPABLE_KEY)]) or "") + ".."
    if key in f.stands_for:
        return "xx" if f.without_jit(key) else "//"
    return "\\\\" if f.without_jit(key) else None


def rank(key):
    """A bar key's place in a group and in a legend: by its engine's place in
    the registry; within an engine, its own row, its stoppable row, its
    alternative, then the same of its variants (<engine>, <engine>/stoppable,
    its alternative, <engine>-nojit, ...)."""
    f = registry.facts()
    stoppable = key.endswith(STOPPABLE_KEY)
    engine = key[:-len(STOPPABLE_KEY)] if stoppable else key
    if key in f.stands_for:
        engine = f.owner_of(key)
    base = f.base_of(engine)
    return (f.order(base), base, engine in f.variant_of, key in f.stands_for, stoppable)


def legend(ax, keys, colours, title="engine", hatch=hatch_of):
    """The legend of keys, beside the axes, in rank() order."""
    handles = [matplotlib.patches.Patch(facecolor=colours[key], edgecolor="#444444",
                                        linewidth=0.5, hatch=hatch(key), label=label_of(key))
               for key in sorted(set(keys), key=lambda k: (rank(k), k))]
    ax.legend(handles=handles, title=title, loc="upper left", bbox_to_anchor=(1.01, 1),
              fontsize=8, title_fontsize=9)


def own_row_label(row, ratios, name_it=True):
    """ "x 2.10 (1.90–2.30) of <engine>/run" (without "of ..." unless name_it) for
    a row set against its engine's own row (ratios.own_row_of), "" for any
    other."""
    own = own_row_of(row["name"])
    r = find_ratio(ratios, row["name"], own) if own else None
    if not r:
        return ""
    return "x " + ratio_text(r) + (" of " + own if name_it else "")


# What the chart's short "x ..." labels are.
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
        state = "missing" if row.get("missing") else "threw" if "threw" in row else "failed"
        text = row.get("error", "no result")
        if len(text) > text_width:
            text = text[:text_width - 3] + "..."
        ax.text(low * 1.15, y, "{}{}: {}".format(label + ": " if label else "", state, text),
                va="center", ha="left", fontsize=fontsize - 1 if label else fontsize,
                color=MISSING_COLOUR if row.get("missing") else FAILED_COLOUR)
        return
    m = row["median"]
    ax.barh(y, m - low, left=low, height=height, color=colour, edgecolor="#444444",
            linewidth=0.5, hatch=hatched or None)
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
    draw(results_file.load(argv[1], os.path.basename(argv[0])), argv[2])
