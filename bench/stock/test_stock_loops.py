#!/usr/bin/env python3
"""The stock loops read their script as the embedded engines do: one larger
than 256 MiB, or one that never ends (a link to /dev/zero), is refused with
the precise binaries' message, and one of exactly 256 MiB is read. Every
loop of engines.json's "alternatives" whose tool is installed is tried. A
loop's states form (engines.json's "states") makes its states alive at once,
each with its bindings, and gives its figures per state.

Run: python3 -m unittest discover -s bench/stock -p 'test_*.py'   (make bench-selftest)
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOUND = 256 << 20
REFUSAL = "{} is larger than 256 MiB (268435456 bytes), more than a script may hold; not read"


def loops(states=False):
    """(alternative, command, loop file, the script it reads) for each stock
    loop whose tool is installed; with states, the command of the states
    form of each loop that has one."""
    with open(os.path.join(TOP, "engines.json")) as f:
        alternatives = json.load(f)["alternatives"]
    out = []
    for name, entry in alternatives.items():
        if states:
            if not entry.get("states"):
                continue
            entry = dict(entry, command=entry["command"] + entry["states"].get("flags", []))
        if shutil.which(entry["command"][0]):
            loop = os.path.join(TOP, entry["loop"])
            script = "script.js" if loop.endswith(".js") else "script.lua"
            out.append((name, entry["command"], loop, script))
    return out


class ScriptBound(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_loop(self, command, loop, script, make, args=("1",)):
        folder = tempfile.mkdtemp(dir=self.dir.name)
        make(os.path.join(folder, script))
        return subprocess.run(command + [loop] + list(args), cwd=folder, capture_output=True,
                              text=True, errors="replace", timeout=300)

    def test_too_large_is_refused_and_the_edge_is_read(self):
        def sparse(size):
            def make(path):
                with open(path, "wb") as f:
                    f.truncate(size)
            return make

        def zero(path):
            os.symlink("/dev/zero", path)

        found = [(name, command, loop, script, ["1"]) for name, command, loop, script in loops()]
        # The states forms read their script alike.
        found += [(name + " states", command, loop, script, ["1", "states", "1"])
                  for name, command, loop, script in loops(states=True)]
        if not found:
            self.skipTest("no stock interpreter installed")
        for name, command, loop, script, args in found:
            for what, make, refused in (("one byte past", sparse(BOUND + 1), True),
                                        ("3 GiB sparse", sparse(3 << 30), True),
                                        ("/dev/zero", zero, True),
                                        ("exactly the bound", sparse(BOUND), False)):
                with self.subTest(alternative=name, script=what):
                    run = self.run_loop(command, loop, script, make, args)
                    message = REFUSAL.format(script)
                    if refused:
                        self.assertEqual(run.returncode, 1, run.stderr)
                        self.assertIn(message, run.stderr)
                    else:
                        # Read, and then refused by the parser for its NUL
                        # bytes: not by the bound.
                        self.assertNotIn(message, run.stderr)
                        self.assertNotEqual(run.stderr, "")


class StatesForm(unittest.TestCase):
    """RUNS states N: N states alive at once, each with user, x and plus as
    plain globals (the script throws without them); bytes per state by the
    engine's count alike at 1 and 20 states (per state, and of states kept
    alive: a state let go leaves no bytes after the collection), within 1 KB
    and 20 MB. Bad counts and a missing --expose-gc are refused."""

    SCRIPT = ("if (typeof user !== 'string' || typeof x !== 'number' || plus(2, 3) !== 5)\n"
              "  throw new Error('no bindings');\nx = x + 1;\n")

    def form(self, command, loop, *args):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "script.js"), "w") as f:
                f.write(self.SCRIPT)
            return subprocess.run(command + [loop] + list(args), cwd=folder,
                                  capture_output=True, text=True, timeout=300)

    def test_figures_per_state(self):
        found = loops(states=True)
        if not found:
            self.skipTest("no stock loop with a states form installed")
        for name, command, loop, _ in found:
            bytes_at = {}
            for count in ("1", "20"):
                with self.subTest(alternative=name, states=count):
                    run = self.form(command, loop, "200", "states", count)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    figures = dict(pair.split("=") for pair in run.stdout.split())
                    self.assertEqual(sorted(figures), sorted((
                        "ns_per_run", "one_state_ns_per_run", "create_ns_per_state",
                        "state_bytes", "rss_bytes_per_state")))
                    for key in ("ns_per_run", "one_state_ns_per_run", "create_ns_per_state"):
                        self.assertGreater(float(figures[key]), 0, key)
                    bytes_at[count] = float(figures["state_bytes"])
                    self.assertTrue(1024 < bytes_at[count] < 20 << 20, figures)
            with self.subTest(alternative=name, states="1 against 20"):
                self.assertLess(abs(bytes_at["20"] - bytes_at["1"]), bytes_at["1"] / 2, bytes_at)

    def test_refused(self):
        found = loops(states=True)
        if not found:
            self.skipTest("no stock loop with a states form installed")
        for name, command, loop, _ in found:
            for what, cmd, args, message in (
                    ("no states", command, ["10", "states", "0"], "usage:"),
                    ("no count", command, ["10", "states"], "usage:"),
                    ("no collector", [c for c in command if c != "--expose-gc"],
                     ["10", "states", "2"], "needs node --expose-gc")):
                with self.subTest(alternative=name, case=what):
                    run = self.form(cmd, loop, *args)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(message, run.stderr)


if __name__ == "__main__":
    unittest.main()
