"""The engine registry (engines.json at the project's root): every engine and
variant, in the order the tables and charts list them, and the stock
alternatives set beside them. make bench's runner and report read the
engines from here and name none themselves."""
import json
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engines.json")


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
