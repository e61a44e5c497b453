"""A row's spread over the rounds and every ratio make bench reports, worked
out here once, round by round, into results.json (bench_results.py merge);
the table, the charts and compare read them from there. Also how figures
and ratios are printed."""
import node_version
import registry
from gbench import NOISY, is_latency, summary

SPREAD_MEASURE = "(max - min) / median over the rounds"

# The kinds of ratio, as results.json names them.
X_NATIVE = "x native"
X_ALTERNATIVE = "x alternative"
OWN_ROW = "x engine's own row"
RUN_FLOOR = "run / floor"
FLOOR_OP = "plain_globals"


def run_over_reference():
    """The kind of the ratio of each JavaScript engine's run over the
    reference row (the first JavaScript engine's run): "run / <engine>/run"."""
    return "run / " + registry.facts().reference_run


def native_row():
    f = registry.facts()
    return f.headline.get(f.native)


def own_row_of(name):
    """The row a JIT-less, stoppable or other-library row is the price
    against, in the same rounds: <engine>/stoppable/run against <engine>/run,
    a variant's call/plus against its engine's call/plus, an alternative
    without its JIT against the same alternative with it; None for any other
    row."""
    f = registry.facts()
    engine, _, rest = name.partition("/")
    if rest.startswith(registry.STOPPABLE):
        return engine + "/" + rest[len(registry.STOPPABLE):]
    if rest and engine in f.variant_of:
        return f.variant_of[engine] + "/" + rest
    owner = f.owner_of(name) if name in f.stands_for else None
    if owner in f.variant_of:
        return f.alternative_of.get(f.variant_of[owner])
    return None


def spread_of(row):
    """A measured row's spread: as results.json has it, or, for a row read
    from results of a run made before rounds, from its min, max and median;
    None for a row of one figure."""
    if row.get("spread") is not None:
        return row["spread"]
    if "median" in row and row["median"] > 0 and (row.get("repetitions") or 0) > 1:
        return (row["max"] - row["min"]) / row["median"]
    return None


def is_noisy(row):
    spread = spread_of(row)
    return spread is not None and spread > NOISY


def figures_of(row):
    """A measured row's figure in each round; a row read without rounds is
    one round, its median."""
    if row is None or "median" not in row:
        return None
    return row.get("rounds") or [row["median"]]


def round_ratio(row, of):
    """row over of, round by round: {"median", "min", "max", "rounds"} over
    the rounds that have both figures; None when there is none. Two rows
    without rounds of the same length are set one against the other by their
    medians only."""
    a, b = figures_of(row), figures_of(of)
    if a is None or b is None:
        return None
    if len(a) != len(b) or not row.get("rounds") or not of.get("rounds"):
        a, b = [row["median"]], [of["median"]]
    each = [x / y if x is not None and y else None for x, y in zip(a, b)]
    s = summary(each)
    if s is None:
        return None
    s["rounds"] = each
    return s


def same_version(alternative):
    """Whether a loop runs the engine version the build embeds, where both
    are known (node on another V8 than the program's is no alternative to
    set its rows over); True where either is not told."""
    if not alternative or not alternative.get("engine_version") or not alternative.get(
            "embedded_version"):
        return True
    return node_version.same_v8(alternative["engine_version"], alternative["embedded_version"])


def version_notes(rows):
    """A line per stock loop that says the engine version it ran on, and
    whether that is the build's (the rows set over a loop of another version
    take no x alternative)."""
    notes = []
    for row in rows:
        if not row.get("engine_version") or row["name"].count("/"):
            continue
        embedded = row.get("embedded_version")
        if not embedded:
            whose = ""
        elif same_version(row):
            whose = ", the build's own"
        else:
            whose = "; the build embeds {}, so no row is set over it".format(embedded)
        notes.append("{} ran on engine version {}{}".format(row["name"], row["engine_version"], whose))
    return notes


def floor_engines(rows):
    """The engines whose run is set over their floor and over the reference
    run: every JavaScript engine and variant of the registry, then any other
    engine that has a floor row."""
    listed = registry.facts().js
    return listed + sorted({row["engine"] for row in rows if row["name"].endswith(
        "/" + FLOOR_OP)} - set(listed))


def ratios_of(rows):
    """Every ratio the table, results.json and the charts show, as RATIO
    entries {"name", "kind", "row", "of", "median", "min", "max", "rounds"}:
    each measured row x native and x its alternative, each JavaScript
    engine's run over its floor and over the reference run, each JIT-less,
    stoppable or other-library row over its engine's own row (own_row_of)."""
    f = registry.facts()
    by_name = {row["name"]: row for row in rows}
    out = []

    def add(kind, name, of):
        r = round_ratio(by_name.get(name), by_name.get(of))
        if r is not None:
            out.append(dict({"name": "{} / {}".format(name, of), "kind": kind, "row": name,
                             "of": of}, **r))

    for row in rows:
        # A latency row is set against its plain row instead (mean_check).
        if "median" not in row or is_latency(row):
            continue
        add(X_NATIVE, row["name"], native_row())
        alt = f.alternative_for(row["name"])
        if alt and same_version(by_name.get(alt)):
            add(X_ALTERNATIVE, row["name"], alt)
        own = own_row_of(row["name"])
        if own:
            add(OWN_ROW, row["name"], own)
    for engine in floor_engines(rows):
        add(RUN_FLOOR, engine + "/run", engine + "/" + FLOOR_OP)
        add(run_over_reference(), engine + "/run", f.reference_run)
    return out


def find_ratio(ratios, name, of):
    for r in ratios:
        if r["row"] == name and r["of"] == of:
            return r
    return None


def figure(value, steps, small="{:.2f}"):
    """value in the first format of steps, (threshold, format) pairs from
    the largest threshold down, that it reaches, as printed (999.7 is printed
    as 1,000); small below them all."""
    chosen = small
    for threshold, fmt in reversed(steps):
        if value >= threshold or float(chosen.format(value).replace(",", "")) >= threshold:
            chosen = fmt
    return chosen.format(value)


def ns(value):
    """A time in ns as the table and the chart print it."""
    return figure(value, [(1000, "{:,.0f}"), (10, "{:.0f}")])


def ratio_figure(value):
    return figure(value, [(100, "{:,.0f}"), (10, "{:.1f}")])


def spread_text(row):
    """A row's spread as the table and the charts print it, "noisy" past
    NOISY; "" for a row without one."""
    spread = spread_of(row)
    if spread is None:
        return ""
    text = "{:.1f}%".format(100 * spread)
    return text + " noisy" if is_noisy(row) else text


def ratio_text(r, rounds=False):
    """A ratio as the table prints it: the median, then the min-max of the
    rounds when they differ as printed; "-" for none."""
    if r is None:
        return "-"
    text = ratio_figure(r["median"])
    low, high = ratio_figure(r["min"]), ratio_figure(r["max"])
    if low != high:
        text += " ({}–{}".format(low, high)
        count = len([v for v in r.get("rounds", []) if v is not None])
        text += " over {} rounds)".format(count) if rounds else ")"
    return text
