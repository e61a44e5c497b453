#!/usr/bin/env python3
"""What bench_results.py reads out of Google Benchmark's JSON and out of the
alternatives' timings: the numbers results.json, the table and the chart show.

Run: python3 -m unittest discover -s bench -p 'test_*.py'   (make bench-selftest)
"""
import contextlib
import importlib.util
import io
import json
import os
import tempfile
import unittest

import bench_table
import gbench
import ratios
import results as results_file
import rounds as runner_files


def run(name, ns, rep, reps, family=0, unit="ns"):
    return {"name": name, "run_name": name, "run_type": "iteration", "family_index": family,
            "per_family_instance_index": 0, "repetitions": reps, "repetition_index": rep,
            "real_time": ns, "cpu_time": ns, "time_unit": unit}


def aggregate(name, stat, ns, reps, family=0):
    return {"name": name + "_" + stat, "run_name": name, "run_type": "aggregate",
            "family_index": family, "per_family_instance_index": 0, "repetitions": reps,
            "aggregate_name": stat, "real_time": ns, "cpu_time": ns, "time_unit": "ns"}


def failed(name, rep, reps, family=0):
    return dict(run(name, 0.0, rep, reps, family), error_occurred=True,
                error_message="the script threw")


def with_ratios(results):
    """results as merge writes them: with every ratio worked out."""
    return dict(results, ratios=ratios.ratios_of(results["rows"]))


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class ReadGbench(TempDir):
    def test_rows(self):
        cases = [
            # One repetition: Google Benchmark writes no aggregate at all.
            ("one repetition", [run("a/x", 120.0, 0, 1)],
             [{"name": "a/x", "median": 120.0, "min": 120.0, "max": 120.0, "repetitions": 1}]),
            # The runs decide, in ns whatever the unit; the aggregates agree.
            ("repetitions in us",
             [run("a/x", 3.0, 0, 3, unit="us"), run("a/x", 1.0, 1, 3, unit="us"),
              run("a/x", 2.5, 2, 3, unit="us"), aggregate("a/x", "median", 2.5, 3)],
             [{"name": "a/x", "median": 2500.0, "min": 1000.0, "max": 3000.0,
               "repetitions": 3}]),
            # --benchmark_report_aggregates_only: only the aggregates are there.
            ("aggregates only",
             [aggregate("a/x", "median", 50.0, 5), aggregate("a/x", "min", 40.0, 5),
              aggregate("a/x", "max", 70.0, 5), aggregate("a/x", "stddev", 9.0, 5)],
             [{"name": "a/x", "median": 50.0, "min": 40.0, "max": 70.0, "repetitions": 5}]),
            # A failed row carries its error and no time; the others are unharmed.
            ("a failed row", [failed("v8/run", 0, 2), failed("v8/run", 1, 2),
                              run("v8/empty", 10.0, 0, 2, 1), run("v8/empty", 12.0, 1, 2, 1)],
             [{"name": "v8/run", "error": "the script threw"},
              {"name": "v8/empty", "median": 11.0, "min": 10.0, "max": 12.0, "repetitions": 2}]),
            # A counter of the row (state_bytes): its median over the repetitions.
            ("a counter", [dict(run("lua/new_state", 9.0, i, 3), state_bytes=b)
                           for i, b in enumerate((100.0, 300.0, 200.0))],
             [{"name": "lua/new_state", "median": 9.0, "counters": {"state_bytes": 200.0}}]),
            # A row of a fixed number of runs (the states rows) goes by its
            # own name, without Google Benchmark's "/iterations:N".
            ("fixed runs", [run("lua/states/10/iterations:20000", 150.0, 0, 1)],
             [{"name": "lua/states/10", "median": 150.0}]),
            # The spread over the repetitions, (max - min) / median, and
            # whether it is past 10%.
            ("spread", [run("a/x", 100.0, 0, 3), run("a/x", 112.0, 1, 3),
                        run("a/x", 106.0, 2, 3), run("b/y", 100.0, 0, 3, 1),
                        run("b/y", 108.0, 1, 3, 1), run("b/y", 104.0, 2, 3, 1)],
             [{"name": "a/x", "spread": 12 / 106, "noisy": True},
              {"name": "b/y", "spread": 8 / 104, "noisy": False}]),
            # Interleaved repetitions: rows come in registration order.
            ("interleaved", [run("b/y", 5.0, 0, 2, 1), run("a/x", 7.0, 0, 2, 0),
                             run("b/y", 6.0, 1, 2, 1), run("a/x", 8.0, 1, 2, 0)],
             [{"name": "a/x", "median": 7.5, "min": 7.0, "max": 8.0, "repetitions": 2},
              {"name": "b/y", "median": 5.5, "min": 5.0, "max": 6.0, "repetitions": 2}]),
        ]
        for title, benchmarks, expected in cases:
            with self.subTest(title):
                path = self.write("run.json", json.dumps({"benchmarks": benchmarks}))
                _, rows = gbench.read_gbench(path)
                for row, want in zip(rows, expected):
                    self.assertEqual(row["engine"], want["name"].split("/")[0])
                    self.assertEqual({k: row[k] for k in want}, want)
                    self.assertEqual("error" in row, "error" in want)
                self.assertEqual(len(rows), len(expected))


