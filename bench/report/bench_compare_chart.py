#!/usr/bin/env python3
"""Draws make bench's summary chart from results.json (bench_results.py
writes it), one screen: a line per engine, each stock alternative on the
line below the engine it stands beside, and a column per headline figure:
one iteration (iteration or run), new_state, call_into, the latency row's
p99, the iteration's bytes per operation (the engine's count and malloc's),
and the factors (the rows stoppable, without the JIT or on another
build of the library, each over the engine's own row; an alternative
without its JIT over the same alternative with it), as results.json has
them. Bars in the engines' colours, alternatives hatched, on log scales;
a figure that failed says so in its cell.

Usage: bench_compare_chart.py RESULTS_JSON COMPARE_SVG [OPERATIONS_SVG]

With OPERATIONS_SVG, the full chart of every operation goes there too
(bench_operations_chart.py).
"""
import math
import sys

from bench_draw import (FAILED_COLOUR, MISSING_COLOUR, NOISY_COLOUR, Colours, counts, hatch_of,
                        label_of, measured)
import matplotlib.pyplot as plt  # noqa: E402  (after bench_draw chooses the backend)

import bench_operations_chart  # noqa: E402
import registry  # noqa: E402
import results as results_file  # noqa: E402
from ratios import OWN_ROW, is_noisy, ns, ratio_text, spread_text, version_notes  # noqa: E402

COLUMNS = ["one iteration (iteration or run)", "new_state", "call_into", "latency p99"]
BYTES = "bytes per iteration: the engine's count, malloc's hatched"
FACTORS = "factors over the engine's own row"
NONE = "none in this run"


def latency_cell(row):
    """A latency row as a cell: its p99 as the figure, or what failed."""
    if row is None:
        return None
    if "p99" in row:
        return {"median": row["p99"], "min": row["p99"], "max": row["p99"]}
    return {k: row[k] for k in ("error", "missing") if k in row} or {"error": "no result"}


def factor_label(ratio, entry):
    """What a factor is, as its bar names it."""
    f = registry.facts()
    if entry in f.stands_for:
        return ratio["row"]
    engine, _, rest = ratio["row"].partition("/")
    if rest.startswith(registry.STOPPABLE):
        return "stoppable" if engine == entry else engine + " stoppable"
    return engine


def entries(results):
    """The summary's lines, top down: [{"key", "cells": [row or None per
    column], "factors": [(label, ratio)]}], an engine (no variant) and, on
    the lines after it, the alternatives beside its own rows; lines without
    any figure left out."""
    f = registry.facts()
    rows = {r["name"]: r for r in results["rows"]}
    latency = {r["name"]: r for r in results.get("latency") or []}
    own = [r for r in results.get("ratios") or [] if r["kind"] == OWN_ROW]
    out = []

    def add(key, cells, headline):
        factors = [(factor_label(r, key), r) for r in own if r["of"] == headline]
        if any(cells) or factors:
            out.append({"key": key, "cells": cells, "factors": factors})

    for engine in f.engines:
        name = engine["name"]
        if engine["variant_of"]:
            continue
        headline = f.headline.get(name)
        add(name, [rows.get(headline), rows.get(name + "/new_state"),
                   rows.get(name + "/call_into"), latency_cell(latency.get(name + "/latency"))],
            headline)
        for alt in f.alternatives:
            # One beside a variant's row is a factor of the loop it varies.
            if f.owner_of(alt["row"]) == name:
                add(alt["row"], [rows.get(alt["row"]), None, None,
                                 latency_cell(latency.get(alt["row"] + "/latency"))], alt["row"])
    return out


def draw_cell(ax, y, row, colour, hatch, low):
    """One figure at line y: a bar to its median, whiskers, the figure in ns;
    or what happened to it."""
    if row is None:
        return
    if "median" not in row or row["median"] <= 0:
        state = "missing" if row.get("missing") else "threw" if "threw" in row else "failed"
        ax.text(low * 1.2, y, state, va="center", ha="left", fontsize=8,
                color=MISSING_COLOUR if row.get("missing") else FAILED_COLOUR)
        return
    m = row["median"]
    ax.barh(y, m - low, left=low, height=0.7, color=colour, edgecolor="#444444",
            linewidth=0.5, hatch=hatch)
    if row["max"] > row["min"]:
        ax.errorbar(m, y, xerr=[[m - row["min"]], [row["max"] - m]], fmt="none",
                    ecolor="black", elinewidth=0.8, capsize=2)
    noisy = is_noisy(row)
    ax.text(row["max"] * 1.15, y, ns(m) + (" ({})".format(spread_text(row)) if noisy else ""),
            va="center", ha="left", fontsize=8, color=NOISY_COLOUR if noisy else "black")


