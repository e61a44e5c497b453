#!/usr/bin/env python3
"""make bench's report on the rows that go wrong or stand out: latency rows a
binary lists, rows whose runs threw, stock loops' latency rows, rows of one
figure, files of another shape given to bench-compare, an engine added to
the registry, and the charts' hatches against their legends.

Run: python3 -m unittest discover -s bench/report -p 'test_*.py'   (make bench-selftest)
"""
import contextlib
import importlib.util
import io
import json
import os
import unittest

import bench_table
import results as results_file
from test_bench_results import TempDir, latency_run, rounds_file, run

HAS_MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
ENGINES_JSON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                            "engines.json")


def merged(folder, files, meta=None):
    """results.json merged from files {name: {"context", "benchmarks"}}."""
    paths = []
    for name, data in files.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            json.dump(data, f)
        paths.append(path)
    out = os.path.join(folder, "results.json")
    results_file.merge(out, dict({"repetitions": 2}, **(meta or {})), {}, paths)
    with open(out) as f:
        return json.load(f)


def table(results):
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        bench_table.main(["bench_table.py", results])
    return printed.getvalue().splitlines()


LATENCY = {"runs": 1000, "clock_ns": 20.0, "p50_ns": 300, "p90_ns": 330, "p99_ns": 350,
           "p99_9_ns": 550, "p99_99_ns": 600, "max_ns": 900, "max_at": 7,
           "top1_share": 0.02, "tail_runs": 1}