class Alternatives(TempDir):
    def test_round_trip(self):
        """The timings as tools/bench.sh writes them, through alternatives.json,
        back as results rows."""
        txt = self.write("alternatives.txt", "\n".join([
            "iterations 1000",
            "lua5.4 missing lua5.4 not installed",
            "lua5.1 start 2000000", "lua5.1 run 12000000",
            "luajit start 1000000", "luajit run 9000000",
            "node run 3000000",
            "lua5.1 start 4000000", "lua5.1 run 16000000",
            "luajit failed exited with 7: boom",
            "node run 5000000",
            "lua5.1 start 9000000", "lua5.1 run 14000000",
        ]) + "\n")
        out = os.path.join(self.dir.name, "alternatives.json")
        runner_files.write_alternatives(txt, out)
        _, rows = gbench.read_gbench(out)
        by_name = {r["name"]: r for r in rows}
        self.assertEqual([r["name"] for r in rows], [
            "lua5.1 loadfile loop", "luajit loadfile loop", "lua5.4 loadfile loop",
            "node vm loop"])
        # Start-up: the median of the empty runs, 4 ms, off every run.
        lua = by_name["lua5.1 loadfile loop"]
        self.assertEqual((lua["median"], lua["min"], lua["max"], lua["repetitions"]),
                         (10000.0, 8000.0, 12000.0, 3))
        node = by_name["node vm loop"]
        self.assertEqual((node["median"], node["min"], node["max"]), (4000.0, 3000.0, 5000.0))
        # A tool that failed once has no time, even from its rounds that ran.
        self.assertEqual(by_name["luajit loadfile loop"].get("error"), "exited with 7: boom")
        self.assertNotIn("median", by_name["luajit loadfile loop"])
        self.assertTrue(by_name["lua5.4 loadfile loop"].get("missing"))
        self.assertNotIn("missing", by_name["luajit loadfile loop"])
        # compare.py reads every entry of "benchmarks" as a time: none for them.
        with open(out) as f:
            names = {b["run_name"] for b in json.load(f)["benchmarks"]}
        self.assertEqual(names, {"lua5.1 loadfile loop", "node vm loop"})

    def test_rounds_take_off_their_own_start_up(self):
        """In rounds, each run less the start-up measured in the same round,
        under the same load."""
        txt = self.write("alternatives.txt", "\n".join([
            "iterations 1000", "round 1", "lua5.1 start 2000000", "lua5.1 run 12000000",
            "node run 3000000", "round 2", "node run 5000000", "lua5.1 start 6000000",
            "lua5.1 run 26000000", "round 3", "lua5.1 start 1000000", "lua5.1 run 9000000",
            "node run 4000000"]) + "\n")
        _, rows = runner_files.read_alternatives(txt)
        self.assertEqual(dict(rows), {"lua5.1 loadfile loop": [10000.0, 20000.0, 8000.0],
                                      "node vm loop": [3000.0, 5000.0, 4000.0]})

    def test_run_no_longer_than_start_up(self):
        txt = self.write("alternatives.txt",
                         "iterations 10\nlua5.1 start 5000\nlua5.1 run 4000\n")
        _, rows = runner_files.read_alternatives(txt)
        self.assertIn("raise BENCH_ITERATIONS", rows[0][1]["error"])


class Merge(TempDir):
    def test_binary_without_json(self):
        good = self.write("precise.json", json.dumps({
            "context": {"executable": "/top/build/bench/tallyrig-precise"},
            "benchmarks": [run("lua/x", 9.0, 0, 1)]}))
        broken = self.write("precise-luajit.json", '{"benchmarks": [{"name": "luajit/x",')
        absent = os.path.join(self.dir.name, "precise-lua5.4.json")
        out = os.path.join(self.dir.name, "results.json")
        results_file.merge(out, {"repetitions": 1},
                            {"precise-lua5.4.json": ("tallyrig-precise-lua5.4", "exited with 1")},
                            [good, broken, absent], root="/top")
        with open(out) as f:
            results = json.load(f)
        rows = results["rows"]
        # A binary inside the project is named from its root.
        self.assertEqual(results["sources"]["precise.json"]["executable"],
                         "build/bench/tallyrig-precise")
        self.assertEqual([(r["name"], r["source"], "median" in r) for r in rows], [
            ("lua/x", "precise.json", True),
            ("precise-luajit", "precise-luajit.json", False),
            ("tallyrig-precise-lua5.4", "precise-lua5.4.json", False)])
        self.assertIn("no results in precise-luajit.json", rows[1]["error"])
        self.assertEqual(rows[2]["error"], "exited with 1; wrote no precise-lua5.4.json")


