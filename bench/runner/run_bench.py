#!/usr/bin/env python3
"""make bench: what one iteration costs in each engine (every tallyrig-precise*
binary in the build, run by Google Benchmark on the scripts of one folder,
examples/ unless SCRIPTS names another), beside what a user would pick
instead: the stock loops engines.json's "alternatives" lists (stock
interpreters loading script.lua in a loop, node's vm module running
script.js, some with their JIT off), on the same scripts. Then one table of
medians and ratios, results.json, results.md and charts (bench/report).

The run is made of rounds. A round runs every binary (one repetition of each
of its rows) and every loop once, in an order that turns from round to round
(rotated, and backwards every other round); a row that a loop stands beside
runs on its own right before or after that loop. Every ratio is worked out
within each round, from two figures taken in the same round (docs/figures.md).

Environment:
  SCRIPTS           the folder whose script.lua and script.js are measured
                    (default: examples/); a folder with only one of them runs
                    that language's rows and says which it skipped
  BUILD_DIR         the build folder (default: build); the binaries are in its
                    bench/, and so is what this writes
  BENCH_REPETITIONS rounds (default: 7)
  BENCH_ITERATIONS  iterations of each stock loop, and runs of each latency
                    row (default: 100000, as the program runs)
  BENCH_MIN_TIME    Google Benchmark's minimum time per repetition of a row,
                    in seconds (default: Google Benchmark's own, 0.5)
  BENCH_QUICK       1: the quick form: 5 rounds, loops of 20000 iterations,
                    0.01 s per row (0.1 s for a row set beside a loop); each of
                    the three settings above, when given, still wins
  <COMMAND>         the program a stock loop runs on, by the upper-cased name
                    of its command in engines.json (other characters as _:
                    the command lua5.1 is LUA5_1); default: the build
                    install-deps unpacked for it where engines.json names one
                    ("unpacked"), else that name on the PATH

The latency rows (<engine>/latency) run in every round with their binary's
other rows. The stock loops that can time each iteration ("latency": true in
engines.json) run once after the rounds, through latency-summary. A loop
with a states form ("states") runs it in every round right beside the binary
that lists the states rows it stands beside, once for each of their counts,
as many runs as they make; its rows are "<row>/states/N".

Writes, in $BUILD_DIR/bench, once the run is complete (an interrupted run
leaves all of it as the last complete run left it): results.json,
results.md, compare.svg, operations.svg, chart.svg, latency.svg, json/ (this run's Google
Benchmark JSON, one file per binary, and alternatives.json), previous/ (the
json/ of the complete run before) and last-run.json (what each binary and
loop took in a round, from which the next run of the same settings judges
how long it will take).

Exits non-zero, after writing all of that, when a binary died, exited
non-zero or left its JSON unfinished in a round: the run is not complete, and
the table says which.
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REPORT = os.path.join(TOP, "bench", "report")
sys.path.insert(0, REPORT)
import registry  # noqa: E402
import node_version  # noqa: E402
import rounds  # noqa: E402

# Debian's python3, whose matplotlib make bench installs.
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
# Google Benchmark reads --benchmark_repetitions as a 32-bit int; the loops
# count their iterations in the same range.
MAX_COUNT = 2147483647
# A row set beside a loop is timed for at least this long, so that a few
# milliseconds spent waiting for a core weigh alike on both sides of its ratio.
PAIR_MIN_TIME = 0.1
RECORD = "last-run.json"


class Refused(Exception):
    """Bad input: the message, and make bench exits 1 before running anything."""


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.status = 128 + signum


# The progress line on a terminal, which any other line first clears.
g_progress = None


def say(text, err=False):
    if g_progress is not None:
        g_progress.clear()
    print("bench: " + text, file=sys.stderr if err else sys.stdout, flush=True)


def status_of(returncode):
    """An exit status as a shell reports it: 128 + N for a death by signal N."""
    return 128 - returncode if returncode < 0 else returncode


def duration(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return "{} s".format(seconds)
    if seconds < 3600:
        return "{} min {} s".format(seconds // 60, seconds % 60)
    return "{} h {} min".format(seconds // 3600, seconds % 3600 // 60)


def whole_count(name, value):
    if not re.fullmatch(r"[1-9][0-9]{0,9}", value) or int(value) > MAX_COUNT:
        raise Refused("{} must be a whole number from 1 to {}, not '{}'".format(
            name, MAX_COUNT, value))
    return int(value)


def settings(env):
    """(repetitions, iterations, min_time or None) from the environment."""
    quick = env.get("BENCH_QUICK", "")
    if quick not in ("", "0", "1"):
        raise Refused("BENCH_QUICK must be 1 (the quick form) or 0, not '{}'".format(quick))
    defaults = ("5", "20000", "0.01") if quick == "1" else ("7", "100000", None)
    reps = whole_count("BENCH_REPETITIONS", env.get("BENCH_REPETITIONS") or defaults[0])
    iterations = whole_count("BENCH_ITERATIONS", env.get("BENCH_ITERATIONS") or defaults[1])
    min_time = env.get("BENCH_MIN_TIME", defaults[2])
    if "BENCH_MIN_TIME" in env and not (
            re.fullmatch(r"[0-9]+\.?[0-9]*|\.[0-9]+", min_time) and re.search("[1-9]", min_time)):
        raise Refused("BENCH_MIN_TIME must be a positive number of seconds, such as 0.5")
    return reps, iterations, min_time or None


def scripts_folder(env):
    """(folder, its name in the results, have_lua, have_js)."""
    folder = env.get("SCRIPTS") or os.path.join(TOP, "examples")
    if not os.path.isdir(folder):
        raise Refused("SCRIPTS={} is not a folder".format(folder))
    if not os.access(folder, os.X_OK):
        raise Refused("SCRIPTS={} is a folder this user may not enter".format(folder))
    folder = os.path.abspath(folder)

    def readable(name):
        path = os.path.join(folder, name)
        return os.access(path, os.R_OK) and not os.path.isdir(path)

    have_lua = readable("script.lua")
    # As tallyrig-precise reads it: script.js must not be empty.
    js = os.path.join(folder, "script.js")
    have_js = readable("script.js") and (not os.path.isfile(js) or os.path.getsize(js) > 0)
    if not have_lua and not have_js:
        raise Refused("no readable script.lua or script.js (not empty) in " + folder)
    # Named from the project's root when inside it, so that results read
    # alike from every clone.
    if folder == TOP:
        name = "."
    elif folder.startswith(TOP + os.sep):
        name = folder[len(TOP) + 1:]
    else:
        name = folder
    return folder, name, have_lua, have_js


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def read_registry():
    """engines.json (or TALLYRIG_ENGINES), refused with a clear message where
    an alternative lacks what the runner needs of it."""
    path = os.environ.get("TALLYRIG_ENGINES") or registry.PATH
    try:
        reg = registry.load()
    except (OSError, ValueError) as e:
        raise Refused("cannot read the engine registry {}: {}".format(path, e))
    if not isinstance(reg, dict) or not isinstance(reg.get("engines"), list) or not all(
            isinstance(e, dict) and isinstance(e.get("name"), str) for e in reg["engines"]):
        raise Refused("{}: \"engines\" must be a list of entries with a name".format(path))
    alternatives = reg.get("alternatives", {})
    if not isinstance(alternatives, dict):
        raise Refused("{}: \"alternatives\" must be an object".format(path))
    for name, entry in alternatives.items():
        command = entry.get("command") if isinstance(entry, dict) else None
        if not (isinstance(command, list) and command and
                all(isinstance(c, str) and c for c in command) and
                isinstance(entry.get("loop"), str) and isinstance(entry.get("row"), str)):
            raise Refused("{}: alternative {} needs a \"command\" (a list of words), a "
                          "\"loop\" and a \"row\"".format(path, name))
    return reg


class Tool:
    """One stock loop of engines.json's "alternatives"."""

    def __init__(self, name, entry, env):
        self.name = name
        self.entry = entry
        self.program, self.env_added = registry.alternative_program(entry, TOP, env)
        self.command = [self.program] + entry["command"][1:]
        self.loop = os.path.join(TOP, entry["loop"])
        self.beside = entry.get("beside")
        self.failed = False
        self.version = None
        self.states_failed = set()
        self.states_counts = []

    def installed(self):
        return shutil.which(self.program) is not None

    def env(self, base):
        """base with what this loop's program adds (its libraries' folder)."""
        return dict(base, **self.env_added) if self.env_added else base


