#!/usr/bin/env python3
"""Draws make bench's latency chart from results.json (bench_results.py
writes it): a line per latency row through its p50, p90, p99, p99.9, p99.99
and maximum, in the engine's colour of the other charts; a stock loop's
line dashed, in its light shade. The percentile axis is log(1 / (1 - p)),
so that each nine takes the same room, the maximum at 1 / runs; ns on a log
axis.

Usage: bench_latency_chart.py RESULTS_JSON LATENCY_SVG
"""
import math
import sys

from bench_draw import Colours, is_alternative, label_of, main
import matplotlib.pyplot as plt  # noqa: E402  (after bench_draw chooses the backend)

POINTS = [("p50", 0.5, "p50"), ("p90", 0.9, "p90"), ("p99", 0.99, "p99"),
          ("p99_9", 0.999, "p99.9"), ("p99_99", 0.9999, "p99.99")]


def x_of(p):
    return 1 / (1 - p)


def line_of(row):
    """The (x, ns) points of a row's line; the maximum at 1 / runs (past
    p99.99 for runs above 10000, and never before it)."""
    points = [(x_of(p), row[field]) for field, p, _ in POINTS]
    runs = max(row.get("runs") or 0, 20000)
    points.append((runs, row["max"]))
    return points


def draw(results, svg_path):
    rows = [r for r in results.get("latency") or [] if "p50" in r and r["p50"] > 0]
    if not rows:
        raise SystemExit("bench_latency_chart: no latency row has a result to draw")
    fig, ax = plt.subplots(figsize=(11, 6.5))
    colours = Colours()
    top = 0
    for row in rows:
        engine = row["engine"]
        colour = colours[engine]
        points = line_of(row)
        top = max(top, points[-1][0])
        label = "{}  (clock {:.0f} ns)".format(label_of(engine),
                                                row.get("clock_ns", 0))
        ax.plot([x for x, _ in points], [y for _, y in points], marker="o", markersize=3,
                color=colour, linestyle="--" if is_alternative(engine) else "-",
                linewidth=1.4, label=label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ticks = [x_of(p) for _, p, _ in POINTS] + [top]
    ax.set_xticks(ticks)
    ax.set_xticklabels([t for _, _, t in POINTS] + ["max"])
    ax.minorticks_off()
    ax.set_xlim(1.5, top * 1.5)
    ax.grid(which="major", color="#cccccc", linewidth=0.6)
    ax.set_xlabel("percentile of the runs (log of 1 / (1 - p)); max: the slowest run")
    ax.set_ylabel("ns per run, log scale")
    runs = sorted({int(r.get("runs") or 0) for r in rows})
    title = "Tallyrig: latency of each run, {} runs each timed on its own".format(
        "/".join("{:,}".format(n) for n in runs))
    if results.get("scripts"):
        title += "\nscripts: " + results["scripts"]
    ax.set_title(title, fontsize=11)
    ax.legend(loc="upper left", fontsize=8, title="engine (dashed: stock loop)",
              title_fontsize=9)
    low = min(r["p50"] for r in rows)
    high = max(r["max"] for r in rows)
    ax.set_ylim(10 ** math.floor(math.log10(low)), 10 ** math.ceil(math.log10(high)))
    fig.tight_layout()
    fig.savefig(svg_path, format="svg")


if __name__ == "__main__":
    main(sys.argv, draw, __doc__)