class Table(TempDir):
    def test_markdown_file_is_the_printed_table(self):
        results = {"scripts": "/my/scripts", "iterations": 10,
                   "skipped": ["no script.js in /my/scripts: the JavaScript rows"],
                   "rows": [{"name": "lua/new_state", "engine": "lua", "median": 30000.0,
                             "min": 29000.0, "max": 31000.0, "repetitions": 3,
                             "counters": {"state_bytes": 27466.0}},
                            {"name": "native/UpdateGlobals", "engine": "native", "median": 1.5,
                             "min": 1.4, "max": 1.6, "repetitions": 3}]}
        path = self.write("results.json", json.dumps(with_ratios(results)))
        md = os.path.join(self.dir.name, "results.md")
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            bench_table.main(["bench_table.py", path, md])
        with open(md) as f:
            self.assertEqual(f.read(), printed.getvalue())
        lines = printed.getvalue().splitlines()
        self.assertEqual(lines[0], "Scripts: `/my/scripts`")
        self.assertIn("| lua/new_state        |                30,000 | 29,000 | 31,000 |"
                      "        6.7% |   20,000 |             - |", lines)
        self.assertIn("- skipped, no script.js in /my/scripts: the JavaScript rows", lines)
        self.assertIn("- lua/new_state: a fresh state holds 27,466 bytes", lines)

    def test_javascript_engines_side_by_side(self):
        """Each JavaScript engine's run beside its floor and beside V8's run,
        and node's loop as the alternative of every engine's rows."""
        def row(name, median):
            return {"name": name, "engine": gbench.engine_of(name), "median": median,
                    "min": median, "max": median, "repetitions": 1}
        results = {"rows": [row("v8/run", 300.0), row("v8/plain_globals", 75.0),
                            row("spidermonkey/run", 150.0),
                            row("spidermonkey/plain_globals", 60.0),
                            row("duktape/run", 210.0), row("node vm loop", 1500.0)]}
        lines = bench_table.lines_of(with_ratios(results))
        table = lines[lines.index("| engine | run | floor (plain_globals) | run / floor "
                                  "| run / v8/run |"):]
        self.assertEqual(table[2:], ["| v8 | 300 | 75 | 4.00 | 1.00 |",
                                     "| spidermonkey | 150 | 60 | 2.50 | 0.50 |",
                                     "| duktape | 210 | - | - | 0.70 |"])
        main = {line.split("|")[1].strip(): line.split("|")[-2].strip()
                for line in lines if line.startswith("| ") and "/" in line.split("|")[1]}
        self.assertEqual(main["spidermonkey/run"], "0.10")
        self.assertEqual(main["duktape/run"], "0.14")
        self.assertIn("- duktape/run / node vm loop: 0.14", lines)
        self.assertIn("- spidermonkey/run / spidermonkey/plain_globals: 2.50", lines)


    def test_bytes_and_allocations_per_operation(self):
        """The rows that count what an operation gives out, with the engine's
        count and malloc's; a count an engine does not take reads "-", and a
        row without the counters has no line."""
        def row(name, **counters):
            return {"name": name, "engine": gbench.engine_of(name), "median": 1.0,
                    "min": 1.0, "max": 1.0, "repetitions": 1, "counters": counters}
        results = {"rows": [
            row("lua/iteration", bytes_per_op=1754.5, allocs_per_op=17.1,
                malloc_bytes_per_op=6271.3, mallocs_per_op=19.1),
            row("v8/run", bytes_per_op=132078.0, malloc_bytes_per_op=1116.5,
                mallocs_per_op=1.8),
            row("lua/new_state", state_bytes=27466.0)]}
        results["rows"].append(row("lua/states/1000", state_bytes=28620.0,
                                   rss_bytes_per_state=34415.0, one_state_ns_per_run=0.25))
        lines = bench_table.lines_of(results)
        self.assertIn("- lua/new_state: a fresh state holds 27,466 bytes", lines)
        self.assertIn("- lua/states/1000: 28,620 bytes per state by the engine's count, 34,415 "
                      "by resident memory; a run in turn 4.00 times a run in one state", lines)
        table = lines[lines.index("| row | B/op | allocs/op | malloc B/op | mallocs/op |"):]
        self.assertEqual(table[2:], ["| lua/iteration | 1,754.5 | 17.1 | 6,271.3 | 19.1 |",
                                     "| v8/run | 132,078.0 | - | 1,116.5 | 1.8 |"])


def rounds_file(path, rows, total, context=None):
    """A Google Benchmark JSON file as tools/bench.sh gathers one: a repetition
    per round, rows {name: [figure or None per round]}."""
    benchmarks = []
    for family, (name, figures) in enumerate(rows.items()):
        benchmarks += [dict(run(name, t, i, total, family), round=i + 1)
                       for i, t in enumerate(figures) if t is not None]
    with open(path, "w") as f:
        json.dump({"context": dict(context or {}, rounds=total), "benchmarks": benchmarks}, f)
    return path


def synthetic_results(folder, factors_by_file, base, slowed_round, slowed, missing=()):
    """results.json merged from synthetic rounds: each row's figure is its
    factor times the machine's speed in that round (base), the rows in slowed
    three times slower in round slowed_round (1-based), the (row, round)
    figures in missing left out."""
    paths = []
    for source, factors in factors_by_file.items():
        rows = {}
        for name, k in factors.items():
            rows[name] = [k * b * (3 if i == slowed_round - 1 and name in slowed else 1)
                          for i, b in enumerate(base)]
            for row, r in missing:
                if row == name:
                    rows[name][r - 1] = None
        paths.append(rounds_file(os.path.join(folder, source), rows, len(base)))
    out = os.path.join(folder, "results.json")
    results_file.merge(out, {"repetitions": len(base)}, {}, paths)
    with open(out) as f:
        return json.load(f)


