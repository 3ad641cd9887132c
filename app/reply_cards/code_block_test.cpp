#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include "reply_cards/code_block.h"
#include "run_task.h"
#include "ui/atspi_peer_util.h"
#include "ui/blocks/feed_list.h"
#include "ui/blocks/feed_view.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/ui_test_util.h"

namespace {

using reply_cards::CodeBlockView;

QString lines(int n) {
  QStringList out;
  for (int i = 1; i <= n; ++i) out << QStringLiteral("line %1").arg(i);
  return out.join(u'\n');
}

std::shared_ptr<CodeBlockView> view(const QString& code, const QString& language = QStringLiteral("python"),
                                    std::optional<QString> title = std::nullopt, bool live = false) {
  feed::RichBlockContext env;
  env.turnId = live ? QStringLiteral("t1|live") : QStringLiteral("t1");
  env.live = live;
  auto v = std::make_shared<CodeBlockView>(env, code, language, std::move(title));
  v->size(700);
  return v;
}

TEST(CodeBlock, NumbersFromFiveLinesAndFoldsPastTwentyFive) {
  struct Case {
    int lines;
    bool numbers;
    const char* fold;  // null: no fold row
  };
  const Case cases[] = {{4, false, nullptr}, {5, true, nullptr}, {25, true, nullptr},
                        {26, true, "Показать все 26 строк"}, {31, true, "Показать все 31 строку"},
                        {32, true, "Показать все 32 строки"}, {111, true, "Показать все 111 строк"}};
  for (const Case& c : cases) {
    auto v = view(lines(c.lines), QStringLiteral("text"));
    EXPECT_EQ(v->body()->gutterWidth() > 0 && v->body()->lineCount() == c.lines, true);
    EXPECT_EQ(v->foldLabel(), c.fold ? std::optional<QString>(QString::fromUtf8(c.fold)) : std::nullopt) << c.lines;
    EXPECT_EQ(v->folded(), c.fold != nullptr);
    if (c.fold) {
      // Folded to 15 lines: the body box is 15 line heights and 4 pixels.
      EXPECT_DOUBLE_EQ(v->body()->lastSize().height(), 15 * v->body()->lineHeight() + 4);
    }
  }
  // A trailing line break is one more, empty line.
  EXPECT_EQ(view(lines(4) + u'\n')->lineCount(), 5);
}

// The code and its fold row follow the app's text scale, as the reply's text round them does.
TEST(CodeBlock, CodeFollowsTheTextScale) {
  const auto plain = view(lines(30));
  AppTextScale::instance().setValue(1.4);
  const auto large = view(lines(30));
  AppTextScale::instance().setValue(1);
  EXPECT_NEAR(large->body()->lineHeight(), plain->body()->lineHeight() * 1.4, 0.01);
  EXPECT_GT(large->size(700).height() - large->body()->lastSize().height(),
            plain->size(700).height() - plain->body()->lastSize().height());  // the fold row too
}

TEST(CodeBlock, FiveMegabytesFoldWithoutLayingOutTheRest) {
  const QString line = QString(49, u'x') + u'\n';
  const QString code = line.repeated(5 * 1024 * 1024 / 50);
  auto v = view(code, QStringLiteral("python"));
  EXPECT_TRUE(v->folded());
  EXPECT_TRUE(v->body()->styled().empty());  // past the highlighter's limit
  EXPECT_EQ(v->lineCount(), 104858);  // with the empty line after the last break
  EXPECT_EQ(v->foldLabel(), QStringLiteral("Показать все 104858 строк"));
  EXPECT_DOUBLE_EQ(v->body()->lastSize().height(), 15 * v->body()->lineHeight() + 4);
}

TEST(CodeBlock, ExpandsAndKeepsItsFlagsAcrossRebuilds) {
  auto v = view(lines(40), QStringLiteral("json"));
  v->toggleExpanded();
  v->size(700);
  EXPECT_FALSE(v->folded());
  EXPECT_EQ(v->foldLabel(), QStringLiteral("Свернуть"));
  v->toggleWrap();
  // The same block drawn again by a rebuilt reply.
  auto again = view(lines(40), QStringLiteral("json"));
  EXPECT_TRUE(again->expanded());
  EXPECT_TRUE(again->wrap());
}

TEST(CodeBlock, StreamingBlocksNeverFold) {
  auto v = view(lines(30), QStringLiteral("text"), std::nullopt, true);
  EXPECT_FALSE(v->folded());
  EXPECT_EQ(v->foldLabel(), std::nullopt);
  // The gutter keeps two digits while live.
  auto small = view(lines(5), QStringLiteral("text"), std::nullopt, true);
  auto done = view(lines(5), QStringLiteral("text"));
  EXPECT_GT(small->body()->gutterWidth(), done->body()->gutterWidth());
}

TEST(CodeBlock, HeaderTexts) {
  EXPECT_EQ(view(QStringLiteral("x"), QStringLiteral("python"), QStringLiteral("src/main.py"))->headerText(),
            QStringLiteral("src/main.py  ·  Python"));
  EXPECT_EQ(view(QStringLiteral("x"), QString(), QStringLiteral("a.txt"))->headerText(), QStringLiteral("a.txt"));
  EXPECT_EQ(view(QStringLiteral("x"), QStringLiteral("yml"))->headerText(), QStringLiteral("YAML"));
  EXPECT_EQ(view(QStringLiteral("x"), QString())->headerText(), QStringLiteral("Код"));
}

TEST(CodeBlock, CopyPutsTheCodeOnTheClipboardWithFeedback) {
  feed::RichBlockContext env;
  QStringList said;
  env.say = [&said](const QString& text, bool) { said << text; };
  auto v = std::make_shared<CodeBlockView>(env, QStringLiteral("print(1)"), QStringLiteral("python"), std::nullopt);
  v->size(300);
  v->copy();
  v->copy();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("print(1)"));
  EXPECT_EQ(said, QStringList({QStringLiteral("Скопировано"), QStringLiteral("Скопировано")}));
  EXPECT_TRUE(v->copied());
  EXPECT_TRUE(vtest::spinUntil([&] { return !v->copied(); }));
  // A narrow header shows the label while copied only.
  const QRectF narrow = *v->targetRect(QStringLiteral("code-copy"));
  EXPECT_DOUBLE_EQ(narrow.width(), CodeBlockView::kButton);
}

