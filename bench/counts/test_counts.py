#!/usr/bin/env python3
"""make bench-counts' arithmetic: reading callgrind's totals, what one
operation costs from runs of N and 2N, the count picked per row, the compare's
exit status, and the check that node runs the program's V8.

Run: python3 -m unittest discover -s bench/counts -p 'test_*.py'   (make bench-selftest)
"""
import contextlib
import io
import json
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "report"))
sys.path.insert(0, HERE)

import bench_counts  # noqa: E402
import callgrind_out  # noqa: E402
import counts_report  # noqa: E402
import node_version  # noqa: E402
import ratios  # noqa: E402
import registry  # noqa: E402

EVENTS = "events: Ir Dr Dw I1mr D1mr D1mw ILmr DLmr DLmw sysCount sysTime sysCpuTime\n"
# What callgrind writes around the two lines that matter, cut short.
FIXTURE = ("# callgrind format\nversion: 1\ncreator: callgrind-3.19.0\npid: 42\n"
           "cmd:  ./tallyrig-precise --benchmark_filter=^lua/iteration/iterations:\n"
           "part: 1\n\ndesc: I1 cache: 32768 B, 64 B, 8-way associative\n"
           "desc: Timerange: Basic block 0 - 1000\ndesc: Trigger: Program termination\n\n"
           "positions: line\n" + EVENTS + "summary: {}\n\n\nfl=(1) ???\nfn=(1) main\n0 5\n\n"
           "totals: {}\n")


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class ReadTotals(unittest.TestCase):
    def test_figures_under_their_events(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "out", FIXTURE.format("1000 300 200 40 20 10 4 2 1 5 900 30",
                                                  "1000 300 200 40 20 10 4 2 1 5 900 30"))
            totals = callgrind_out.read_totals(path)
        self.assertEqual(totals["Ir"], 1000)
        self.assertEqual(totals["D1mw"], 10)
        self.assertEqual(totals["sysCount"], 5)
        self.assertEqual(totals["sysCpuTime"], 30)

    def test_events_left_off_the_end_count_zero(self):
        # A run that collected nothing writes "summary: 0".
        with tempfile.TemporaryDirectory() as d:
            totals = callgrind_out.read_totals(write(d, "out", FIXTURE.format("7", "7")))
        self.assertEqual(totals["Ir"], 7)
        self.assertEqual(totals["DLmw"], 0)
        self.assertEqual(totals["sysTime"], 0)

    def test_the_totals_line_holds_the_count(self):
        # Started with its instrumentation off, callgrind writes "summary: 0"
        # over the totals of what it counted; an older file may have only a
        # summary.
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(callgrind_out.read_totals(write(d, "out", FIXTURE.format(
                "0", "99")))["Ir"], 99)
            text = FIXTURE.format("1", "99").replace("totals: 99\n", "")
            self.assertEqual(callgrind_out.read_totals(write(d, "out", text))["Ir"], 1)

    def test_bad_files_say_what_is_wrong(self):
        cases = [
            ("no events", FIXTURE.format("1", "1").replace(EVENTS, ""), "no events: line"),
            ("no figures", EVENTS, "no summary: or totals: line"),
            ("too many figures", EVENTS + "summary: " + "1 " * 13 + "\n", "13 figures for 12"),
            ("not a number", EVENTS + "summary: 1 x\n", "not a whole number"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for what, text, message in cases:
                with self.subTest(what):
                    with self.assertRaisesRegex(callgrind_out.CallgrindError, message):
                        callgrind_out.read_totals(write(d, "out", text))
            with self.assertRaisesRegex(callgrind_out.CallgrindError, "cannot read"):
                callgrind_out.read_totals(os.path.join(d, "none"))


def events(ir, dr, dw, i1, d1r, d1w, ili, dlr, dlw, sys_count=0, sys_time=0):
    return dict(zip(["Ir", "Dr", "Dw", "I1mr", "D1mr", "D1mw", "ILmr", "DLmr", "DLmw",
                     "sysCount", "sysTime"],
                    [ir, dr, dw, i1, d1r, d1w, ili, dlr, dlw, sys_count, sys_time]))


class PerOperation(unittest.TestCase):
    def test_the_difference_over_n(self):
        # Set-up of 5000 instructions in both runs; 100 operations of 30
        # instructions, 10 reads, 5 writes, 3 L1 misses of which 1 to memory,
        # 2 system calls.
        once = events(5000 + 3000, 800 + 1000, 400 + 500, 50 + 100, 20 + 100, 10 + 100,
                      5 + 0, 3 + 100, 2 + 0, 7 + 200, 900 + 1000)
        twice = events(5000 + 6000, 800 + 2000, 400 + 1000, 50 + 200, 20 + 200, 10 + 200,
                       5 + 0, 3 + 200, 2 + 0, 7 + 400, 900 + 2000)
        per = callgrind_out.per_operation(once, twice, 100)
        self.assertEqual(per["instructions"], 30)
        self.assertEqual(per["l1_misses"], 3)
        self.assertEqual(per["ll_misses"], 1)
        # 45 accesses: 42 L1 hits, 2 LL hits, 1 from memory.
        self.assertEqual(per["cycles"], 42 + 5 * 2 + 35 * 1)
        self.assertEqual(per["syscalls"], 2)
        self.assertEqual(per["syscall_ns"], 10)

    def test_without_the_cache_simulation(self):
        per = callgrind_out.per_operation({"Ir": 10}, {"Ir": 30}, 4)
        self.assertEqual(per["instructions"], 5)
        self.assertIsNone(per["cycles"])
        self.assertIsNone(per["l1_misses"])

    def test_no_operations(self):
        with self.assertRaisesRegex(callgrind_out.CallgrindError, "at least one operation"):
            callgrind_out.per_operation({"Ir": 1}, {"Ir": 2}, 0)


class PickOps(unittest.TestCase):
    def test_budget_over_the_cost_rounded_down(self):
        budget = bench_counts.BUDGET
        cases = [(budget / 1000, 1000), (budget / 999, 500), (budget / 2500, 2000),
                 (7, bench_counts.MAX_OPS), (budget, bench_counts.MIN_OPS),
                 (None, bench_counts.MAX_OPS), (-3, bench_counts.MAX_OPS)]
        for per_op, ops in cases:
            with self.subTest(per_op=per_op):
                self.assertEqual(bench_counts.pick_ops(per_op), ops)
        self.assertEqual(bench_counts.pick_ops(100, budget=50_000), 500)


def counts_file(folder, name, rows):
    return write(folder, name, json.dumps({"rows": [{"name": n, "instructions": i}
                                                    for n, i in rows]}))


class Compare(unittest.TestCase):
    def compare(self, base, new, limit):
        with tempfile.TemporaryDirectory() as d:
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = counts_report.compare(counts_file(d, "base.json", base),
                                               counts_file(d, "new.json", new), limit)
        return status, out.getvalue()

    def test_a_rise_past_the_limit_fails_naming_the_row(self):
        base = [("lua/iteration", 30000), ("v8/run", 3400), ("native/UpdateGlobals", 11)]
        new = [("lua/iteration", 30900), ("v8/run", 3434), ("native/UpdateGlobals", 10)]
        status, text = self.compare(base, new, 2.0)
        self.assertEqual(status, 1)
        self.assertIn("lua/iteration (+3.00%)", text)
        self.assertNotIn("v8/run (+", text)  # 1%: within the limit

    def test_within_the_limit_passes(self):
        cases = [([("a", 100)], [("a", 103)], 5.0), ([("a", 100)], [("a", 97)], 2.0),
                 ([("a", 100)], [("a", 102)], 2.0), ([("a", 100)], [("b", 500)], 2.0)]
        for base, new, limit in cases:
            with self.subTest(base=base, new=new, limit=limit):
                self.assertEqual(self.compare(base, new, limit)[0], 0)

    def test_a_missing_base_is_a_message(self):
        with tempfile.TemporaryDirectory() as d:
            with self.assertRaisesRegex(SystemExit, "no counts.json"):
                counts_report.compare(os.path.join(d, "none"), os.path.join(d, "none"), 2)
            bad = write(d, "bad.json", "{}")
            with self.assertRaisesRegex(SystemExit, "not a counts.json"):
                counts_report.compare(bad, bad, 2)


class NodeVersion(unittest.TestCase):
    def test_same_v8(self):
        cases = [("10.2.154.26-node.36", "10.2.154.26", True),
                 ("10.2.154.26", "10.2.154.26", True),
                 ("11.3.244.8-node.38", "10.2.154.26", False),
                 ("10.2.154.27-node.36", "10.2.154.26", False),
                 (None, "10.2.154.26", False), ("10.2.154.26", None, False),
                 ("10.2", "10.2", False), ("", "", False)]
        for a, b, same in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(node_version.same_v8(a, b), same)

    def test_version_of_the_header(self):
        text = ("#define V8_MAJOR_VERSION 10\n#define V8_MINOR_VERSION 2\n"
                "#define V8_BUILD_NUMBER 154\n#define V8_PATCH_LEVEL 26\n")
        self.assertEqual(node_version.version_of_header(text), "10.2.154.26")
        self.assertIsNone(node_version.version_of_header(text.replace("PATCH", "X")))

    def test_no_ratio_between_node_and_the_program_on_another_v8(self):
        node = next(e for e in registry.load()["alternatives"].values()
                    if e["command"][0] == "node")
        beside = node["beside"]
        native_row = ratios.native_row()
        for v8, drawn in [("10.2.154.26-node.36", True), ("11.3.244.8-node.38", False)]:
            with self.subTest(node_v8=v8):
                results = {"embedded_version": "10.2.154.26", "rows": [
                    {"name": beside, "engine": beside.split("/")[0], "instructions": 3400},
                    {"name": node["row"], "engine": node["row"], "instructions": 17000,
                     "engine_version": v8},
                    {"name": native_row, "engine": native_row.split("/")[0], "instructions": 11}]}
                counts_report.add_ratios(results)
                pairs = {(r["row"], r["of"]) for r in results["ratios"]}
                self.assertEqual((beside, node["row"]) in pairs, drawn)
                # Node's own ratio to native is drawn whatever its V8.
                self.assertIn((node["row"], native_row), pairs)
                self.assertEqual(bool(results.get("ratios_left_out")), not drawn)



class PaddedEnvironment(unittest.TestCase):
    def test_arguments_and_environment_fill_the_same_bytes(self):
        # The stack starts below them: a longer build path or PATH must not
        # move it.
        def size(argv, env):
            return (sum(len(a) + 1 for a in argv) +
                    sum(len(k) + len(v) + 2 for k, v in env.items()))
        cases = [(["/b/tallyrig-precise", "--benchmark_filter=^lua/iteration/iterations:"],
                  {"PATH": "/bin", "LD_PRELOAD": "/b/lib.so"}),
                 (["/a/much/longer/checkout/build/bench/tallyrig-precise-lua5.4", "-x"],
                  {"PATH": "/usr/local/bin:/usr/bin:/bin", "TALLYRIG_COUNT_OPS": "000000100"})]
        for argv, env in cases:
            padded = bench_counts.padded_env(argv, env)
            self.assertEqual(size(argv, padded), bench_counts.ARGS_AND_ENV_BYTES)
            self.assertEqual({k: padded[k] for k in env}, env)


class RowRuns(unittest.TestCase):
    """A row's two runs as the runner reads them: the operations are those
    Google Benchmark says it ran, which a row run in batches rounds up."""

    def jobs(self, folder, runs):
        jobs = []
        for i, (asked, ran, ir, gbench) in enumerate(runs):
            out = write(folder, "out{}".format(i), FIXTURE.format(ir, ir))
            job = bench_counts.Job("v8/run", asked, [], {}, folder, out, 0)
            job.stdout = json.dumps({"benchmarks": [dict({"iterations": ran}, **gbench)]})
            jobs.append(job)
        return jobs

    def test_what_each_run_ran(self):
        cases = [
            # (N asked, ran, Ir) twice, probe cost and batch, per operation
            ("plain", [(20, 20, 5000, {}), (40, 40, 7000, {})], (100, 1), 100),
            ("batched", [(2000, 2000, 90000, {}), (4000, 4000, 150000, {})], (30, 1), 30),
            ("one batch", [(20, 1000, 64000, {}), (40, 1000, 64000, {})], (64, 1000), None),
            ("rounded up", [(1500, 2000, 90000, {}), (3000, 3000, 120000, {})], (30, 2000), 30),
        ]
        with tempfile.TemporaryDirectory() as d:
            for what, runs, (cost, batch), per_op in cases:
                with self.subTest(what):
                    self.assertEqual(bench_counts.probe_cost(self.jobs(d, runs), "v8/run", False),
                                     (cost, batch, None))
                    per, why = bench_counts.per_op_of(self.jobs(d, runs), "v8/run", False)
                    if per_op is None:
                        self.assertIn("both ran 1000", why)
                    else:
                        self.assertEqual((per["instructions"], why), (per_op, None))

    def test_a_failed_row(self):
        with tempfile.TemporaryDirectory() as d:
            jobs = self.jobs(d, [(20, 20, 5, {"error_occurred": True,
                                              "error_message": "cannot create the state"}),
                                 (40, 40, 9, {})])
            self.assertEqual(bench_counts.per_op_of(jobs, "v8/run", False),
                             (None, "the row failed: cannot create the state"))
            jobs = self.jobs(d, [(20, 20, 0, {}), (40, 40, 0, {})])
            self.assertIn("counted nothing", bench_counts.per_op_of(jobs, "v8/run", False)[1])


BUILD = os.environ.get("BUILD_DIR") or os.path.join(HERE, "..", "..", "build")


class FixedCount(unittest.TestCase):
    """TALLYRIG_COUNT_OPS=N in a built precise binary, and the filter that
    picks one row of it: every row of every built binary runs alone, once,
    for exactly N iterations (a hyphenated engine's rows as well)."""

    def test_each_binary_runs_one_row_for_n_iterations(self):
        import subprocess
        tried = 0
        for name in sorted({e["precise"] for e in registry.engines() if e["precise"]}):
            binary = os.path.join(BUILD, "bench", name)
            if not os.access(binary, os.X_OK):
                continue
            env = dict(os.environ, TALLYRIG_COUNT_OPS="3")
            scripts = os.path.join(HERE, "..", "..", "examples")
            listed = subprocess.run([binary, "--benchmark_list_tests"], cwd=scripts, env=env,
                                    stdout=subprocess.PIPE, check=True).stdout.decode().split()
            counted = [line for line in listed if bench_counts.COUNTED_SUFFIX.search(line)]
            self.assertTrue(counted, "{} lists no row at a fixed count".format(name))
            # Its last row (a states row, counted in whole turns over its
            # states), and a run row, which runs in batches of many runs when
            # it is not counted.
            picked = [counted[-1]] + [line for line in counted if "/run/" in line][:1]
            for line in picked:
                turn = re.search(r"/states/(\d+)/", line)
                want = -(-3 // int(turn.group(1))) * int(turn.group(1)) if turn else 3
                row = bench_counts.COUNTED_SUFFIX.sub("", line)
                with self.subTest(row=row):
                    out = subprocess.run(
                        [binary, "--benchmark_filter=^" + bench_counts.filter_escape(row) +
                         "/iterations:", "--benchmark_format=json"],
                        cwd=scripts, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    runs = json.loads(out.stdout.decode() or '{"benchmarks": []}')["benchmarks"]
                    self.assertEqual([(r["run_name"], r["iterations"]) for r in runs],
                                     [(line, want)])
            tried += 1
        if not tried:
            self.skipTest("no precise binary built in " + BUILD)

    def test_a_count_that_is_not_one_is_refused(self):
        import subprocess
        binary = next((os.path.join(BUILD, "bench", e["precise"]) for e in registry.engines()
                       if e["precise"] and os.access(os.path.join(BUILD, "bench", e["precise"]),
                                                     os.X_OK)), None)
        if binary is None:
            self.skipTest("no precise binary built in " + BUILD)
        for text in ["0", "-5", "12x", "many"]:
            with self.subTest(count=text):
                out = subprocess.run([binary, "--benchmark_list_tests"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE,
                                     env=dict(os.environ, TALLYRIG_COUNT_OPS=text),
                                     cwd=os.path.join(HERE, "..", "..", "examples"))
                self.assertEqual(out.returncode, 2)
                self.assertIn("TALLYRIG_COUNT_OPS=" + text + " is not a count",
                              out.stderr.decode())


    def test_seeds_are_fixed_in_what_is_counted(self):
        # Lua 5.4 seeds its string hash with time(), LuaJIT with the
        # getrandom system call: both fixed, runs hash alike.
        import shutil
        import subprocess
        preload = os.path.join(BUILD, "bench", bench_counts.FIXED_SEEDS)
        if not os.path.exists(preload):
            self.skipTest("needs " + preload)
        env = dict(os.environ, LD_PRELOAD=preload)
        lua = shutil.which("lua5.4")
        if lua:
            with self.subTest("time"):
                out = subprocess.run([lua, "-e", "io.write(os.time())"], stdout=subprocess.PIPE,
                                     env=env, check=True)
                self.assertEqual(out.stdout.decode(), "1700000000")
        luajit = shutil.which("luajit")
        if luajit:
            with self.subTest("random bytes"):
                # The order pairs() walks string keys in is their hash's.
                order = ("local t = {} for i = 1, 40 do t['k' .. i] = i end "
                         "local o = {} for k in pairs(t) do o[#o + 1] = k end "
                         "io.write(table.concat(o, ','))")
                walks = {subprocess.run([luajit, "-e", order], stdout=subprocess.PIPE, env=env,
                                        check=True).stdout for _ in range(6)}
                self.assertEqual(len(walks), 1)


class CountedUnderCallgrind(unittest.TestCase):
    """A real count of two rows: the binary turns callgrind on for the row
    alone, and the figures come out per operation."""

    def test_two_rows_counted(self):
        import shutil
        import subprocess
        binary = os.path.join(BUILD, "bench", "tallyrig-precise")
        if shutil.which("valgrind") is None or not os.access(binary, os.X_OK):
            self.skipTest("needs valgrind and " + binary)
        with tempfile.TemporaryDirectory() as d:
            subprocess.run([sys.executable, os.path.join(HERE, "bench_counts.py"), "run",
                            "--build", BUILD, "--out", d, "--ops", "20", "--jobs", "4",
                            "--rows", "^(native/UpdateGlobals|lua/iteration)$"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
            with open(os.path.join(d, "counts.json")) as f:
                results = json.load(f)
        counted = {r["name"]: r["instructions"] for r in results["rows"]}
        failed = [r for r in results["not_counted"] if r["reason"].startswith("failed")]
        self.assertEqual((sorted(counted), failed), (["lua/iteration", "native/UpdateGlobals"], []))
        # A call and two stores, against a Lua chunk read, compiled and run.
        self.assertLess(counted["native/UpdateGlobals"], 100)
        self.assertGreater(counted["lua/iteration"], 10000)


if __name__ == "__main__":
    unittest.main()