class Rows(TempDir):
    def precise(self, extra_counters=None, listed=("lua/iteration",
                                                    "lua/latency/iterations:1/manual_time")):
        """A binary's file as the runner gathers it: lua/iteration in two
        rounds, its latency row (Google Benchmark's long name), and the rows
        it listed."""
        benchmarks = [dict(run("lua/iteration", t, i, 2, 0), round=i + 1, **(extra_counters or {}))
                      for i, t in enumerate((100.0, 110.0))]
        benchmarks += [dict(latency_run("lua/latency", 320.0, i, 2, 1, **LATENCY), round=i + 1)
                       for i in range(2)]
        return {"context": {"rounds": 2, "binary": "tallyrig-precise",
                            "listed_rows": list(listed)}, "benchmarks": benchmarks}

    def test_latency_rows_a_binary_lists_are_measured(self):
        """A latency row listed under Google Benchmark's long name is the
        latency row measured, not a row of the table that failed."""
        results = merged(self.dir.name, {"precise.json": self.precise()})
        self.assertEqual([r["name"] for r in results["rows"]], ["lua/iteration"])
        self.assertEqual([(r["name"], r["p99"]) for r in results["latency"]],
                         [("lua/latency", 350)])
        self.assertFalse([line for line in table(os.path.join(self.dir.name, "results.json"))
                          if "failed" in line])

    def test_rows_whose_runs_threw_fail(self):
        cases = [("no run threw", {}, None),
                 ("some runs threw", {"threw": 0.25}, "threw")]
        for title, counters, state in cases:
            with self.subTest(title):
                results = merged(self.dir.name, {"precise.json": self.precise(counters)})
                row = results["rows"][0]
                self.assertEqual("median" in row, state is None)
                lines = table(os.path.join(self.dir.name, "results.json"))
                line = next(line for line in lines if line.startswith("| lua/iteration "))
                if state:
                    self.assertEqual(row["threw"], 0.25)
                    self.assertEqual(line.split("|")[2].strip(), "threw")
                    self.assertTrue([n for n in lines if n.startswith(
                        "- lua/iteration threw: its runs threw (25.0% of them")])
                    self.assertFalse([r for r in results["ratios"]
                                      if r["row"] == "lua/iteration"])
                else:
                    self.assertEqual(line.split("|")[2].strip(), "105")

    def test_a_row_of_one_figure_has_no_spread(self):
        """One round: no spread, neither noisy nor quiet, in results.json,
        the table and the charts."""
        data = {"context": {"rounds": 1}, "benchmarks": [
            dict(run("lua/iteration", 100.0, 0, 1, 0), round=1),
            dict(run("native/UpdateGlobals", 2.0, 0, 1, 1), round=1)]}
        results = merged(self.dir.name, {"precise.json": data}, {"repetitions": 1})
        for row in results["rows"]:
            self.assertNotIn("spread", row)
            self.assertNotIn("noisy", row)
        line = next(line for line in table(os.path.join(self.dir.name, "results.json"))
                    if line.startswith("| lua/iteration "))
        self.assertEqual(line.split("|")[5].strip(), "")

    def test_stock_loops_latency_rows(self):
        """A stock loop's latency row, as latency-summary writes it, reaches
        results.json, the table and latency.svg, beside its loop's row."""
        summary = {"context": {"binary": "latency-summary"}, "benchmarks": [dict(
            run("luajit loadfile loop/latency", 400.0, 0, 1), mean_ns=400.0, **LATENCY)]}
        alternatives = {"context": {"rounds": 2}, "benchmarks": [
            dict(run("luajit loadfile loop", t, i, 2), round=i + 1)
            for i, t in enumerate((380.0, 420.0))]}
        results = merged(self.dir.name, {"alternatives.json": alternatives,
                                         "latency-luajit.json": summary})
        row, = results["latency"]
        self.assertEqual((row["name"], row["engine"], row["p99"], row["plain"]),
                         ("luajit loadfile loop/latency", "luajit loadfile loop", 350,
                          "luajit loadfile loop"))
        self.assertIn("stock loop", row["collections"])
        self.assertIn("| luajit loadfile loop/latency | 300 | 330 | 350 |",
                      "\n".join(table(os.path.join(self.dir.name, "results.json"))))
        if HAS_MATPLOTLIB:
            import bench_latency_chart
            svg = os.path.join(self.dir.name, "latency.svg")
            bench_latency_chart.draw(results, svg)
            with open(svg) as f:
                self.assertIn("stock luajit loop  (clock 20 ns)", f.read())

    def test_a_lua_latency_row_whose_iterations_failed(self):
        """Its note says so, and results.md is written."""
        data = self.precise()
        for b in data["benchmarks"]:
            if b["name"].startswith("lua/latency"):
                b["failed"] = 0.5
                b["label"] = "iterations failed; collections: by a sentinel"
        results = merged(self.dir.name, {"precise.json": data})
        self.assertEqual(results["latency"][0]["collections"], "by a sentinel")
        md = os.path.join(self.dir.name, "results.md")
        with contextlib.redirect_stdout(io.StringIO()):
            bench_table.main(["bench_table.py", os.path.join(self.dir.name, "results.json"), md])
        with open(md) as f:
            text = f.read()
        self.assertIn("- lua/latency: 1,000 runs, a clock reading 20.0 ns; 50.0% of the "
                      "iterations failed; collections: by a sentinel", text)

    def test_load_note_names_start_and_end(self):
        """The start's load as the start's, the end's as the end's, and a
        machine busy only at the end is said to be busy."""
        results = {"rows": [], "ratios": [], "cores": 4, "load_start": 0.5, "load_end": 3.5,
                   "load_rounds": [0.5, 0.7]}
        path = self.write("results.json", json.dumps(results))
        lines = table(path)
        self.assertIn("- Load average 0.5 at the start, 3.5 at the end, on 4 cores.", lines)
        busy = next(line for line in lines if line.startswith("- Busy:"))
        self.assertIn("load average 0.5 at the start, 3.5 at the end, 3.5 at its highest", busy)


