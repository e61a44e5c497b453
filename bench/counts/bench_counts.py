#!/usr/bin/env python3
"""make bench-counts: every row of every tallyrig-precise binary, and every
stock loop, counted under callgrind instead of timed.

Usage:
  bench_counts.py run [--scripts DIR] [--build DIR] [--out DIR] [--jobs N] [--ops N]
                      [--rows REGEX]
  bench_counts.py compare BASE NEW [--limit PERCENT]

A row is counted from two runs of its binary, each in a process of its own:
one of N operations and one of 2N (TALLYRIG_COUNT_OPS=N makes the binary run
each row once, for exactly N iterations, with its engine in its predictable
mode where it has one). Callgrind starts with its instrumentation off and the
binary turns it on for the row alone (from its set-up to its end), so the
binary's start-up and exit are never counted; within the row every thread's
work counts, the run watchdog's excepted (its looks go by the clock). The
difference of the two runs over N leaves out the row's set-up and the first
N operations' warm-up too. A row that runs in batches (KeepRunningBatch) runs
whole batches; the operations are those Google Benchmark says each run ran.
A stock loop is counted the same way from whole-process runs of N and 2N
iterations, every thread, which leaves out the interpreter's start-up; an
alternative's "counted_flags" (engines.json) are added to its command line
there. Every counted process has time() and the getrandom system call
fixed (fixed_seeds.cpp, preloaded), so that an engine that seeds its hashing
with either seeds it the same in every run.

N is picked per row so that a run counts about BUDGET instructions
(LOOP_BUDGET for a stock loop): two quick probe runs of PROBE and 2 x PROBE
operations (LOOP_PROBE for a stock loop; one batch and two for a row run in
batches), without the cache simulation, say what an operation costs; N is
that budget over it, rounded down to 1, 2 or 5 times a power of ten, between
MIN_OPS and MAX_OPS, a whole number of batches. --ops N takes N for every
row instead. The output says the N of every row.

"run" writes counts.json, counts.md and counts.svg to BUILD/bench (or --out)
and prints the
table (counts_report.py). "compare" sets two counts.json side by side and
exits 1 when a row's instructions per operation rose by more than PERCENT
(default 2) from BASE to NEW.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "bench", "report"))

import callgrind_out  # noqa: E402
import counts_report  # noqa: E402
import node_version  # noqa: E402
import registry  # noqa: E402

PROBE = 20
LOOP_PROBE = 100  # a whole process's noise is larger than a row's
BUDGET = 40_000_000
LOOP_BUDGET = 400_000_000  # above a whole process's noise of a few million
MIN_OPS = 100  # fewer leaves a collector's timing in the figure (a fresh state a run)
MAX_OPS = 5_000  # every row cheaper than BUDGET / MAX_OPS gets it, whatever its probe said
# Google Benchmark names a row run for a fixed count thus.
COUNTED_SUFFIX = re.compile(r"/iterations:\d+/repeats:1$")
LATENCY_REASON = ("a latency row times each run with its own clock, one run per repetition; "
                  "its work is the plain row's, counted there")
STOPPABLE_NOTE = "the watchdog thread's own work is not counted, only the armed run's"
CALLGRIND = ["valgrind", "--tool=callgrind", "--smc-check=all"]
COUNT_EVENTS = ["--cache-sim=yes", "--collect-systime=nsec"]
# A counted row turns callgrind's instrumentation on for itself (engine_rows.h),
# on every thread; the run watchdog's thread is left out (its function,
# WatchRuns, in src/host/run_watchdog.cpp), since it looks every 10 ms of the
# clock, and under callgrind a run's milliseconds move with the machine's load.
# --toggle-collect turns collection off at the start; it is turned on again
# after it.
ROW_WINDOW = ["--instr-atstart=no", "--toggle-collect=WatchRuns*", "--collect-atstart=yes"]


def pick_ops(per_op, budget=BUDGET):
    """The N of a row whose operation costs per_op instructions: budget over
    it, rounded down to 1, 2 or 5 x 10^k, within MIN_OPS..MAX_OPS."""
    if per_op is None or per_op <= 0:
        return MAX_OPS
    want = budget / per_op
    best = MIN_OPS
    scale = 1
    while scale <= MAX_OPS:
        for step in (1, 2, 5):
            if MIN_OPS <= step * scale <= min(want, MAX_OPS):
                best = step * scale
        scale *= 10
    return best


# The library every counted process gets preloaded, time() and random bytes
# fixed (fixed_seeds.cpp), once found in the build; [None] without it.
PRELOAD = [None]
FIXED_SEEDS = "libtallyrig_fixed_seeds.so"


class Job:
    """One callgrind run: a row (or loop) at a count of operations."""

    def __init__(self, key, ops, argv, env, cwd, out, client):
        self.key, self.ops, self.argv, self.env, self.cwd, self.out = key, ops, argv, env, cwd, out
        self.client = client  # where the counted command starts in argv, after valgrind's
        self.totals = out  # the file of the figures counted
        self.ran = ops  # operations the run ran
        self.error = None


def run_job(job):
    if PRELOAD[0]:
        job.env = dict(job.env, LD_PRELOAD=PRELOAD[0] + (":" + job.env["LD_PRELOAD"]
                                                         if job.env.get("LD_PRELOAD") else ""))
    job.env = padded_env(job.argv[job.client:], job.env)
    log = job.out + ".log"
    with open(log, "w") as err:
        try:
            done = subprocess.run(job.argv, cwd=job.cwd, env=job.env, stdout=subprocess.PIPE,
                                  stderr=err, timeout=1800)
        except (OSError, subprocess.TimeoutExpired) as e:
            job.error = str(e)
            return job
    job.stdout = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        with open(log, errors="replace") as f:
            tail = [line for line in f.read().splitlines() if not line.startswith("==")][-3:]
        job.error = "exited with {}: {}".format(done.returncode, " / ".join(tail) or "no message")
    return job


def run_all(jobs, workers, what):
    """Runs the jobs, workers at a time, with a line of progress on a
    terminal; returns them."""
    start = time.time()
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for _ in pool.map(run_job, jobs):
            done += 1
            if sys.stderr.isatty():
                left = (time.time() - start) / done * (len(jobs) - done)
                sys.stderr.write("\rbench-counts: {} {}/{} runs, about {:.0f} s left   ".format(
                    what, done, len(jobs), left))
    if sys.stderr.isatty():
        sys.stderr.write("\n")
    return jobs


def filter_escape(name):
    """name as a regex Google Benchmark's filter reads literally; Python's
    re.escape would write "\\-", which that regex refuses."""
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in name)


# A counted process's arguments and environment fill this many bytes, padded
# (padded_env), whatever its paths and the shell's.
ARGS_AND_ENV_BYTES = 16384
COUNTED_PATH = "/usr/local/bin:/usr/bin:/bin"


def counted_env(**extra):
    """The environment of a counted process: the same few variables whatever
    make or the shell adds (the programs are named by their full paths)."""
    env = {"PATH": COUNTED_PATH}
    env.update(extra)
    return env


def padded_env(argv, env):
    """env with TALLYRIG_PAD making argv's and env's strings ARGS_AND_ENV_BYTES
    together. They sit at the top of the process's stack, so their size moves
    every stack address, and an engine may seed its string hash with one, or
    hash a table key by its address (docs/bench.md says which): a PATH one
    entry longer counted such rows up to 2% apart. Unpadded when they are
    longer than that already."""
    used = (sum(len(a.encode()) + 1 for a in argv) +
            sum(len(k.encode()) + len(v.encode()) + 2 for k, v in env.items()))
    pad = ARGS_AND_ENV_BYTES - used - len("TALLYRIG_PAD=") - 1
    return dict(env, TALLYRIG_PAD="x" * pad) if pad >= 0 else env


def ops_text(ops):
    """N as TALLYRIG_COUNT_OPS gets it: nine digits, for runs of N and 2N alike."""
    return "{:09d}".format(ops)


def row_job(binary, row, ops, scripts, work, counted):
    env = counted_env(TALLYRIG_COUNT_OPS=ops_text(ops))
    out = os.path.join(work, "{}.{}.{}".format(re.sub(r"[^\w.-]", "_", row), ops,
                                               "count" if counted else "probe"))
    argv = (CALLGRIND + (COUNT_EVENTS if counted else []) + ROW_WINDOW +
            ["--callgrind-out-file=" + out])
    client = len(argv)
    argv += [binary, "--benchmark_filter=^" + filter_escape(row) + "/iterations:",
             "--benchmark_format=json"]
    return Job(row, ops, argv, env, scripts, out, client)


def loop_job(alt, command, loop, ops, scripts, work, counted, env):
    out = os.path.join(work, "{}.{}.{}".format(re.sub(r"[^\w.-]", "_", alt), ops,
                                               "count" if counted else "probe"))
    # Every thread, as a row counts.
    argv = CALLGRIND + (COUNT_EVENTS if counted else []) + ["--callgrind-out-file=" + out]
    return Job(alt, ops, argv + command + [loop, str(ops)], env, scripts, out, len(argv))


def row_failure(job):
    """Why a row's run gave no count, or None: the binary failed, or Google
    Benchmark says the row stopped with an error."""
    if job.error:
        return job.error
    try:
        runs = json.loads(job.stdout)["benchmarks"]
    except (ValueError, KeyError):
        return "no Google Benchmark output"
    if not runs:
        return "the binary ran no row of that name"
    if runs[0].get("error_occurred"):
        return "the row failed: " + runs[0].get("error_message", "")
    # A row that runs in batches (KeepRunningBatch) runs whole batches: at
    # least N operations, as Google Benchmark reports.
    job.ran = int(runs[0].get("iterations", job.ops))
    return None


def read_pair(jobs, key, is_loop):
    """(run of N, run of 2N, their totals, None) of key among jobs, or
    (None, None, None, None, why there is no figure)."""
    once, twice = [j for j in jobs if j.key == key]
    why = (once.error or twice.error) if is_loop else (row_failure(once) or row_failure(twice))
    if why:
        return None, None, None, None, why
    try:
        a, b = callgrind_out.read_totals(once.totals), callgrind_out.read_totals(twice.totals)
    except callgrind_out.CallgrindError as e:
        return None, None, None, None, str(e)
    if not a.get("Ir") or not b.get("Ir"):
        return None, None, None, None, ("callgrind counted nothing in the row (a binary "
                                        "that does not turn callgrind on for it?)")
    return once, twice, a, b, None


def probe_cost(probes, key, is_loop):
    """(instructions an operation costs, the batch the row runs in, None) from
    its probe runs, or (None, None, why not). A row whose two probes ran the
    same whole batch costs at most the batch's count over its operations."""
    once, twice, a, b, why = read_pair(probes, key, is_loop)
    if why:
        return None, None, why
    batch = once.ran if once.ran > once.ops else 1
    if twice.ran <= once.ran:
        return b["Ir"] / twice.ran, batch, None
    return (b["Ir"] - a["Ir"]) / (twice.ran - once.ran), batch, None


