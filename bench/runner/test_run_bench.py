#!/usr/bin/env python3
"""What make bench's runner (run_bench.py) keeps and refuses, run with a
stand-in for tallyrig-precise in a scratch build folder: its
bench/tallyrig-precise writes one row whose time the test chooses, or
interrupts the run as a Ctrl-C would.

Run: python3 -m unittest discover -s bench -p 'test_*.py'   (make bench-selftest)
"""
import importlib.util
import json
import os
import pty
import shutil
import signal
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import bench_results  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_bench.py")
TOP = os.path.dirname(os.path.dirname(HERE))
import node_version  # noqa: E402

# The V8 version the stand-in node says it runs: the build's own, so that the
# rows set over its loops keep their ratio (another version drops it).
FAKE_V8 = node_version.embedded_v8(TOP) or "10.2.154-test"

# A stand-in for a tallyrig-precise binary. tallyrig-precise has the one row
# fake/x, tallyrig-precise-NAME the rows NAME/a and NAME/b. Each run writes
# FAKE_NS (plus FAKE_STEP for every run of the binary before) as the time of
# its rows to --benchmark_out, leaves a mark in FAKE_MARK and its name in
# FAKE_LOG (and the latency runs it was given in FAKE_RUNS_LOG); with
# FAKE_INTERRUPT, writes half a file and sends SIGINT to its process group, as
# Ctrl-C in a terminal does. FAKE_FAIL=BINARY:SEGV makes that binary die of
# SIGSEGV once its first row is written, BINARY:EARLY exit 0 there (its JSON
# unfinished), BINARY:N exit with status N once all are.
FAKE_PRECISE = r"""#!/bin/bash
me=$(basename "$0")
if [ "$me" = tallyrig-precise ]; then rows="${FAKE_ROWS:-fake/x}"; else rows="${me#tallyrig-precise-}/a ${me#tallyrig-precise-}/b"; fi
out=
filter=
for arg in "$@"; do
  case "$arg" in
    --benchmark_out=*) out=${arg#*=} ;;
    --benchmark_filter=-*) filter=${arg#*=}; rows=$(printf '%s\n' $rows | grep -vE -- "${filter#-}") ;;
    --benchmark_filter=*) filter=${arg#*=}; rows=$(printf '%s\n' $rows | grep -E -- "$filter") ;;
    --benchmark_list_tests=true) printf '%s\n' $rows; exit 0 ;;
  esac
done
touch "$FAKE_MARK"
[ -z "${FAKE_LOG:-}" ] || echo "$me" $rows >> "$FAKE_LOG"
[ -z "${FAKE_RUNS_LOG:-}" ] || echo "${TALLYRIG_LATENCY_RUNS:-unset}" >> "$FAKE_RUNS_LOG"
count=$(cat "$FAKE_MARK.$me" 2>/dev/null || echo 0)
echo $((count + 1)) > "$FAKE_MARK.$me"
ns=$((FAKE_NS + ${FAKE_STEP:-0} * count))
if [ -n "${FAKE_INTERRUPT:-}" ]; then
  echo '{"benchmarks": [' > "$out"
  kill -INT 0
  sleep 10
fi
fail=${FAKE_FAIL:-}
[ "${fail%%:*}" = "$me" ] || fail=
printf '{"context": {"executable": "%s"}, "benchmarks": [\n' "$0" > "$out"
family=0
for row in $rows; do
  [ "$family" -eq 0 ] || printf ',\n' >> "$out"
  cat >> "$out" <<EOF
{"name": "$row", "run_name": "$row", "run_type": "iteration",
  "family_index": $family, "per_family_instance_index": 0, "repetitions": 1,
  "repetition_index": 0, "iterations": 1, "real_time": $ns, "cpu_time": $ns,
  "time_unit": "ns"}
EOF
  if [ -n "$fail" ] && [ "${fail#*:}" = SEGV ]; then kill -SEGV $$; fi
  if [ -n "$fail" ] && [ "${fail#*:}" = EARLY ]; then exit 0; fi
  family=$((family + 1))
done
printf ']}\n' >> "$out"
[ -z "$fail" ] || exit "${fail#*:}"
"""


