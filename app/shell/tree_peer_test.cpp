// The accessible tree as a screen reader's library (pyatspi) reads it over AT-SPI: a rich
// reply in the feed with a composer-like field under it, then a modal dialog over them. No
// node that acts is unnamed, and no button lacks its action; the dumps go to the build tree.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "api/api_test_fixture.h"
#include "fake_chats.h"
#include "fake_rich.h"
#include "feed/message_rows.h"
#include "run_task.h"
#include "shell/production_wiring.h"
#include "state/app_state.h"
#include "ui/atspi_peer_util.h"
#include "ui/blocks/feed_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/sheet.h"
#include "ui/ui_test_util.h"

namespace {

constexpr char kChildFlag[] = "VELMORA_TREE_PEER_CHILD";
constexpr char kTitle[] = "tree-peer";

const char* const kReply = R"md(## План поездки

Пишите на help@example.com, читайте [путеводитель](https://example.com/guide) и www.example.org.

```velmora-chart
{"type": "bar", "title": "Бюджет", "x": {"categories": ["Жильё", "Еда"]},
 "series": [{"name": "₽", "data": [9000, 4000]}]}
```

```html
<p>Билеты: <b>от 200 ₽</b></p>
```

```velmora-next
{"items": ["Покажи маршрут", "Где поесть?"]}
```
)md";

// Dumps every node of the application showing `title`: role, name, actions, whether shown.
constexpr char kDumpScript[] = R"PY(
title = sys.argv[1]

deadline = time.time() + 90
found = None
while found is None:
    found = app_nodes(title, 60)
    if found is None:
        if time.time() > deadline:
            sys.exit(1)
        time.sleep(0.2)

out = []
for n in found:
    try:
        actions = n.queryAction()
        acts = [actions.getName(i) for i in range(actions.nActions)]
    except NotImplementedError:
        acts = []
    states = n.getState()
    out.append({"role": n.getRoleName(), "name": n.name, "actions": acts,
                "showing": states.contains(pyatspi.STATE_SHOWING),
                "enabled": states.contains(pyatspi.STATE_ENABLED)})
print(json.dumps(out, ensure_ascii=False))
)PY";

// The reply's message as a reader walks it: its children (role, name, and theirs), its
// text, and the values of every table inside it.
constexpr char kReplyScript[] = R"PY(
import json, sys, time
import pyatspi

title, start = sys.argv[1], sys.argv[2]

def walk(node, depth, out):
    if node is None or depth > 60:
        return
    out.append(node)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)

def said(node):
    # A heading or a paragraph has no name: a reader says its text.
    if node.name or node.getRoleName() not in ("heading", "paragraph"):
        return node.name
    t = node.queryText()
    return t.getText(0, t.characterCount)

def tree(node, depth):
    out = {"role": node.getRoleName(), "name": said(node), "children": []}
    if depth < 6:
        out["children"] = [tree(node.getChildAtIndex(i), depth + 1) for i in range(node.childCount)]
    return out

def tables(node, out):
    try:
        t = node.queryTable()
    except NotImplementedError:
        t = None
    if t is not None:
        out.append({"name": node.name,
                    "columns": [t.getColumnDescription(c) for c in range(t.nColumns)],
                    "rows": [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]})
    for i in range(node.childCount):
        tables(node.getChildAtIndex(i), out)

deadline = time.time() + 90
while True:
    message = None
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            nodes = []
            walk(app, 0, nodes)
        except Exception:
            continue
        if any(n.name == title for n in nodes):
            message = next((n for n in nodes if n.getRoleName() == "list item" and n.name.startswith(start)), None)
            break
    if message is not None and message.childCount > 0:
        break
    if time.time() > deadline:
        sys.exit(1)
    time.sleep(0.2)

text = message.queryText()
found = []
tables(message, found)
print(json.dumps({"tree": tree(message, 0), "text": text.getText(0, -1), "tables": found}, ensure_ascii=False))
)PY";

class TreePeerChild : public ApiFixture {
 protected:
  void TearDown() override {
    window.reset();
    state.reset();
    shared.reset();
    server.stop();
    ApiFixture::TearDown();
  }

