"""A stock loop's rows say the engine version it ran on, and an engine's rows
are set over that loop only when it runs the version the build embeds."""
import unittest

import ratios
import registry


def rows(loop_version, embedded="10.2.154.26"):
    f = registry.facts()
    loop = f.alternative_of["v8"]
    row = {"name": loop, "engine": loop, "median": 200.0, "rounds": [200.0, 210.0]}
    if loop_version:
        row["engine_version"] = loop_version
    if embedded:
        row["embedded_version"] = embedded
    return loop, [{"name": "v8/run", "engine": "v8", "median": 100.0, "rounds": [100.0, 105.0]},
                  {"name": f.headline[f.native], "engine": f.native, "median": 1.0,
                   "rounds": [1.0, 1.0]}, row]


class LoopVersions(unittest.TestCase):
    def test_the_ratio_over_a_loop_only_on_the_same_version(self):
        cases = [("the build's own, node's suffix aside", "10.2.154.26-node.37", True, "own"),
                 ("another version", "11.3.244.8-node.19", False, "no row"),
                 ("not told", None, True, None)]
        for what, version, ratio, note in cases:
            with self.subTest(what):
                loop, measured = rows(version)
                found = ratios.find_ratio(ratios.ratios_of(measured), "v8/run", loop)
                self.assertEqual(found is not None, ratio)
                notes = ratios.version_notes(measured)
                if note is None:
                    self.assertEqual(notes, [])
                else:
                    self.assertEqual(len(notes), 1)
                    self.assertIn(version, notes[0])
                    self.assertIn(note, notes[0])


if __name__ == "__main__":
    unittest.main()