TEST(CodeBlock, SavesUnderTheTitleOrTheLanguage) {
  feed::RichBlockContext env;
  QString name;
  QByteArray bytes;
  env.saveBytes = [&](QString n, QByteArray b) -> QCoro::Task<> {
    name = n;
    bytes = b;
    co_return;
  };
  CodeBlockView(env, QStringLiteral("код"), QStringLiteral("python"), QStringLiteral("src/app.py")).save();
  EXPECT_EQ(name, QStringLiteral("app.py"));
  EXPECT_EQ(bytes, QStringLiteral("код").toUtf8());
  CodeBlockView(env, QStringLiteral("x"), QStringLiteral("rs"), std::nullopt).save();
  EXPECT_EQ(name, QStringLiteral("код.rs"));
}

TEST(CodeBlock, DiffLinesTakeTheirBandsAndLongLinesScroll) {
  const QString diff = QStringLiteral("--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n same");
  auto v = view(diff, QStringLiteral("diff"));
  EXPECT_TRUE(v->body()->styled().empty());
  QImage image(700, int(v->lastSize().height()), QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    feed::PaintEnv env;
    env.tokens = &AppTokens::light();
    v->paint(p, QPointF(), env);
  }
  const qreal lh = v->body()->lineHeight();
  const qreal bodyTop = CodeBlockView::kMargin + CodeBlockView::kHeader;
  const auto bandAt = [&](int line) { return image.pixelColor(600, int(bodyTop + lh * line + lh / 2)); };
  EXPECT_GT(bandAt(3).red(), bandAt(3).green() + 10);
  EXPECT_GT(bandAt(4).green(), bandAt(4).red());
  EXPECT_NE(bandAt(0), bandAt(3));  // meta lines take no band

  auto wide = view(QString(400, u'x'), QStringLiteral("text"));
  ASSERT_GT(wide->body()->naturalWidth(), 700);
  const auto hit = wide->hitTest(QPointF(300, bodyTop + 5));
  ASSERT_TRUE(hit && hit->scrollX);
  EXPECT_TRUE(hit->scrollX(120));
  EXPECT_DOUBLE_EQ(wide->body()->scrollOffset(), 120);
}

