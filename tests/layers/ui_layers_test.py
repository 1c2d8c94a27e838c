#!/usr/bin/env python3
"""The interface's folder check refuses each kind of bad import in a small fixture tree, and only those.

Usage: ui_layers_test.py CHECK_SCRIPT FIXTURE_SRC
"""
import importlib.util
import sys
import unittest

CHECK, FIXTURE = sys.argv[1], sys.argv[2]

# One line a refusal; every other file of the fixture imports within the order and must pass:
# stores/notes.ts calls the bridge, content/render.ts reads a store, a component takes a contract
# type, canvas/layout reads canvas/view, shell/ reads a canvas room and a panel, and kindA/kindB
# import each other's types only (no module cycle at run time).
EXPECTED = [
    "canvas/edges/line.ts imports canvas/layout/force.ts: canvas/layout/ is not below canvas/edges/ (sideways)",
    "content/Card.vue is a component and imports bridge/invoke: go through a store",
    "stores/lazy.ts imports panels/panel.ts: panels/ is not below stores/ (up)",
    "stores/up.ts imports content/render.ts: content/ is not below stores/ (up)",
    "stray/x.ts: its folder stray/ has no place in the folder order",
    "import cycle: canvas/view/a.ts -> canvas/view/b.ts -> canvas/view/a.ts",
]


def load_check():
    found = importlib.util.spec_from_file_location("check_ui_layers", CHECK)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class RefusesBadImports(unittest.TestCase):
    def test_each_bad_import_is_named_and_nothing_else(self):
        self.assertEqual(sorted(load_check().problems(FIXTURE)), sorted(EXPECTED))

    def test_a_refusal_fails_the_run(self):
        self.assertEqual(load_check().main(["check_ui_layers.py", FIXTURE]), 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
