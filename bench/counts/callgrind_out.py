"""Reads the totals of a callgrind output file, and works out what one
operation costs from two runs of the same row: one of N operations and one
of 2N. Whatever both runs do once (the process's start-up, the row's set-up,
the first N operations' warm-up) falls out of the difference.
"""

# The events make bench-counts asks callgrind for: --cache-sim=yes gives the
# first nine, --collect-systime=nsec the last three.
L1_MISSES = ("I1mr", "D1mr", "D1mw")
LL_MISSES = ("ILmr", "DLmr", "DLmw")
ACCESSES = ("Ir", "Dr", "Dw")
# The estimated cycles of a run, from callgrind's cache simulation: an access
# that hits L1 costs 1, one that misses L1 but hits the last level 5, one that
# goes to memory 35.
CYCLES_FORMULA = "L1 hits + 5 x LL hits + 35 x RAM hits"
L1_COST, LL_COST, RAM_COST = 1, 5, 35


class CallgrindError(Exception):
    pass


def read_totals(path):
    """{event: count} of the whole file: its totals: line, the sum of every
    cost it holds (or, without one, its summary: line, which callgrind writes
    as 0 when it started with its instrumentation off), each figure under the
    event its events: line names at the same place; events the line leaves
    off at its end count 0."""
    events = None
    figures = {}
    try:
        with open(path, errors="replace") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key == "events":
                    events = rest.split()
                elif key in ("summary", "totals"):
                    figures.setdefault(key, rest.split())
    except OSError as e:
        raise CallgrindError("cannot read {}: {}".format(path, e.strerror))
    if events is None:
        raise CallgrindError("{}: no events: line; not a callgrind output file".format(path))
    values = figures.get("totals") or figures.get("summary")
    if values is None:
        raise CallgrindError("{}: no summary: or totals: line".format(path))
    if len(values) > len(events):
        raise CallgrindError("{}: {} figures for {} events".format(path, len(values), len(events)))
    try:
        counts = [int(v) for v in values]
    except ValueError:
        raise CallgrindError("{}: a figure that is not a whole number: {}".format(
            path, " ".join(values)))
    return {event: counts[i] if i < len(counts) else 0 for i, event in enumerate(events)}


def derived(totals):
    """The figures the report shows, from a run's (or an operation's) events:
    instructions, L1 and last-level misses, estimated cycles, system calls
    and their time in ns; None for those the run did not collect."""
    def total(names):
        if not all(n in totals for n in names):
            return None
        return sum(totals[n] for n in names)

    out = {"instructions": totals.get("Ir"),
           "l1_misses": total(L1_MISSES),
           "ll_misses": total(LL_MISSES),
           "cycles": None,
           "syscalls": totals.get("sysCount"),
           "syscall_ns": totals.get("sysTime")}
    accesses = total(ACCESSES)
    if accesses is not None and out["l1_misses"] is not None and out["ll_misses"] is not None:
        l1_hits = accesses - out["l1_misses"]
        ll_hits = out["l1_misses"] - out["ll_misses"]
        out["cycles"] = L1_COST * l1_hits + LL_COST * ll_hits + RAM_COST * out["ll_misses"]
    return out


def per_operation(once, twice, ops):
    """What one operation costs: (twice - once) / ops, figure by figure, where
    once is a run of ops operations and twice one of 2 x ops."""
    if ops <= 0:
        raise CallgrindError("a count needs at least one operation, not {}".format(ops))
    a, b = derived(once), derived(twice)
    return {k: None if a[k] is None or b[k] is None else (b[k] - a[k]) / ops for k in a}
