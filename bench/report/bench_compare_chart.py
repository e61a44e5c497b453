#!/usr/bin/env python3
"""Draws make bench's comparison chart from results.json (bench_results.py
writes it): one group per operation (iteration, run, call/GetX, new_state,
...), one bar per engine in each group, each engine in one colour throughout,
each alternative's loop in its engine's light shade beside the row it stands
for, and beside each engine's rows the same rows stoppable (dotted) and
without its JIT (its light shade, hatched), each with its ratio to the
engine's own row; the median in ns per iteration on a log scale, whiskers
from min to max.
The V8 binding styles have a panel of their own: one group per script, one
bar per style, V8's without its JIT (v8-jitless/style/...) beside each. A
last panel gives the bytes per operation of each engine's iteration or run
and call_into, by the engine's count and by malloc's.

Usage: bench_compare_chart.py RESULTS_JSON COMPARE_SVG
"""
import sys

from bench_draw import (COLOURS, LABELS, OWN_ROW_NOTE, SPARE, STOPPABLE_KEY, bar_key, counts,
                        draw_row, hatch_of, log_range, main, mark_noisy_ticks, measured,
                        own_row_label, style_axis, x_label)
import matplotlib.patches  # noqa: E402  (after bench_draw chooses the backend)
import matplotlib.pyplot as plt  # noqa: E402

from bench_results import STANDS_FOR, STOPPABLE, VARIANT_OF, engine_of, ratios_of  # noqa: E402

STYLE_PREFIX = "v8/style/"
# V8's styles without its JIT, in the style panel beside V8's own, as
# "<style> (v8-jitless)", hatched as the other rows without a JIT.
JITLESS_STYLE_PREFIX = "v8-jitless/style/"
JITLESS_STYLE = " (v8-jitless)"
# Bars in a group come in this order; an engine not listed comes after them,
# and each alternative right after the engine whose row it stands beside.
ENGINE_ORDER = ["lua", "luajit", "lua5.4", "v8", "spidermonkey", "duktape", "native"]
STYLE_COLOURS = ["#2ca02c", "#17becf", "#bcbd22", "#e377c2", "#8c564b", "#7f7f7f"]
BAR = 0.8       # a bar's height, in rows
GROUP_GAP = 0.9  # the space between groups, in rows


def split(rows):
    """(operations, styles): each a list of (group, [(bar key, row)]) in the
    order the groups first appear. A row's group is its name without the
    engine, an alternative's that of the row it stands for; a style row's
    group is its script (run, other_globals), its bar key the style."""
    operations = {}
    styles = {}
    for row in rows:
        name = row["name"]
        if name.startswith(STYLE_PREFIX) and name.count("/") >= 3:
            style, script = name[len(STYLE_PREFIX):].split("/", 1)
            styles.setdefault(script, []).append((style, row))
        elif name.startswith(JITLESS_STYLE_PREFIX) and name.count("/") >= 3:
            style, script = name[len(JITLESS_STYLE_PREFIX):].split("/", 1)
            styles.setdefault(script, []).append((style + JITLESS_STYLE, row))
        elif name in STANDS_FOR:
            operations.setdefault(group_of(STANDS_FOR[name]), []).append((name, row))
        elif "/" in name:
            operations.setdefault(group_of(name), []).append((bar_key(row), row))
        else:
            operations.setdefault(name, []).append((row["engine"], row))

    ops = [(group, sorted(bars, key=lambda bar: rank(bar[0]))) for group, bars in
           operations.items()]
    # Each style without the JIT right after the same style with it.
    style_groups = []
    for script, bars in styles.items():
        order = [key for key, _ in bars if not key.endswith(JITLESS_STYLE)]
        style_groups.append((script, sorted(bars, key=lambda bar: (
            order.index(bar[0].replace(JITLESS_STYLE, "")) if bar[0].replace(
                JITLESS_STYLE, "") in order else len(order), bar[0].endswith(JITLESS_STYLE)))))
    return ops, style_groups