  std::unique_ptr<vtest::FakeRich> rich;
  std::unique_ptr<vtest::FakeChats> chats;
  std::shared_ptr<Api> shared;
  std::unique_ptr<AppState> state;
  Json messages;
  feed::RowContext context;
  std::unique_ptr<QWidget> window;
};

TEST_F(TreePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  shared = std::shared_ptr<Api>(makeApi().release());
  signIn(*shared);
  state = std::make_unique<AppState>(shared, false, shell::productionWiring());
  rich = std::make_unique<vtest::FakeRich>(*auth);
  chats = std::make_unique<vtest::FakeChats>(server, *auth);
  chats->setThreads(vtest::FakeJson::array({{{"id", "c-tree"}, {"title", "Поездка"}}}));
  chats->putChat("c-tree", vtest::FakeChat{});
  vtest::runTask(state->openThread(chats->thread("c-tree")));
  messages = Json::array();
  messages.push_back({{"id", "m1"}, {"role", "user"}, {"text", "Собери поездку по https://example.com/trip"}, {"created_at", "2026-03-01T10:00:00Z"}});
  messages.push_back({{"id", "m2"}, {"role", "assistant"}, {"text", kReply}, {"turn_id", "t-tree"},
                      {"created_at", "2026-03-01T10:00:05Z"}});
  context.state = state.get();
  context.chat = Json{{"id", "c-tree"}, {"title", "Поездка"}};
  context.messages = &messages;
  context.copy = [](const QString&) {};
  context.openLink = [](const QString&) {};
  context.regenerate = [] {};
  context.pictureWait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };

  window = std::make_unique<QWidget>();
  window->setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(window.get());
  auto* view = new feed::FeedView(window.get());
  auto* field = new QLineEdit(window.get());
  field->setPlaceholderText(QStringLiteral("Спросите что-нибудь…"));
  field->setAccessibleName(field->placeholderText());
  layout->addWidget(view, 1);
  layout->addWidget(field);
  feed::RowSource source;
  source.make = [this](const FeedEntry& e, const feed::BlockPtr& old) {
    return old ? old : feed::messageRow(messages[std::size_t(e.message)], context);
  };
  source.estimate = [](const FeedEntry&, qreal) { return 200.0; };
  view->setSource(std::move(source));
  window->resize(900, 1000);
  window->show();
  QApplication::setActiveWindow(window.get());
  auto list = std::make_shared<FeedList>();
  list->width = 820;
  list->pad = 20;
  for (int i = 0; i < 2; ++i)
    list->entries.push_back({QString::fromStdString(messages[std::size_t(i)].value("id", "")), FeedEntryKind::message, i});
  view->setList(list, {});
  for (int i = 0; i < 4; ++i) {
    uitest::settle();
    view->layoutNow();
    view->viewport()->repaint();
  }
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    uitest::settle();
    if (line == QLatin1String("dialog")) {
      [](QWidget* w) -> QCoro::Task<> {
        auto task = AppDialog::confirm(w, QStringLiteral("Удалить чат «Поездка»?"), QStringLiteral("Удалить"),
                                       QStringLiteral("Удаление"));
        co_await std::move(task);
      }(window.get());
      for (int i = 0; i < 4; ++i) uitest::settle();
      return QString();
    }
    if (line.startsWith(QLatin1String("shot "))) {
      QDir().mkpath(uitest::artifactDir());
      window->grab().save(uitest::artifactDir() + u'/' + line.mid(5) + QStringLiteral(".png"));
      return QString();
    }
    return QStringLiteral("unknown");
  });
  commands.run();
  if (AppModalHost* h = window->findChild<AppModalHost*>()) h->dismiss();
  for (int i = 0; i < 4; ++i) uitest::settle();
}