// The colours painted over a layout split only where the font changes draw the
// same pixels as a layout holding every run's format.
TEST(CodeBlock, HighlightedCodePaintsAsItsFullFormats) {
  const QString code =
      QStringLiteral(
          "def total(nights: int, per_night: float) -> float:\n"
          "    \"\"\"Cost of the stay.\"\"\"  # the docstring\n"
          "\tif nights != 0 and per_night >= 1.5: return nights*per_night  # без налогов\n"
          "    return {'a': [1, 2], \"b\": None}!=x==y or f'{nights:>3}' # ") +
      QString(60, u'w') + QStringLiteral("\n\n    pass");
  for (const bool wrap : {false, true}) {
    auto body = std::make_shared<reply_cards::CodeBody>(code, QStringLiteral("python"), wrap, false,
                                                  std::nullopt, false);
    ASSERT_TRUE(vtest::spinUntil([&] {
      body->size(420);
      return !body->styled().empty();
    }));
    const QSizeF size = body->size(420);
    const AppTokens& t = AppTokens::of(nullptr);
    const auto canvas = [&] {
      QImage image(int(size.width()), int(size.height()), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      return image;
    };
    QImage painted = canvas();
    {
      QPainter p(&painted);
      feed::PaintEnv env;
      env.tokens = &t;
      body->paint(p, QPointF(), env);
    }
    // The reference: one layout with every run's format, drawn by the layout.
    const TextStyle style = reply_cards::codeStyle(t);
    const QFont font = style.font();
    QString shown = code;
    shown.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(QString(20, u'0')) / 20);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const reply_cards::CodeRun& run : body->styled()) {
      QTextCharFormat f;
      if (run.color.isValid()) f.setForeground(run.color);
      if (run.bold) f.setFontWeight(700);
      if (run.italic) f.setFontItalic(true);
      formats.push_back({run.start, run.length, f});
    }
    layout.setFormats(formats);
    layout.beginLayout();
    const qreal left = reply_cards::CodeBody::kSide;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(wrap ? size.width() - left - reply_cards::CodeBody::kSide : 1e7);
      line.setPosition(QPointF(0, y + (body->lineHeight() - line.height()) / 2));
      y += body->lineHeight();
    }
    layout.endLayout();
    ASSERT_EQ(layout.lineCount() > 6, wrap);
    QImage reference = canvas();
    {
      QPainter p(&reference);
      p.setClipRect(QRectF(QPointF(), size));
      p.setPen(t.text);
      layout.draw(&p, QPointF(left, 0));
    }
    EXPECT_TRUE(painted == reference) << (wrap ? "wrapped" : "not wrapped");
  }
}

TEST(CodeBlock, FullScreenOpensWrappedWithNumbers) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  auto v = view(lines(3));
  auto* page = qobject_cast<reply_cards::CodeFullScreen*>(v->openFullScreen(&window));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->wrap());
  EXPECT_GT(page->body()->gutterWidth(), 0);
  page->toggleWrap();
  EXPECT_FALSE(page->wrap());
  EXPECT_FALSE(v->wrap());
  page->close();
}

// A reader finds the listing as a group: the code as read-only text named by its
// language, then the header's tools and the fold row, each pressed by its action.
TEST(CodeBlock, AReaderReadsTheCodeAsTextAndPressesItsTools) {
  const QString code = lines(30);
  auto block = view(code, QStringLiteral("python"), QStringLiteral("main.py"));
  feed::FeedView feed;
  feed::RowSource source;
  source.make = [&](const FeedEntry&, const feed::BlockPtr&) -> feed::BlockPtr { return block; };
  source.estimate = [](const FeedEntry&, qreal) { return 400.0; };
  feed.setSource(std::move(source));
  feed.resize(800, 900);
  feed.show();
  uitest::settle();
  auto list = std::make_shared<FeedList>();
  list->width = 760;
  list->entries.push_back({QStringLiteral("r"), FeedEntryKind::message, 0});
  feed.setList(list, {});
  feed.layoutNow();
  feed.viewport()->repaint();

  QAccessibleInterface* message = feed.accessibleInterface(QStringLiteral("r/message"));
  ASSERT_TRUE(message);
  ASSERT_EQ(message->childCount(), 1);
  QAccessibleInterface* group = message->child(0);
  EXPECT_EQ(group->role(), QAccessible::Grouping);
  EXPECT_EQ(group->text(QAccessible::Name), block->headerText());
  QStringList parts;
  for (int i = 0; i < group->childCount(); ++i) {
    QAccessibleInterface* c = group->child(i);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent(), group);
    parts << c->text(QAccessible::Name);
    if (i == 0) continue;
    EXPECT_EQ(c->role(), QAccessible::Button) << c->text(QAccessible::Name).toStdString();
    ASSERT_TRUE(c->actionInterface());
    EXPECT_EQ(c->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  }
  EXPECT_EQ(parts, (QStringList{"Код: Python", "Копировать", block->wrap() ? "Не переносить строки" : "Переносить строки",
                                "Скачать", "На весь экран", "Показать все 30 строк"}));
  QAccessibleInterface* listing = group->child(0);
  EXPECT_EQ(listing->role(), QAccessible::EditableText);
  EXPECT_EQ(listing->text(QAccessible::Description), QStringLiteral("main.py"));
  EXPECT_TRUE(listing->state().readOnly);
  EXPECT_FALSE(listing->state().focusable);
  // The whole code, the folded lines too.
  ASSERT_TRUE(listing->textInterface());
  EXPECT_EQ(listing->textInterface()->text(0, -1), code);
  EXPECT_EQ(listing->textInterface()->characterCount(), code.size());
  ASSERT_TRUE(listing->actionInterface());
  EXPECT_EQ(listing->actionInterface()->actionNames(), QStringList());

  // Pressed by its action, a tool does what a click does.
  group->child(5)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(block->expanded());
}