@unittest.skipUnless(importlib.util.find_spec("matplotlib"), "make bench's charts need matplotlib")
class Runner(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.build = os.path.join(self.dir.name, "build")
        self.out = os.path.join(self.build, "bench")
        os.makedirs(self.out)
        fake = os.path.join(self.out, "tallyrig-precise")
        with open(fake, "w") as f:
            f.write(FAKE_PRECISE)
        os.chmod(fake, 0o755)
        # Only script.js: the stock Lua loops stay out, node's loop is short.
        self.scripts = os.path.join(self.dir.name, "scripts")
        os.makedirs(self.scripts)
        with open(os.path.join(self.scripts, "script.js"), "w") as f:
            f.write("x = 1;\n")
        self.mark = os.path.join(self.dir.name, "precise-ran")
        # The registry, with an engine for each stand-in binary the tests add.
        with open(os.path.join(TOP, "engines.json")) as f:
            self.engines = json.load(f)
        v8 = next(e for e in self.engines["engines"] if e["name"] == "v8")
        for name in ("other", "third"):
            self.engines["engines"].append(dict(v8, name=name, precise="tallyrig-precise-" + name))
        # The stock loops run on the stand-ins on the PATH, never on a build
        # install-deps unpacked into the project's .deps.
        for entry in self.engines["alternatives"].values():
            entry.pop("unpacked", None)
        self.engines_file = os.path.join(self.dir.name, "engines.json")
        with open(self.engines_file, "w") as f:
            json.dump(self.engines, f)

    def add_binary(self, name):
        """One more stand-in binary, tallyrig-precise-NAME."""
        shutil.copy(os.path.join(self.out, "tallyrig-precise"),
                    os.path.join(self.out, "tallyrig-precise-" + name))

    def system_without(self, prefixes):
        """A PATH folder with everything the run needs but the tools whose
        names start with prefixes."""
        system = os.path.join(self.dir.name, "system-" + "-".join(prefixes))
        if not os.path.isdir(system):
            os.makedirs(system)
            for folder in ("/usr/bin", "/bin"):
                for name in os.listdir(folder):
                    if (not name.startswith(prefixes) and
                            not os.path.exists(os.path.join(system, name))):
                        os.symlink(os.path.join(folder, name), os.path.join(system, name))
        return system

    def results(self):
        with open(os.path.join(self.out, "results.json")) as f:
            return json.load(f)

    def bench(self, ns=100, interrupt=False, **settings):
        env = dict(os.environ, BUILD_DIR=self.build, SCRIPTS=self.scripts,
                   BENCH_REPETITIONS="1", BENCH_ITERATIONS="1", FAKE_NS=str(ns),
                   FAKE_MARK=self.mark, TALLYRIG_ENGINES=self.engines_file)
        for name in ("FAKE_INTERRUPT", "FAKE_FAIL", "FAKE_LOG", "FAKE_STEP", "FAKE_RUNS_LOG",
                     "BENCH_QUICK", "BENCH_MIN_TIME", "NODE"):
            env.pop(name, None)
        if interrupt:
            env["FAKE_INTERRUPT"] = "1"
        env.update(settings)
        for name in [k for k, v in settings.items() if v is None]:
            del env[name]
        # A process group of its own, which the stand-in's SIGINT reaches, and
        # which goes whole if the run does not end.
        return self.run_in_group([sys.executable, RUNNER], env)

    def run_in_group(self, command, env):
        with subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True,
                              start_new_session=True) as proc:
            try:
                out, err = proc.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
                raise
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)

    def row_time(self, folder):
        with open(os.path.join(self.out, folder, "precise.json")) as f:
            return json.load(f)["benchmarks"][0]["real_time"]

    def test_interrupted_run_leaves_the_last_complete_one(self):
        first = self.bench(ns=200)
        self.assertEqual(first.returncode, 0, first.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            results = json.load(f)
        # The results name the folder, say what was skipped, and the
        # alternatives ran only for the script that is there.
        self.assertEqual(results["scripts"], self.scripts)
        self.assertTrue(any("no script.lua" in line for line in results["skipped"]))
        self.assertNotIn("lua5.1 loadfile loop", [r["name"] for r in results["rows"]])
        for name in ("results.md", "compare.svg", "chart.svg"):
            self.assertTrue(os.path.isfile(os.path.join(self.out, name)), name)

        interrupted = self.bench(ns=999, interrupt=True)
        self.assertEqual(interrupted.returncode, 128 + signal.SIGINT, interrupted.stderr)
        self.assertEqual(self.row_time("json"), 200)
        self.assertFalse(os.path.exists(os.path.join(self.out, "previous")))
        with open(os.path.join(self.out, "results.md")) as f:
            self.assertIn("| fake/x", f.read())
        self.assertEqual([n for n in os.listdir(self.out) if n.startswith(".run")], [])

        last = self.bench(ns=300)
        self.assertEqual(last.returncode, 0, last.stderr)
        self.assertEqual(self.row_time("json"), 300)
        self.assertEqual(self.row_time("previous"), 200)
        # From the third complete run on, previous/ is the run just before,
        # with no json/ of its own inside.
        for before, ns in ((300, 400), (400, 500)):
            again = self.bench(ns=ns)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(self.row_time("json"), ns)
            self.assertEqual(self.row_time("previous"), before)
            self.assertFalse(os.path.exists(os.path.join(self.out, "previous", "json")))

    def test_folder_inside_the_project_is_named_from_its_root(self):
        inside = tempfile.mkdtemp(dir=os.path.join(TOP, "bench"), prefix=".scripts-test-")
        self.addCleanup(shutil.rmtree, inside)
        with open(os.path.join(inside, "script.js"), "w") as f:
            f.write("x = 1;\n")
        run = self.bench(SCRIPTS=inside)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            self.assertEqual(json.load(f)["scripts"], "bench/" + os.path.basename(inside))

    def test_counts_out_of_range_are_refused_up_front(self):
        whole = "{} must be a whole number from 1 to 2147483647"
        cases = [
            ("BENCH_REPETITIONS", "3000000000", whole),
            ("BENCH_REPETITIONS", "2147483648", whole),
            ("BENCH_REPETITIONS", "0", whole),
            ("BENCH_ITERATIONS", "2147483648", whole),
            ("BENCH_ITERATIONS", "99999999999999999999", whole),
            ("BENCH_ITERATIONS", "1e6", whole),
            ("BENCH_MIN_TIME", "0", "{} must be a positive number of seconds"),
            ("BENCH_MIN_TIME", "0.0", "{} must be a positive number of seconds"),
            ("BENCH_MIN_TIME", "00", "{} must be a positive number of seconds"),
            ("BENCH_MIN_TIME", "-1", "{} must be a positive number of seconds"),
            ("BENCH_QUICK", "yes", "{} must be 1 (the quick form) or 0"),
        ]
        # A registry that is no JSON, or whose loop lacks its command.
        for text, message in (("[1", "cannot read the engine registry"),
                              ('{"engines": [], "alternatives": {"x": {"row": "r"}}}',
                               'alternative x needs a "command"')):
            path = os.path.join(self.dir.name, "engines-{}.json".format(len(cases)))
            with open(path, "w") as f:
                f.write(text)
            cases.append(("TALLYRIG_ENGINES", path, message))
        for name, value, message in cases:
            with self.subTest(name=name, value=value):
                # What a case that ran wrongly left does not fail the next.
                if os.path.exists(self.mark):
                    os.remove(self.mark)
                shutil.rmtree(os.path.join(self.out, "json"), ignore_errors=True)
                run = self.bench(**{name: value})
                self.assertEqual(run.returncode, 1)
                self.assertIn(message.format(name), run.stderr)
                self.assertFalse(os.path.exists(self.mark))
                self.assertFalse(os.path.exists(os.path.join(self.out, "json")))

    def test_rounds_turn_and_keep_every_figure(self):
        """Each round runs every binary once, in an order that turns; each
        row keeps its figure of every round; the load and the cores are
        noted. The stand-ins' times grow by 10 ns with every run."""
        self.add_binary("other")
        log = os.path.join(self.dir.name, "order")
        run = self.bench(BENCH_REPETITIONS="3", FAKE_STEP="10", FAKE_LOG=log)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(log) as f:
            ran = [line.split()[0] for line in f]
        rounds = [ran[i:i + 2] for i in range(0, len(ran), 2)]
        self.assertEqual(len(rounds), 3)
        self.assertEqual([sorted(r) for r in rounds],
                         [["tallyrig-precise", "tallyrig-precise-other"]] * 3)
        self.assertGreater(len({tuple(r) for r in rounds}), 1, rounds)
        results = self.results()
        rows = {r["name"]: r for r in results["rows"]}
        for name in ("fake/x", "other/a", "other/b"):
            self.assertEqual(rows[name]["rounds"], [100, 110, 120])
            self.assertEqual(rows[name]["median"], 110)
        self.assertEqual(len(results["order"]), 3)
        self.assertEqual(results["cores"], len(os.sched_getaffinity(0)))
        for key in ("load_start", "load_end"):
            self.assertIsInstance(results[key], (int, float))
        self.assertEqual(len(results["load_rounds"]), 3)

    def test_row_runs_beside_its_loop(self):
        """v8/run runs on its own, right before node's loop in odd rounds and
        right after it in even ones, and the binary's other rows without it;
        its ratio is per round. The loops run on the node NODE names (none
        is on the PATH here), whose V8 version alternatives.json keeps."""
        bin_dir = os.path.join(self.dir.name, "bin")
        os.makedirs(bin_dir)
        log = os.path.join(self.dir.name, "order")
        node = os.path.join(bin_dir, "my-node")
        with open(node, "w") as f:
            # node --jitless, its loop without the JIT, is another unit.
            f.write('#!/bin/sh\n[ "$1" = -p ] && { echo ' + FAKE_V8 + '; exit; }\n'
                    '[ "$1" = --jitless ] || echo node >> "$FAKE_LOG"\necho 400\n')
        os.chmod(node, 0o755)
        run = self.bench(BENCH_REPETITIONS="4", FAKE_ROWS="fake/x v8/run", FAKE_LOG=log,
                         NODE=node, PATH=self.system_without(("node",)))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        with open(log) as f:
            ran = [line.split() for line in f]
        self.assertEqual(len(ran), 12, ran)
        for i in range(0, 12, 3):
            one_round = ran[i:i + 3]
            self.assertIn(["tallyrig-precise", "fake/x"], one_round)
            at = one_round.index(["node"])
            beside = at + 1 if i // 3 % 2 == 0 else at - 1
            self.assertEqual(["tallyrig-precise", "v8/run"], one_round[beside], ran)
        results = self.results()
        rows = {r["name"]: r for r in results["rows"]}
        self.assertEqual(rows["v8/run"]["rounds"], [100] * 4)
        self.assertEqual(rows["node vm loop"]["rounds"], [400] * 4)
        ratio = bench_results.find_ratio(results["ratios"], "v8/run", "node vm loop")
        self.assertEqual(ratio["rounds"], [0.25] * 4)
        with open(os.path.join(self.out, "json", "alternatives.json")) as f:
            versions = json.load(f)["context"]["engine_versions"]
        self.assertEqual(versions, {"node vm loop": FAKE_V8,
                                    "node vm loop/latency": FAKE_V8,
                                    "node --jitless vm loop": FAKE_V8})

    def test_loop_that_fails_fails_its_row(self):
        """A loop that exits non-zero, or prints no nanosecond count, fails
        its own row with the reason, once, and the rest of the run goes on."""
        node = os.path.join(self.dir.name, "my-node")
        log = os.path.join(self.dir.name, "order")
        cases = [('echo "node_vm_loop.js: script.js is too large" >&2; exit 3',
                  "exited with 3: node_vm_loop.js: script.js is too large"),
                 ("echo soon", "printed no nanosecond count: soon")]
        for body, error in cases:
            with self.subTest(error):
                with open(node, "w") as f:
                    f.write('#!/bin/sh\n[ "$1" = -p ] && exit 1\n'
                            '[ "$1" = --jitless ] || echo node >> "$FAKE_LOG"\n' + body + "\n")
                os.chmod(node, 0o755)
                if os.path.exists(log):
                    os.remove(log)
                run = self.bench(BENCH_REPETITIONS="2", NODE=node, FAKE_LOG=log,
                                 PATH=self.system_without(("node",)))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                rows = {r["name"]: r for r in self.results()["rows"]}
                self.assertEqual(rows["node vm loop"]["error"], error)
                self.assertIn("median", rows["fake/x"])
                with open(log) as f:
                    self.assertEqual(f.read().split().count("node"), 1)

    def test_stock_latency_pass(self):
        """After the rounds, each loop with a latency form runs once, the
        loops' iteration count, through latency-summary, and its row reaches
        results.json's latency; one that fails is skipped with the reason."""
        summary = os.path.join(self.out, "latency-summary")
        with open(summary, "w") as f:
            # Counts the run lines it is given (all but clock_ns).
            counters = ", ".join('"{}": 5'.format(c) for c in (
                "p50_ns", "p90_ns", "p99_ns", "p99_9_ns", "p99_99_ns", "max_ns", "max_at",
                "mean_ns", "top1_share", "clock_ns", "tail_runs"))
            f.write('#!/bin/sh\nruns=$(grep -vc clock_ns)\nprintf \'{"benchmarks": [{"name": '
                    '"%s", "run_name": "%s", "run_type": "iteration", "iterations": 1, '
                    '"real_time": 5, "cpu_time": 5, "time_unit": "ns", ' + counters +
                    ', "runs": %s}]}\\n\' "$1" "$1" "$runs"\n')
        os.chmod(summary, 0o755)
        node = os.path.join(self.dir.name, "my-node")
        cases = [('echo clock_ns 1; i=0; while [ $i -lt "$2" ]; do echo 5; i=$((i+1)); done', None),
                 ("echo no clock >&2; exit 4", "node vm loop/latency: failed: no clock")]
        for latency, skipped in cases:
            with self.subTest(skipped):
                with open(node, "w") as f:
                    f.write('#!/bin/bash\n[ "$1" = -p ] && exit 1\n'
                            '[ "$3" = latency ] && { ' + latency + '; exit; }\necho 400\n')
                os.chmod(node, 0o755)
                run = self.bench(BENCH_ITERATIONS="7", NODE=node,
                                 PATH=self.system_without(("node",)))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                results = self.results()
                latency = {r["name"]: r for r in results["latency"]}
                if skipped:
                    self.assertIn(skipped, [s.strip() for s in results["skipped"]])
                    self.assertNotIn("node vm loop/latency", latency)
                else:
                    self.assertEqual((latency["node vm loop/latency"]["p50"],
                                      latency["node vm loop/latency"]["runs"]), (5, 7))

    def test_quick_form(self):
        cases = [({}, (5, 20000, 0.01)),
                 ({"BENCH_REPETITIONS": "2", "BENCH_MIN_TIME": "0.2"}, (2, 20000, 0.2))]
        for settings, (rounds, iterations, min_time) in cases:
            with self.subTest(settings):
                run = self.bench(**dict({"BENCH_QUICK": "1", "BENCH_REPETITIONS": None,
                                         "BENCH_ITERATIONS": None}, **settings))
                self.assertEqual(run.returncode, 0, run.stderr)
                results = self.results()
                self.assertEqual((results["repetitions"], results["iterations"],
                                  results["min_time"]), (rounds, iterations, min_time))
                self.assertEqual(len(results["rows"][0]["rounds"]), rounds)

    def test_binary_that_fails_is_named_and_the_run_is_not_complete(self):
        """A binary that dies (SIGSEGV, after writing its first row) or exits
        non-zero: the other binaries' rows and its own finished ones are
        written, the table says which binary and how, and the exit status
        says the run was not complete."""
        self.add_binary("other")
        # (fail, how the runner says it ended, how the table says it, whether
        # every row was written); EARLY ends with status 0 but its JSON
        # unfinished (os.exit(0) in a script, say).
        cases = [("SEGV", "killed by SIGSEGV (signal 11)", None, False),
                 ("3", "exited with status 3", None, True),
                 ("EARLY", "exited with status 0 before its JSON was complete",
                  "wrote precise-other.json only in part", False)]
        for fail, ended, how, wrote_all in cases:
            how = how or ended
            with self.subTest(fail):
                run = self.bench(BENCH_REPETITIONS="2", FAKE_FAIL="tallyrig-precise-other:" + fail)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("the run is not complete: tallyrig-precise-other failed in round "
                              "1 ({h}), 2 ({h})".format(h=ended), run.stderr)
                results = self.results()
                rows = {r["name"]: r for r in results["rows"]}
                self.assertEqual(rows["fake/x"]["rounds"], [100, 100])
                self.assertEqual(rows["other/a"]["rounds"], [100, 100])
                self.assertEqual("median" in rows["other/b"], wrote_all)
                if not wrote_all:
                    self.assertIn(how, rows["other/b"]["error"])
                self.assertEqual([f["binary"] for f in results["failures"]],
                                 ["tallyrig-precise-other"])
                with open(os.path.join(self.out, "results.md")) as f:
                    self.assertIn("- tallyrig-precise-other did not complete: round 1: " + how,
                                  f.read())

    def test_binary_no_engine_builds_is_left_out(self):
        """A tallyrig-precise-* that no engine of the registry names (one an
        older build left behind) does not run, and the run says so."""
        self.add_binary("v8-jitless")
        log = os.path.join(self.dir.name, "order")
        run = self.bench(FAKE_LOG=log, PATH=self.system_without(("node",)))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(log) as f:
            self.assertEqual([line.split()[0] for line in f], ["tallyrig-precise"])
        self.assertIn("tallyrig-precise-v8-jitless: no engine of engines.json builds it "
                      "(left by an older build?)", self.results()["skipped"])

    def test_even_rounds_run_backwards(self):
        """Round r starts at the plan's r-th unit and goes forwards in odd
        rounds, backwards in even ones; results.json's order is the order
        the binaries ran in."""
        self.add_binary("other")
        self.add_binary("third")
        log = os.path.join(self.dir.name, "order")
        run = self.bench(BENCH_REPETITIONS="4", FAKE_LOG=log, PATH=self.system_without(("node",)))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(log) as f:
            ran = [line.split()[0] for line in f]
        order = self.results()["order"]
        self.assertEqual([name for one_round in order for name in one_round], ran)
        units = order[0]
        self.assertEqual(len(units), 3)
        for r, one_round in enumerate(order):
            step = 1 if r % 2 == 0 else -1
            self.assertEqual(one_round, [units[(r + step * i) % 3] for i in range(3)], order)

    def test_latency_rows_run_the_count_asked(self):
        """Every binary is told to run as many latency runs as the loops'
        iterations: BENCH_ITERATIONS's, or the quick form's."""
        runs = os.path.join(self.dir.name, "runs")
        cases = [({"BENCH_ITERATIONS": "7"}, "7"),
                 ({"BENCH_QUICK": "1", "BENCH_ITERATIONS": None}, "20000")]
        for settings, want in cases:
            with self.subTest(settings):
                if os.path.exists(runs):
                    os.remove(runs)
                run = self.bench(FAKE_RUNS_LOG=runs, PATH=self.system_without(("node",)),
                                 **settings)
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(runs) as f:
                    self.assertEqual(set(f.read().split()), {want})

    def test_progress_and_the_time_left(self):
        """A line per round on stderr (rewritten in place on a terminal) says
        how many binaries and loops are done and the time left; the start
        says how long the run takes, from the last run's record once there
        is one."""
        self.add_binary("other")
        path = self.system_without(("node",))
        first = self.bench(BENCH_REPETITIONS="2", PATH=path)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertRegex(first.stdout, r"this run takes at least \S+ s \(3 rows .*no earlier run")
        lines = [l for l in first.stderr.splitlines() if "binaries and loops done" in l]
        self.assertEqual(len(lines), 2, first.stderr)
        self.assertRegex(lines[0], r"^bench: round 1 of 2, 2 of 4 binaries and loops done, "
                                   r"about \d+ (s|min \d+ s) left$")
        self.assertIn("round 2 of 2, 4 of 4 binaries and loops done, about 0 s left", lines[1])
        # The same settings again, judged from the record, on a terminal: one
        # line rewritten after every binary, cleared before any other line.
        master, slave = pty.openpty()
        env = dict(os.environ, BUILD_DIR=self.build, SCRIPTS=self.scripts, FAKE_NS="100",
                   FAKE_MARK=self.mark, TALLYRIG_ENGINES=self.engines_file,
                   BENCH_REPETITIONS="2", BENCH_ITERATIONS="1", PATH=path)
        for name in ("BENCH_QUICK", "BENCH_MIN_TIME", "FAKE_FAIL", "FAKE_LOG", "FAKE_INTERRUPT"):
            env.pop(name, None)
        with subprocess.Popen([sys.executable, RUNNER], env=env, stdout=slave, stderr=slave,
                              start_new_session=True) as proc:
            os.close(slave)
            seen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        os.close(master)
        self.assertEqual(proc.returncode, 0, seen)
        self.assertRegex(seen, rb"this run takes about \d+ s \(in the last run of these "
                               rb"settings, a round took \d+ s\)")
        for done in range(1, 5):
            self.assertIn("\r\033[Kbench: round {} of 2, {} of 4 binaries and loops done"
                          .format((done + 1) // 2, done).encode(), seen)
        self.assertEqual(seen.count(b" left"), 4, seen)
        self.assertEqual(seen.count(b" left\r\033[K"), 4, seen)
        self.assertIn(b"\r\033[Kbench: round 2 of 2: ", seen)

    def test_an_engine_added_to_the_registry_is_in_the_plan(self):
        """A second name for the Lua 5.1 library, with a stock loop of its
        own, in a copy of engines.json: its row runs beside that loop, with
        no other edit."""
        with open(os.path.join(self.scripts, "script.lua"), "w") as f:
            f.write("x = 1\n")
        engines = json.loads(json.dumps(self.engines))
        lua = next(e for e in engines["engines"] if e["name"] == "lua")
        engines["engines"].append(dict(lua, name="lua-again", alternatives=["lua-again"],
                                       precise="tallyrig-precise-lua-again"))
        engines["alternatives"]["lua-again"] = dict(
            engines["alternatives"][lua["alternatives"][0]], row="lua-again loadfile loop",
            command=["lua-again"], beside="lua-again/iteration")
        copy = os.path.join(self.dir.name, "engines-again.json")
        with open(copy, "w") as f:
            json.dump(engines, f)
        tools = os.path.join(self.dir.name, "tools")
        os.makedirs(tools)
        log = os.path.join(self.dir.name, "order")
        with open(os.path.join(tools, "lua-again"), "w") as f:
            f.write('#!/bin/sh\necho lua-again "$@" >> "$FAKE_LOG"\n')
        os.chmod(os.path.join(tools, "lua-again"), 0o755)
        path = tools + os.pathsep + self.system_without(("node", "lua"))
        for engines_file, planned in ((self.engines_file, False), (copy, True)):
            with self.subTest(engines_file):
                if os.path.exists(log):
                    os.remove(log)
                run = self.bench(FAKE_ROWS="fake/x lua-again/iteration", FAKE_LOG=log, PATH=path,
                                 TALLYRIG_ENGINES=engines_file)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual("lua-again/iteration+lua-again" in self.results()["order"][0],
                                 planned, self.results()["order"])
                with open(log) as f:
                    ran = [line.split() for line in f]
                loop = os.path.join(TOP, "bench", "stock", "stock_loop.lua")
                self.assertEqual(["lua-again", loop, "1"] in ran, planned, ran)

    def test_any_folder_name_works_through_make(self):
        """SCRIPTS reaches the runner whole through make, quotes and spaces
        in its name included (a $ is make's own, written $$ there)."""
        odd = os.path.join(self.dir.name, 'my "odd" folder\'s')
        os.makedirs(odd)
        with open(os.path.join(odd, "script.js"), "w") as f:
            f.write("x = 1;\n")
        env = dict(os.environ, BUILD_DIR=self.build, FAKE_NS="100", FAKE_MARK=self.mark,
                   TALLYRIG_ENGINES=self.engines_file,
                   BENCH_REPETITIONS="1", BENCH_ITERATIONS="1",
                   PATH=self.system_without(("node",)))
        for name in ("BENCH_QUICK", "QUICK", "BENCH_MIN_TIME", "SCRIPTS", "MAKEFLAGS", "MFLAGS"):
            env.pop(name, None)
        # Without its build and bench-deps, which a real make bench runs first.
        run = self.run_in_group(["make", "-s", "-C", TOP, "-o", "build", "-o", "bench-deps",
                                 "bench", "SCRIPTS=" + odd], env)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(self.results()["scripts"], odd)
    def test_states_form_beside_the_states_rows(self):
        """node's states form runs in every round right beside the binary
        that lists v8/states/N, once per count, with the runs those rows make
        and --expose-gc; its figures and counters become the rows "node vm
        loop/states/N", each set over by v8/states/N round by round. A count
        whose form fails fails its own row with the reason, once, and the
        other counts and the plain loop go on."""
        node = os.path.join(self.dir.name, "my-node")
        with open(node, "w") as f:
            f.write('#!/bin/bash\n[ "$1" = -p ] && { echo ' + FAKE_V8 + '; exit; }\n'
                    'echo node "$@" >> "$FAKE_LOG"\nif [ "$4" = states ]; then\n'
                    '  [ "$5" = "${FAKE_STATES_FAIL:-}" ] && { echo too many >&2; exit 3; }\n'
                    '  echo "ns_per_run=$(($5 * 100)) one_state_ns_per_run=50.5'
                    ' create_ns_per_state=1000 state_bytes=$(($5 + 140000))'
                    ' rss_bytes_per_state=180000"; exit\nfi\necho 400\n')
        os.chmod(node, 0o755)
        log = os.path.join(self.dir.name, "order")
        loop = os.path.join(TOP, "bench", "stock", "node_vm_loop.js")
        rows = "fake/x v8/run v8/states/1/iterations:7 v8/states/10/iterations:7"
        for fail in (None, "10"):
            with self.subTest(fail=fail):
                if os.path.exists(log):
                    os.remove(log)
                run = self.bench(BENCH_REPETITIONS="2", FAKE_ROWS=rows, FAKE_LOG=log, NODE=node,
                                 FAKE_STATES_FAIL=fail, PATH=self.system_without(("node",)))
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                with open(log) as f:
                    ran = [line.split() for line in f]
                states = [i for i, r in enumerate(ran) if "states" in r]
                want = [["node", "--expose-gc", loop, "7", "states", n]
                        for n in (("1", "10", "1", "10") if fail is None else ("1", "10", "1"))]
                self.assertEqual([ran[i] for i in states], want, ran)
                for i in states:
                    near = ran[max(i - 2, 0):i + 3]
                    self.assertIn(["tallyrig-precise", "fake/x"] + rows.split()[2:], near, ran)
                results = self.results()
                by_name = {r["name"]: r for r in results["rows"]}
                one = by_name["node vm loop/states/1"]
                self.assertEqual(one["rounds"], [100, 100])
                self.assertEqual(one["counters"], {
                    "one_state_ns_per_run": 50.5, "create_ns_per_state": 1000,
                    "state_bytes": 140001, "rss_bytes_per_state": 180000})
                self.assertEqual(by_name["node vm loop"]["rounds"], [400, 400])
                ratio = bench_results.find_ratio(results["ratios"], "v8/states/1",
                                                 "node vm loop/states/1")
                self.assertEqual(ratio["rounds"], [1.0, 1.0])
                with open(os.path.join(self.out, "results.md")) as f:
                    table = f.read()
                self.assertIn("node vm loop/states/1: 140,001 bytes per state", table)
                with open(os.path.join(self.out, "json", "alternatives.json")) as f:
                    versions = json.load(f)["context"]["engine_versions"]
                self.assertEqual(versions["node vm loop/states/1"], FAKE_V8)
                ten = by_name["node vm loop/states/10"]
                if fail:
                    self.assertEqual(ten["error"], "states/10 failed: exited with 3: too many")
                    continue
                self.assertEqual(ten["rounds"], [1000, 1000])
                ratio = bench_results.find_ratio(results["ratios"], "v8/states/10",
                                                 "node vm loop/states/10")
                self.assertEqual(ratio["rounds"], [0.1, 0.1])

    def test_alternatives_without_a_jit(self):
        """node --jitless and luajit -joff run in every round, each beside the
        row without a JIT it stands for, and become rows of their own; with
        node and luajit not installed, those rows say so."""
        with open(os.path.join(self.scripts, "script.lua"), "w") as f:
            f.write("x = 1\n")
        log = os.path.join(self.dir.name, "order")
        fake = os.path.join(self.dir.name, "fake")
        os.makedirs(fake)
        # node prints its loop's ns, twice as many without its JIT; the
        # stock Lua loops take a moment more for the iterations than without.
        # Asked its V8 version (-p), node says the build's.
        tools = {"node": 'case "$1" in --jitless) echo 800 ;; *) echo 400 ;; esac\n',
                 "luajit": '[ "${@: -1}" = 0 ] || sleep 0.05\n'}
        for name, body in tools.items():
            with open(os.path.join(fake, name), "w") as f:
                f.write('#!/bin/bash\n[ "$1" = -p ] && {{ echo {}; exit; }}\n'.format(FAKE_V8) +
                        'echo {} "$@" >> "$FAKE_LOG"\n'.format(name) + body)
            os.chmod(os.path.join(fake, name), 0o755)
        # Everything the run needs but no node and no stock Lua at all.
        system = self.system_without(("node", "lua"))
        rows = "fake/x v8/run v8-nojit/run luajit/iteration luajit-nojit/iteration"
        for title, path in (("installed", fake + os.pathsep + system), ("missing", system)):
            with self.subTest(title):
                if os.path.exists(log):
                    os.remove(log)
                run = self.bench(BENCH_REPETITIONS="2", FAKE_ROWS=rows, FAKE_LOG=log, PATH=path)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                results = self.results()
                by_name = {r["name"]: r for r in results["rows"]}
                if title == "missing":
                    for name, tool in (("node --jitless vm loop", "node"),
                                       ("luajit -joff loadfile loop", "luajit")):
                        self.assertTrue(by_name[name].get("missing"), name)
                        self.assertEqual(by_name[name]["error"], tool + " not installed")
                    self.assertIn("bench: node is not installed; the row of node --jitless "
                                  "says so", run.stdout)
                    continue
                with open(log) as f:
                    ran = [line.split() for line in f]
                node_loop = os.path.join(TOP, "bench", "stock", "node_vm_loop.js")
                lua_loop = os.path.join(TOP, "bench", "stock", "stock_loop.lua")
                for line, row in ((["node", "--jitless", node_loop, "1"], "v8-nojit/run"),
                                  (["luajit", "-joff", lua_loop, "1"],
                                   "luajit-nojit/iteration")):
                    at = [i for i, r in enumerate(ran) if r == line]
                    self.assertEqual(len(at), 2, (line, ran))
                    for i in at:
                        # Right before or after its row (luajit's start-up run
                        # comes just before its loop).
                        near = ran[max(i - 2, 0):i + 2]
                        self.assertIn(["tallyrig-precise", row], near, (line, ran))
                self.assertEqual(ran.count(["luajit", "-joff", lua_loop, "0"]), 2)
                self.assertEqual(by_name["node --jitless vm loop"]["rounds"], [800, 800])
                self.assertEqual(by_name["node vm loop"]["rounds"], [400, 400])
                self.assertIn("median", by_name["luajit -joff loadfile loop"])
                for row, of, want in (("node --jitless vm loop", "node vm loop", [2.0, 2.0]),
                                      ("v8-nojit/run", "node --jitless vm loop",
                                       [0.125, 0.125]), ("v8-nojit/run", "v8/run", [1.0, 1.0])):
                    ratio = bench_results.find_ratio(results["ratios"], row, of)
                    self.assertEqual(ratio["rounds"], want, (row, of))
                ratio = bench_results.find_ratio(results["ratios"], "luajit-nojit/iteration",
                                                 "luajit -joff loadfile loop")
                self.assertEqual(len(ratio["rounds"]), 2)


if __name__ == "__main__":
    unittest.main()
