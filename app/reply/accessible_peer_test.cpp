// A reply in the feed read by a screen reader's library (pyatspi) over AT-SPI.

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
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "ui/blocks/feed_view.h"
#include "ui/atspi_peer_util.h"
#include "ui/ui_test_util.h"
#include "ui/theme/app_theme.h"

namespace {

using namespace std::chrono_literals;

constexpr char kChildFlag[] = "VELMORA_REPLY_ACCESSIBLE_CHILD";
constexpr char kTitle[] = "reply-accessible-peer";

TEST(ReplyAccessiblePeerChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  AppTheme::install(kavriTheme(Brightness::light));
  QStringList said;
  int opened = 0;
  auto wiring = std::make_shared<core::Wiring>();
  wiring->fill<rich::ReplyRegistry>().docCite = [&](QWidget*, QPointer<AppState>, rich::DocRef,
                                                    std::optional<QString>) -> QCoro::Task<> {
    ++opened;
    co_return;
  };
  feed::RichBlockContext env;
  env.wiring = wiring;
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
  AppTheme::uninstall();
}

using ReplyAccessiblePeer = uitest::AtspiPeer;

TEST_F(ReplyAccessiblePeer, AScreenReaderReadsAndPressesTheCodeAndThePill) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("ReplyAccessiblePeerChild.Serve"), QString::fromLatin1(kChildFlag)));

  const QString copy = QStringLiteral("Скопировать: git status");
  const QString pill = QStringLiteral("Документ Договор.pdf, страница 3");
  const QString title = QString::fromLatin1(kTitle);
  const Read first = read(title, {copy, pill}, copy);
  EXPECT_TRUE(first.has(copy));
  EXPECT_TRUE(first.has(pill));
  EXPECT_TRUE(first.pressed);
  EXPECT_EQ(ask(QStringLiteral("copied")), QStringLiteral("git status|Скопировано: git status"));

  EXPECT_TRUE(read(title, {copy, pill}, pill).pressed);
  EXPECT_EQ(ask(QStringLiteral("opened")), QStringLiteral("1"));
  say(QStringLiteral("quit"));
}

}  // namespace