class Rounds(TempDir):
    # Every row's figure is its factor times the machine's speed in that
    # round, BASE; one round (the third) is then slowed threefold.
    BASE = [100.0, 104.0, 98.0, 102.0, 100.0]
    FACTORS = {"precise.json": {"lua/iteration": 20.0, "v8/run": 3.0,
                                "native/UpdateGlobals": 0.02},
               "precise-duktape.json": {"duktape/run": 4.5, "duktape/plain_globals": 1.5},
               "alternatives.json": {"lua5.1 loadfile loop": 10.0, "node vm loop": 6.0}}

    def results(self, slowed, missing=()):
        """results.json of the fixture with the rows slowed in round 3 and
        the (row, round) figures missing."""
        return synthetic_results(self.dir.name, self.FACTORS, self.BASE, 3, slowed, missing)

    def test_ratios_are_worked_out_within_each_round(self):
        every = {name for factors in self.FACTORS.values() for name in factors}
        cases = [
            # A round slowed for every row alike: no ratio moves at all, while
            # each row's own spread is past the threshold.
            ("every row alike", every, {
                ("lua/iteration", "lua5.1 loadfile loop"): (2.0, 2.0, 2.0),
                ("v8/run", "node vm loop"): (0.5, 0.5, 0.5),
                ("duktape/run", "v8/run"): (1.5, 1.5, 1.5),
                ("duktape/run", "duktape/plain_globals"): (3.0, 3.0, 3.0),
                ("lua/iteration", "native/UpdateGlobals"): (1000.0, 1000.0, 1000.0)},
             every, "2.00"),
            # One side slowed: the median holds, the min-max and the slowed
            # row's spread show it.
            ("one side only", {"lua/iteration", "duktape/run"}, {
                ("lua/iteration", "lua5.1 loadfile loop"): (2.0, 2.0, 6.0),
                ("v8/run", "node vm loop"): (0.5, 0.5, 0.5),
                ("duktape/run", "v8/run"): (1.5, 1.5, 4.5),
                ("duktape/run", "duktape/plain_globals"): (3.0, 3.0, 9.0)},
             {"lua/iteration", "duktape/run"}, "2.00 (2.00–6.00 over 5 rounds)"),
        ]
        for title, slowed, expected, noisy, note in cases:
            with self.subTest(title):
                # A round that one row lacks (its binary died in it) is left
                # out of that row's ratios, not set against another round.
                results = self.results(slowed, missing=[("duktape/plain_globals", 5),
                                                        ("node vm loop", 1)])
                for (row, of), want in expected.items():
                    r = ratios.find_ratio(results["ratios"], row, of)
                    self.assertIsNotNone(r, (row, of))
                    for key, value in zip(("median", "min", "max"), want):
                        self.assertAlmostEqual(r[key], value, msg=(row, of, key))
                by_name = {r["name"]: r for r in results["rows"]}
                self.assertEqual(by_name["lua/iteration"]["rounds"][2],
                                 20.0 * 98.0 * 3)
                self.assertIsNone(by_name["node vm loop"]["rounds"][0])
                self.assertEqual({n for n, r in by_name.items() if r["noisy"]}, noisy)
                lines = bench_table.lines_of(results)
                self.assertIn("- lua/iteration / lua5.1 loadfile loop: " + note, lines)
                row_line = next(line for line in lines if line.startswith("| lua/iteration "))
                self.assertEqual(row_line.split("|")[5].strip().endswith("noisy"),
                                 "lua/iteration" in noisy)

    def test_rounds_of_a_binary_that_died(self):
        """bench.sh's rounds folder: a binary killed in round 1 after writing
        one row in full, and one that died before writing anything."""
        rounds = os.path.join(self.dir.name, "rounds")
        for r in ("1", "2"):
            os.makedirs(os.path.join(rounds, r))
        self.write("rounds/binaries.txt", "\n".join([
            "1 precise-y.json precise-y.json 139 tallyrig-precise-y",
            "1 precise-z.json precise-z.json 134 tallyrig-precise-z",
            "2 precise-z.json precise-z.json 134 tallyrig-precise-z",
            "2 precise-y.json precise-y.json 0 tallyrig-precise-y",
            # y/c, run on its own beside its loop.
            "2 precise-y.json precise-y.json.c 0 tallyrig-precise-y",
        ]) + "\n")
        whole = json.dumps({"context": {"executable": "y"},
                            "benchmarks": [run("y/a", 10.0, 0, 1, 0), run("y/b", 30.0, 0, 1, 1)]})
        self.write("rounds/2/precise-y.json", whole)
        self.write("rounds/2/precise-y.json.c", json.dumps({"benchmarks": [run("y/c", 5.0, 0, 1, 2)]}))
        # Cut inside its second entry, as a death leaves it.
        self.write("rounds/1/precise-y.json", whole.replace('"y/b", "run_name"', '"y/b')[:-40])
        self.write("rounds/precise-z.json.rows", "z/a\nz/b\n")
        json_dir = os.path.join(self.dir.name, "json")
        os.makedirs(json_dir)
        runner_files.gather_rounds(rounds, json_dir)
        out = os.path.join(self.dir.name, "results.json")
        results_file.merge(out, {}, {}, [os.path.join(json_dir, f)
                                          for f in ("precise-y.json", "precise-z.json")])
        with open(out) as f:
            results = json.load(f)
        rows = {r["name"]: r for r in results["rows"]}
        self.assertEqual(rows["y/a"]["rounds"], [10.0, 10.0])
        self.assertEqual(rows["y/b"]["rounds"], [None, 30.0])
        self.assertEqual(rows["y/c"]["rounds"], [None, 5.0])
        self.assertIn("killed by SIGABRT (signal 6)", rows["z/a"]["error"])
        self.assertIn("z/b", rows)
        self.assertEqual([(f["binary"], [(r["round"], r["how"]) for r in f["rounds"]])
                          for f in results["failures"]], [
            ("tallyrig-precise-y", [(1, "killed by SIGSEGV (signal 11); wrote precise-y.json "
                                        "only in part")]),
            ("tallyrig-precise-z", [(1, "killed by SIGABRT (signal 6); wrote no precise-z.json"),
                                    (2, "killed by SIGABRT (signal 6); wrote no precise-z.json")]),
        ])
        lines = bench_table.lines_of(results)
        self.assertIn("- tallyrig-precise-y did not complete: round 1: killed by SIGSEGV "
                      "(signal 11); wrote precise-y.json only in part; the run is not complete",
                      lines)
        # compare.py reads the gathered file as any repeated run.
        with open(os.path.join(json_dir, "precise-y.json")) as f:
            medians = {b["run_name"]: b["real_time"] for b in json.load(f)["benchmarks"]
                       if b.get("aggregate_name") == "median"}
        self.assertEqual(medians, {"y/a": 10.0, "y/b": 30.0, "y/c": 5.0})

    def test_busy_machine(self):
        cases = [
            ("quiet", {"cores": 16, "load_start": 1.0, "load_end": 2.0, "load_rounds": [3.0]},
             False),
            ("busy at the end", {"cores": 16, "load_start": 1.0, "load_end": 8.5}, True),
            ("busy in a round", {"cores": 16, "load_start": 1.0, "load_end": 2.0,
                                 "load_rounds": [1.0, 9.0]}, True),
            ("half the cores", {"cores": 16, "load_start": 8.0, "load_end": 8.0}, False),
            ("no load read", {"cores": 16, "load_start": None, "load_end": None}, False),
        ]
        for title, meta, busy in cases:
            with self.subTest(title):
                note = results_file.busy_note(meta)
                self.assertEqual(note is not None, busy, note)
                results = dict(meta, rows=[])
                self.assertEqual(any(line.startswith("- Busy: the machine was busy")
                                     for line in bench_table.lines_of(results)), busy)