class BadResultsJson(TempDir):
    def test_a_clear_message_for_a_file_of_another_shape(self):
        """The table and the charts refuse a results.json that is missing,
        no JSON or of another shape with a line naming it, no traceback."""
        import bench_compare_chart
        import bench_draw
        cases = [("missing", None, "cannot read"), ("no JSON", "{", "is no JSON"),
                 ("a list", "[1, 2, 3]", "is not make bench's results.json"),
                 ("rows of another shape", '{"rows": [1]}', "is not make bench's results.json")]
        for title, text, said in cases:
            path = os.path.join(self.dir.name, "results.json")
            if text is None:
                path += ".absent"
            else:
                self.write("results.json", text)
            mains = [lambda: bench_table.main(["bench_table.py", path])]
            if HAS_MATPLOTLIB:
                mains += [lambda: bench_draw.main(["bench_chart.py", path, os.devnull], None, ""),
                          lambda: bench_compare_chart.main(["bench_compare_chart.py", path,
                                                            os.devnull])]
            for main in mains:
                with self.subTest(title), self.assertRaises(SystemExit) as stop:
                    main()
                self.assertIn(said, str(stop.exception))
                self.assertIn(path, str(stop.exception))


class JavaScriptSideBySide(TempDir):
    def test_every_javascript_engine_and_variant(self):
        """run / floor and run over the reference run for every JavaScript
        engine and variant of the registry, and a line each."""
        import registry
        engines = registry.facts().js
        data = {"context": {"rounds": 2}, "benchmarks": []}
        for family, engine in enumerate(engines):
            for i in range(2):
                data["benchmarks"] += [
                    dict(run(engine + "/run", 300.0 + family, i, 2, 2 * family), round=i + 1),
                    dict(run(engine + "/plain_globals", 100.0, i, 2, 2 * family + 1),
                         round=i + 1)]
        results = merged(self.dir.name, {"precise.json": data})
        reference = registry.facts().reference_run
        for engine in engines:
            kinds = {r["kind"] for r in results["ratios"] if r["row"] == engine + "/run"}
            self.assertLessEqual({"run / floor", "run / " + reference}, kinds, engine)
        lines = table(os.path.join(self.dir.name, "results.json"))
        start = next(i for i, line in enumerate(lines)
                     if line.startswith("JavaScript engines side by side"))
        listed = [line.split("|")[1].strip() for line in lines[start + 4:start + 4 + len(engines)]]
        self.assertEqual(listed, engines)