// The same listing as a screen reader's library (pyatspi) reads it over AT-SPI.
constexpr char kCodeChildFlag[] = "VELMORA_CODE_BLOCK_ATSPI_CHILD";
constexpr char kCodeTitle[] = "code-block-atspi";
const QString kCode = QStringLiteral("print('привет')\nx = 1");

TEST(CodeBlockAtspiChild, Serve) {
  if (qEnvironmentVariableIsEmpty(kCodeChildFlag)) GTEST_SKIP() << "runs as the peer's child";
  auto block = view(kCode, QStringLiteral("python"), QStringLiteral("main.py"));
  feed::FeedView feed;
  feed::RowSource source;
  source.make = [&](const FeedEntry&, const feed::BlockPtr&) -> feed::BlockPtr { return block; };
  source.estimate = [](const FeedEntry&, qreal) { return 200.0; };
  feed.setSource(std::move(source));
  feed.setWindowTitle(QString::fromLatin1(kCodeTitle));
  feed.setGeometry(0, 0, 800, 500);
  feed.show();
  QApplication::setActiveWindow(&feed);
  auto list = std::make_shared<FeedList>();
  list->width = 760;
  list->entries.push_back({QStringLiteral("r"), FeedEntryKind::message, 0});
  feed.setList(list, {});
  for (int i = 0; i < 4; ++i) {
    uitest::settle();
    feed.layoutNow();
    feed.viewport()->repaint();
  }
  uitest::PeerCommands commands([](const QString&) { return QStringLiteral("unknown"); });
  commands.run();
}

// The listing's text node and the parts of its group: role, name, actions.
constexpr char kCodeScript[] = R"PY(
title = sys.argv[1]
deadline = time.time() + 90
while True:
    found = app_nodes(title, 60) or []
    code = next((n for n in found if n.name == "Код: Python"), None)
    if code is not None:
        break
    if time.time() > deadline:
        sys.exit(1)
    time.sleep(0.2)
group = code.parent
parts = []
for i in range(group.childCount):
    c = group.getChildAtIndex(i)
    try:
        a = c.queryAction()
        acts = [a.getName(j) for j in range(a.nActions)]
    except NotImplementedError:
        acts = []
    parts.append({"role": c.getRoleName(), "name": c.name, "actions": acts})
print(json.dumps({"text": code.queryText().getText(0, -1), "description": code.description,
                  "editable": code.getState().contains(pyatspi.STATE_EDITABLE), "group": group.name,
                  "parts": parts}, ensure_ascii=False))
)PY";

using CodeBlockAtspiPeer = uitest::AtspiPeer;

TEST_F(CodeBlockAtspiPeer, AReaderReadsTheCodeAndFindsItsTools) {
  if (const auto why = missing()) GTEST_SKIP() << why->toStdString();
  ASSERT_TRUE(startDisplayAndBus(QStringLiteral("1024x768x24")));
  ASSERT_TRUE(startChild(QStringLiteral("CodeBlockAtspiChild.Serve"), QString::fromLatin1(kCodeChildFlag)));
  QProcess p;
  p.setProcessEnvironment(displayEnv());
  p.start(QString::fromLatin1(kPython), {"-c", uitest::atspiScript(kCodeScript), QString::fromLatin1(kCodeTitle)});
  EXPECT_TRUE(p.waitForFinished(150000)) << "pyatspi did not finish";
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const Json read = jsonParseOrDiscarded(p.readAllStandardOutput());
  ASSERT_TRUE(read.is_object()) << read.dump();
  EXPECT_EQ(QString::fromStdString(read.value("text", "")), kCode);
  EXPECT_EQ(read.value("description", ""), "main.py");
  EXPECT_FALSE(read.value("editable", true));
  EXPECT_EQ(QString::fromStdString(read.value("group", "")), QStringLiteral("main.py  ·  Python"));
  QStringList parts;
  for (const Json& part : read.value("parts", Json::array())) {
    QString line = QString::fromStdString(part.value("name", ""));
    for (const Json& a : part.value("actions", Json::array())) line += u' ' + QString::fromStdString(a.get<std::string>());
    parts << line;
  }
  EXPECT_EQ(parts.value(0), QStringLiteral("Код: Python"));
  EXPECT_EQ(parts.value(1), QStringLiteral("Копировать Press"));
  EXPECT_EQ(parts.size(), 5) << parts.join(u'|').toStdString();
  for (const QString& part : parts.mid(1)) EXPECT_TRUE(part.endsWith(QStringLiteral(" Press"))) << part.toStdString();
  say(QStringLiteral("quit"));
}

}  // namespace