class OwnRows(TempDir):
    """The rows without a JIT, stoppable and on Debian's libduktape, each set
    against its engine's own row round by round. Each row's figure is its
    factor times the round's speed; round 2 slows some rows threefold."""
    BASE = [100.0, 104.0, 98.0, 102.0]
    FACTORS = {"precise.json": {"v8/run": 3.0, "v8/stoppable/run": 3.3,
                                "v8/style/accessor/run": 2.0, "lua/iteration": 20.0,
                                "lua/stoppable/iteration": 30.0},
               "precise-v8-nojit.json": {"v8-nojit/run": 6.0,
                                           "v8-nojit/stoppable/run": 7.2,
                                           "v8-nojit/style/accessor/run": 5.0},
               "precise-luajit.json": {"luajit/iteration": 10.0},
               "precise-luajit-nojit.json": {"luajit-nojit/iteration": 25.0},
               "precise-duktape.json": {"duktape/run": 4.0},
               "precise-spidermonkey.json": {"spidermonkey/run": 2.0},
               "precise-spidermonkey-nojit.json": {"spidermonkey-nojit/run": 5.0},
               "precise-duktape-nocheck.json": {"duktape-nocheck/run": 3.0},
               "alternatives.json": {"node vm loop": 5.0, "node --jitless vm loop": 12.5,
                                     "luajit loadfile loop": 10.0,
                                     "luajit -joff loadfile loop": 20.0}}
    # (row, its engine's own row): (median, min, max) of the rounds' ratios.
    EXPECTED = {
        ("v8/stoppable/run", "v8/run"): 1.1, ("lua/stoppable/iteration", "lua/iteration"): 1.5,
        ("v8-nojit/run", "v8/run"): 2.0, ("v8-nojit/stoppable/run", "v8-nojit/run"): 1.2,
        ("v8-nojit/style/accessor/run", "v8/style/accessor/run"): 2.5,
        ("luajit-nojit/iteration", "luajit/iteration"): 2.5,
        ("duktape-nocheck/run", "duktape/run"): 0.75,
        ("spidermonkey-nojit/run", "spidermonkey/run"): 2.5,
        ("node --jitless vm loop", "node vm loop"): 2.5,
        ("luajit -joff loadfile loop", "luajit loadfile loop"): 2.0,
        # The rows without a JIT beside the alternatives without it.
        ("v8-nojit/run", "node --jitless vm loop"): 0.48,
        ("luajit-nojit/iteration", "luajit -joff loadfile loop"): 1.25,
        ("spidermonkey-nojit/run", "node --jitless vm loop"): 0.4,
    }

    def results(self, slowed):
        return synthetic_results(self.dir.name, self.FACTORS, self.BASE, 2, slowed)

    def test_ratios_to_the_engines_own_rows_within_each_round(self):
        every = {name for factors in self.FACTORS.values() for name in factors}
        slowed_rows = {"v8-nojit/run", "duktape-nocheck/run"}
        for title, slowed in (("every row alike", every), ("one side only", slowed_rows)):
            with self.subTest(title):
                results = self.results(slowed)
                for (row, of), want in self.EXPECTED.items():
                    r = ratios.find_ratio(results["ratios"], row, of)
                    self.assertIsNotNone(r, (row, of))
                    # A row slowed in one round alone shows in that round's
                    # ratio, never in the median.
                    high = want * 3 if slowed is slowed_rows and row in slowed else want
                    if slowed is slowed_rows and of in slowed:
                        high, low = want, want / 3
                    else:
                        low = want
                    for key, value in zip(("median", "min", "max"), (want, low, high)):
                        self.assertAlmostEqual(r[key], value, msg=(row, of, key))
                own = {(r["row"], r["of"]) for r in results["ratios"]
                       if r["kind"] == ratios.OWN_ROW}
                self.assertEqual(own, set(self.EXPECTED) - {
                    ("v8-nojit/run", "node --jitless vm loop"),
                    ("luajit-nojit/iteration", "luajit -joff loadfile loop"),
                    ("spidermonkey-nojit/run", "node --jitless vm loop")})
                lines = bench_table.lines_of(results)
                table = lines[next(i for i, line in enumerate(lines)
                                   if line.startswith("Without a JIT, stoppable")):]
                self.assertIn("| v8-nojit/run | 606 | v8/run | 303 | 2.00{} |".format(
                    " (2.00–6.00)" if slowed is slowed_rows else ""), table)
                self.assertIn("| duktape-nocheck/run | 303 | duktape/run | 404 | 0.75{} |"
                              .format(" (0.75–2.25)" if slowed is slowed_rows else ""), table)
                self.assertIn("| node --jitless vm loop | 1,262 | node vm loop | 505 | 2.50 |",
                              table)
                # The engines' own rows have no line of their own there.
                self.assertEqual([line for line in table if line.startswith("| v8/run |")], [])
                self.assertIn("- luajit-nojit/iteration / luajit -joff loadfile loop: 1.25",
                              lines)

    def test_alternatives_without_a_jit(self):
        """node --jitless and luajit -joff, as tools/bench.sh writes their
        timings, become their own rows."""
        txt = self.write("alternatives.txt", "\n".join([
            "iterations 1000", "round 1", "node run 3000000", "node-jitless run 7000000",
            "luajit-joff start 1000000", "luajit-joff run 21000000", "round 2",
            "node-jitless run 9000000", "luajit-joff start 2000000",
            "luajit-joff run 12000000"]) + "\n")
        _, rows = runner_files.read_alternatives(txt)
        self.assertEqual(dict(rows), {"node vm loop": [3000.0],
                                      "node --jitless vm loop": [7000.0, 9000.0],
                                      "luajit -joff loadfile loop": [20000.0, 10000.0]})


