"""Which program a stock loop runs on (registry.alternative_program): the
one its variable names, else the build install-deps unpacked for it, else
the command's own on the PATH."""
import os
import stat
import tempfile
import unittest

import registry

ENTRY = {"command": ["node", "--jitless"], "unpacked": ".deps/libnode/usr"}


class AlternativeProgram(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.built = os.path.join(self.top, ".deps", "libnode", "usr", "bin", "node")
        os.makedirs(os.path.dirname(self.built))
        with open(self.built, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(self.built, stat.S_IRWXU)
        self.libs = os.path.join(self.top, ".deps", "libnode", "usr", "lib", "x86_64-linux-gnu")

    def test_the_program_a_loop_runs_on(self):
        cases = [
            ("its variable names one", ENTRY, {"NODE": "/opt/node"}, "/opt/node", {}),
            ("the unpacked build, its libraries first", ENTRY, {"LD_LIBRARY_PATH": "/x"},
             self.built, {"LD_LIBRARY_PATH": self.libs + ":/x"}),
            ("the unpacked build, alone on the path", ENTRY, {}, self.built,
             {"LD_LIBRARY_PATH": self.libs}),
            ("no unpacked build named", {"command": ["node"]}, {}, "node", {}),
            ("the named build not unpacked", dict(ENTRY, unpacked=".deps/none"), {}, "node", {}),
        ]
        for what, entry, env, program, added in cases:
            with self.subTest(what):
                self.assertEqual(registry.alternative_program(entry, self.top, env),
                                 (program, added))

    def test_the_variable_is_the_programs_name(self):
        for program, name in (("node", "NODE"), ("lua5.4", "LUA5_4"), ("/usr/bin/luajit", "LUAJIT")):
            self.assertEqual(registry.tool_env_name(program), name)


if __name__ == "__main__":
    unittest.main()
