#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of an area its library does not declare.

Usage: check_layers.py AREA_DEPS_FILE SRC_DIR

AREA_DEPS_FILE holds one line per library, "area: dep dep ...", as CMake writes it. An area may
include its own headers and those of the areas it declares; the declared areas must form no cycle
and must respect the fixed order below (the middle group may depend on one another).
"""
import re
import sys
from pathlib import Path

# Top to bottom; areas on one line share a rank.
ORDER = [
    ["app"],
    ["shell"],
    ["commands"],
    ["nodes"],
    ["links", "documents", "workspaces", "mcp", "ontology", "themes"],
    ["database"],
    ["platform"],
    ["core"],
]
RANK = {area: rank for rank, group in enumerate(ORDER) for area in group}
# config sits beside the stack and uses core alone.
ALONE = {"config": {"core"}}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/[^"]+"', re.M)


def read_deps(path):
    deps = {}
    for line in Path(path).read_text().splitlines():
        if not line.strip():
            continue
        area, _, rest = line.partition(":")
        deps[area.strip()] = set(rest.split())
    return deps


def problems(deps, src):
    found = []
    for area, declared in sorted(deps.items()):
        if area in ALONE:
            for dep in sorted(declared - ALONE[area]):
                found.append(f"{area} may use {', '.join(sorted(ALONE[area]))} alone but declares {dep}")
            continue
        if area not in RANK:
            found.append(f"{area} has no place in the layer order")
            continue
        for dep in sorted(declared):
            if dep in ALONE:
                continue  # config is usable from above: app and shell
            if dep not in RANK or RANK[dep] < RANK[area]:
                found.append(f"{area} declares {dep}, which is not below it")
    # No cycles among the declared dependencies (the middle group shares a rank).
    state = {}

    def visit(area, trail):
        if state.get(area) == "done":
            return
        if state.get(area) == "open":
            found.append("dependency cycle: " + " -> ".join(trail + [area]))
            return
        state[area] = "open"
        for dep in sorted(deps.get(area, ())):
            visit(dep, trail + [area])
        state[area] = "done"

    for area in sorted(deps):
        visit(area, [])

    for path in sorted(Path(src).rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        area = path.relative_to(src).parts[0]
        if area not in deps:
            continue
        for included in INCLUDE.findall(path.read_text(errors="replace")):
            if included == area or included not in deps:
                continue  # own headers, or a folder that is no area (generated, third-party)
            if included not in deps[area]:
                rel = path.relative_to(src)
                found.append(f"{rel} includes {included}/, which the {area} library does not declare")
    return found


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    found = problems(read_deps(argv[1]), Path(argv[2]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} layering problem(s)")
        return 1
    print("layering: every include is declared")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
