#!/usr/bin/env python3
"""The states rows of one tallyrig-precise binary under an address-space
limit (prlimit --as=2000000000): 1000 states of a script holding a megabyte
each do not fit, and the row fails saying at which state and why, while the
binary goes on and exits 0; a smaller count of the same states fits.

  states_limit_test.py BINARY KIND:PREFIX...   (as latency_rows_test.py)

Run by ctest (bench/precise/CMakeLists.txt), once per binary.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = None
PREFIXES = []
LIMIT = "2000000000"
MEGABYTE = "x" * (1 << 20)
SCRIPTS = {
    "lua": ("script.lua", 'local s = "{}"\nSetX(#s)\n'.format(MEGABYTE)),
    "js": ("script.js", 'var s = "{}"; x = s.length;\n'.format(MEGABYTE)),
}


def run_rows(folder, row_filter):
    """The binary's rows matching row_filter under the limit: (exit status,
    {row name: its JSON entry}, stderr)."""
    out = os.path.join(folder, "out.json")
    proc = subprocess.run(["prlimit", "--as=" + LIMIT, BINARY, "--benchmark_filter=" + row_filter,
                           "--benchmark_out=" + out, "--benchmark_out_format=json"],
                          cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=500)
    rows = {}
    if os.path.exists(out):
        with open(out) as f:
            for b in json.load(f).get("benchmarks", []):
                rows[b["name"].split("/iterations:")[0]] = b
    return proc.returncode, rows, proc.stderr


class StatesUnderALimit(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="states_limit_")
        self.addCleanup(shutil.rmtree, self.folder)
        for kind, _ in PREFIXES:
            name, text = SCRIPTS[kind]
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(text)

    def test_states_stop_at_the_budget_with_the_reason(self):
        for kind, prefix in PREFIXES:
            with self.subTest(prefix):
                status, rows, err = run_rows(self.folder, "^{}/states/(10|1000)/".format(prefix))
                self.assertEqual(status, 0, err[-2000:])
                full = rows.get(prefix + "/states/1000")
                self.assertIsNotNone(full, err[-2000:])
                self.assertTrue(full.get("error_occurred"), full)
                message = full.get("error_message", "")
                self.assertRegex(message, r"^state [0-9]+ of 1000")
                self.assertTrue("past the scripts' budget" in message
                                or "has no memory for it" in message, message)
                fits = rows.get(prefix + "/states/10")
                self.assertIsNotNone(fits, err[-2000:])
                self.assertFalse(fits.get("error_occurred"), fits)


if __name__ == "__main__":
    BINARY = sys.argv[1]
    PREFIXES = [tuple(arg.split(":", 1)) for arg in sys.argv[2:]]
    unittest.main(argv=sys.argv[:1])