class TreePeer : public uitest::AtspiPeer {
 protected:
  // What `script` printed for the window, saved as `name`.json in the build tree.
  QByteArray run(const QString& script, const QString& name, const QString& more = {}) {
    QStringList args{"-c", script, QString::fromLatin1(kTitle)};
    if (!more.isEmpty()) args << more;
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    p.start(QString::fromLatin1(kPython), args);
    EXPECT_TRUE(p.waitForFinished(150000)) << "pyatspi did not finish";
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QDir().mkpath(uitest::artifactDir());
    QFile file(uitest::artifactDir() + u'/' + name + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly)) file.write(out);
    return out;
  }
  // The message starting with `text` as the reply script reads it.
  Json readMessage(const QString& text, const QString& name) {
    const QByteArray out = run(QString::fromUtf8(kReplyScript), name, text);
    const Json read = jsonParseOrDiscarded(out);
    EXPECT_TRUE(read.is_object()) << out.toStdString();
    return read;
  }
  // The tree now.
  Json dump(const QString& name) { return jsonParseOrDiscarded(run(uitest::atspiScript(kDumpScript), name)); }
  // The shown nodes that act but have no name, and the buttons with no action.
  static QStringList faults(const Json& nodes) {
    static const QStringList acting{"push button", "link", "check box", "radio button", "toggle button",
                                    "menu item", "slider", "entry", "page tab"};
    QStringList out;
    if (!nodes.is_array()) return {QStringLiteral("no tree")};
    for (const Json& n : nodes) {
      const QString role = QString::fromStdString(n.value("role", ""));
      const QString name = QString::fromStdString(n.value("name", ""));
      const bool shown = n.value("showing", false);
      const Json acts = n.value("actions", Json::array());
      if (!shown || !acting.contains(role)) continue;
      if (name.trimmed().isEmpty()) out << role + QStringLiteral(" without a name");
      // A button that cannot act now says so by its state; the kit gives it no action then.
      const bool enabled = n.value("enabled", true);
      if (enabled && (role == QLatin1String("push button") || role == QLatin1String("link")) && acts.empty())
        out << role + QStringLiteral(" «") + name + QStringLiteral("» without an action");
    }
    return out;
  }
  static QStringList names(const Json& nodes) {
    QStringList out;
    for (const Json& n : nodes) out << QString::fromStdString(n.value("name", ""));
    return out;
  }
};

TEST_F(TreePeer, NoActingNodeIsUnnamedAndEveryButtonHasItsAction) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1280x1024x24")));
  ASSERT_TRUE(startChild(QStringLiteral("TreePeerChild.Serve"), QString::fromLatin1(kChildFlag)));

  const Json feed = dump(QStringLiteral("tree-feed"));
  say(QStringLiteral("shot tree-feed"));
  EXPECT_EQ(faults(feed), QStringList()) << feed.dump();
  const QStringList shown = names(feed);
  for (const char* want : {"путеводитель (https://example.com/guide)", "help@example.com", "www.example.org", "Копировать код",
                           "Покажи маршрут", "Где поесть?", "Таблица", "Сохранить PNG", "Сохранить CSV",
                           "Спросите что-нибудь…"})
    EXPECT_TRUE(shown.contains(QString::fromUtf8(want))) << want;

  say(QStringLiteral("dialog"));
  const Json dialog = dump(QStringLiteral("tree-dialog"));
  say(QStringLiteral("shot tree-dialog"));
  EXPECT_EQ(faults(dialog), QStringList()) << dialog.dump();
  EXPECT_TRUE(names(dialog).contains(QStringLiteral("Удаление")));
  say(QStringLiteral("quit"));
}

