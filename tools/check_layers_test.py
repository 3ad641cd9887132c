#!/usr/bin/env python3
"""Tests of check_layers.py on the small tree in testdata/layers.

Cases that need a broken tree copy the fixture into a temporary folder and
add files there, so the committed fixture stays clean."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in tools/

import check_layers  # noqa: E402

SCRIPT = os.path.join(HERE, "check_layers.py")
FIXTURE = os.path.join(HERE, "testdata", "layers")


def run(*args):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines(), done.stderr


class PlantedTree(unittest.TestCase):
    def planted(self, files):
        """A copy of the fixture with files added; returns its root."""
        tmp = tempfile.mkdtemp(prefix="check_layers_")
        self.addCleanup(shutil.rmtree, tmp)
        root = os.path.join(tmp, "repo")
        shutil.copytree(FIXTURE, root)
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return root


class CleanFixtureTest(unittest.TestCase):
    def test_committed_fixture_passes(self):
        # The counts show every include of the fixture resolved: own folder,
        # "../", app/, tests/support/, agent/ and fuzz/ (with agent/).
        for args in ([FIXTURE], ["--root", FIXTURE]):
            code, out, err = run(*args)
            self.assertEqual(code, 0, out)
            self.assertEqual(
                out, ["layers: 17 files, 19 includes checked, no upward include, "
                      "DEPS of 4 layers as their lines, no unused allowance, no cycle"])
            self.assertEqual(err, "")

    def test_graph_lists_folder_edges_with_counts(self):
        code, out, _ = run(FIXTURE, "--graph")
        self.assertEqual(code, 0)
        self.assertEqual(out[:7], [
            "graph of app/ folders (includes of test files left out):",
            "  api -> core: 1",
            "  app -> chat: 1",
            "  chat -> api: 1",
            "  chat -> core: 1",
            "  chat -> ui: 1",
            "  ui -> core: 1",
        ])
        self.assertEqual(out[7:10], [
            "graph of the folders inside a layer (includes of test files left out):",
            "  ui/blocks -> ui/kit: 1",
            "lines of app/ layers: 6 entries, 6 edges used",
        ])


class BrokenIncludeTest(PlantedTree):
    # name, planted files, the lines expected (and no other broken include),
    # cycles
    CASES = [
        ("upward include, spaces around #",
         {"app/core/bad.cpp": '#include "json.h"\n  #  include "api/api.h"\n'},
         ['app/core/bad.cpp:2: includes app/api/api.h: layer "core" may not include layer "api" '
          '(core may include: nothing but itself)'], 1),
        ("a nested folder belongs to its first folder's layer",
         {"app/api/draw.cpp": '#include "ui/kit/button.h"\n'},
         ['app/api/draw.cpp:1: includes app/ui/kit/button.h: layer "api" may not include '
          'layer "ui" (api may include: core)'], 0),
        ("production file may not include tests/support",
         {"app/chat/chat_fixture.h": '#pragma once\n#include "fake_server.h"\n'},
         ['app/chat/chat_fixture.h:2: includes tests/support/fake_server.h: layer "chat" may not '
          'include layer "tests" (chat may include: core api ui; only test files, named with '
          '"test", "probe" or "peer", may)'], 0),
        ("a test file keeps its layer's other rules",
         {"app/core/json_more_test.cpp": '#include "fake_server.h"\n#include "api/api.h"\n'},
         ['app/core/json_more_test.cpp:2: includes app/api/api.h: layer "core" may not include '
          'layer "api" (core may include: nothing but itself)'], 0),
        ("runner reaches past its one header",
         {"runner/view.cpp": '#include "chat/chat_entry.h"\n#include "api/api.h"\n'},
         ['runner/view.cpp:2: includes app/api/api.h: layer "runner" may not include layer "api" '
          '(runner may include: chat/chat_entry.h)'], 0),
        ("runner includes another file of its header's layer",
         {"app/chat/chat_more.h": "#pragma once\n",
          "runner/more.cpp": '#include "chat/chat_more.h"\n'},
         ['runner/more.cpp:1: includes app/chat/chat_more.h: layer "runner" may include only '
          'chat/chat_entry.h of layer "chat" (runner may include: chat/chat_entry.h)'], 0),
        ("agent includes the app",
         {"agent/cmd/quote.cpp": '#include "internal/paths/paths.h"\n#include "core/json.h"\n'},
         ['agent/cmd/quote.cpp:2: includes app/core/json.h: layer "agent" may not include '
          'layer "core" (agent may include: nothing but itself)'], 0),
        ("folder missing from the table",
         {"app/gate/gate.h": '#include "core/json.h"\n',
          "app/gate/gate.cpp": '#include "gate.h"\n',
          "app/chat/chat_gate.cpp": '#include "gate/gate.h"\n'},
         ['app/gate/: layer "gate" (2 files) has no line in app/layers.txt: the folder needs a '
          'line there naming the layers it may include',
          'app/chat/chat_gate.cpp:1: includes app/gate/gate.h: layer "chat" may not include layer '
          '"gate" (chat may include: core api ui; "gate" has no line in app/layers.txt)'], 0),
    ]

    def test_cases(self):
        for name, files, expected, cycles in self.CASES:
            with self.subTest(name):
                code, out, _ = run(self.planted(files))
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out)
                broken = sum(": includes " in line for line in expected)
                self.assertRegex(out[-1], rf"^layers: \d+ files, \d+ includes checked, "
                                          rf"{broken} broken includes?, ")
                self.assertTrue(out[-1].endswith(check_layers.plural(cycles, "cycle")), out[-1])


class AllowedIncludeTest(PlantedTree):
    CASES = [
        ("test file includes tests/support",
         {"app/chat/chat_view_test.cpp": '#include "fake_server.h"\n'}),
        ("probe file includes tests/support",
         {"app/core/json_probe.cpp": '#include "fake_server.h"\n'}),
        ("peer in capitals", {"app/ui/kit/ButtonPEER.h": '#include "fake_server.h"\n'}),
        ("unresolved include",
         {"app/core/gen.cpp": '#include "api/not_there.h"\n#include "QWidget"\n'}),
        ("skipped folders and suffixes", {
            "app/core/build-debug/bad.cpp": '#include "api/api.h"\n',
            "app/core/.cache/bad.h": '#include "api/api.h"\n',
            "app/core/node_modules/x/bad.h": '#include "api/api.h"\n',
            "app/core/bad.txt": '#include "api/api.h"\n',
        }),
    ]

    def test_cases(self):
        for name, files in self.CASES:
            with self.subTest(name):
                code, out, _ = run(self.planted(files))
                self.assertEqual(code, 0, out)


class CycleTest(PlantedTree):
    def test_two_folders_including_each_other(self):
        root = self.planted({"app/api/api_chat.cpp": '#include "chat/chat_entry.h"\n'})
        code, out, _ = run(root, "--graph")
        self.assertEqual(code, 1)
        self.assertIn("  api -> chat: 1 (1 not allowed)", out)
        start = out.index("cycle: api -> chat -> api")
        self.assertEqual(out[start + 1:start + 4], [
            "  api -> chat: app/api/api_chat.cpp:1 includes app/chat/chat_entry.h (1 include)",
            "  chat -> api: app/chat/chat_view.cpp:3 includes app/api/api.h (1 include)",
            "  component: api chat",
        ])
        self.assertTrue(out[-1].endswith("1 broken include, 1 cycle"), out[-1])

    def test_includes_of_test_files_make_no_cycle(self):
        root = self.planted({"app/api/api_chat_test.cpp": '#include "chat/chat_entry.h"\n'})
        code, out, _ = run(root)
        self.assertEqual(code, 1)
        self.assertFalse([line for line in out if line.startswith("cycle:")], out)
        self.assertTrue(out[-1].endswith("1 broken include, 0 cycles"), out[-1])


TABLE = """# A small table for check_layers_test.py.
core:
api:     core
ui:      core
chat:    core api ui
app:     chat
runner:  chat/chat_entry.h
agent:
tests:   core api
fuzz:    core agent
"""


class RuleTest(PlantedTree):
    """DEPS against the lines, unused allowances, what test files may include
    and cycles inside a layer."""

    # name, planted files, the lines expected, the summary's end
    FAILING = [
        ("an extra DEPS entry",
         {"app/ui/CMakeLists.txt": "velmora_layer(ui\n  SOURCES kit/button.h\n  DEPS core api)\n"},
         ['app/ui/CMakeLists.txt:3: DEPS of "ui" name "api", which its line does not '
          '(app/layers.txt:4: ui may include: core)'],
         "1 DEPS mismatch, 0 cycles"),
        ("a missing DEPS entry, and one written in a comment",
         {"app/chat/CMakeLists.txt": "velmora_layer(chat SOURCES chat_view.cpp\n"
                                     "  DEPS core # api\n  ui)\n"},
         ['app/chat/CMakeLists.txt:1: DEPS of "chat" lack "api", which its line names '
          '(app/layers.txt:5)'],
         "1 DEPS mismatch, 0 cycles"),
        ("a layer without its library",
         {"app/api/CMakeLists.txt": "# velmora_layer(api SOURCES api.h DEPS core)\n"},
         ['app/api/CMakeLists.txt: layer "api" has no velmora_layer(api ...) to link its line '
          '(app/layers.txt:3)'],
         "1 DEPS mismatch, 0 cycles"),
        ("a library without a line",
         {"app/core/CMakeLists.txt": "velmora_layer(core SOURCES json.h)\n"
                                     "velmora_layer(gate SOURCES gate.h DEPS core)\n"},
         ['app/core/CMakeLists.txt:2: velmora_layer(gate ...) has no line in app/layers.txt'],
         "1 DEPS mismatch, 0 cycles"),
        ("an unused allowance",
         {"app/layers.txt": TABLE.replace("app:     chat", "app:     core chat"),
          "app/main_test.cpp": '#include "core/json.h"\n'},
         ['app/layers.txt:6: "app" may include "core", which none of its files includes '
          '(an unused allowance)'],
         "1 unused allowance, 0 cycles"),
        ("an allowance only a test file uses is unused",
         {"app/layers.txt": TABLE.replace("api:     core", "api:     core ui"),
          "app/api/CMakeLists.txt": "velmora_layer(api SOURCES api.h DEPS core ui)\n",
          "app/api/api_ui_test.cpp": '#include "ui/kit/button.h"\n'},
         ['app/layers.txt:3: "api" may include "ui", which none of its files includes '
          '(an unused allowance)'],
         "1 unused allowance, 0 cycles"),
        ("a test file reaches beyond its line's layers and its test binary",
         {"app/api/api_ui_test.cpp": '#include "ui/kit/button.h"\n'},
         ['app/api/api_ui_test.cpp:1: includes app/ui/kit/button.h: layer "api" may not include '
          'layer "ui" (api may include: core)'],
         "1 broken include, 0 cycles"),
        ("a cycle between the folders of one layer",
         {"app/ui/kit/framed.h": '#pragma once\n#include "ui/blocks/block.h"\n'},
         ["cycle: ui/blocks -> ui/kit -> ui/blocks",
          "  ui/blocks -> ui/kit: app/ui/blocks/block.h:3 includes app/ui/kit/button.h "
          "(1 include)",
          "  ui/kit -> ui/blocks: app/ui/kit/framed.h:2 includes app/ui/blocks/block.h "
          "(1 include)",
          "  component: ui/blocks ui/kit"],
         "0 broken includes, 1 cycle"),
    ]

    def test_failing(self):
        for name, files, expected, end in self.FAILING:
            with self.subTest(name):
                code, out, _ = run(self.planted(files))
                self.assertEqual(code, 1, out)
                for line in expected:
                    self.assertIn(line, out)
                self.assertTrue(out[-1].endswith(end), out[-1])

    PASSING = [
        ("a test file includes what its line's layers include",
         {"app/main_test.cpp": '#include "api/api.h"\n#include "ui/kit/button.h"\n'}),
        ("a test file includes a layer its test binary links",
         {"app/api/CMakeLists.txt": "velmora_layer(api SOURCES api.h DEPS core)\n"
                                    "velmora_layer_tests(api SOURCES api_test.cpp\n"
                                    "  LIBS Qt6::Test velmora_ui)\n",
          "app/api/api_ui_test.cpp": '#include "ui/kit/button.h"\n'}),
        ("a test file's folder makes no cycle",
         {"app/ui/kit/button_test.cpp": '#include "ui/blocks/block.h"\n'}),
    ]

    def test_passing(self):
        for name, files in self.PASSING:
            with self.subTest(name):
                code, out, _ = run(self.planted(files))
                self.assertEqual(code, 0, out)


class WriteTest(PlantedTree):
    def read(self, root, rel):
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            return f.read()

    def test_rewrites_lines_and_deps_to_the_includes(self):
        root = self.planted({
            # The table drifted: api names ui, app a comment and core.
            "app/layers.txt": TABLE.replace("api:     core", "api:     core ui")
                                   .replace("app:     chat", "app:     core chat  # main"),
            # api uses nothing any more; ui moves from core to api.
            "app/api/api.h": "#pragma once\nstruct Api {};\n",
            "app/ui/kit/button.h": '#pragma once\n#include "api/api.h"\n',
        })
        code, out, _ = run(root, "--write")
        self.assertEqual(code, 0, out)
        self.assertEqual(out[:3], ["wrote app/layers.txt (3 lines)", "wrote app/api/CMakeLists.txt",
                                   "wrote app/ui/CMakeLists.txt"])
        self.assertEqual(self.read(root, "app/layers.txt"), TABLE
                         .replace("api:     core", "api:")
                         .replace("ui:      core", "ui:      api")
                         .replace("app:     chat", "app:     chat  # main"))
        self.assertEqual(self.read(root, "app/api/CMakeLists.txt"),
                         "# The API: the calls over the JSON of core.\nvelmora_layer(api\n"
                         "  SOURCES api.h)\nvelmora_layer_tests(api SOURCES api_test.cpp)\n")
        self.assertEqual(self.read(root, "app/ui/CMakeLists.txt"),
                         "velmora_layer(ui\n  SOURCES kit/button.h blocks/block.h\n"
                         "  DEPS api  # the JSON of the blocks\n  LIBS Qt6::Widgets)\n")
        # Written once, the tree is clean and a second run writes nothing.
        code, out, _ = run(root, "--write")
        self.assertEqual(code, 0, out)
        self.assertEqual(len(out), 1, out)

    def test_keeps_single_file_entries_that_cover_the_uses(self):
        root = self.planted({"app/layers.txt": TABLE.replace("app:     chat",
                                                             "app:     chat/chat_entry.h")})
        code, out, _ = run(root, "--write")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read(root, "app/layers.txt"),
                         TABLE.replace("app:     chat", "app:     chat/chat_entry.h"))
        with open(os.path.join(root, "app/start.cpp"), "w", encoding="utf-8") as f:
            f.write('#include "chat/chat_view_peer.h"\n#include "ui/blocks/block.h"\n')
        code, out, _ = run(root, "--write")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read(root, "app/layers.txt"),
                         TABLE.replace("app:     chat", "app:     ui chat"))

    def test_a_layer_gains_deps(self):
        root = self.planted({"app/core/json.cpp": '#include "json.h"\n',
                             "app/layers.txt": TABLE.replace("api:     core", "api:"),
                             "app/api/CMakeLists.txt": "velmora_layer(api SOURCES api.h\n"
                                                       "  LIBS Qt6::Core)\n"})
        code, out, _ = run(root, "--write")
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read(root, "app/api/CMakeLists.txt"),
                         "velmora_layer(api SOURCES api.h\n  DEPS core\n  LIBS Qt6::Core)\n")


class StampTest(PlantedTree):
    def test_clean_tree_writes_the_stamp_and_its_inputs(self):
        root = self.planted({})
        stamp, depfile = os.path.join(root, "out.stamp"), os.path.join(root, "out.d")
        code, out, _ = run(root, "--stamp", stamp, "--depfile", depfile)
        self.assertEqual((code, out), (0, []))
        self.assertTrue(os.path.exists(stamp))
        with open(depfile, encoding="utf-8") as f:
            inputs = f.read().replace("\\\n", " ").split()
        self.assertEqual(inputs[0], stamp + ":")
        for rel in ("app/layers.txt", "app/core/json.h", "app/core", "app/chat/CMakeLists.txt",
                    "fuzz/targets"):
            self.assertIn(os.path.join(root, rel), inputs)

    def test_broken_tree_prints_and_drops_the_stamp(self):
        root = self.planted({"app/core/bad.h": '#include "api/api.h"\n'})
        stamp = os.path.join(root, "out.stamp")
        with open(stamp, "w", encoding="utf-8") as f:
            f.write("clean\n")
        code, out, _ = run(root, "--stamp", stamp)
        self.assertEqual(code, 1)
        self.assertIn('app/core/bad.h:1: includes app/api/api.h: layer "core" may not include '
                      'layer "api" (core may include: nothing but itself)', out)
        self.assertFalse(os.path.exists(stamp))


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja"), "needs cmake and ninja")
class BuildCheckTest(PlantedTree):
    """The check as the build runs it (cmake/VelmoraLayersCheck.cmake): a
    planted upward include fails the build, and an edit runs it again."""

    def build(self, build_dir):
        done = subprocess.run(["cmake", "--build", build_dir], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_upward_include_fails_the_build(self):
        root = self.planted({})
        project = os.path.join(os.path.dirname(root), "project")
        os.makedirs(project)
        module = os.path.join(os.path.dirname(HERE), "cmake", "VelmoraLayersCheck.cmake")
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(layers_check NONE)\n"
                    f'set(VELMORA_SYSTEM_PYTHON "{sys.executable}")\n'
                    f'include("{module}")\nvelmora_layers_check("{root}")\n')
        build_dir = os.path.join(os.path.dirname(root), "build")
        done = subprocess.run(["cmake", "-S", project, "-B", build_dir, "-G", "Ninja"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.build(build_dir)[0], 0)
        code, log = self.build(build_dir)
        self.assertEqual(code, 0, log)
        self.assertIn("no work to do", log)

        bad = os.path.join(root, "app", "core", "json.h")
        with open(bad, "a", encoding="utf-8") as f:
            f.write('#include "api/api.h"\n')
        code, log = self.build(build_dir)
        self.assertNotEqual(code, 0, log)
        self.assertIn('app/core/json.h:6: includes app/api/api.h: layer "core" may not include '
                      'layer "api"', log)
        # A new file is checked too: its folder is an input.
        with open(bad, "w", encoding="utf-8") as f:
            f.write("#pragma once\n")
        self.assertEqual(self.build(build_dir)[0], 0)
        with open(os.path.join(root, "app", "core", "more.h"), "w", encoding="utf-8") as f:
            f.write('#include "chat/chat_entry.h"\n')
        code, log = self.build(build_dir)
        self.assertNotEqual(code, 0, log)
        self.assertIn('app/core/more.h:1: includes app/chat/chat_entry.h', log)


class FindCyclesTest(unittest.TestCase):
    CASES = [
        ("no edges", {"a": []}, []),
        ("chain", {"a": ["b"], "b": ["c"], "c": []}, []),
        ("two members", {"a": ["b"], "b": ["a"]}, [(["a", "b", "a"], ["a", "b"])]),
        ("ring of three with a chord: the short cycle",
         {"a": ["b"], "b": ["c"], "c": ["a", "b"]},
         [(["b", "c", "b"], ["a", "b", "c"])]),
        ("two components apart", {"a": ["b"], "b": ["a", "c"], "c": ["d"], "d": ["c"]},
         [(["a", "b", "a"], ["a", "b"]), (["c", "d", "c"], ["c", "d"])]),
    ]

    def test_cases(self):
        for name, graph, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(check_layers.find_cycles(graph), expected)

    def test_ring_longer_than_the_recursion_limit(self):
        size = sys.getrecursionlimit() * 2
        graph = {i: [(i + 1) % size] for i in range(size)}
        self.assertEqual(check_layers.strong_components(graph), [list(range(size))])


class ScanIncludesTest(unittest.TestCase):
    CASES = [
        ("plain and indented", b'#include "a.h"\n  #  include   "b/c.h"\n',
         [(1, "a.h"), (2, "b/c.h")]),
        ("angle brackets are not ours", b'#include <vector>\n#include "a.h"\n', [(2, "a.h")]),
        ("line comment", b'// #include "a.h"\n#include "b.h" // "c.h"\n', [(2, "b.h")]),
        ("block comment", b'/*\n#include "a.h"\n*/\n#include "b.h"\n', [(4, "b.h")]),
        ("unclosed block comment", b'#include "a.h"\n/*\n#include "b.h"\n', [(1, "a.h")]),
        ("comment opener inside a string",
         b'const char *g = "src/*.h";\n#include "a.h"\nchar q = \'"\'; /* x */\n#include "b.h"\n',
         [(2, "a.h"), (4, "b.h")]),
        ("raw string", b'auto s = R"x(\n#include "a.h"\n)x";\n#include "b.h"\n', [(4, "b.h")]),
        ("not a directive", b'x #include "a.h"\n#included "b.h"\n', []),
    ]

    def test_cases(self):
        for name, data, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(check_layers.scan_includes(data), expected)


class MalformedTableTest(unittest.TestCase):
    CASES = [
        ("no colon", "core:\napi core\n",
         'layers.txt:2: expected "layer: dep dep ...", got "api core"'),
        ("unknown layer on the right", "core:\napi: core net  # net is missing\n",
         'layers.txt:2: "api" names layer "net", which has no line of its own'),
        ("unknown layer of a single file", "core:\nrunner: gate/gate_entry.h\n",
         'layers.txt:2: "runner" names layer "gate"'),
        ("path leaving app/", "core:\nrunner: core/../../x.h\n",
         'layers.txt:2: "core/../../x.h" is neither a layer nor a path below app/'),
        ("layer twice", "core:\napi: core\napi:\n",
         'layers.txt:3: layer "api" already has a line (line 2)'),
        ("only comments", "# nothing\n", "layers.txt: no layer lines"),
    ]

    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            table = os.path.join(tmp, "layers.txt")
            for name, text, message in self.CASES:
                with self.subTest(name):
                    with open(table, "w", encoding="utf-8") as f:
                        f.write(text)
                    code, out, err = run(FIXTURE, "--table", table)
                    self.assertEqual(code, 2)
                    self.assertEqual(out, [])
                    self.assertIn(message, err)

    def test_missing_table(self):
        code, out, err = run(FIXTURE, "--table", os.path.join(FIXTURE, "no_such_table.txt"))
        self.assertEqual(code, 2)
        self.assertIn("no_such_table.txt", err)


if __name__ == "__main__":
    unittest.main()