def wanted_tools(reg, have_lua, have_js, env):
    """The alternatives for the scripts there are, in the registry's order: an
    alternative goes with the kind of the engines that list it."""
    kinds = {"lua": have_lua, "js": have_js}
    tools = []
    for name, entry in reg.get("alternatives", {}).items():
        listed = {e.get("kind") for e in registry.engines(reg)
                  if name in e.get("alternatives", [])}
        if not listed and entry.get("beside"):
            e = registry.engine(entry["beside"].split("/", 1)[0], reg)
            listed = {e.get("kind")} if e else set()
        if any(kinds.get(k) for k in listed):
            tools.append(Tool(name, entry, env))
    return tools


def states_counts(tool, listed, runs):
    """The (count, runs) of each states row of listed that tool's states form
    stands beside ("<beside>/N", with "/iterations:R" when the row runs a
    fixed number of runs, else runs), in the listed order; [] for none."""
    states = tool.entry.get("states")
    if not isinstance(states, dict) or not isinstance(states.get("beside"), str):
        return []
    pattern = re.compile(re.escape(states["beside"]) + r"/([0-9]+)(?:/iterations:([0-9]+))?")
    counts = []
    for row in listed:
        m = pattern.fullmatch(row)
        if m and int(m.group(1)) > 0:
            counts.append((int(m.group(1)), int(m.group(2) or runs)))
    return counts


