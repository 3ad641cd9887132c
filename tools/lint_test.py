#!/usr/bin/env python3
"""Tests of lint.py on small planted trees."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "lint.py")
sys.dont_write_bytecode = True


def lint(files):
    tmp = tempfile.mkdtemp(prefix="lint_")
    try:
        for rel, text in files.items():
            path = os.path.join(tmp, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, tmp], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()
    finally:
        shutil.rmtree(tmp)


class Lint(unittest.TestCase):
    def test_flags_each_rule_at_its_line(self):
        code, lines = lint({
            "app/state/app_state_post.cpp": (
                "void post(QString text) {\n"
                "  if (text.trimmed().isEmpty()) return;\n"
                "  try {\n"
                "    go();\n"
                "  } catch (...) {\n"
                "    // nothing\n"
                "  }\n"
                "}\n"),
            "app/chat/view.cpp": "class Helper {\n};\nenum class Kind { a };\n",
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(": ")[0] for line in lines), [
            "app/chat/view.cpp:1",
            "app/state/app_state_post.cpp:2",
            "app/state/app_state_post.cpp:5",
        ])

    def test_accepts_what_the_rules_allow(self):
        code, lines = lint({
            # trimmed() off the send paths; a catch that says what it lost;
            # a typed catch that reads what it caught; the catches that sort
            # a stored failure by its type.
            "app/home/home.cpp": (
                'namespace {\nclass Row {\n};\n}  // namespace\n'
                'struct Owned::Impl {\n};\n'
                'void f(QString s) {\n  s.trimmed();\n'
                '  try { g(); } catch (...) { logDropped(lcArea(), "g"); }\n'
                '  try { g(); } catch (const Missing& e) {\n    show(e.what());\n  }\n'
                '  try {\n    std::rethrow_exception(error);\n  } catch (const HttpError&) {\n  } catch (const Gone&) {\n    return 1;\n  }\n'
                '  const char* t = "catch (...) {}";\n'
                '  static const std::function<void()> fixed = [] {};\n'
                '}\n'),
            # a class a header declares is defined in its .cpp
            "app/home/owned.h": "class Owned;\nclass Friendly {\n  friend struct Probe;\n};\n",
            "app/home/owned.cpp": "class Owned {\n};\nstruct Probe {\n};\n",
            "app/home/owned_test.cpp": "namespace {\nstruct Fixture {\n};\n}  // namespace\n",
        })
        self.assertEqual((code, lines), (0, []))

    def test_function_length(self):
        def body(n):
            # a body of n lines, braces included, with a brace in a string
            # and in a comment and a digit separator that must not count
            return "\n".join(["{"] + ['  f("{", 1\'000);  // }'] * (n - 2) + ["}"]) + "\n"
        code, lines = lint({
            "app/home/long.cpp": (
                "namespace {\n"
                "template <class T> int longest(T t) " + body(151) +
                "}  // namespace\n"
                "void Screen::build() {\n"
                "  auto onClick = [this] " + body(149) +
                "}\n"),
            "app/home/fits.h": (
                "static const int kTable[] = " + body(300) +
                "class Wide {\n  void a() " + body(150) + "  void b() " + body(150) + "};\n"
                "Row::Row(int n) : Base(n), _n{n} " + body(150)),
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "app/home/long.cpp:2: longest is 151 lines long: split it into named steps of at most 150",
            "app/home/long.cpp:154: Screen::build is 151 lines long: split it into named steps of at most 150",
        ])

    def test_a_catch_all_that_falls_back_says_why(self):
        silent = [
            "catch (...) { co_return; }",
            "catch (...) { return {}; }",
            "catch (...) {\n    ok = false;\n  }",
            # fewer than four words is no reason
            "catch (...) {\n    return false;  // best effort\n  }",
            "catch (...) {\n    // nothing is lost\n    return;\n  }",
            # a comment before the block is not in it
            "/* the file may be gone already */ catch (...) { return; }",
            # a log in a string is no log
            'catch (...) { say("qCWarning logDropped"); return; }',
        ]
        said = [
            'catch (...) { logDropped(lcArea(), "load"); co_return; }',
            "catch (...) { qCWarning(lcArea) << what; return {}; }",
            "catch (...) { qWarning() << what; }",
            "catch (...) { cleanup(); throw; }",
            "catch (...) { failure = std::current_exception(); }",
            "catch (...) { show(humanError(std::current_exception())); }",
            'catch (...) { logx::Error("probe: %v", "unknown"); }',
            'catch (...) { warnFailed("reply slot", name); }',
            "catch (...) { item.error = humanError(failure); }",
            "catch (...) {\n    // the cache is rebuilt on the next start\n    return {};\n  }",
            "catch (...) {\n    return {}; /* an unreadable line is a blank line */\n  }",
        ]
        body, expected = "", []
        for i, block in enumerate(silent + said):
            if i < len(silent):
                expected.append(f"app/home/fallbacks.cpp:{body.count(chr(10)) + 2}: silent catch")
            body += f"void f{i}() {{\n  try {{ g(); }} {block}\n}}\n"
        code, lines = lint({
            "app/home/fallbacks.cpp": body,
            "agent/internal/x/y.cpp": "void a() {\n  try { g(); } catch (...) { return; }\n}\n",
            # a test's sentinel goes to its assertion
            "app/home/fallbacks_test.cpp": "int a() {\n  try { g(); } catch (...) { return -1; }\n}\n",
        })
        self.assertEqual(code, 1)
        self.assertEqual([line.split(" (")[0] for line in lines],
                         expected + ["agent/internal/x/y.cpp:2: silent catch"])

    def test_a_typed_catch_is_held_like_a_catch_all(self):
        code, lines = lint({"app/home/typed.cpp": (
            "void f() {\n"
            "  try { g(); } catch (const std::exception&) {\n  }\n"                  # 2: empty
            "  try { g(); } catch (const ApiError& e) {\n    return;\n  }\n"       # 4: e unused
            "  try { g(); } catch (const Gone&) {\n    // a gone file was never shown\n    return;\n  }\n"
            "  try { g(); } catch (const Gone&) {\n    // nothing\n  }\n"             # 11: no reason
            "  try { g(); } catch (const Gone&) {\n    // a gone file was never shown\n  }\n"
            "  try {\n    load();\n    std::rethrow_exception(e);\n  } catch (const Gone&) {\n    return;\n  }\n"  # 20: not a sorting try
            "}\n")})
        self.assertEqual(code, 1)
        self.assertEqual([line.split(" (")[0].split(":")[1] + line.split(":")[2].split(" (")[0] for line in lines],
                         ["2 empty catch", "4 silent typed catch", "11 empty catch", "20 silent typed catch"])

    def test_a_replaceable_function_is_found_in_its_spellings(self):
        code, lines = lint({
            "app/home/hooks.h": (
                "using Opener = std::function<bool(const QString&)>;\n"
                "extern std::function<void()> onQuit;\n"                                   # 2
                "class Page {\n  static inline Opener open;\n  static Opener& opener();\n};\n"),  # 4
            "app/home/hooks.cpp": (
                '#include "home/hooks.h"\n'
                "namespace {\n"
                "struct Slot {\n  QPointer<QObject> owner;\n  Opener ask;\n};\n"
                "struct Cache {\n  int a;\n  int b;\n  std::function<void()> done;\n};\n"
                "Slot& slot() {\n  static Slot s;\n  return s;\n}\n"                        # 13
                "Cache& cache() {\n  static Cache c;\n  return c;\n}\n"
                "std::function<qint64()>& clock() {\n  static std::function<qint64()> now;\n  return now;\n}\n"  # 21
                "}  // namespace\n"
                "Opener& Page::opener() {\n  static std::optional<Opener> o;\n  return *o;\n}\n"),  # 26
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(": ")[0] for line in lines),
                         ["app/home/hooks.cpp:13", "app/home/hooks.cpp:21", "app/home/hooks.cpp:26",
                          "app/home/hooks.h:2", "app/home/hooks.h:4"])

    def test_code_decides_on_a_failures_kind_not_its_words(self):
        code, lines = lint({
            "app/state/notice.cpp": (
                'void f() {\n'
                '  if (notice.startsWith(QStringLiteral("Нет связи"))) notice.clear();\n'      # 2
                '  if (_error->contains(u"Не загрузилось")) retry();\n'                      # 3
                '  if (e.message == QStringLiteral("GitHub не настроен")) skip();\n'          # 4
                '  if (shown.startsWith(QStringLiteral("Не сохранилось. "))) again();\n'     # 5
                '  // notice.startsWith(QStringLiteral("Нет связи")) in a comment\n'
                '  if (noticeKind == FailureKind::offline) notice.clear();\n'
                '  if (message == QStringView(kNotConfigured)) skip();\n'
                '  if (unit == serverwords::kKilogram && text.startsWith(serverwords::kFolderLine)) go();\n'
                '  if (notice.startsWith(QStringLiteral("velmora-"))) go();\n'
                '}\n'),
            # Tests compare what the user reads.
            "app/state/notice_test.cpp": 'void t() { EXPECT_TRUE(notice.startsWith(QStringLiteral("Нет связи"))); }\n',
            # The agent has no failure kinds: it is told to decide on a value.
            "agent/words.cpp": 'bool f() { return error == "Нет связи"; }\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(": ")[0] for line in lines),
                         ["agent/words.cpp:1", "app/state/notice.cpp:2", "app/state/notice.cpp:3",
                          "app/state/notice.cpp:4", "app/state/notice.cpp:5"])
        self.assertIn("a button's index, an error code", next(l for l in lines if l.startswith("agent/")))

    def test_only_the_server_words_table_compares_with_cyrillic(self):
        code, lines = lint({
            "app/settings/tools.cpp": (
                'void f() {\n'
                '  if (label == u"Работает") go();\n'                                   # 2
                '  if (title.startsWith(QStringLiteral("Москва"))) go();\n'             # 3
                '  if (QStringLiteral("неделя") != name) go();\n'                       # 4
                '  if (anyOf(label, {"login", "парол"})) go();\n'                      # 5
                '  static const QHash<QString, Tone> tones = {\n'
                '      {QStringLiteral("ok"), Tone::ok},\n'
                '      {QStringLiteral("Работает"), Tone::ok},\n'                      # 8
                '  };\n'
                '  static const QSet<QString> empty = {QStringLiteral("-"), u"н/д"};\n'  # 10
                '  static const QHash<QString, QString> words = {{"ok", "Работает"}, {"x", "Да"}};\n'
                '  static const QHash<QString, Lines> lines = {{"off", {QStringLiteral("Сразу"), {}}}};\n'
                '  if (status == McpStatus::ok || text == serverwords::kFilesMarker) go();\n'
                '  // if (label == u"Работает") in a comment\n'
                '  say(QStringLiteral("Работает"));\n'
                '}\n'),
            "app/core/server_words.h": 'inline constexpr QStringView kWeek = u"неделя";\nbool w(QStringView t) { return t == u"неделя"; }\n',
            "app/settings/tools_test.cpp": 'void t() { EXPECT_TRUE(label == u"Работает"); }\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(": ")[0] for line in lines),
                         ["app/settings/tools.cpp:%d" % n for n in (10, 2, 3, 4, 5, 8)])

    def test_the_agent_decides_on_values_not_on_its_words(self):
        code, lines = lint({
            "agent/cmd/velmora-agent/cli.cpp": (
                'void f() {\n'
                '  if (answer == "Разрешения…") go();\n'                              # 2
                '  if (text.find("в папке больше") != std::string::npos) go();\n'    # 3
                '  if (util::HasPrefix(why, "ошибка")) go();\n'                       # 4
                '  if (answer == kPermissions || r.error().Is(Errc::kTooManyFiles)) go();\n'
                '  dialogs::Message("Готово");\n'
                '}\n'),
            "agent/cmd/velmora-agent/cli_test.cpp": 'void t() { EXPECT_TRUE(answer == "Журнал"); }\n',
        })
        self.assertEqual((code, sorted(line.split(": ")[0] for line in lines)),
                         (1, ["agent/cmd/velmora-agent/cli.cpp:%d" % n for n in (2, 3, 4)]))

    def test_a_co_await_operand_builds_no_temporary(self):
        code, lines = lint({"app/home/h.cpp": (
            'QCoro::Task<> f(bool a) {\n'
            '  co_await show(a ? QStringLiteral("x") : QString());\n'      # 2
            '  co_await open(url, {});\n'                                   # 3
            '  co_await run([this] { go(); });\n'                           # 4
            '  co_await state()->reload();\n'                               # 5
            '  auto shown = show(a ? QStringLiteral("x") : QString());\n'
            '  co_await std::move(shown);\n'
            '  co_await Wait{st.get()};\n'
            '  co_await ::detail::TimedWait<T>{st.get()};\n'
            '  const QString s = co_await read(path, 3);\n'
            '  co_return co_await load(path);\n'
            '}\n')})
        self.assertEqual((code, sorted(line.split(": ")[0] for line in lines)),
                         (1, ["app/home/h.cpp:%d" % n for n in (2, 3, 4, 5)]))

    def test_a_latin1_string_past_ascii_is_refused(self):
        code, lines = lint({"app/home/h.cpp": (
            'bool f(QString s) {\n'
            '  return s == QLatin1String("—")\n'                       # 2
            '      || s == QLatin1String("ok") || s == QStringLiteral("—")\n'
            '      || s.startsWith(QLatin1Char(\'é\'));\n'             # 4
            '}\n'
            '// QLatin1String("—") in a comment\n')})
        self.assertEqual((code, sorted(line.split(": ")[0] for line in lines)), (1, ["app/home/h.cpp:2", "app/home/h.cpp:4"]))

    def test_a_screen_starts_no_bare_detached_load(self):
        # A widget at any depth (a base in another file, a template base),
        # its header's .cpp, a part file defining its members; a started
        # Completion there too. The outliving form, a set's completion,
        # non-widget files and their parts, tests, and comments pass.
        code, lines = lint({
            "app/project/base.h": "class Panel : public QFrame {\n};\n",
            "app/project/page.h": '#include "project/base.h"\nclass Page final : public Panel, private Mixin<int, int> {\n};\n',
            "app/project/page.cpp": (
                "void Page::open() {\n"
                "  platform::quietly(load());\n"                                       # 2
                "  platform::outliving([&] { return save(); });\n"
                "  // platform::quietly(load());\n"
                "  _tasks.start([] { return platform::quietly(load()); });\n"
                "}\n"
                "QCoro::Task<> Page::again() { co_await quietly(load()); }\n"
                "void Page::later() { _work = platform::Completion::start(load()); }\n"   # 8
                "void Page::owned() { _work = _tasks.startCompletion([this] { return load(); }); }\n"),
            "app/project/list.cpp": "namespace {\nclass Row : public Page {\n};\n}  // namespace\nvoid f() { quietly(g()); }\n",  # 5
            "app/project/model.h": "class Model : public QObject {\n};\n",
            "app/project/model.cpp": "void Model::f() { platform::quietly(g()); }\n",
            "app/project/page_test.cpp": '#include "project/page.h"\nvoid t() { platform::quietly(load()); }\n',
            "app/chat/view.h": "class View : public QWidget {\n};\n",
            "app/chat/view.cpp": "void View::f() { platform::quietly(load()); }\n",
            "app/chat/view_rows.cpp": (
                "namespace {\nvoid helper() { quietly(a()); }\n}  // namespace\n"  # 2
                "std::shared_ptr<Row> View::row(int i) {\n  return Completion::start(b());\n}\n"),  # 5
            "app/project/model_parts.cpp": "void Model::g() { quietly(g()); }\n",
        })
        self.assertEqual(code, 1)
        self.assertEqual(sorted(line.split(": ")[0] for line in lines),
                         ["app/chat/view.cpp:1", "app/chat/view_rows.cpp:2", "app/chat/view_rows.cpp:5",
                          "app/project/list.cpp:5", "app/project/page.cpp:2", "app/project/page.cpp:8"])

    def test_an_empty_catch_is_reported_once(self):
        code, lines = lint({"app/home/h.cpp": "void f() {\n  try { g(); } catch (...) {\n    // the reason in a sentence here\n  }\n}\n"})
        self.assertEqual((code, [line.split(": ")[1] for line in lines]), (1, ["empty catch"]))


if __name__ == "__main__":
    unittest.main()
