#!/usr/bin/env python3
"""The layer check: every quoted C++ include of src/, include/, tools/,
python/src, bench/ and tests/ goes to a layer its folder may use, no two
modules (a header with its source) include each other, directly or round a
longer loop, and no modules of the Python package import each other.

Usage: scripts/check_layers.py [ROOT]   (ROOT defaults to the repository)

Prints each breach on its own line and exits 1 if there is any. The layers
and which folder may include which are the README's "Layout" section; the
tables below are their one written form.
"""

import ast
import re
import sys
from pathlib import Path

# Each layer of src/ and the layers it includes directly; it may include
# theirs too. A folder of src/ that is not here is an error: add it.
LAYERS = {
    "common": [],
    "numerics": ["common"],
    "spectral": ["numerics"],
    "synthesis": ["spectral"],
    "generator": ["synthesis"],
    "kaimal": ["numerics"],  # the Kaimal model, beside the spectral tensor's
    "formats": ["common"],
    "constrain": ["generator"],
    "pipeline": ["formats", "constrain", "kaimal"],
    "api": ["generator", "kaimal", "include"],
    "include": [],  # the public C and C++ headers, include/
}

# The generator's insides, which the tool and the bindings see only through
# the generator's own headers (generator/model.hpp).
CORE = {"numerics", "spectral", "synthesis"}

# Folders outside src/ and the layers they may include (with everything
# below them, but for `hidden`), beside their own folder's headers.
USERS = {
    "tools/cli": ({"cli", "pipeline"}, CORE),
    "python/src": ({"pipeline"}, CORE),
    "tools/mathcheck": ({"mathcheck", "numerics"}, set()),
    # The benchmarks time the kernels as well as the whole call.
    "bench": ({"api", "pipeline"}, set()),
}

# A test includes the layer it tests, named by its folder, with what that
# layer may include, the shared helpers of tests/support, and the SHA-256 of
# the file formats to hash what it made.
TESTS = {
    "tests/unit/numerics": "numerics",
    "tests/unit/spectral": "spectral",
    "tests/unit/generator": "generator",
    "tests/unit/kaimal": "kaimal",
    "tests/unit/formats": "formats",
    "tests/unit/constrain": "constrain",
    "tests/unit/pipeline": "pipeline",
    "tests/unit/api": "api",
    "tests/api": "api",
    "tests/fuzz": "api",
    "tests/reliability": "api",
    "tests/windows": "api",
    "tests/host": "include",
    "tests/install": "include",
    "tests/maths": "generator",
    "tests/support": "pipeline",
}
TEST_EXTRAS = {"support", "mathcheck"}
TEST_FILES = {"formats/sha256.hpp"}