def group_of(name):
    """A row's operation: its name without the engine, and without
    "stoppable/", so that v8/stoppable/run stands in the group run."""
    rest = name.split("/", 1)[1]
    return rest[len(STOPPABLE):] if rest.startswith(STOPPABLE) else rest


def rank(key):
    """A bar's place in its group: by engine in ENGINE_ORDER; within an
    engine, its own row, its stoppable row, its alternative, then the same
    without the JIT (v8, v8/stoppable, node vm loop, v8-jitless, ...)."""
    stoppable = key.endswith(STOPPABLE_KEY)
    engine = key[:-len(STOPPABLE_KEY)] if stoppable else key
    if key in STANDS_FOR:
        engine = engine_of(STANDS_FOR[key])
    base = VARIANT_OF.get(engine, engine)
    place = ENGINE_ORDER.index(base) if base in ENGINE_ORDER else len(ENGINE_ORDER)
    return (place, base, engine in VARIANT_OF, key in STANDS_FOR, stoppable)


def key_hatch(key):
    """The hatch of a bar in either panel (a style's without the JIT as any
    row's without the JIT)."""
    return hatch_of("v8-jitless" if key.endswith(JITLESS_STYLE) else key) or False


def colour_table(operations, styles):
    """A colour for every bar key: the engines' fixed ones, spare ones for
    engines that have none, the styles' in order of appearance."""
    colours = dict(COLOURS)
    spare = iter(SPARE * 10)
    for _, bars in operations:
        for key, _ in bars:
            if key not in colours:
                colours[key] = next(spare)
    style_colours = {}
    for _, bars in styles:
        for key, _ in bars:
            if key not in style_colours and not key.endswith(JITLESS_STYLE):
                style_colours[key] = STYLE_COLOURS[len(style_colours) % len(STYLE_COLOURS)]
    for _, bars in styles:
        for key, _ in bars:
            if key.endswith(JITLESS_STYLE):
                style_colours[key] = style_colours.setdefault(
                    key[:-len(JITLESS_STYLE)],
                    STYLE_COLOURS[len(style_colours) % len(STYLE_COLOURS)])
    return colours, style_colours


def draw_panel(ax, groups, colours, low, high, title, ratios=()):
    """Draws groups top down; returns the y extent used."""
    y = 0.0
    ticks = []
    for group, bars in groups:
        first = y
        noisy = False
        for key, row in bars:
            label = key
            state_bytes = row.get("counters", {}).get("state_bytes")
            if state_bytes:
                label += ", {:,.0f} bytes".format(state_bytes)
            own = own_row_label(row, ratios, name_it=False)
            if own:
                label += ", " + own
            draw_row(ax, y, row, colours[key], key_hatch(key), low, label=label,
                     height=BAR, fontsize=7, text_width=90)
            noisy = noisy or bool(row.get("noisy"))
            y += 1
        ticks.append(((first + y - 1) / 2, group, {"noisy": noisy}))
        y += GROUP_GAP
        ax.axhline(y - (GROUP_GAP + 1) / 2, color="#dddddd", linewidth=0.6)
    style_axis(ax, low, high)
    ax.set_yticks([t for t, _, _ in ticks])
    ax.set_yticklabels([g for _, g, _ in ticks], fontsize=9, family="monospace")
    mark_noisy_ticks(ax, [n for _, _, n in ticks])
    ax.tick_params(axis="y", length=0)
    ax.set_ylim(y - GROUP_GAP + 0.1 - 0.5, -0.6)
    ax.set_title(title, fontsize=10, loc="left")
    return y


def memory_rows(rows):
    """The headline rows that count their bytes per operation: each engine's
    iteration or run, and its call_into."""
    return [row for row in rows if "bytes_per_op" in row.get("counters", {})
            and row["name"].split("/", 1)[1] in ("iteration", "run", "call_into")]