def beside_row(tool, listed):
    """The row of listed that tool's loop stands beside, or None."""
    return tool.beside if tool.beside in listed else None


class Progress:
    """What is done and the time left, judged from the units done so far:
    one line rewritten in place on a terminal, a line per round elsewhere,
    on stderr."""

    def __init__(self, total, reps, stream=sys.stderr):
        self.total = total
        self.reps = reps
        self.done = 0
        self.start = time.monotonic()
        self.stream = stream
        self.tty = stream.isatty()
        self.shown = False

    def text(self, round_no):
        elapsed = time.monotonic() - self.start
        left = elapsed / self.done * (self.total - self.done) if self.done else None
        text = "bench: round {} of {}, {} of {} binaries and loops done".format(
            round_no, self.reps, self.done, self.total)
        if left is not None:
            text += ", about {} left".format(duration(left))
        return text

    def unit_done(self, round_no):
        self.done += 1
        if self.tty:
            self.stream.write("\r\033[K" + self.text(round_no))
            self.stream.flush()
            self.shown = True

    def round_done(self, round_no):
        if not self.tty:
            print(self.text(round_no), file=self.stream, flush=True)

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


class Run:
    def __init__(self, env):
        self.env = env
        self.reps, self.iterations, self.min_time = settings(env)
        self.scripts, self.scripts_name, self.have_lua, self.have_js = scripts_folder(env)
        build = env.get("BUILD_DIR") or "build"
        self.out = os.path.join(build if os.path.isabs(build) else os.path.join(TOP, build),
                                "bench")
        self.registry = read_registry()
        self.skipped = []
        if not self.have_lua:
            self.skipped.append("no script.lua in {}: the Lua rows and the stock Lua loops"
                                .format(self.scripts))
        if not self.have_js:
            self.skipped.append("no script.js in {}: the JavaScript rows and the node vm loop"
                                .format(self.scripts))
        for line in self.skipped:
            say("skipped, " + line)
        # The registry's precise binaries that the build holds; one it does not
        # name (left by an older build, say) is said and left out.
        named = {e.get("precise") for e in registry.engines(self.registry)}
        self.precise = []
        found = sorted(n for n in os.listdir(self.out) if n.startswith("tallyrig-precise")
                       and os.path.isfile(os.path.join(self.out, n))
                       and os.access(os.path.join(self.out, n), os.X_OK)) \
            if os.path.isdir(self.out) else []
        for name in found:
            if name in named:
                self.precise.append(os.path.join(self.out, name))
            else:
                line = "{}: no engine of engines.json builds it (left by an older build?)".format(
                    name)
                say("skipped, " + line)
                self.skipped.append(line)
        if not self.precise:
            raise Refused("no tallyrig-precise in {}; build it first (make bench does)"
                          .format(self.out))
        if subprocess.run([PYTHON, "-c", "import matplotlib"],
                          stderr=subprocess.DEVNULL).returncode:
            raise Refused("needs python3 with matplotlib (Debian's python3-matplotlib; "
                          "make bench installs it)")
        # Every binary's latency rows run as many runs as the loops' iterations.
        self.child_env = dict(env, TALLYRIG_LATENCY_RUNS=str(self.iterations))
        self.status = 0
        self.failed_in = {}

    # Files of the run, in its scratch folder.
    def setup(self):
        os.makedirs(self.out, exist_ok=True)
        self.run_dir = tempfile.mkdtemp(prefix=".run.", dir=self.out)
        self.jsons = os.path.join(self.run_dir, "json")
        self.rounds_dir = os.path.join(self.run_dir, "rounds")
        os.makedirs(self.jsons)
        os.makedirs(self.rounds_dir)
        self.binaries_txt = open(os.path.join(self.rounds_dir, "binaries.txt"), "w")
        self.alternatives = open(os.path.join(self.run_dir, "alternatives.txt"), "w")
        self.alternatives.write("iterations {}\n".format(self.iterations))

    def note(self, line):
        self.alternatives.write(line + "\n")
        self.alternatives.flush()

    def run_tool(self, tool, args):
        """Runs tool's command with args in the scripts' folder; its stdout, or
        None once it failed (noted)."""
        proc = subprocess.run(tool.command + args, cwd=self.scripts, env=tool.env(self.env),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if proc.returncode:
            rc = status_of(proc.returncode)
            why = proc.stderr[:300].decode("utf-8", "replace").replace("\n", " ")
            self.note("{} failed exited with {}: {}".format(tool.name, rc, why))
            say("{} failed (exit {}); its row says so".format(tool.name, rc), err=True)
            tool.failed = True
            return None
        return proc.stdout

    def run_loop(self, tool):
        if tool.failed:
            return
        if tool.entry.get("times_itself"):
            # The loop times its iterations itself, without its start-up.
            out = self.run_tool(tool, [tool.loop, str(self.iterations)])
            if out is None:
                return
            text = out.decode("utf-8", "replace").strip()
            if not re.fullmatch(r"[0-9]+", text):
                self.note("{} failed printed no nanosecond count: {}".format(
                    tool.name, text[:100].replace("\n", " ")))
                tool.failed = True
                return
            self.note("{} run {}".format(tool.name, text))
            return
        # A run of no iteration: the process start-up the results take off.
        t0 = time.monotonic_ns()
        if self.run_tool(tool, [tool.loop, "0"]) is None:
            return
        t1 = time.monotonic_ns()
        if self.run_tool(tool, [tool.loop, str(self.iterations)]) is None:
            return
        t2 = time.monotonic_ns()
        self.note("{} start {}".format(tool.name, t1 - t0))
        self.note("{} run {}".format(tool.name, t2 - t1))

    def run_states(self, tool, counts):
        """The loop's states form, once for each (count, runs) of the states
        rows it stands beside: its figures noted by count, or why it failed
        (noted once; that count is not run again)."""
        for count, runs in counts:
            if count in tool.states_failed:
                continue
            proc = subprocess.run(
                tool.command + tool.entry["states"].get("flags", []) +
                [tool.loop, str(runs), "states", str(count)],
                cwd=self.scripts, env=tool.env(self.env), stdout=subprocess.PIPE,
                stderr=subprocess.PIPE)
            text = proc.stdout.decode("utf-8", "replace").strip()
            if proc.returncode:
                why = "exited with {}: {}".format(status_of(proc.returncode), proc.stderr[:300]
                                                  .decode("utf-8", "replace").replace("\n", " "))
            elif not re.fullmatch(r"([a-z_]+=[0-9]+(\.[0-9]+)?)( [a-z_]+=[0-9]+(\.[0-9]+)?)*",
                                  text) or not text.startswith("ns_per_run="):
                why = "printed no states figures: " + text[:100].replace("\n", " ")
            else:
                self.note("{} states {} {}".format(tool.name, count, text))
                continue
            self.note("{} states_failed {} {}".format(tool.name, count, why))
            say("{} states/{} failed; its row says so".format(tool.name, count), err=True)
            tool.states_failed.add(count)

    def run_binary(self, round_no, binary, part, flags):
        """Runs binary with Google Benchmark's flags, its JSON to the round's
        file part; notes how it ended."""
        name = os.path.basename(binary)
        folder = os.path.join(self.rounds_dir, str(round_no))
        path = os.path.join(folder, part)
        with open(path + ".out", "wb") as out, open(path + ".err", "wb") as err:
            rc = status_of(subprocess.run(
                [binary] + flags + ["--benchmark_out=" + path, "--benchmark_out_format=json"],
                cwd=self.scripts, env=self.child_env, stdout=out, stderr=err).returncode)
        self.binaries_txt.write("{} {} {} {} {}\n".format(
            round_no, name[len("tallyrig-"):] + ".json", part, rc, name))
        self.binaries_txt.flush()
        how = rounds.how_it_ended(rc) if rc else None
        if how is None:
            # Ended with status 0 but cut its JSON short (os.exit(0) in the
            # script, say): as incomplete as a death.
            try:
                with open(path) as f:
                    json.load(f)
            except (OSError, ValueError):
                how = "exited with status 0 before its JSON was complete"
        if how:
            with open(path + ".err", errors="replace") as f:
                why = " ".join(line.rstrip("\n") for line in f
                               if not re.search("Segmentation fault|Aborted|Killed", line))
            say("round {}: {} {}: {}".format(round_no, name, how, why[:300]), err=True)
            self.status = 1
            self.failed_in.setdefault(name, []).append("{} ({})".format(round_no, how))

    def list_binaries(self):
        """The binaries with rows for these scripts, each with the rows it
        lists (so that a row it never reached is named)."""
        self.binaries = []
        self.rows = {}
        for binary in self.precise:
            name = os.path.basename(binary)
            rows_file = os.path.join(self.rounds_dir, name[len("tallyrig-"):] + ".json.rows")
            proc = subprocess.run([binary, "--benchmark_list_tests=true"], cwd=self.scripts,
                                  env=self.child_env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
            listed = proc.stdout.decode("utf-8", "replace")
            if (not self.have_lua or not self.have_js) and (proc.returncode or not listed.strip()):
                why = proc.stderr[:200].decode("utf-8", "replace").replace("\n", " ").rstrip()
                line = "{}: {}".format(name, why or "it has no rows for these scripts")
                say("skipped, " + line)
                self.skipped.append(line)
                continue
            if proc.returncode == 0:
                with open(rows_file, "w") as f:
                    f.write(listed)
                self.rows[binary] = [r.strip() for r in listed.splitlines() if r.strip()]
            self.binaries.append(binary)

    def plan(self):
        """The round's units: each binary's rows in one go, then each of its
        rows that a loop stands beside on its own, with that loop; loops
        without their row here at the end."""
        self.tools = []
        for tool in wanted_tools(self.registry, self.have_lua, self.have_js, self.env):
            if tool.installed():
                self.tools.append(tool)
                continue
            what = "its row" if len(tool.command) == 1 else "the row of " + " ".join(tool.command)
            say("{} is not installed; {} says so".format(tool.program, what))
            self.note("{} missing {} not installed".format(tool.name, tool.program))
        self.units = []
        self.paired = {}
        placed = set()
        placed_states = set()
        for binary in self.binaries:
            self.units.append(("bin", binary))
            # A loop's states form right beside the binary that lists the
            # states rows it stands beside, at their counts and runs.
            for tool in self.tools:
                counts = states_counts(tool, self.rows.get(binary, []), self.iterations)
                if counts:
                    self.units.append(("states", binary, tool, counts))
                    tool.states_counts = counts
                    placed_states.add(tool.name)
            for tool in self.tools:
                row = beside_row(tool, self.rows.get(binary, []))
                if row:
                    self.units.append(("pair", binary, row, tool))
                    placed.add(tool.name)
                    self.paired.setdefault(binary, []).append(row)
        for tool in self.tools:
            if tool.name not in placed:
                self.units.append(("loop", tool))
            if tool.entry.get("states") and tool.name not in placed_states:
                line = "{}/states: no binary lists the {} rows it stands beside".format(
                    tool.entry["row"], tool.entry["states"].get("beside"))
                say("skipped, " + line)
                self.skipped.append(line)

    def versions(self):
        """The engine version each loop runs on, where engines.json says how
        to ask ("version": the arguments that print it)."""
        asked = {}
        for tool in self.tools:
            args = tool.entry.get("version")
            if not args:
                continue
            key = tuple([tool.program] + args)
            if key not in asked:
                proc = subprocess.run(list(key), stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, env=tool.env(self.env))
                text = proc.stdout.decode("utf-8", "replace").strip()
                asked[key] = text if proc.returncode == 0 and text else None
            tool.version = asked[key]

    @staticmethod
    def unit_name(unit):
        if unit[0] == "pair":
            return "{}+{}".format(unit[2], unit[3].name)
        if unit[0] == "loop":
            return unit[1].name
        if unit[0] == "states":
            return unit[2].name + "/states"
        return os.path.basename(unit[1])

    def flags(self, paired):
        flags = ["--benchmark_repetitions=1"]
        if paired and self.min_time and float(self.min_time) < PAIR_MIN_TIME:
            flags.append("--benchmark_min_time={}".format(PAIR_MIN_TIME))
        elif self.min_time:
            flags.append("--benchmark_min_time=" + self.min_time)
        return flags

    def order(self, round_no):
        """From the round's own first unit on, forwards in odd rounds and
        backwards in even ones."""
        count = len(self.units)
        step = 1 if round_no % 2 else -1
        return [self.units[(round_no - 1 + step * i) % count] for i in range(count)]

    def estimate(self):
        """What the start says about the run's length: from the last run's
        record when it ran the same settings and binaries."""
        try:
            with open(os.path.join(self.out, RECORD)) as f:
                last = json.load(f)
        except (OSError, ValueError):
            last = None
        names = [self.unit_name(u) for u in self.units]
        took = last.get("unit_seconds") if isinstance(last, dict) else None
        if (isinstance(took, dict) and last.get("iterations") == self.iterations and
                last.get("min_time") == self.min_time and
                all(isinstance(took.get(n), (int, float)) for n in names)):
            one_round = sum(took[n] for n in names)
            total = one_round * self.reps + (last.get("latency_seconds") or 0)
            return "about {} (in the last run of these settings, a round took {})".format(
                duration(total), duration(one_round))
        rows = sum(len(r) for r in self.rows.values())
        floor = rows * float(self.min_time or 0.5) * self.reps
        return ("at least {} ({} rows of at least {} s each in {} rounds; no earlier run of "
                "these settings to judge from)".format(duration(floor), rows,
                                                      self.min_time or 0.5, self.reps))

    def rounds(self):
        names = " ".join(t.name for t in self.tools) or "no alternative installed"
        self.load_start = load_average()
        cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (
            os.cpu_count() or 0)
        self.cores = cores
        say("{} rounds, each every row once and every loop of {} iterations once ({}); load "
            "average {} on {} cores".format(self.reps, self.iterations, names,
                                            json.dumps(self.load_start), cores))
        say("this run takes " + self.estimate())
        self.load_rounds = []
        self.orders = []
        global g_progress
        progress = g_progress = Progress(len(self.units) * self.reps, self.reps)
        self.unit_seconds = {}
        for round_no in range(1, self.reps + 1):
            order = self.order(round_no)
            self.load_rounds.append(load_average())
            shown = [self.unit_name(u) for u in order]
            self.orders.append(shown)
            say("round {} of {}: {}".format(round_no, self.reps, " ".join(shown)))
            os.makedirs(os.path.join(self.rounds_dir, str(round_no)))
            self.note("round {}".format(round_no))
            for unit in order:
                unit_start = time.monotonic()
                if unit[0] == "loop":
                    self.run_loop(unit[1])
                elif unit[0] == "states":
                    self.run_states(unit[2], unit[3])
                elif unit[0] == "bin":
                    binary = unit[1]
                    flags = self.flags(False)
                    if self.paired.get(binary):
                        flags.append("--benchmark_filter=-^({})$".format("|".join(
                            r.replace(".", "\\.") for r in self.paired[binary])))
                    self.run_binary(round_no, binary,
                                    os.path.basename(binary)[len("tallyrig-"):] + ".json", flags)
                else:
                    _, binary, row, tool = unit
                    part = "{}.json.{}".format(os.path.basename(binary)[len("tallyrig-"):],
                                               row.replace("/", "_"))
                    # The loop right before its row in odd rounds, right after
                    # it in even ones.
                    if round_no % 2:
                        self.run_loop(tool)
                    self.run_binary(round_no, binary, part, self.flags(True) + [
                        "--benchmark_filter=^{}$".format(row.replace(".", "\\."))])
                    if not round_no % 2:
                        self.run_loop(tool)
                self.unit_seconds.setdefault(self.unit_name(unit), []).append(
                    time.monotonic() - unit_start)
                progress.unit_done(round_no)
            progress.round_done(round_no)
        progress.clear()
        g_progress = None

    def latency(self):
        """The stock loops timed run by run, once: what latency-summary makes
        of them is one more Google Benchmark file of one row each."""
        started = time.monotonic()
        self.latency_files = []
        summarize = os.path.join(self.out, "latency-summary")
        for tool in self.tools:
            if not tool.entry.get("latency") or tool.failed:
                continue
            name = tool.entry["row"] + "/latency"
            if not os.access(summarize, os.X_OK):
                self.skipped.append("{}: no latency-summary in {} (make build makes it)".format(
                    name, self.out))
                continue
            path = os.path.join(self.jsons, "latency-{}.json".format(tool.name))
            say("{}, {} runs".format(name, self.iterations))
            with open(path, "wb") as out, tempfile.TemporaryFile() as err:
                loop = subprocess.Popen(tool.command + [tool.loop, str(self.iterations),
                                                        "latency"],
                                        cwd=self.scripts, env=tool.env(self.env),
                                        stdout=subprocess.PIPE, stderr=err)
                summary = subprocess.run([summarize, name], stdin=loop.stdout, stdout=out,
                                         stderr=err)
                loop.stdout.close()
                failed = loop.wait() or summary.returncode
                err.seek(0)
                why = err.read(300).decode("utf-8", "replace").replace("\n", " ")
            if failed:
                self.skipped.append("{}: failed: {}".format(name, why))
                os.remove(path)
                continue
            self.latency_files.append(path)
        self.latency_seconds = time.monotonic() - started
        self.load_end = load_average()

    def report(self):
        self.binaries_txt.close()
        self.alternatives.close()

        def call(script, *args):
            subprocess.run([PYTHON, os.path.join(REPORT, script)] + list(args), check=True)

        call("bench_results.py", "rounds", self.rounds_dir, self.jsons)
        alternatives_json = os.path.join(self.jsons, "alternatives.json")
        call("bench_results.py", "alternatives", self.alternatives.name, alternatives_json)
        self.add_versions(alternatives_json)
        meta = {"scripts": self.scripts_name, "iterations": self.iterations,
                "repetitions": self.reps,
                "min_time": self.min_time,
                "cores": self.cores, "load_start": self.load_start, "load_end": self.load_end,
                "load_rounds": self.load_rounds, "order": self.orders}
        args = ["merge", os.path.join(self.run_dir, "results.json")]
        for key, value in meta.items():
            # min_time as given, read as JSON where it is JSON.
            text = value if key == "min_time" and value else json.dumps(value)
            args += ["--meta", "{}={}".format(key, text)]
        args += ["--root", TOP]
        for line in self.skipped:
            args += ["--skipped", line]
        args += [os.path.join(self.jsons, os.path.basename(b)[len("tallyrig-"):] + ".json")
                 for b in self.binaries]
        args += [alternatives_json] + self.latency_files
        call("bench_results.py", *args)
        print()
        results = os.path.join(self.run_dir, "results.json")
        call("bench_table.py", results, os.path.join(self.run_dir, "results.md"))
        call("bench_chart.py", results, os.path.join(self.run_dir, "chart.svg"))
        call("bench_compare_chart.py", results, os.path.join(self.run_dir, "compare.svg"),
             os.path.join(self.run_dir, "operations.svg"))
        with open(results) as f:
            latency = any("p50" in r for r in json.load(f).get("latency", []))
        charts = "{0}/compare.svg, {0}/operations.svg and {0}/chart.svg".format(self.out)
        if latency:
            call("bench_latency_chart.py", results, os.path.join(self.run_dir, "latency.svg"))
            charts = "{0}/compare.svg, {0}/operations.svg, {0}/chart.svg and {0}/latency.svg" \
                .format(self.out)
        return charts

    def add_versions(self, path):
        """Each loop's engine version, by its row (and its latency row's), in
        alternatives.json's context ("engine_versions"), for the report to
        name."""
        versions = {}
        for tool in self.tools:
            if tool.version:
                versions[tool.entry["row"]] = tool.version
                if tool.entry.get("latency"):
                    versions[tool.entry["row"] + "/latency"] = tool.version
                for count, _ in tool.states_counts:
                    versions["{}/states/{}".format(tool.entry["row"], count)] = tool.version
        if not versions:
            return
        with open(path) as f:
            data = json.load(f)
        context = data.setdefault("context", {})
        context["engine_versions"] = versions
        # The version the build embeds, which a loop's rows are set over only
        # when it runs the same (node_version.same_v8).
        embedded = node_version.embedded_v8(TOP)
        if embedded:
            context["embedded_version"] = embedded
        with open(path, "w") as f:
            json.dump(data, f, indent=2)
            f.write("\n")

    def put_in_place(self):
        """Complete: into place. previous/ is a complete run at every step."""
        out = self.out
        if os.path.isdir(os.path.join(out, "previous")):
            os.rename(os.path.join(out, "previous"), os.path.join(self.run_dir, "previous.old"))
        if os.path.isdir(os.path.join(out, "json")):
            os.rename(os.path.join(out, "json"), os.path.join(out, "previous"))
        os.rename(self.jsons, os.path.join(out, "json"))
        for name in ("results.json", "results.md", "chart.svg", "compare.svg", "operations.svg",
                     "latency.svg", "alternatives.txt"):
            src = os.path.join(self.run_dir, name)
            dst = os.path.join(out, name)
            if os.path.isfile(src):
                os.replace(src, dst)
            elif os.path.exists(dst):
                # A run without latency rows leaves no latency.svg of an earlier one.
                os.remove(dst)
        # What each unit took in a round (the median over the rounds), from
        # which the next run of the same settings judges its length.
        record = {"iterations": self.iterations, "min_time": self.min_time,
                  "repetitions": self.reps,
                  "unit_seconds": {n: round(statistics.median(t), 3)
                                   for n, t in self.unit_seconds.items()},
                  "latency_seconds": round(self.latency_seconds, 3)}
        with open(os.path.join(out, RECORD), "w") as f:
            json.dump(record, f, indent=2)
            f.write("\n")

    def main(self):
        self.setup()
        try:
            self.list_binaries()
            self.plan()
            self.versions()
            self.rounds()
            self.latency()
            charts = self.report()
            self.put_in_place()
        finally:
            self.binaries_txt.close()
            self.alternatives.close()
            shutil.rmtree(self.run_dir, ignore_errors=True)
        print()
        say("rows of {} in {}/results.json and {}/results.md, charts in {}".format(
            self.scripts, self.out, self.out, charts))
        subprocess.run([PYTHON, os.path.join(REPORT, "bench_results.py"), "busy",
                        os.path.join(self.out, "results.json")])
        for name, rounds in self.failed_in.items():
            say("the run is not complete: {} failed in round {}".format(name, ", ".join(rounds)),
                err=True)
        return self.status


def main():
    def interrupted(signum, frame):
        raise Interrupted(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    try:
        return Run(os.environ).main()
    except Refused as e:
        say(str(e), err=True)
        return 1
    except Interrupted as e:
        return e.status
    except subprocess.CalledProcessError as e:
        say("the report failed ({}); the last complete run is left as it was".format(
            " ".join(os.path.basename(a) for a in e.cmd[1:3])), err=True)
        return 2


if __name__ == "__main__":
    sys.exit(main())