// A reply is read as its parts: the heading, the paragraph with its links, the cards
// holding their buttons; the chart's values come through its table.
TEST_F(TreePeer, AReplyReadsAsItsPartsAndAChartAsItsTable) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1280x1024x24")));
  ASSERT_TRUE(startChild(QStringLiteral("TreePeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  const Json read = readMessage(QStringLiteral("План поездки"), QStringLiteral("tree-reply"));
  ASSERT_TRUE(read.is_object());

  // The message's own children in reading order, as "role: name".
  const auto line = [](const Json& n) {
    return QString::fromStdString(n.value("role", "")) + QStringLiteral(": ") + QString::fromStdString(n.value("name", ""));
  };
  QStringList children, order;
  const Json tree = read.value("tree", Json::object());
  for (const Json& c : tree.value("children", Json::array())) children << line(c);
  // Every node under the message in reading order: links stand in their paragraphs.
  const std::function<void(const Json&)> walk = [&](const Json& n) {
    for (const Json& c : n.value("children", Json::array())) {
      order << line(c);
      walk(c);
    }
  };
  walk(tree);
  const auto at = [&](const QString& want) { return order.indexOf(want); };
  const qsizetype heading = at(QStringLiteral("heading: План поездки"));
  const qsizetype guide = at(QStringLiteral("link: путеводитель (https://example.com/guide)"));
  const qsizetype mail = at(QStringLiteral("link: help@example.com"));
  qsizetype chart = -1, chartAt = -1;
  for (qsizetype i = 0; i < children.size() && chart < 0; ++i)
    if (children[i].startsWith(QStringLiteral("chart: График: Бюджет"))) chart = i;
  if (chart >= 0) chartAt = order.indexOf(children[chart]);
  EXPECT_EQ(heading, 0) << order.join(u'\n').toStdString();
  EXPECT_GT(mail, heading) << order.join(u'\n').toStdString();
  EXPECT_GT(guide, mail);
  EXPECT_GT(chartAt, guide) << order.join(u'\n').toStdString();
  // The chart holds its tools; the next chips are the message's too.
  QStringList inChart;
  if (chart >= 0)
    for (const Json& c : tree["children"][std::size_t(chart)].value("children", Json::array())) inChart << line(c);
  EXPECT_TRUE(inChart.contains(QStringLiteral("push button: Сохранить CSV"))) << inChart.join(u'\n').toStdString();
  const QString all = QString::fromStdString(tree.dump());
  EXPECT_TRUE(all.contains(QStringLiteral("Покажи маршрут")));
  EXPECT_TRUE(QString::fromStdString(read.value("text", "")).contains(QStringLiteral("путеводитель")));

  // The chart's table: its header and its rows of values.
  const Json tables = read.value("tables", Json::array());
  ASSERT_EQ(tables.size(), 1u) << tables.dump();
  const Json& values = tables[0];
  ASSERT_EQ(values.value("rows", Json::array()).size(), 2u) << values.dump();
  EXPECT_EQ(values["columns"].size(), 2u) << values.dump();
  EXPECT_EQ(values["columns"][1], "₽");
  EXPECT_EQ(values["rows"][0][0], "Жильё");
  EXPECT_EQ(values["rows"][1][0], "Еда");
  EXPECT_FALSE(values["rows"][1][1].get<std::string>().empty());
  say(QStringLiteral("quit"));
}

// The user's message reads as a reply does: its text as a paragraph, its link in it.
TEST_F(TreePeer, AUserMessageReadsAsItsTextAndItsLink) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1280x1024x24")));
  ASSERT_TRUE(startChild(QStringLiteral("TreePeerChild.Serve"), QString::fromLatin1(kChildFlag)));
  const Json read = readMessage(QStringLiteral("Собери поездку"), QStringLiteral("tree-user-message"));
  ASSERT_TRUE(read.is_object());
  QStringList children, inText;
  for (const Json& c : read["tree"].value("children", Json::array())) {
    children << QString::fromStdString(c.value("role", "")) + QStringLiteral(": ") + QString::fromStdString(c.value("name", ""));
    if (children.last().startsWith(QStringLiteral("paragraph: ")))
      for (const Json& k : c.value("children", Json::array()))
        inText << QString::fromStdString(k.value("role", "")) + QStringLiteral(": ") +
                      QString::fromStdString(k.value("name", ""));
  }
  const qsizetype text = children.indexOf(QStringLiteral("paragraph: Собери поездку по https://example.com/trip"));
  EXPECT_GE(text, 0) << children.join(u'\n').toStdString();
  EXPECT_TRUE(inText.contains(QStringLiteral("link: https://example.com/trip"))) << inText.join(u'\n').toStdString();
  EXPECT_EQ(read.value("text", ""), "Собери поездку по https://example.com/trip");
  say(QStringLiteral("quit"));
}

}  // namespace