class Compare(TempDir):
    def test_ratios_side_by_side(self):
        import bench_compare
        for folder, lua, loop in (("base", [20.0, 20.0, 20.0], [10.0, 10.0, 10.0]),
                                  ("now", [30.0, 60.0, 30.0], [30.0, 30.0, 30.0])):
            os.makedirs(os.path.join(self.dir.name, folder))
            rounds_file(os.path.join(self.dir.name, folder, "precise.json"),
                        {"lua/iteration": lua}, 3)
            rounds_file(os.path.join(self.dir.name, folder, "alternatives.json"),
                        {"lua5.1 loadfile loop": loop}, 3)
        lines = bench_compare.ratio_lines(os.path.join(self.dir.name, "base"),
                                          os.path.join(self.dir.name, "now"))
        self.assertIn("| lua/iteration / lua5.1 loadfile loop | 2.00 | 1.00 (1.00–2.00) | 0.50 "
                      "| yes |", lines)


class Figures(TempDir):
    """Figures from 1,000 ns on carry their thousands separator in the table
    and on both charts (999.7 is printed as 1,000), and the charts' titles
    name the folder measured."""
    FIGURES = [(999.7, "1,000"), (1234.4, "1,234"), (9999.4, "9,999"), (999.4, "999")]

    def results(self):
        rows = [{"name": "a/x{}".format(i), "engine": "a", "median": m, "min": m, "max": m,
                 "repetitions": 1} for i, (m, _) in enumerate(self.FIGURES)]
        return {"scripts": "my/scripts", "rows": rows}

    def test_table(self):
        lines = bench_table.lines_of(self.results())
        for i, (_, text) in enumerate(self.FIGURES):
            line = next(line for line in lines if line.startswith("| a/x{} ".format(i)))
            self.assertEqual(line.split("|")[2].strip(), text)

    @unittest.skipUnless(importlib.util.find_spec("matplotlib"), "the charts need matplotlib")
    def test_charts(self):
        import bench_chart
        import bench_operations_chart
        for module, label in ((bench_chart, "{} ns"), (bench_operations_chart, "{} ns  a")):
            with self.subTest(module.__name__):
                svg = os.path.join(self.dir.name, "chart.svg")
                module.draw(self.results(), svg)
                with open(svg) as f:
                    text = f.read()
                # matplotlib writes each text it draws as a comment beside it.
                for _, figure_text in self.FIGURES:
                    self.assertIn("<!-- " + label.format(figure_text) + " -->", text)
                self.assertIn("scripts: my/scripts -->", text)

    def test_compare_chart_has_a_column_of_bytes_per_operation(self):
        """compare.svg gives each engine's iteration or run its bytes per
        operation, the engine's count and malloc's."""
        import bench_compare_chart
        rows = [{"name": "lua/iteration", "engine": "lua", "median": 5.0, "min": 5.0, "max": 5.0,
                 "repetitions": 1, "counters": {"bytes_per_op": 4321.0,
                                                "malloc_bytes_per_op": 987.0}},
                {"name": "v8/run", "engine": "v8", "median": 3.0, "min": 3.0, "max": 3.0,
                 "repetitions": 1, "counters": {"bytes_per_op": 0.0, "malloc_bytes_per_op": 0.0}}]
        svg = os.path.join(self.dir.name, "compare.svg")
        bench_compare_chart.draw({"rows": rows}, svg)
        with open(svg) as f:
            text = f.read()
        self.assertIn("<!-- " + bench_compare_chart.BYTES + " -->", text)
        for figure in ("4,321", "987", "0"):
            self.assertIn("<!-- {} -->".format(figure), text)