SOURCES = ("src", "include", "tools", "python/src", "bench", "tests", "examples")
SUFFIXES = {".c", ".h", ".cpp", ".hpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Where a quoted include is looked for, after the including file's folder.
SEARCH = ("src", "include", "tools", "tests", "python/src")


def closure(layers):
    """The layers given and every layer they may include."""
    seen, todo = set(), list(layers)
    while todo:
        layer = todo.pop()
        if layer not in seen:
            seen.add(layer)
            todo.extend(LAYERS.get(layer, []))
    return seen


def allowed_for(relative):
    """(name of the file's folder rule, layers it may include) or None."""
    parts = relative.parts
    if parts[0] == "src":
        layer = parts[1] if len(parts) > 2 else None
        if layer not in LAYERS:
            return ("src", None)
        return (f"src/{layer}", closure([layer]))
    if parts[0] == "include":
        return ("include", {"include"})
    text = relative.as_posix()
    for folder in sorted(TESTS, key=len, reverse=True):
        if text.startswith(folder + "/"):
            return (folder, closure([TESTS[folder]]) | TEST_EXTRAS)
    if parts[0] == "tests":
        return ("tests", None)
    for folder, (layers, hidden) in USERS.items():
        if text.startswith(folder + "/"):
            own = {layer for layer in layers if layer not in LAYERS}
            return (folder, (closure(layers - own) - hidden) | own)
    return None


def layer_of(target):
    """The layer an include's path names: its first folder; the public
    headers (sarvelo.h, sarvelo/...) are include/."""
    if target == "sarvelo.h" or target.startswith("sarvelo/"):
        return "include"
    first = target.split("/")[0]
    return first if "/" in target else None


def module(path):
    """A header and its source are one module: x.hpp and x.cpp (and the
    x_inline.hpp or x_kernel.cpp beside them are modules of their own)."""
    return path.with_suffix("")


def resolve(root, including, target):
    """The file a quoted include names, or None (a generated header)."""
    for base in (including.parent, *(root / s for s in SEARCH)):
        candidate = base / target
        if candidate.is_file():
            return candidate.resolve()
    return None


def check_includes(root):
    breaches, graph = [], {}
    files = [p for s in SOURCES if (root / s).is_dir()
             for p in sorted((root / s).rglob("*"))
             if p.suffix in SUFFIXES and p.is_file()]
    for path in files:
        relative = path.relative_to(root)
        rule = allowed_for(relative)
        if rule is not None and rule[1] is None:
            breaches.append(f"{relative}: its folder is no layer; add it to "
                            f"scripts/check_layers.py and the README's Layout")
            rule = None
        targets = INCLUDE.findall(path.read_text(errors="replace"))
        edges = graph.setdefault(module(path.resolve()), set())
        for target in targets:
            found = resolve(root, path, target)
            if found is not None and module(found) != module(path.resolve()):
                edges.add(module(found))
            if rule is None:
                continue
            name, allowed = rule
            if found is not None and found.parent == path.resolve().parent:
                continue  # the folder's own headers
            if target in TEST_FILES and name.startswith("tests"):
                continue
            first = layer_of(target)
            if first is None or first in allowed:
                continue
            breaches.append(f'{relative}: includes "{target}", above what {name} may use '
                            f"({', '.join(sorted(allowed))})")
    breaches += [f"include loop: {loop}" for loop in loops(root, graph)]
    return breaches


def loops(root, graph):
    """Each strongly connected set of modules, as a readable loop."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        # Iterative Tarjan: the include graph can be deep.
        work = [(node, iter(sorted(graph.get(node, ()))))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[current] = min(low[current], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == current:
                        break
                if len(component) > 1:
                    found.append(component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    resolved_root = root.resolve()
    return [" <-> ".join(sorted(str(m.relative_to(resolved_root)) for m in component))
            for component in found]


def check_imports(root):
    """Import cycles among the modules of python/sarvelo and its packages."""
    package = root / "python" / "sarvelo"
    if not package.is_dir():
        return []
    modules = {}
    for path in sorted(package.rglob("*.py")):
        parts = ("sarvelo",) + path.relative_to(package).with_suffix("").parts
        modules[".".join(parts[:-1] if parts[-1] == "__init__" else parts)] = path
    graph = {}
    for name, path in modules.items():
        # What a relative import starts from: the package itself, or the module's package.
        here = name.split(".") if path.name == "__init__.py" else name.split(".")[:-1]
        edges = graph.setdefault(name, set())
        for node in ast.walk(ast.parse(path.read_text(), str(path))):
            if isinstance(node, ast.ImportFrom):
                base = here[:len(here) - node.level + 1] if node.level else []
                target = ".".join(base + ([node.module] if node.module else []))
                for alias in node.names:
                    # A module of the package, or a name from the module it names.
                    if f"{target}.{alias.name}" in modules:
                        edges.add(f"{target}.{alias.name}")
                    elif node.module:
                        edges.add(target)
            elif isinstance(node, ast.Import):
                edges.update(alias.name for alias in node.names)
        edges.intersection_update(modules)
        edges.discard(name)
    paths = {name: path.with_suffix("").resolve() for name, path in modules.items()}
    file_graph = {paths[n]: {paths[m] for m in e} for n, e in graph.items()}
    return [f"import loop: {loop}" for loop in loops(root, file_graph)]


def main(argv):
    root = Path(argv[1] if len(argv) > 1 else Path(__file__).resolve().parent.parent)
    breaches = check_includes(root) + check_imports(root)
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"check_layers: {len(breaches)} breach(es) of the layers (README, Layout)")
        return 1
    print("check_layers: every include and import keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