def per_op_of(jobs, key, is_loop):
    """(what one operation of key costs, with "ops" and "ran", None), or
    (None, why there is no figure), from its two runs among jobs."""
    once, twice, a, b, why = read_pair(jobs, key, is_loop)
    if not why and twice.ran <= once.ran:
        why = "its runs at {} and {} operations both ran {}; give OPS= past that".format(
            once.ops, twice.ops, once.ran)
    if why:
        return None, why
    per = callgrind_out.per_operation(a, b, twice.ran - once.ran)
    per.update(ops=once.ran, ran=[once.ran, twice.ran])
    return per, None


def plan(args, reg):
    """(rows, loops, not_counted): rows as (name, engine, binary) of every
    binary built, loops as (alternative, entry, command, environment), and the rows and
    loops not counted, as {"name", "reason"}."""
    rows, loops, skipped = [], [], []
    binaries = []
    for e in registry.engines(reg):
        if e["precise"] and e["precise"] not in binaries:
            binaries.append(e["precise"])
    for name in binaries:
        path = os.path.join(args.build, "bench", name)
        if not os.access(path, os.X_OK):
            skipped.append({"name": name, "reason": "not built: no " + path})
            continue
        listed = subprocess.run([path, "--benchmark_list_tests"], cwd=args.scripts,
                                env=dict(os.environ, TALLYRIG_COUNT_OPS="1"),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if listed.returncode != 0:
            skipped.append({"name": name, "reason": "lists no rows: " +
                            listed.stderr.decode(errors="replace").strip()})
            continue
        for line in listed.stdout.decode().split():
            if COUNTED_SUFFIX.search(line):
                row = COUNTED_SUFFIX.sub("", line)
                if args.rows and not re.search(args.rows, row):
                    continue
                rows.append((row, row.split("/", 1)[0], path))
            else:
                skipped.append({"name": line, "reason": LATENCY_REASON})
    for alt, entry in reg["alternatives"].items():
        if args.rows and not re.search(args.rows, entry["row"]):
            continue
        program, added = registry.alternative_program(entry, TOP)
        script = "script.js" if entry["loop"].endswith(".js") else "script.lua"
        found = shutil.which(program)
        command = [found] + entry.get("counted_flags", []) + entry["command"][1:]
        if found is None:
            skipped.append({"name": entry["row"], "reason": program + " is not installed (" +
                            registry.tool_env_name(entry["command"][0]) + "=path names one)"})
            continue
        if not os.path.exists(os.path.join(args.scripts, script)):
            skipped.append({"name": entry["row"], "reason": "no " + script + " in " + args.scripts})
            continue
        loops.append((alt, entry, command, dict(counted_env(), **added)))
    return rows, loops, skipped


def count(args):
    reg = registry.load()
    args.scripts = os.path.abspath(args.scripts)
    args.build = os.path.abspath(args.build)
    if not os.path.isdir(args.scripts):
        raise SystemExit("bench-counts: no folder {}".format(args.scripts))
    if shutil.which("valgrind") is None:
        raise SystemExit("bench-counts: valgrind is not installed (make bench-deps)")
    rows, loops, skipped = plan(args, reg)
    preload = os.path.join(args.build, "bench", FIXED_SEEDS)
    PRELOAD[0] = preload if os.path.exists(preload) else None
    if PRELOAD[0] is None:
        print("bench-counts: no {}: time() and random bytes not fixed, so an engine that "
              "seeds its hashing with them counts differently from run to run (make build "
              "builds it)".format(preload))
    if not rows and not loops:
        raise SystemExit("bench-counts: nothing to count: " +
                         "; ".join("{}: {}".format(s["name"], s["reason"]) for s in skipped))
    out_dir = os.path.abspath(args.out or os.path.join(args.build, "bench"))
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="counts.", dir=out_dir)
    loop_files = {alt: os.path.join(TOP, entry["loop"]) for alt, entry, _, _ in loops}
    binary_of = {row: binary for row, _, binary in rows}
    keys = [r[0] for r in rows] + [loop[0] for loop in loops]

    def jobs_at(ops_of, counted):
        jobs = []
        for row, _, binary in rows:
            if ops_of(row):
                for n in (ops_of(row), 2 * ops_of(row)):
                    jobs.append(row_job(binary, row, n, args.scripts, work, counted))
        for alt, _, command, env in loops:
            if ops_of(alt):
                for n in (ops_of(alt), 2 * ops_of(alt)):
                    jobs.append(loop_job(alt, command, loop_files[alt], n, args.scripts, work,
                                         counted, env))
        return jobs

    failed = {}
    if args.ops:
        ops = {key: args.ops for key in keys}
    else:
        probe = {key: LOOP_PROBE if key in loop_files else PROBE for key in keys}
        probes = run_all(jobs_at(probe.get, False), args.jobs, "probing")
        batches = {}
        for key in keys:
            cost, batch, why = probe_cost(probes, key, key in loop_files)
            if why:
                failed[key] = why
            else:
                batches[key] = (cost, batch)
        # A row that runs in batches probed one batch twice: its cost then
        # holds its set-up; probed again at one batch and two, it does not.
        again = {key: batch for key, (_, batch) in batches.items() if batch > 1}
        if again:
            reprobes = run_all(jobs_at(again.get, False), args.jobs, "probing batched rows")
            for key in again:
                cost, _, why = probe_cost(reprobes, key, False)
                if why:
                    failed[key] = why
                    del batches[key]
                else:
                    batches[key] = (cost, again[key])
        ops = {}
        for key, (cost, batch) in batches.items():
            ops[key] = pick_ops(cost, LOOP_BUDGET if key in loop_files else BUDGET)
            ops[key] = max(batch, ops[key] // batch * batch)
    print("bench-counts: {} rows and {} loops, each counted from runs of N and 2N operations "
          "(N per row below, {} runs at a time)".format(len(rows), len(loops), args.jobs))
    jobs = run_all(jobs_at(lambda key: ops.get(key), True), args.jobs, "counting")
    counted = []
    engine_of = {row: engine for row, engine, _ in rows}
    stock_rows = {alt: entry["row"] for alt, entry, _, _ in loops}
    command_of = {alt: command for alt, _, command, _ in loops}
    loop_versions = {}
    for key in keys:
        if key not in ops:
            continue
        per, why = per_op_of(jobs, key, key in loop_files)
        if why:
            failed[key] = why
            continue
        name = stock_rows.get(key, key)
        entry = {"name": name, "engine": engine_of.get(key, name),
                 "source": " ".join([os.path.basename(command_of[key][0])] + command_of[key][1:])
                 if key in loop_files else os.path.basename(binary_of[key]),
                 }
        entry.update(per)
        if "/stoppable/" in name:
            entry["note"] = STOPPABLE_NOTE
        asks = reg["alternatives"][key].get("version") if key in loop_files else None
        if asks:
            # The engine version the loop runs on, asked once per program.
            program = command_of[key][0]
            added = registry.alternative_program(reg["alternatives"][key], TOP)[1]
            loop_versions.setdefault(program, node_version.version_of(program, asks, added))
            entry["engine_version"] = loop_versions[program]
        counted.append(entry)
    for key, why in failed.items():
        skipped.append({"name": stock_rows.get(key, key), "reason": "failed: " + why})
    results = {
        "unit": "per operation",
        "what": "callgrind counts of one operation: (count of 2N operations - count of N) / N",
        "cycles_formula": callgrind_out.CYCLES_FORMULA,
        "scripts": args.scripts,
        "embedded_version": node_version.embedded_v8(TOP),
        "time_fixed": PRELOAD[0] is not None,
        "date": time.strftime("%Y-%m-%d %H:%M:%S"),
        "rows": counted,
        "not_counted": skipped,
    }
    counts_report.add_ratios(results)
    counts_report.add_wall(results, os.path.join(args.build, "bench", "results.json"))
    path = os.path.join(out_dir, "counts.json")
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    counts_report.write_all(results, out_dir)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(prog="bench_counts.py", description=__doc__.split("\n")[0])
    verbs = parser.add_subparsers(dest="verb", required=True)
    run = verbs.add_parser("run")
    run.add_argument("--scripts", default=os.path.join(TOP, "examples"))
    run.add_argument("--build", default=os.path.join(TOP, "build"))
    run.add_argument("--out", help="where counts.json, .md and .svg go (default BUILD/bench)")
    run.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    run.add_argument("--ops", type=int, default=0)
    run.add_argument("--rows", help="count only the rows and loops this regex finds")
    run.add_argument("--keep", action="store_true", help="keep callgrind's files")
    compare = verbs.add_parser("compare")
    compare.add_argument("base")
    compare.add_argument("new")
    compare.add_argument("--limit", type=float, default=2.0)
    args = parser.parse_args(argv[1:])
    if args.verb == "run":
        if args.jobs < 1 or args.ops < 0:
            parser.error("--jobs must be at least 1 and --ops at least 0")
        return count(args)
    return counts_report.compare(args.base, args.new, args.limit)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
