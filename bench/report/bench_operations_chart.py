#!/usr/bin/env python3
"""Draws make bench's chart of every operation from results.json (bench_results.py
writes it): one group per operation (iteration, run, call/GetX, new_state,
...), one bar per engine in each group, each engine in one colour throughout,
each alternative's loop in its engine's light shade beside the row it stands
for, and beside each engine's rows the same rows stoppable (dotted) and
without its JIT (its light shade, hatched), each with its ratio to the
engine's own row; the median in ns per iteration on a log scale, whiskers
from min to max.
An engine's binding styles (<engine>/style/<style>/<script>) have a panel of
their own: one group per script, one bar per style, the same style of a
variant of the engine (without its JIT) beside each. Every ratio is read
from results.json. bench_compare_chart.py draws the one-screen summary;
this is the full chart, operations.svg.

Usage: bench_operations_chart.py RESULTS_JSON OPERATIONS_SVG
"""
import sys

from bench_draw import (OWN_ROW_NOTE, Colours, bar_key, counts, draw_row, hatch_of, legend,
                        log_range, main, measured, own_row_label, rank, style_axis, x_label)
import matplotlib.patches  # noqa: E402  (after bench_draw chooses the backend)
import matplotlib.pyplot as plt  # noqa: E402

import registry  # noqa: E402
from ratios import version_notes  # noqa: E402

# An engine's binding styles, <engine>/style/<style>/<script>: the style
# panel, a group per script, a bar per style; a variant's beside the same
# style of its engine, as "<style> (<variant>)".
STYLE = "style/"
STYLE_COLOURS = ["#2ca02c", "#17becf", "#bcbd22", "#e377c2", "#8c564b", "#7f7f7f"]
BAR = 0.8       # a bar's height, in rows
GROUP_GAP = 0.9  # the space between groups, in rows


def style_of(row):
    """(script, style bar key, base style) of a style row, or None."""
    engine, _, rest = row["name"].partition("/")
    if not rest.startswith(STYLE) or rest.count("/") < 2:
        return None
    style, script = rest[len(STYLE):].split("/", 1)
    if engine in registry.facts().variant_of:
        return script, "{} ({})".format(style, engine), style
    return script, style, style


def split(rows):
    """(operations, styles): each a list of (group, [(bar key, row)]) in the
    order the groups first appear. A row's group is its name without the
    engine, an alternative's that of the row it stands for; a style row's
    group is its script (run, other_globals), its bar key the style."""
    f = registry.facts()
    operations = {}
    styles = {}
    for row in rows:
        name = row["name"]
        style = style_of(row)
        if style:
            styles.setdefault(style[0], []).append((style[1], row))
        elif name in f.stands_for:
            operations.setdefault(group_of(f.stands_for[name]), []).append((name, row))
        elif "/" in name:
            operations.setdefault(group_of(name), []).append((bar_key(row), row))
        else:
            operations.setdefault(name, []).append((row["engine"], row))
    ops = [(group, sorted(bars, key=lambda bar: rank(bar[0]))) for group, bars in
           operations.items()]
    # Each style of a variant right after the same style of its engine.
    style_groups = []
    for script, bars in styles.items():
        order = []
        # The engine's own styles in their order, then any only a variant has.
        for key, row in sorted(bars, key=lambda bar: bar[0] != style_of(bar[1])[2]):
            if style_of(row)[2] not in order:
                order.append(style_of(row)[2])
        style_groups.append((script, sorted(bars, key=lambda bar: (
            order.index(style_of(bar[1])[2]), bar[0] != style_of(bar[1])[2]))))
    return ops, style_groups


def group_of(name):
    """A row's operation: its name without the engine, and without
    "stoppable/", so that <engine>/stoppable/run stands in the group run."""
    rest = name.split("/", 1)[1]
    return rest[len(registry.STOPPABLE):] if rest.startswith(registry.STOPPABLE) else rest


def style_hatch(key, row):
    """A style's bar is hatched as any row of its engine."""
    return hatch_of(row["engine"])