@unittest.skipUnless(importlib.util.find_spec("matplotlib"), "the charts need matplotlib")
class CompareChart(unittest.TestCase):
    def test_groups_by_operation(self):
        import bench_operations_chart
        names = ["lua/iteration", "lua/call/plus", "v8/run", "v8/call/plus",
                 "v8/style/accessor/run", "v8/style/interceptor/run", "native/UpdateGlobals",
                 "spidermonkey/run", "luajit/iteration", "lua5.1 loadfile loop",
                 "node vm loop", "luajit loadfile loop"]
        rows = [{"name": n, "engine": gbench.engine_of(n)} for n in names]
        operations, styles = bench_operations_chart.split(rows)
        bars = [(group, [key for key, _ in b]) for group, b in operations]
        self.assertEqual(bars, [
            ("iteration", ["lua", "lua5.1 loadfile loop", "luajit", "luajit loadfile loop"]),
            ("call/plus", ["lua", "v8"]),
            ("run", ["v8", "node vm loop", "spidermonkey"]),
            ("UpdateGlobals", ["native"]),
        ])
        self.assertEqual([(group, [key for key, _ in b]) for group, b in styles],
                         [("run", ["accessor", "interceptor"])])


    def test_rows_without_a_jit_and_stoppable_beside_their_engine(self):
        """In each operation's group, an engine's stoppable and JIT-less rows
        come right after its own (stoppable/ stripped for the group), each
        alternative after the rows it stands beside; V8's styles without
        the JIT beside the same style in the style panel."""
        import bench_operations_chart
        names = ["lua/iteration", "lua/stoppable/iteration", "v8/run", "v8/stoppable/run",
                 "v8/call/plus", "v8-nojit/style/interceptor/run", "v8/style/accessor/run", "v8/style/interceptor/run",
                 "luajit/iteration", "luajit/stoppable/iteration", "duktape/run",
                 "duktape/stoppable/run", "v8-nojit/run", "v8-nojit/stoppable/run",
                 "v8-nojit/call/plus", "v8-nojit/style/accessor/run",
                 "luajit-nojit/iteration",
                 "luajit-nojit/stoppable/iteration", "duktape-nocheck/run",
                 "spidermonkey-nojit/run", "spidermonkey/run", "lua5.1 loadfile loop",
                 "node vm loop", "luajit loadfile loop", "node --jitless vm loop",
                 "luajit -joff loadfile loop"]
        rows = [{"name": n, "engine": gbench.engine_of(n)} for n in names]
        operations, styles = bench_operations_chart.split(rows)
        self.assertEqual([(group, [key for key, _ in b]) for group, b in operations], [
            ("iteration", ["lua", "lua/stoppable", "lua5.1 loadfile loop", "luajit",
                           "luajit/stoppable", "luajit loadfile loop", "luajit-nojit",
                           "luajit-nojit/stoppable", "luajit -joff loadfile loop"]),
            ("run", ["v8", "v8/stoppable", "node vm loop", "v8-nojit", "v8-nojit/stoppable",
                     "node --jitless vm loop", "spidermonkey", "spidermonkey-nojit",
                     "duktape", "duktape/stoppable", "duktape-nocheck"]),
            ("call/plus", ["v8", "v8-nojit"]),
        ])
        self.assertEqual([(group, [key for key, _ in b]) for group, b in styles], [
            ("run", ["accessor", "accessor (v8-nojit)", "interceptor",
                     "interceptor (v8-nojit)"])])

    def test_legend_and_ratios_to_the_engines_own_row(self):
        """Both charts name the shade of each kind of row in the legend and
        write each row's ratio to its engine's own row beside it."""
        import bench_chart
        import bench_operations_chart

        def row(name, rounds):
            return {"name": name, "engine": gbench.engine_of(name),
                    "median": sorted(rounds)[1], "min": min(rounds), "max": max(rounds),
                    "repetitions": 3, "rounds": rounds}
        results = {"rows": [row("v8/run", [100.0, 200.0, 100.0]),
                            row("v8-nojit/run", [300.0, 400.0, 250.0]),
                            row("v8/stoppable/run", [110.0, 220.0, 120.0])]}
        # compare.svg names the row by its group and the note in its title.
        for module, of in ((bench_chart, " of v8/run"), (bench_operations_chart, "")):
            with self.subTest(module.__name__), tempfile.TemporaryDirectory() as folder:
                svg = os.path.join(folder, "chart.svg")
                module.draw(with_ratios(results), svg)
                with open(svg) as f:
                    text = f.read()
                for label in ("v8-nojit: embedded V8, JIT off",
                              "v8/stoppable: TerminateExecution armed", "x 2.50 (2.00–3.00)" + of,
                              "x 1.10 (1.10–1.20)" + of):
                    self.assertIn(label, text)
                if module is bench_operations_chart:
                    self.assertIn("x: a row stoppable or without a JIT over its engine's own "
                                  "row", text.replace("&#39;", "'"))
