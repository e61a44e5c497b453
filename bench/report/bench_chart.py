#!/usr/bin/env python3
"""Draws make bench's chart from results.json (bench_results.py writes it):
one horizontal bar per row, its median in ns per iteration on a log scale,
whiskers from its min to its max and a dot per round, one colour per engine
(its rows stoppable or without a JIT in its shades, hatched, each with its
ratio to the engine's own row, as results.json has it); a noisy row's text
and name in their own colour, with its spread.

Usage: bench_chart.py RESULTS_JSON CHART_SVG
"""
import math
import sys

from bench_draw import (Colours, bar_key, counts, draw_row, hatch_of, legend, log_range, main,
                        mark_noisy_ticks, measured, own_row_label, style_axis, x_label)
import matplotlib.pyplot as plt  # noqa: E402  (after bench_draw chooses the backend)


def draw(results, svg_path):
    rows = results["rows"]
    timed = measured(rows)
    if not timed:
        raise SystemExit("bench_chart: no row has a result to draw")
    colours = Colours()
    ratios = results.get("ratios") or []

    low, high = log_range(timed, 3)
    high = 10 ** math.ceil(math.log10(high))
    fig, ax = plt.subplots(figsize=(12, 1.6 + 0.32 * len(rows)))
    for y, r in enumerate(rows):
        draw_row(ax, y, r, colours[bar_key(r)], hatch_of(bar_key(r)), low,
                 label=own_row_label(r, ratios))
    style_axis(ax, low, high)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([r["name"] for r in rows], fontsize=9, family="monospace")
    mark_noisy_ticks(ax, rows)
    ax.set_ylim(len(rows) - 0.4, -0.6)
    ax.set_xlabel(x_label(timed))
    title = "Tallyrig: cost of one iteration ({})".format(counts(results, timed))
    if results.get("scripts"):
        title += "\nscripts: " + results["scripts"]
    ax.set_title(title, fontsize=11)
    legend(ax, [bar_key(r) for r in timed], colours)
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")


if __name__ == "__main__":
    main(sys.argv, draw, __doc__)