def draw_panel(ax, groups, colour, hatch, low, high, title, ratios=()):
    """Draws groups top down, each bar in colour(key, row) and hatch(key,
    row); returns the y extent used."""
    y = 0.0
    ticks = []
    for group, bars in groups:
        first = y
        for key, row in bars:
            label = key
            state_bytes = row.get("counters", {}).get("state_bytes")
            if state_bytes:
                label += ", {:,.0f} bytes".format(state_bytes)
            own = own_row_label(row, ratios, name_it=False)
            if own:
                label += ", " + own
            draw_row(ax, y, row, colour(key, row), hatch(key, row), low, label=label,
                     height=BAR, fontsize=7, text_width=90)
            y += 1
        # A group's name stays black: a noisy bar says so in its own text.
        ticks.append(((first + y - 1) / 2, group))
        y += GROUP_GAP
        ax.axhline(y - (GROUP_GAP + 1) / 2, color="#dddddd", linewidth=0.6)
    style_axis(ax, low, high)
    ax.set_yticks([t for t, _ in ticks])
    ax.set_yticklabels([g for _, g in ticks], fontsize=9, family="monospace")
    ax.tick_params(axis="y", length=0)
    ax.set_ylim(y - GROUP_GAP + 0.1 - 0.5, -0.6)
    ax.set_title(title, fontsize=10, loc="left")
    return y


def style_colours(styles):
    """A colour per base style, in order of appearance."""
    colours = {}
    for _, bars in styles:
        for _, row in bars:
            base = style_of(row)[2]
            colours.setdefault(base, STYLE_COLOURS[len(colours) % len(STYLE_COLOURS)])
    return colours


def draw(results, svg_path):
    rows = results["rows"]
    timed = measured(rows)
    if not timed:
        raise SystemExit("bench_operations_chart: no row has a result to draw")
    operations, styles = split(rows)
    colours = Colours()
    low, high = log_range(timed, 8)

    def height(groups):
        return sum(len(bars) for _, bars in groups) + GROUP_GAP * len(groups)

    panels = [operations] + ([styles] if styles else [])
    heights = [height(p) for p in panels]
    fig, axes = plt.subplots(len(panels), 1, figsize=(12, 1.8 + 0.2 * sum(heights) + len(panels)),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    axes = [a[0] for a in axes]
    title = "One iteration per operation, a bar per engine ({})".format(counts(results, timed))
    for note in version_notes(results["rows"]):
        title += "\n" + note
    if results.get("scripts"):
        title += "\nscripts: " + results["scripts"]
    ratios = results.get("ratios") or []
    if any(own_row_label(row, ratios) for row in rows):
        title += "\n" + OWN_ROW_NOTE
    draw_panel(axes[0], operations, lambda key, row: colours[key],
               lambda key, row: hatch_of(key), low, high, title, ratios)
    legend(axes[0], [k for _, bars in operations for k, _ in bars], colours)
    if styles:
        by_style = style_colours(styles)
        owners = sorted({registry.facts().base_of(row["engine"]) for _, bars in styles
                         for _, row in bars})
        draw_panel(axes[1], styles, lambda key, row: by_style[style_of(row)[2]], style_hatch,
                   low, high, "{} binding styles of user and x: script.js (run) and a script "
                   "of other globals (other_globals), a bar per style".format(
                       ", ".join(registry.facts().by_name.get(o, {}).get("title", o)
                                 for o in owners)), ratios)
        seen = {}
        for _, bars in styles:
            for key, row in bars:
                seen.setdefault(key, row)
        axes[1].legend(handles=[matplotlib.patches.Patch(
            facecolor=by_style[style_of(row)[2]], edgecolor="#444444", linewidth=0.5,
            hatch=style_hatch(key, row), label=key + (" (the program's)" if key == "accessor"
                                                       else ""))
            for key, row in seen.items()], title="style", loc="upper left",
            bbox_to_anchor=(1.01, 1), fontsize=8, title_fontsize=9)
    axes[-1].set_xlabel(x_label(timed))
    fig.tight_layout()
    fig.savefig(svg_path)


if __name__ == "__main__":
    main(sys.argv, draw, __doc__)