def draw_memory_panel(ax, rows):
    """Bytes per operation, a pair of bars per row: the engine's count, and
    malloc's hatched below it."""
    labels = []
    for i, row in enumerate(rows):
        counters = row["counters"]
        colour = COLOURS.get(row["engine"], SPARE[i % len(SPARE)])
        for offset, key, hatch in ((-0.2, "bytes_per_op", None),
                                   (0.2, "malloc_bytes_per_op", "///")):
            if key in counters:
                ax.barh(i + offset, counters[key], height=0.4, color=colour, hatch=hatch,
                        edgecolor="#444444", linewidth=0.5)
                ax.text(max(counters[key], 1) * 1.1, i + offset, "{:,.0f}".format(counters[key]),
                        va="center", fontsize=7)
        labels.append(row["name"])
    ax.set_xscale("symlog", linthresh=1)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels(labels, fontsize=9, family="monospace")
    ax.set_ylim(len(rows) - 0.4, -0.6)
    ax.set_xlabel("bytes per operation (symmetric log scale)")
    ax.set_title("Bytes per operation: the engine's own count (plain) and malloc's (hatched)",
                 fontsize=10, loc="left")


def draw(results, svg_path):
    rows = results["rows"]
    timed = measured(rows)
    if not timed:
        raise SystemExit("bench_compare_chart: no row has a result to draw")
    operations, styles = split(rows)
    colours, style_colours = colour_table(operations, styles)
    low, high = log_range(timed, 8)

    def height(groups):
        return sum(len(bars) for _, bars in groups) + GROUP_GAP * len(groups)

    memory = memory_rows(rows)
    panels = [operations] + ([styles] if styles else [])
    heights = [height(p) for p in panels] + ([len(memory) + 2] if memory else [])
    fig, axes = plt.subplots(len(heights), 1, figsize=(12, 1.8 + 0.2 * sum(heights) + len(heights)),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    axes = [a[0] for a in axes]
    title = "One iteration per operation, a bar per engine ({})".format(counts(results, timed))
    if results.get("scripts"):
        title += "\nscripts: " + results["scripts"]
    ratios = ratios_of(rows)
    if any(own_row_label(row, ratios) for row in rows):
        title += "\n" + OWN_ROW_NOTE
    draw_panel(axes[0], operations, colours, low, high, title, ratios)
    known = list(COLOURS)
    keys = {k for _, bars in operations for k, _ in bars}
    handles = [matplotlib.patches.Patch(
        facecolor=colours[key], edgecolor="#444444", linewidth=0.5,
        hatch=hatch_of(key), label=LABELS.get(key, key))
        for key in sorted(keys, key=lambda k: (rank(k), known.index(k) if k in known
                                               else len(known), k))]
    axes[0].legend(handles=handles, title="engine", loc="upper left", bbox_to_anchor=(1.01, 1),
                   fontsize=8, title_fontsize=9)
    if styles:
        draw_panel(axes[1], styles, style_colours, low, high,
                   "V8 binding styles of user and x: script.js (run) and a script of other "
                   "globals (other_globals), a bar per style", ratios)
        axes[1].legend(handles=[matplotlib.patches.Patch(
            facecolor=c, edgecolor="#444444", linewidth=0.5, hatch=key_hatch(s) or None,
            label=s + (" (the program's)" if s == "accessor" else ""))
            for s, c in sorted(style_colours.items(), key=lambda item: (
                list(style_colours).index(item[0].replace(JITLESS_STYLE, "")),
                item[0].endswith(JITLESS_STYLE)))], title="style", loc="upper left",
            bbox_to_anchor=(1.01, 1), fontsize=8, title_fontsize=9)
    axes[len(panels) - 1].set_xlabel(x_label(timed))
    if memory:
        draw_memory_panel(axes[-1], memory)
    fig.tight_layout()
    fig.savefig(svg_path)


if __name__ == "__main__":
    main(sys.argv, draw, __doc__)
