#!/usr/bin/env python3
"""The latency rows of one tallyrig-precise binary, end to end, on scripts
made to show what the rows must show: a known slow run found where it is and
nowhere else, a run full of collections among the slowest, runs that fail,
a heap that fills, and a folder with only one of the two scripts.

  latency_rows_test.py BINARY KIND:PREFIX...   (the binary's engines: their
                                               kind, lua or js, and row
                                               prefix: lua:lua, js:v8, ...)

Run by ctest (bench/CMakeLists.txt), once per binary.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

BINARY = None
PREFIXES = []
RUNS = 2000
SLOW_RUN = 777  # counted from 0: the 778th run
# Long beside what a loaded machine makes of an ordinary run (preemption of
# several milliseconds now and then), so that only the planted run reaches
# half of it.
SPIN_MS = 50
LUA_PREFIXES = set()  # those of PREFIXES whose kind is lua

# The scripts count their runs in a global of their own.
SCRIPTS = {
    "slow": {
        "script.lua": "n = (n or 0) + 1\n"
                      "if n == %d then local t = os.clock() "
                      "while os.clock() - t < %g do end end\n" % (SLOW_RUN + 1, SPIN_MS / 1000),
        "script.js": "var n; n = (n === undefined ? 0 : n) + 1;\n"
                     "if (n === %d) { var t = Date.now(); while (Date.now() - t < %d) {} }\n"
                     % (SLOW_RUN + 1, SPIN_MS + 1),
    },
    "collect": {
        "script.lua": "n = (n or 0) + 1\n"
                      "if n == %d then local t for i = 1, 400000 do t = {i} end end\n"
                      % (SLOW_RUN + 1),
        "script.js": "var n; n = (n === undefined ? 0 : n) + 1;\n"
                     "if (n === %d) { var keep; for (var i = 0; i < 400000; i++) "
                     "keep = {i: i, s: 'a' + i}; }\n" % (SLOW_RUN + 1),
    },
    "fails": {
        "script.lua": "error('no')\n",
        "script.js": "throw new Error('no');\n",
    },
    "fills": {
        "script.lua": "x = 1\n",
        "script.js": "var keep = keep || []; for (var i = 0; i < 1e5; i++) "
                     "keep.push({a: i, b: 's' + i}); keep.length\n",
    },
}


def run_rows(scripts, prlimit=None):
    """(rows by prefix, stderr) of the binary's latency rows in a folder
    holding scripts."""
    with tempfile.TemporaryDirectory() as folder:
        for name, text in scripts.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        command = [BINARY, "--benchmark_filter=/latency", "--benchmark_format=json"]
        if prlimit:
            command = ["prlimit", "--as=%d" % prlimit] + command
        env = dict(os.environ, TALLYRIG_LATENCY_RUNS=str(RUNS))
        done = subprocess.run(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    rows = {}
    if done.stdout.strip():
        for b in json.loads(done.stdout)["benchmarks"]:
            rows[b["run_name"].split("/", 1)[0]] = b
    return rows, done.stderr, done.returncode


class LatencyRows(unittest.TestCase):
    def test_a_slow_run_shows_where_it_is_and_nowhere_else(self):
        rows, err, _ = run_rows(SCRIPTS["slow"])
        for prefix in PREFIXES:
            with self.subTest(prefix):
                row = rows[prefix]
                self.assertFalse(row.get("error_occurred"), row)
                self.assertEqual(row["runs"], RUNS)
                self.assertEqual(row["max_at"], SLOW_RUN)
                self.assertGreaterEqual(row["max_ns"], SPIN_MS * 1e6)
                # Of up to 10000 runs, p99.99 is the slowest.
                self.assertEqual(row["p99_99_ns"], row["max_ns"])
                for field in ("p50_ns", "p90_ns", "p99_ns", "p99_9_ns"):
                    self.assertLess(row[field], SPIN_MS * 1e6 / 2, field)
                self.assertGreaterEqual(row["mean_ns"] * RUNS, SPIN_MS * 1e6)
                self.assertGreater(row["clock_ns"], 0)

    def test_a_run_full_of_collections_is_in_the_tail_with_them(self):
        rows, err, _ = run_rows(SCRIPTS["collect"])
        for prefix in PREFIXES:
            with self.subTest(prefix):
                row = rows[prefix]
                self.assertEqual(row["max_at"], SLOW_RUN)
                # 400000 objects in one run: several collections (16 to 1400
                # seen), not only a first one.
                self.assertGreaterEqual(row["gc_count"], 2)
                self.assertGreaterEqual(row["tail_gc_runs"], 1)
                self.assertIn("collections:", row["label"])
                if prefix in ("v8", "spidermonkey"):
                    self.assertGreater(row["gc_longest_ns"], 0)
                    self.assertGreaterEqual(row["gc_total_ns"], row["gc_longest_ns"])

    def test_runs_that_fail_say_so(self):
        rows, err, _ = run_rows(SCRIPTS["fails"])
        for prefix in PREFIXES:
            with self.subTest(prefix):
                row = rows[prefix]
                self.assertFalse(row.get("error_occurred"), row)
                if prefix in LUA_PREFIXES:
                    self.assertEqual(row["failed"], 1.0)
                    self.assertTrue(row["label"].startswith("iterations failed"), row["label"])
                else:
                    self.assertEqual(row["threw"], 1.0)
                    self.assertTrue(row["label"].startswith("runs threw"), row["label"])

    def test_a_heap_that_fills_fails_the_row(self):
        js = [p for p in PREFIXES if p not in LUA_PREFIXES]
        if not js:
            self.skipTest("no JavaScript rows")
        rows, err, _ = run_rows(SCRIPTS["fills"], prlimit=2000000000)
        for prefix in js:
            with self.subTest(prefix):
                row = rows[prefix]
                self.assertTrue(row.get("error_occurred"), row)
                self.assertEqual(row["error_message"],
                                 "JavaScript heap out of memory; the remaining runs were stopped")

    def test_a_folder_with_one_script_has_that_languages_row_only(self):
        for script in ("script.lua", "script.js"):
            with self.subTest(script):
                rows, err, status = run_rows({script: SCRIPTS["slow"][script]})
                for prefix in PREFIXES:
                    wanted = (prefix in LUA_PREFIXES) == (script == "script.lua")
                    self.assertEqual(prefix in rows, wanted, (prefix, sorted(rows)))
                if not any((p in LUA_PREFIXES) == (script == "script.lua") for p in PREFIXES):
                    self.assertNotEqual(status, 0)
                if not all((p in LUA_PREFIXES) == (script == "script.lua") for p in PREFIXES):
                    # The binary says what it could not read.
                    self.assertIn("no readable", err)


def run_binary(scripts, runs, rows_filter, prlimit=None):
    """(reported benchmarks by run name, stdout, stderr, exit status) of the
    binary's rows matching rows_filter, TALLYRIG_LATENCY_RUNS=runs, in a folder
    holding scripts."""
    with tempfile.TemporaryDirectory() as folder:
        for name, text in scripts.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        command = [BINARY, "--benchmark_filter=" + rows_filter, "--benchmark_format=json",
                   "--benchmark_min_time=0.001"]
        if prlimit:
            command = ["prlimit", "--as=%d" % prlimit] + command
        env = dict(os.environ, TALLYRIG_LATENCY_RUNS=runs)
        done = subprocess.run(command, cwd=folder, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    rows = {}
    if done.stdout.strip().startswith("{"):
        for b in json.loads(done.stdout)["benchmarks"]:
            rows[b["run_name"].split("/iterations:")[0]] = b
    return rows, done.stdout, done.stderr, done.returncode


# Both scripts of the slow case: every row of the binary has its script.
BOTH = SCRIPTS["slow"]


class LatencyRowsKeepThePromise(unittest.TestCase):
    def test_a_count_that_is_not_one_is_refused(self):
        for runs in ("0", "-5", "abc", "2147483647", "99999999999999999999", "12x"):
            with self.subTest(runs):
                rows, out, err, status = run_binary(BOTH, runs, "/latency")
                self.assertEqual(status, 2, err)
                self.assertIn("TALLYRIG_LATENCY_RUNS=%s is not a count" % runs, err)
                self.assertEqual(rows, {})

    def test_a_count_too_large_for_memory_fails_the_row_alone(self):
        rows, out, err, status = run_binary(BOTH, "100000000", "/latency|/new_state",
                                            prlimit=1200000000)
        self.assertEqual(status, 0, err)
        for prefix in PREFIXES:
            with self.subTest(prefix):
                row = rows[prefix + "/latency"]
                self.assertTrue(row.get("error_occurred"), row)
                self.assertIn("no memory for the stamps of 100000000 runs", row["error_message"])
                self.assertFalse(rows[prefix + "/new_state"].get("error_occurred"))

    def test_the_rows_after_a_filled_heap_still_run(self):
        js = [p for p in PREFIXES if p not in LUA_PREFIXES]
        if not js:
            self.skipTest("no JavaScript rows")
        rows, out, err, status = run_binary(SCRIPTS["fills"], str(RUNS),
                                            "/latency|/new_state|/call_into",
                                            prlimit=2000000000)
        self.assertEqual(status, 0, err)
        for prefix in js:
            with self.subTest(prefix):
                self.assertTrue(rows[prefix + "/latency"].get("error_occurred"))
                for row in ("/new_state", "/call_into"):
                    self.assertFalse(rows[prefix + row].get("error_occurred"), rows[prefix + row])

    def test_an_iteration_fails_once_however_many_lines_it_reports(self):
        lua = [p for p in PREFIXES if p in LUA_PREFIXES]
        if not lua:
            self.skipTest("no Lua rows")
        # Each iteration leaves a finalizer that raises, then fails: the
        # collection after the failure reports the finalizer's error too
        # (Lua 5.4: as a warning). Every other iteration warns (5.4) and
        # succeeds.
        script = ("n = (n or 0) + 1\n"
                  "if warn and n % 2 == 0 then warn('just a warning') return end\n"
                  "if newproxy then getmetatable(newproxy(true)).__gc = function() error('gc') end\n"
                  "else setmetatable({}, {__gc = function() error('gc') end}) end\n"
                  "error('no')\n")
        rows, out, err, status = run_binary({"script.lua": script}, str(RUNS), "/latency")
        for prefix in lua:
            with self.subTest(prefix):
                share = 0.5 if prefix == "lua5.4" else 1.0
                self.assertEqual(rows[prefix + "/latency"]["failed"], share)

    def test_a_jit_less_row_runs_without_its_jit_alone(self):
        js = [p for p in PREFIXES if p not in LUA_PREFIXES and
              (p.endswith("-nojit") or p.endswith("-jitless"))]
        if not js:
            self.skipTest("no JIT-less JavaScript rows")
        script = "if (typeof WebAssembly != 'undefined') throw new Error('a JIT');\n"
        rows, out, err, status = run_binary({"script.js": script}, str(RUNS), "/latency")
        for prefix in js:
            with self.subTest(prefix):
                row = rows[prefix + "/latency"]
                self.assertFalse(row.get("error_occurred"), row)
                self.assertNotIn("threw", row)

if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    BINARY = os.path.abspath(sys.argv[1])
    for given in sys.argv[2:]:
        kind, _, prefix = given.partition(":")
        if kind not in ("lua", "js") or not prefix:
            raise SystemExit("latency_rows_test.py: %r is not lua:PREFIX or js:PREFIX" % given)
        PREFIXES.append(prefix)
        if kind == "lua":
            LUA_PREFIXES.add(prefix)
    unittest.main(argv=sys.argv[:1])
