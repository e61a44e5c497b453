"""Which node make bench-counts runs node's loops on, and which V8 it is:
the ratio of an embedded V8 row over node's loop means something only when
both run the same V8."""
import os
import re
import subprocess

def version_of(program, args, env_added=None):
    """What program prints for args (engines.json's "version": node's
    process.versions.v8), or None when it does not say."""
    env = dict(os.environ, **(env_added or {}))
    try:
        done = subprocess.run([program] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    text = done.stdout.decode(errors="replace").strip()
    return text if done.returncode == 0 and text else None


def embedded_v8(top):
    """The V8 version the build embeds, from v8-version.h under the root
    .deps/v8-root names; None when it cannot be read."""
    try:
        with open(os.path.join(top, ".deps", "v8-root")) as f:
            root = f.read().strip()
    except OSError:
        return None
    for sub in (("include", "node"), ("include", "nodejs", "deps", "v8", "include"),
                ("include",)):
        path = os.path.join(root, *sub, "v8-version.h")
        if os.path.exists(path):
            with open(path) as f:
                return version_of_header(f.read())
    return None


def version_of_header(text):
    """"MAJOR.MINOR.BUILD.PATCH" from v8-version.h's text, or None."""
    parts = []
    for field in ("MAJOR_VERSION", "MINOR_VERSION", "BUILD_NUMBER", "PATCH_LEVEL"):
        m = re.search(r"#define\s+V8_{}\s+(\d+)".format(field), text)
        if not m:
            return None
        parts.append(m.group(1))
    return ".".join(parts)


def same_v8(a, b):
    """Whether two V8 versions name the same V8: the same four numbers, any
    embedder's suffix aside (node says 10.2.154.26-node.36); False when
    either is missing or not a version."""
    def numbers(v):
        m = re.match(r"^(\d+)\.(\d+)\.(\d+)\.(\d+)(?:-[\w.]+)?$", v or "")
        return m.groups() if m else None

    return numbers(a) is not None and numbers(a) == numbers(b)