class Compare(TempDir):
    def folder(self, name, files):
        path = os.path.join(self.dir.name, name)
        os.makedirs(path)
        for file, content in files.items():
            with open(os.path.join(path, file), "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        return path

    def test_files_of_another_shape(self):
        """A BASE whose files are cut short, binary or JSON of another shape:
        a clear line each, no traceback, exit status 1."""
        import bench_compare
        good = {"precise.json": json.dumps({"context": {"rounds": 1}, "benchmarks": [
            dict(run("lua/iteration", 10.0, 0, 1), round=1)]})}
        current = self.folder("now", good)
        cases = [("cut short", b'{"context": {}, "benchmarks": [{"name": "lua/iter'),
                 ("binary", bytes(range(256))),
                 ("a list", b"[1, 2, 3]"),
                 ("rows of another shape", b'{"benchmarks": [1, 2]}'),
                 ("a row without a time", b'{"benchmarks": [{"name": "lua/iteration"}]}')]
        for title, content in cases:
            with self.subTest(title):
                base = self.folder("base-" + title, {"precise.json": content})
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    status = bench_compare.main(["bench_compare.py", base, current])
                self.assertEqual(status, 1)
                self.assertIn("precise.json: no Google Benchmark results in " +
                              os.path.join(base, "precise.json"), printed.getvalue())

    def test_a_ratio_in_only_one_run(self):
        import bench_compare
        base = self.folder("base", {})
        now = self.folder("now", {})
        rounds_file(os.path.join(base, "precise.json"), {"lua/iteration": [20.0]}, 1)
        rounds_file(os.path.join(base, "alternatives.json"), {"lua5.1 loadfile loop": [10.0]}, 1)
        rounds_file(os.path.join(now, "precise.json"), {"luajit/iteration": [20.0]}, 1)
        rounds_file(os.path.join(now, "alternatives.json"), {"luajit loadfile loop": [5.0]}, 1)
        lines = bench_compare.ratio_lines(base, now)
        self.assertIn("| lua/iteration / lua5.1 loadfile loop | 2.00 | only in BASE | - | - |",
                      lines)
        self.assertIn("| luajit/iteration / luajit loadfile loop | only in this run | 4.00 | "
                      "- | - |", lines)


class AddedEngine(TempDir):
    """An engine added to the registry, a second name for Lua 5.1's library,
    shows in the table and the charts with no other edit."""
    NAME = "lua-again"

    def setUp(self):
        super().setUp()
        with open(ENGINES_JSON) as f:
            registry = json.load(f)
        lua = next(e for e in registry["engines"] if e["name"] == "lua")
        registry["engines"].insert(1, dict(lua, name=self.NAME, colour="#123456",
                                           label=self.NAME + ": Lua 5.1 once more",
                                           precise="tallyrig-precise-lua-again"))
        path = self.write("engines.json", json.dumps(registry))
        old = os.environ.get("TALLYRIG_ENGINES")
        os.environ["TALLYRIG_ENGINES"] = path
        self.addCleanup(lambda: os.environ.pop("TALLYRIG_ENGINES") if old is None else
                        os.environ.__setitem__("TALLYRIG_ENGINES", old))

    def results(self):
        rows = {"lua/iteration": [100.0, 100.0], self.NAME + "/iteration": [120.0, 130.0],
                self.NAME + "/stoppable/iteration": [132.0, 143.0],
                self.NAME + "/new_state": [9000.0, 9100.0],
                "lua5.1 loadfile loop": [60.0, 65.0], "native/UpdateGlobals": [2.0, 2.0]}
        path = rounds_file(os.path.join(self.dir.name, "precise.json"), rows, 2)
        out = os.path.join(self.dir.name, "results.json")
        results_file.merge(out, {"repetitions": 2}, {}, [path])
        with open(out) as f:
            return json.load(f)

    def test_table(self):
        results = self.results()
        kinds = {(r["kind"], r["of"]) for r in results["ratios"]
                 if r["row"] == self.NAME + "/iteration"}
        # Its alternative, the registry's, as for Lua 5.1.
        self.assertEqual(kinds, {("x native", "native/UpdateGlobals"),
                                 ("x alternative", "lua5.1 loadfile loop")})
        lines = table(os.path.join(self.dir.name, "results.json"))
        self.assertIn("- {}/iteration / lua5.1 loadfile loop: 2.00".format(self.NAME), lines)
        self.assertIn("| {}/stoppable/iteration | 138 | {}/iteration | 125 | 1.10 |".format(
            self.NAME, self.NAME), lines)

    @unittest.skipUnless(HAS_MATPLOTLIB, "the charts need matplotlib")
    def test_charts(self):
        import bench_chart
        import bench_compare_chart
        import bench_operations_chart
        results = self.results()
        for module in (bench_chart, bench_compare_chart, bench_operations_chart):
            with self.subTest(module.__name__):
                svg = os.path.join(self.dir.name, "chart.svg")
                module.draw(results, svg)
                with open(svg) as f:
                    text = f.read()
                self.assertIn(self.NAME + ": Lua 5.1 once more", text)
                self.assertIn("#123456", text)


@unittest.skipUnless(HAS_MATPLOTLIB, "the charts need matplotlib")
class Summary(unittest.TestCase):
    def test_a_line_per_engine_its_alternatives_below(self):
        """compare.svg's lines: each engine (no variant), the alternatives
        with the JIT below the engine they stand beside; its cells the
        headline rows and the latency row's p99; its factors the rows over
        its headline row."""
        import bench_compare_chart
        import gbench
        import ratios
        names = ["lua/iteration", "lua/new_state", "lua/call_into", "lua/stoppable/iteration",
                 "v8/run", "v8-nojit/run", "v8/stoppable/run", "v8-nojit/stoppable/run",
                 "lua5.1 loadfile loop", "node vm loop", "node --jitless vm loop"]
        rows = [{"name": n, "engine": gbench.engine_of(n), "median": 10.0 * (i + 1),
                 "min": 10.0 * (i + 1), "max": 10.0 * (i + 1), "repetitions": 1}
                for i, n in enumerate(names)]
        results = {"rows": rows, "ratios": ratios.ratios_of(rows), "latency": [
            {"name": "lua/latency", "engine": "lua", "p99": 700.0},
            {"name": "node vm loop/latency", "engine": "node vm loop", "error": "boom"}]}
        lines = bench_compare_chart.entries(results)
        self.assertEqual([e["key"] for e in lines],
                         ["lua", "lua5.1 loadfile loop", "v8", "node vm loop"])
        lua, loop, v8, node = lines
        self.assertEqual([c and c.get("median") for c in lua["cells"]], [10.0, 20.0, 30.0, 700.0])
        self.assertEqual([c and c.get("median") for c in loop["cells"]], [90.0, None, None, None])
        self.assertEqual(node["cells"][3], {"error": "boom"})
        self.assertEqual([(label, r["median"]) for label, r in lua["factors"]],
                         [("stoppable", 4.0)])
        self.assertEqual(sorted((label, r["median"]) for label, r in v8["factors"]),
                         [("stoppable", 7 / 5), ("v8-nojit", 6 / 5)])
        self.assertEqual([(label, r["median"]) for label, r in node["factors"]],
                         [("node --jitless vm loop", 11 / 10)])


@unittest.skipUnless(HAS_MATPLOTLIB, "the charts need matplotlib")
class Hatches(unittest.TestCase):
    """Each bar's hatch is its legend entry's: the stock loops with the JIT
    and without it, the rows without a JIT, the stoppable rows."""
    NAMES = ["luajit/iteration", "luajit/stoppable/iteration", "luajit-nojit/iteration",
             "luajit loadfile loop", "luajit -joff loadfile loop", "v8/run", "v8-nojit/run",
             "node vm loop", "node --jitless vm loop"]

    def test_bars_and_legend(self):
        import bench_chart
        import bench_draw
        import bench_operations_chart
        import matplotlib.pyplot as plt
        import ratios
        import gbench
        rows = [{"name": n, "engine": gbench.engine_of(n), "median": 200.0 + 10 * i, "min": 200.0,
                 "max": 210.0 + 10 * i, "repetitions": 1} for i, n in enumerate(self.NAMES)]
        results = {"rows": rows, "ratios": ratios.ratios_of(rows)}
        for module in (bench_chart, bench_operations_chart):
            with self.subTest(module.__name__):
                figures = []
                original = plt.Figure.savefig
                plt.Figure.savefig = lambda fig, *a, **k: figures.append(fig)
                try:
                    module.draw(results, os.devnull)
                finally:
                    plt.Figure.savefig = original
                ax = figures[0].axes[0]
                legend = {t.get_text(): h.get_hatch() for t, h in zip(
                    ax.get_legend().get_texts(), ax.get_legend().get_patches())}
                bars = [p for p in ax.patches if p.get_height() > 0.5 and p.get_width() > 1]
                self.assertEqual(len(bars), len(self.NAMES))
                by_width = sorted(bars, key=lambda p: p.get_width())
                for name, bar in zip(self.NAMES, by_width):
                    key = bench_draw.bar_key({"name": name, "engine": gbench.engine_of(name)})
                    self.assertEqual(bar.get_hatch(), legend[bench_draw.label_of(key)], name)
                self.assertEqual(legend["stock luajit -joff loop"], "xx")
                self.assertEqual(legend["node vm loop"], "//")
                plt.close(figures[0])


if __name__ == "__main__":
    unittest.main()
