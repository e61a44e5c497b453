#!/usr/bin/env python3
"""The stock loops read their script as the embedded engines do: one larger
than 256 MiB, or one that never ends (a link to /dev/zero), is refused with
the precise binaries' message, and one of exactly 256 MiB is read. Every
loop of engines.json's "alternatives" whose tool is installed is tried.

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


def loops():
    """(alternative, command, loop file, the script it reads) for each stock
    loop whose tool is installed."""
    with open(os.path.join(TOP, "engines.json")) as f:
        alternatives = json.load(f)["alternatives"]
    out = []
    for name, entry in alternatives.items():
        if shutil.which(entry["command"][0]):
            loop = os.path.join(TOP, entry["loop"])
            script = "script.js" if loop.endswith(".js") else "script.lua"
            out.append((name, entry["command"], loop, script))
    return out


class ScriptBound(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_loop(self, command, loop, script, make):
        folder = tempfile.mkdtemp(dir=self.dir.name)
        make(os.path.join(folder, script))
        return subprocess.run(command + [loop, "1"], cwd=folder, capture_output=True,
                              text=True, errors="replace", timeout=300)

    def test_too_large_is_refused_and_the_edge_is_read(self):
        def sparse(size):
            def make(path):
                with open(path, "wb") as f:
                    f.truncate(size)
            return make

        def zero(path):
            os.symlink("/dev/zero", path)

        found = loops()
        if not found:
            self.skipTest("no stock interpreter installed")
        for name, command, loop, script in found:
            for what, make, refused in (("one byte past", sparse(BOUND + 1), True),
                                        ("3 GiB sparse", sparse(3 << 30), True),
                                        ("/dev/zero", zero, True),
                                        ("exactly the bound", sparse(BOUND), False)):
                with self.subTest(alternative=name, script=what):
                    run = self.run_loop(command, loop, script, make)
                    message = REFUSAL.format(script)
                    if refused:
                        self.assertEqual(run.returncode, 1, run.stderr)
                        self.assertIn(message, run.stderr)
                    else:
                        # Read, and then refused by the parser for its NUL
                        # bytes: not by the bound.
                        self.assertNotIn(message, run.stderr)
                        self.assertNotEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main()
