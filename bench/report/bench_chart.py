#!/usr/bin/env python3
"""Draws make bench's chart from results.json (bench_results.py writes it):
one horizontal bar per row, its median in ns per iteration on a log scale,
whiskers from its min to its max and a dot per round, one colour per engine
(its rows stoppable or without a JIT in its shades, hatched, each with its
ratio to the engine's own row); a noisy row's text and name in their own
colour, with its spread.

Usage: bench_chart.py RESULTS_JSON CHART_SVG
"""
import math
import sys

from bench_draw import (COLOURS, LABELS, SPARE, bar_key, counts, draw_row, hatch_of,
                        log_range, main, mark_noisy_ticks, measured, own_row_label, style_axis,
                        x_label)
import matplotlib.patches  # noqa: E402  (after bench_draw chooses the backend)
import matplotlib.pyplot as plt  # noqa: E402

from bench_results import ratios_of  # noqa: E402


def draw(results, svg_path):
    rows = results["rows"]
    timed = measured(rows)
    if not timed:
        raise SystemExit("bench_chart: no row has a result to draw")
    colours = {}
    spare = iter(SPARE * 10)
    for r in timed:
        if bar_key(r) not in colours:
            colours[bar_key(r)] = COLOURS.get(bar_key(r)) or next(spare)
    ratios = ratios_of(rows)

    low, high = log_range(timed, 3)
    high = 10 ** math.ceil(math.log10(high))
    fig, ax = plt.subplots(figsize=(12, 1.6 + 0.32 * len(rows)))
    for y, r in enumerate(rows):
        draw_row(ax, y, r, colours.get(bar_key(r)), hatch_of(bar_key(r)) or False, low,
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

    handles = []
    known = list(COLOURS)
    for engine, colour in sorted(colours.items(), key=lambda item: (
            known.index(item[0]) if item[0] in known else len(known))):
        handles.append(matplotlib.patches.Patch(
            facecolor=colour, edgecolor="#444444", linewidth=0.5,
            hatch=hatch_of(engine),
            label=LABELS.get(engine, engine)))
    ax.legend(handles=handles, title="engine", loc="upper left", bbox_to_anchor=(1.01, 1),
              fontsize=8, title_fontsize=9)
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")


if __name__ == "__main__":
    main(sys.argv, draw, __doc__)