def draw_factors(ax, y, factors, colour):
    """An entry's factors at line y, one thin bar each from 1 to the
    factor, the ratio and what it is beside it."""
    step = 0.8 / max(len(factors), 1)
    for i, (label, r) in enumerate(factors):
        at = y - 0.4 + step * (i + 0.5)
        ax.barh(at, r["median"] - 1, left=1, height=step * 0.85, color=colour,
                edgecolor="#444444", linewidth=0.5,
                hatch=".." if label.endswith("stoppable") else "\\\\")
        ax.text(max(r["max"], 1) * 1.1, at, "x{} {}".format(ratio_text(r), label),
                va="center", ha="left", fontsize=7)


def draw_bytes(ax, lines, colours):
    """The bytes per operation of each line's iteration or run: the engine's
    own count, and malloc's (hatched) below it; a symmetric log scale, so
    that 0 shows."""
    values = []
    for y, e in enumerate(lines):
        counters = (e["cells"][0] or {}).get("counters", {})
        for offset, key, hatch in ((-0.18, "bytes_per_op", None),
                                   (0.18, "malloc_bytes_per_op", "///")):
            if key in counters:
                values.append(counters[key])
                ax.barh(y + offset, counters[key], height=0.34, color=colours[e["key"]],
                        hatch=hatch, edgecolor="#444444", linewidth=0.5)
                ax.text(max(counters[key], 1) * 1.15, y + offset, "{:,.0f}".format(counters[key]),
                        va="center", ha="left", fontsize=7)
    ax.set_xscale("symlog", linthresh=1)
    ax.set_xlim(0, max(values + [1e3]) * 40)
    if not values:
        ax.text(0.5, 0.5, NONE, transform=ax.transAxes, ha="center", color=MISSING_COLOUR)
    ax.set_title(BYTES, fontsize=9)


def log_limits(values, room):
    low = 10 ** math.floor(math.log10(min(values)))
    return low, max(values) * room


def draw(results, svg_path):
    lines = entries(results)
    if not lines or not measured(results["rows"]):
        raise SystemExit("bench_compare_chart: no row has a result to draw")
    colours = Colours()
    fig, axes = plt.subplots(1, len(COLUMNS) + 2, sharey=True,
                             figsize=(20, 1.9 + 0.42 * len(lines)),
                             gridspec_kw={"width_ratios": [1] * (len(COLUMNS) + 1) + [1.8]})
    draw_bytes(axes[len(COLUMNS)], lines, colours)
    for column, ax in enumerate(axes[:len(COLUMNS)]):
        cells = [(y, e, e["cells"][column]) for y, e in enumerate(lines)]
        figures = [c["median"] for _, _, c in cells if c and c.get("median", 0) > 0] + [
            c["max"] for _, _, c in cells if c and c.get("median", 0) > 0]
        low, high = log_limits(figures or [1, 10], 30)
        for y, e, cell in cells:
            draw_cell(ax, y, cell, colours[e["key"]], hatch_of(e["key"]), low)
        if not any(cell for _, _, cell in cells):
            ax.text(0.5, 0.5, NONE, transform=ax.transAxes, ha="center", color=MISSING_COLOUR)
        ax.set_xscale("log")
        ax.set_xlim(low, high)
        ax.set_title(COLUMNS[column] + ", ns", fontsize=9)
        ax.grid(axis="x", color="#dddddd", linewidth=0.5)
        ax.set_axisbelow(True)
    ax = axes[-1]
    factors = [r for e in lines for _, r in e["factors"]]
    values = [v for r in factors for v in (r["min"], r["max"])] + [1]
    ax.set_xscale("log")
    ax.set_xlim(min(values) / 1.5, max(values) * 40)
    ax.axvline(1, color="#444444", linewidth=0.8)
    for y, e in enumerate(lines):
        draw_factors(ax, y, e["factors"], colours[e["key"]])
    if not factors:
        ax.text(0.5, 0.5, NONE, transform=ax.transAxes, ha="center", color=MISSING_COLOUR)
    ax.set_title(FACTORS, fontsize=9)
    axes[0].set_yticks(range(len(lines)))
    axes[0].set_yticklabels([label_of(e["key"]) for e in lines], fontsize=9)
    axes[0].set_ylim(len(lines) - 0.5, -0.5)
    for y in range(len(lines) - 1):
        for a in axes:
            a.axhline(y + 0.5, color="#eeeeee", linewidth=0.5)
    title = "Tallyrig at a glance: medians over {}; alternatives hatched".format(
        counts(results, measured(results["rows"])))
    if results.get("scripts"):
        title += "\nscripts: " + results["scripts"]
    for note in version_notes(results["rows"]):
        title += "\n" + note
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit(__doc__)
    results = results_file.load(argv[1], "bench_compare_chart")
    draw(results, argv[2])
    if len(argv) == 4:
        bench_operations_chart.draw(results, argv[3])


if __name__ == "__main__":
    main(sys.argv)
