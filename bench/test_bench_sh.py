#!/usr/bin/env python3
"""What tools/bench.sh (make bench) keeps and refuses, run with a stand-in for
tallyrig-precise in a scratch build folder: its bench/tallyrig-precise writes
one row whose time the test chooses, or interrupts the run as a Ctrl-C would.

Run: python3 -m unittest discover -s bench -p 'test_*.py'   (make bench-selftest)
"""
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

BENCH_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "bench.sh")

# Writes FAKE_NS as the time of its one row fake/x to --benchmark_out, and
# leaves a mark in FAKE_MARK; with FAKE_INTERRUPT, writes half a file and
# sends SIGINT to its process group, as Ctrl-C in a terminal does.
FAKE_PRECISE = r"""#!/bin/bash
out=
for arg in "$@"; do
  case "$arg" in
    --benchmark_out=*) out=${arg#*=} ;;
    --benchmark_list_tests=true) echo fake/x; exit 0 ;;
  esac
done
touch "$FAKE_MARK"
if [ -n "${FAKE_INTERRUPT:-}" ]; then
  echo '{"benchmarks": [' > "$out"
  kill -INT 0
  sleep 10
fi
cat > "$out" <<EOF
{"benchmarks": [{"name": "fake/x", "run_name": "fake/x", "run_type": "iteration",
  "family_index": 0, "per_family_instance_index": 0, "repetitions": 1,
  "repetition_index": 0, "iterations": 1, "real_time": $FAKE_NS, "cpu_time": $FAKE_NS,
  "time_unit": "ns"}]}
EOF
"""


@unittest.skipUnless(importlib.util.find_spec("matplotlib"), "make bench's charts need matplotlib")
class BenchSh(unittest.TestCase):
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

    def bench(self, ns=100, interrupt=False, **settings):
        env = dict(os.environ, BUILD_DIR=self.build, SCRIPTS=self.scripts,
                   BENCH_REPETITIONS="1", BENCH_ITERATIONS="1", FAKE_NS=str(ns),
                   FAKE_MARK=self.mark)
        env.pop("FAKE_INTERRUPT", None)
        if interrupt:
            env["FAKE_INTERRUPT"] = "1"
        env.update(settings)
        # A process group of its own, which the stand-in's SIGINT reaches, and
        # which goes whole if the run does not end.
        with subprocess.Popen(["bash", BENCH_SH], env=env, stdout=subprocess.PIPE,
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

    def test_folder_inside_the_project_is_named_from_its_root(self):
        top = os.path.dirname(os.path.dirname(os.path.abspath(BENCH_SH)))
        inside = tempfile.mkdtemp(dir=os.path.join(top, "bench"), prefix=".scripts-test-")
        self.addCleanup(shutil.rmtree, inside)
        with open(os.path.join(inside, "script.js"), "w") as f:
            f.write("x = 1;\n")
        run = self.bench(SCRIPTS=inside)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            self.assertEqual(json.load(f)["scripts"], "bench/" + os.path.basename(inside))

    def test_counts_out_of_range_are_refused_up_front(self):
        cases = [
            ("BENCH_REPETITIONS", "3000000000"),
            ("BENCH_REPETITIONS", "2147483648"),
            ("BENCH_REPETITIONS", "0"),
            ("BENCH_ITERATIONS", "2147483648"),
            ("BENCH_ITERATIONS", "99999999999999999999"),
            ("BENCH_ITERATIONS", "1e6"),
        ]
        for name, value in cases:
            with self.subTest(name=name, value=value):
                run = self.bench(**{name: value})
                self.assertEqual(run.returncode, 1)
                self.assertIn("{} must be a whole number from 1 to 2147483647".format(name),
                              run.stderr)
                self.assertFalse(os.path.exists(self.mark))
                self.assertFalse(os.path.exists(os.path.join(self.out, "json")))


if __name__ == "__main__":
    unittest.main()
