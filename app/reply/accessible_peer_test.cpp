// A reply in the feed read by a screen reader's library (pyatspi) over AT-SPI:
// the parent starts an Xvfb and a session bus, runs this binary again as a
// child showing the reply, and lets Python read and press its nodes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QProcess>

#include "core/json.h"
#include "markdown/md_parse.h"
#include "markdown/md_view.h"
#include "reply/doc_cite.h"
#include "reply/markdown_cache.h"
#include "reply/reply_slots.h"
#include "ui/blocks/feed_view.h"
#include "ui/peer_test_util.h"
#include "ui/ui_test_util.h"
#include "ui/theme/app_theme.h"

namespace {

using namespace std::chrono_literals;

constexpr char kChildFlag[] = "VELMORA_REPLY_ACCESSIBLE_CHILD";
constexpr char kTitle[] = "reply-accessible-peer";

// Finds the application showing the window `title`, waits until it has a node
// of every name wanted, presses the node named `press`, and prints the names.
constexpr char kScript[] = R"PY(
import json, sys, time
import pyatspi

title, wanted, press = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]

def walk(node, depth, out):
    if node is None or depth > 40:
        return
    out.append(node)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)

deadline = time.time() + 90
while True:
    found = None
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        try:
            nodes = []
            walk(app, 0, nodes)
        except Exception:
            continue
        if any(n.name == title for n in nodes):
            found = nodes
            break
    names = [n.name for n in found] if found else []
    if found and all(w in names for w in wanted):
        break
    if time.time() > deadline:
        print(json.dumps({"names": names, "pressed": False}, ensure_ascii=False))
        sys.exit(1)
    time.sleep(0.2)

pressed = False
for n in found:
    if n.name == press:
        action = n.queryAction()
        pressed = action.nActions > 0 and bool(action.doAction(0))
print(json.dumps({"names": names, "pressed": pressed}, ensure_ascii=False))
)PY";

TEST(ReplyAccessiblePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  QStringList said;
  int opened = 0;
  rich::docCiteOpener() = [&](QWidget*, QPointer<AppState>, rich::DocRef, std::optional<QString>) -> QCoro::Task<> {
    ++opened;
    co_return;
  };
  feed::RichBlockContext env;
  env.say = [&](const QString& t, bool) { said << t; };
  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  options.inlineSyntaxes = rich::newReplyInlineSyntaxes();
  md::Nodes nodes = md::Document(options).parse(
      QStringLiteral("Проверьте `git status` и раздел [стр. 3](att:ab12cd34?name=Договор.pdf#page=3)."));
  rich::_markCodesInsideLinks(nodes);
  const md::ElementBuilders builders = rich::newReplyBuilders(env);
  md::ViewOptions viewOptions;
  viewOptions.sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
  viewOptions.builders = &builders;
  auto column = std::make_shared<feed::ColumnBlock>();
  for (auto& b : md::buildView(nodes, viewOptions)) column->add(b);

  auto* view = new feed::FeedView;
  auto list = std::make_shared<FeedList>();
  list->width = 600;
  list->entries.push_back({QStringLiteral("m1"), FeedEntryKind::message, 0});
  feed::RowSource source;
  source.make = [column](const FeedEntry&, const feed::BlockPtr&) -> feed::BlockPtr { return column; };
  source.estimate = [](const FeedEntry&, qreal) { return 40.0; };
  view->setSource(std::move(source));
  view->setList(list, {});
  view->setWindowTitle(QString::fromLatin1(kTitle));
  view->setGeometry(0, 0, 700, 400);
  view->show();
  QApplication::setActiveWindow(view);
  uitest::settle();
  view->layoutNow();
  view->viewport()->repaint();
  uitest::settle();
  uitest::PeerCommands commands([&](const QString& line) -> QString {
    uitest::settle();
    if (line == QLatin1String("copied")) return QGuiApplication::clipboard()->text() + u'|' + said.join(u'|');
    if (line == QLatin1String("opened")) return QString::number(opened);
    return QStringLiteral("unknown");
  });
  commands.run();
  delete view;
  uitest::settle();
  rich::docCiteOpener() = nullptr;
  AppTheme::uninstall();
}

class ReplyAccessiblePeer : public uitest::XvfbPeer {
 protected:
  void TearDown() override {
    XvfbPeer::TearDown();
    if (bus.state() != QProcess::NotRunning) {
      bus.terminate();
      if (!bus.waitForFinished(10000)) bus.kill();
      bus.waitForFinished(10000);
    }
    for (const auto& [name, value] : saved)
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
  }

  // A session bus of its own; the child and Python find it through the environment.
  bool startBus() {
    const auto address = startTelling(bus, "dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!address) return false;
    setEnv("DBUS_SESSION_BUS_ADDRESS", *address);
    setEnv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return true;
  }
  void setEnv(const char* name, const QByteArray& value) {
    saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv(name, value);
  }

  QProcess bus;
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
};

TEST_F(ReplyAccessiblePeer, AScreenReaderReadsAndPressesTheCodeAndThePill) {
  // pyatspi is a package of the system's Python.
  const QString python = QStringLiteral("/usr/bin/python3");
  if (!QFile::exists(python)) GTEST_SKIP() << "no /usr/bin/python3";
  if (QProcess::execute(python, {"-c", "import pyatspi"}) != 0) GTEST_SKIP() << "python3-pyatspi is missing";
  if (!have({"Xvfb", "dbus-daemon"})) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
  ASSERT_TRUE(startXvfb(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startBus());
  ASSERT_TRUE(startChild(QStringLiteral("ReplyAccessiblePeerChild.Serve"), QString::fromLatin1(kChildFlag)));

  const QString copy = QStringLiteral("Скопировать: git status");
  const QString pill = QStringLiteral("Документ Договор.pdf, страница 3");
  auto read = [&](const QString& press) {
    QProcess p;
    p.setProcessEnvironment(displayEnv());
    const std::string wanted = Json::array({copy.toStdString(), pill.toStdString()}).dump();
    p.start(python, {"-c", QString::fromUtf8(kScript), QString::fromLatin1(kTitle), QString::fromStdString(wanted),
                     press});
    EXPECT_TRUE(p.waitForFinished(150000)) << "pyatspi did not finish";
    const QByteArray err = p.readAllStandardError();
    const Json out = jsonParseOrDiscarded(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString() << out.dump();
    return out.is_object() ? out : Json::object();
  };
  const Json first = read(copy);
  std::vector<std::string> names;
  for (const Json& n : first.value("names", Json::array()))
    if (n.is_string()) names.push_back(n.get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), copy.toStdString()), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), pill.toStdString()), names.end());
  EXPECT_TRUE(first.value("pressed", false));
  EXPECT_EQ(ask(QStringLiteral("copied")), QStringLiteral("git status|Скопировано: git status"));

  EXPECT_TRUE(read(pill).value("pressed", false));
  EXPECT_EQ(ask(QStringLiteral("opened")), QStringLiteral("1"));
  say(QStringLiteral("quit"));
}

}  // namespace
