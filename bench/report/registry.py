"""The engine registry (engines.json at the project's root): every engine and
variant, in the order the tables and charts list them, and the stock
alternatives set beside them. make bench's runner and report read the
engines from here and name none themselves.

TALLYRIG_ENGINES=path reads another file instead (the tests give one). What
the report needs of it is worked out once, on first use, by facts()."""
import json
import os
import re

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engines.json")

# A row set beside its engine's own row: the same row with the stop armed.
STOPPABLE = "stoppable/"
# The headline row of each kind of engine: one iteration as the program runs
# it; the native engine's is the baseline every row is set over.
HEADLINE_OP = {"lua": "iteration", "js": "run", "native": "UpdateGlobals"}


def load(path=None):
    """The registry as read from path (engines.json unless given):
    {"engines": [...], "alternatives": {...}}."""
    with open(path or os.environ.get("TALLYRIG_ENGINES") or PATH) as f:
        return json.load(f)


def engines(registry=None, kind=None):
    """Every engine entry, or those of one kind ("lua", "js", "native")."""
    registry = registry or load()
    return [e for e in registry["engines"] if kind is None or e["kind"] == kind]


def engine(name, registry=None):
    """The entry named name, or None."""
    return next((e for e in engines(registry) if e["name"] == name), None)


def tool_env_name(program):
    """The environment variable that names the program a stock loop runs on
    (NODE for node, LUA5_4 for lua5.4)."""
    return re.sub(r"[^A-Z0-9_]", "_", os.path.basename(program).upper())


def alternative_program(entry, top, env=None):
    """The program a stock loop runs on, and what its environment adds:
    the one its variable names (NODE=path), else the build install-deps
    unpacked into .deps for it ("unpacked": the engine of the version the
    program embeds, with its libraries on the library path), else the
    command's own program on the PATH."""
    env = os.environ if env is None else env
    program = entry["command"][0]
    chosen = env.get(tool_env_name(program))
    if chosen:
        return chosen, {}
    unpacked = entry.get("unpacked")
    if unpacked:
        root = os.path.join(top, unpacked)
        built = os.path.join(root, "bin", program)
        if os.access(built, os.X_OK):
            libs = os.path.join(root, "lib", "x86_64-linux-gnu")
            path = env.get("LD_LIBRARY_PATH")
            return built, {"LD_LIBRARY_PATH": libs + (":" + path if path else "")}
    return program, {}


class Facts:
    """What the report reads of the registry, by row and engine name."""

    def __init__(self, registry):
        self.engines = registry["engines"]
        self.by_name = {e["name"]: e for e in self.engines}
        # The alternatives in the registry's order, by the tool their
        # timings are written under: {"tool", "row", "beside", ...}.
        self.alternatives = [dict(a, tool=tool) for tool, a in registry["alternatives"].items()]
        self.alternative_by_row = {a["row"]: a for a in self.alternatives}
        # The row each alternative stands beside, by the alternative's row.
        self.stands_for = {a["row"]: a["beside"] for a in self.alternatives}
        # The engine each variant runs another way (JIT off, another library).
        self.variant_of = {e["name"]: e["variant_of"] for e in self.engines if e["variant_of"]}
        self.headline = {e["name"]: e["name"] + "/" + HEADLINE_OP[e["kind"]]
                         for e in self.engines if e["kind"] in HEADLINE_OP}
        tools = registry["alternatives"]
        self.alternative_of = {e["name"]: tools[e["alternatives"][0]]["row"]
                               for e in self.engines if e["alternatives"]}
        self.js = [e["name"] for e in self.engines if e["kind"] == "js"]
        # Every JavaScript engine is set beside the first one's run.
        self.reference_run = self.headline[self.js[0]] if self.js else None
        self.native = next((e["name"] for e in self.engines if e["kind"] == "native"), None)
        self.colour = {e["name"]: e["colour"] for e in self.engines}
        self.light = {e["name"]: e["light"] for e in self.engines}
        self.label = {e["name"]: e["label"] for e in self.engines}
        for a in self.alternatives:
            self.colour[a["row"]] = a["colour"]
            self.label[a["row"]] = a["label"]
        for e in self.engines:
            if e["stop"] != "none":
                key = e["name"] + "/" + STOPPABLE.rstrip("/")
                self.colour[key] = e["colour"]
                self.label[key] = "{}: {} armed{}".format(
                    key, e["stop"], ", " + e["stoppable_note"] if e.get("stoppable_note") else "")

    def alternative_for(self, name):
        """The alternative row a row is set over ("x alternative"): its
        engine's alternative, or, for a states row "<engine>/states/N" whose
        alternative has a states form, that form's row of the same N; None
        for an engine without one."""
        engine, _, rest = name.partition("/")
        alt = self.alternative_of.get(engine)
        if alt and rest.startswith("states/") and self.alternative_by_row[alt].get("states"):
            return alt + "/" + rest
        return alt

    def owner_of(self, name):
        """The engine a row belongs to: an alternative's is the engine of
        the row it stands beside; any other's what comes before its first
        '/'."""
        if name in self.stands_for:
            return self.stands_for[name].split("/", 1)[0]
        return name.split("/", 1)[0]

    def base_of(self, name):
        """The engine a variant belongs to; any other engine is its own."""
        return self.variant_of.get(name, name)

    def order(self, name):
        """An engine's place in the registry; one not listed comes last."""
        base = self.base_of(name)
        names = [e["name"] for e in self.engines]
        return names.index(base) if base in names else len(names)

    def without_jit(self, key):
        """Whether a bar key (an engine, or an alternative's row) runs
        without a JIT or on another library than its engine's own."""
        if key in self.alternative_by_row:
            return bool(self.alternative_by_row[key]["jit_off"])
        return key in self.variant_of


_facts = {}


def facts():
    """The registry's Facts, read once per file."""
    path = os.environ.get("TALLYRIG_ENGINES") or PATH
    if path not in _facts:
        _facts[path] = Facts(load(path))
    return _facts[path]