def latency_run(name, mean, rep, reps, family, **counters):
    """A repetition of a latency row as tallyrig-precise writes it: Google
    Benchmark's name for a row run once with its own clock, its figure the
    mean run, the summary as counters."""
    full = name + "/iterations:1/manual_time"
    return dict(run(full, mean, rep, reps, family), mean_ns=mean,
                label="collections: what the engine tells", **counters)


class Latency(TempDir):
    COUNTERS = {"runs": 100000, "clock_ns": 25.0, "p50_ns": 300, "p90_ns": 330, "p99_ns": 350,
                "p99_9_ns": 550, "p99_99_ns": 66000, "max_ns": 126000, "max_at": 10014,
                "top1_share": 0.068, "tail_runs": 100, "gc_count": 3, "gc_total_ns": 9000,
                "gc_longest_ns": 5000, "tail_gc_runs": 2}

    def merged(self):
        # Two rounds: v8/run 300 then 600 ns, its latency row's mean 330 then
        # 500 ns; a second latency row that failed.
        path = self.write("precise.json", json.dumps({"context": {"rounds": 2}, "benchmarks": [
            dict(run("v8/run", 300.0, 0, 2, 0), round=1),
            dict(run("v8/run", 600.0, 1, 2, 0), round=2),
            dict(latency_run("v8/latency", 330.0, 0, 2, 1, **self.COUNTERS), round=1),
            dict(latency_run("v8/latency", 500.0, 1, 2, 1, **self.COUNTERS), round=2),
            dict(run("duktape/latency/iterations:1/manual_time", 0.0, 0, 2, 2),
                 error_occurred=True,
                 error_message="JavaScript heap out of memory; the remaining runs were stopped"),
        ]}))
        out = os.path.join(self.dir.name, "results.json")
        results_file.merge(out, {"repetitions": 2}, {}, [path])
        with open(out) as f:
            return json.load(f)

    def test_latency_rows_are_kept_apart_with_their_fields(self):
        results = self.merged()
        self.assertEqual([r["name"] for r in results["rows"]], ["v8/run"])
        self.assertFalse([r for r in results["ratios"] if "latency" in r["name"]])
        v8, duktape = results["latency"]
        self.assertEqual(v8["name"], "v8/latency")
        self.assertEqual(v8["engine"], "v8")
        for field, counter in results_file.LATENCY_FIELDS:
            if counter in self.COUNTERS:
                self.assertEqual(v8[field], self.COUNTERS[counter], field)
        self.assertEqual(v8["mean"], 415.0)  # the median of the rounds' means
        self.assertEqual(v8["collections"], "what the engine tells")
        # Round by round: 330 / (300 + 25), 500 / (600 + 25).
        self.assertEqual(v8["plain"], "v8/run")
        self.assertEqual(v8["mean_check"]["rounds"], [330 / 325, 500 / 625])
        self.assertEqual(duktape["name"], "duktape/latency")
        self.assertEqual(duktape["error"],
                         "JavaScript heap out of memory; the remaining runs were stopped")

    def test_table_has_a_line_per_latency_row(self):
        lines = bench_table.lines_of(self.merged())
        self.assertIn("| v8/latency | 300 | 330 | 350 | 550 | 66,000 | 126,000 (run 10014) | "
                      "415 | 6.8% | 3, 9,000 ns, longest 5,000 ns | 2 of 100 | "
                      "0.91 (0.80–1.02) |", lines)
        self.assertIn("| duktape/latency | failed: JavaScript heap out of memory; the remaining "
                      "runs were stopped |" + " |" * 10, lines)
        self.assertIn("- v8/latency: 100,000 runs, a clock reading 25.0 ns; collections: what "
                      "the engine tells", lines)

    @unittest.skipUnless(importlib.util.find_spec("matplotlib"), "the charts need matplotlib")
    def test_chart_draws_a_line_per_row_with_a_result(self):
        import bench_latency_chart
        svg = os.path.join(self.dir.name, "latency.svg")
        bench_latency_chart.draw(self.merged(), svg)
        with open(svg) as f:
            text = f.read()
        self.assertIn("v8: embedded V8  (clock 25 ns)", text)
        self.assertNotIn("embedded Duktape", text)
        self.assertIn("p99.99", text)


if __name__ == "__main__":
    unittest.main()
