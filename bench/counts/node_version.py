"""Which node make bench-counts runs node's loops on, and which V8 it is:
the ratio of an embedded V8 row over node's loop means something only when
both run the same V8."""
import os
import re
import shutil
import subprocess

# install-deps.sh unpacks Debian's nodejs beside libnode here when apt cannot
# install it (another vendor's nodejs is installed).
DEPS_NODE = os.path.join(".deps", "libnode", "usr", "bin", "node")
DEPS_LIBS = os.path.join(".deps", "libnode", "usr", "lib", "x86_64-linux-gnu")


def node_path(top):
    """NODE=path if given, else the node unpacked into .deps, else node on
    the path; None when there is none."""
    given = os.environ.get("NODE")
    if given:
        return given if os.access(given, os.X_OK) else shutil.which(given)
    deps = os.path.join(top, DEPS_NODE)
    if os.access(deps, os.X_OK):
        return deps
    return shutil.which("node")


def node_env(top, env=None):
    """The environment node runs in: libnode's folder in .deps on the
    library path, for the node unpacked beside it (harmless for any other)."""
    env = dict(os.environ if env is None else env)
    libs = os.path.join(top, DEPS_LIBS)
    if os.path.isdir(libs):
        env["LD_LIBRARY_PATH"] = libs + (":" + env["LD_LIBRARY_PATH"]
                                         if env.get("LD_LIBRARY_PATH") else "")
    return env


def v8_of_node(node, top):
    """process.versions.v8 of that node, or None when it does not say."""
    try:
        done = subprocess.run([node, "-p", "process.versions.v8"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=node_env(top), timeout=60)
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
