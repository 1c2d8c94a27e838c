#!/usr/bin/env python3
"""Fails when an interface file imports against the folder order of ui/src.

Usage: check_ui_layers.py SRC_DIR

The folders form a stack, declared once below, bottom first. A file may import its own folder and
the folders below it; an import that runs up (or sideways, to another folder of the same rank), a
component that imports the modules that talk to the native side, and an import cycle all fail.
A file belongs to the deepest declared folder holding it; files at the top of SRC_DIR (the entry)
sit above every folder.
"""
import re
import sys
from pathlib import Path

# Bottom to top; folders on one line share a rank and may not import one another.
ORDER = [
    ["bridge"],
    ["i18n"],
    ["settings"],
    ["text"],  # the grammar of a note's text (front matter, wikilinks, hashtags, citations): no state
    ["stores"],
    ["content"],
    ["canvas/view"],
    ["canvas/cards"],
    ["canvas/edges", "canvas/layout"],
    ["canvas/selection"],
    ["panels"],
    ["canvas"],  # the canvas's own frame: composes the rooms above and hosts the panels
    ["shell"],
]
RANK = {folder: rank for rank, group in enumerate(ORDER) for folder in group}
ENTRY_RANK = len(ORDER)

# Only stores (and the folders below them) call the native side; a component goes through them.
TALKING = {"bridge/invoke", "bridge/shell"}

SOURCE_SUFFIXES = (".ts", ".vue", ".js", ".mjs")
RESOLVE_SUFFIXES = ("", ".ts", ".vue", ".js", ".mjs", "/index.ts")

# Static imports and re-exports (`import x from`, `import type {…} from`, `export … from`, bare
# `import '…'`) and dynamic `import('…')` / `new URL('…', import.meta.url)` of relative paths.
STATIC = re.compile(
    r"""^\s*(import|export)\s+(type\s+)?(?:[^'";]*?\s+from\s+)?(['"])(\.{1,2}/[^'"]+)\3""", re.M)
DYNAMIC = re.compile(r"""(?:\bimport\(|\bnew\s+URL\()\s*(['"])(\.{1,2}/[^'"]+)\1""")
SCRIPT = re.compile(r"<script\b[^>]*>(.*?)</script>", re.S)


def folder_of(rel):
    """The deepest declared folder holding `rel` (a path relative to SRC_DIR), or None."""
    parts = rel.parts[:-1]
    for depth in range(len(parts), 0, -1):
        key = "/".join(parts[:depth])
        if key in RANK:
            return key
    return None


def rank_of(folder):
    return ENTRY_RANK if folder is None else RANK[folder]


def resolve(src, importer, written):
    written = written.split("?", 1)[0]
    base = (importer.parent / written)
    for suffix in RESOLVE_SUFFIXES:
        candidate = Path(str(base) + suffix).resolve()
        if candidate.is_file():
            try:
                return candidate.relative_to(src)
            except ValueError:
                return None  # outside the tree: not ours to order
    return None


def imports(src, path):
    """(target, type_only) for each relative import of the file at `path`."""
    text = path.read_text(errors="replace")
    if path.suffix == ".vue":
        text = "\n".join(SCRIPT.findall(text))
    found = []
    for m in STATIC.finditer(text):
        found.append((m.group(4), bool(m.group(2))))
    for m in DYNAMIC.finditer(text):
        found.append((m.group(2), False))
    out = []
    for written, type_only in found:
        target = resolve(src, path, written)
        if target is not None:
            out.append((target, type_only))
    return out


def problems(src):
    src = Path(src).resolve()
    found = []
    graph = {}
    files = sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())
    for path in files:
        rel = path.relative_to(src)
        if rel.parts[0] not in {f.split("/")[0] for f in RANK} and len(rel.parts) > 1:
            found.append(f"{rel}: its folder {rel.parts[0]}/ has no place in the folder order")
            continue
        here = folder_of(rel)
        edges = graph.setdefault(rel, set())
        for target, type_only in imports(src, path):
            there = folder_of(target)
            if not type_only:
                edges.add(target)
            if there is None and len(target.parts) == 1:
                found.append(f"{rel} imports {target}, the entry")
                continue
            if there is None:
                continue  # reported as the target's own file
            if there != here and rank_of(there) >= rank_of(here):
                way = "sideways" if rank_of(there) == rank_of(here) else "up"
                found.append(f"{rel} imports {target}: {there}/ is not below {here or 'the entry'}/ ({way})")
            stem = target.with_suffix("").as_posix()
            if path.suffix == ".vue" and stem in TALKING and not type_only:
                found.append(f"{rel} is a component and imports {stem}: go through a store")

    # Cycles among runtime imports: a module graph that cannot be loaded in one order.
    state = {}
    for start in sorted(graph):
        if state.get(start):
            continue
        stack = [(start, iter(sorted(graph[start])))]
        trail = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                trail.pop()
                continue
            if state.get(child) == "open":
                cycle = trail[trail.index(child):] + [child]
                found.append("import cycle: " + " -> ".join(p.as_posix() for p in cycle))
            elif child in graph and not state.get(child):
                state[child] = "open"
                trail.append(child)
                stack.append((child, iter(sorted(graph[child]))))
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    found = problems(argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} import(s) against the interface's folder order", file=sys.stderr)
        return 1
    print("interface imports follow the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
