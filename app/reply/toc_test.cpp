#include "reply/toc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include "core/js_text.h"
#include "ui/blocks/feed_view.h"
#include "reply/reply_body.h"
#include "markdown/md_view.h"
#include "reply/markdown_cache.h"
#include "ui/theme/app_theme.h"
#include "ui/tokens/app_tokens.h"
#include "ui/ui_test_util.h"

namespace rich {
namespace {

using namespace std::chrono_literals;

std::string u(const QString& s) { return s.toStdString(); }

struct Heading {
  int level;
  QString text;
  friend bool operator==(const Heading&, const Heading&) = default;
  friend void PrintTo(const Heading& h, std::ostream* os) { *os << "h" << h.level << " [" << h.text.toStdString() << "]"; }
};
std::vector<Heading> headingsOf(const std::vector<TocEntry>& entries) {
  std::vector<Heading> out;
  for (const TocEntry& e : entries) out.push_back({e.level, e.text});
  return out;
}
std::string shown(const std::vector<Heading>& hs) {
  std::string s;
  for (const Heading& h : hs) s += "h" + std::to_string(h.level) + " [" + u(h.text) + "] ";
  return s;
}

// A paragraph of about `n` characters.
QString filler(int n) {
  QString s;
  while (s.size() < n) s += QStringLiteral("Текст раздела, который читают долго. ");
  return s.left(n);
}

class Toc : public ::testing::Test {
 protected:
  void SetUp() override {
    clearTocCacheForTests();
    ReplyToc::clearFlagsForTests();
  }
};

TEST_F(Toc, EntriesOfReplies) {
  struct Case {
    const char* name;
    QString text;
    std::vector<Heading> want;
  };
  const std::vector<Case> cases = {
      {"levels", "# Один\n## Два\n### Три\n#### Четыре\n## Пять", {{2, "Два"}, {3, "Три"}, {2, "Пять"}}},
      {"inline markup joined and trimmed", "##   **Жирный** и *курсив* с `кодом`  ##",
       {{2, "Жирный и курсив с кодом"}}},
      {"quotes and lists walked", "> ## В цитате\n\n- ### В списке\n\n1. > ## Глубже", {{2, "В цитате"}, {3, "В списке"}, {2, "Глубже"}}},
      {"fences and indented code skipped", "```\n## Не заголовок\n```\n\n    ## тоже нет\n\n## Да", {{2, "Да"}}},
      {"setext", "## Обзор\n\nРаздел\n---\n\nГлава\n===", {{2, "Обзор"}, {2, "Раздел"}}},
      {"setext alone has no heading mark", "Раздел\n---", {}},
      {"empty headings skipped", "##\n## \n### `` ``\n## x", {{2, "x"}}},
      {"no heading mark", "Просто # текст без разделов", {}},
      {"escaped", "\\## нет\n\n## Есть", {{2, "Есть"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(headingsOf(tocEntries(c.text)), c.want) << c.name << ": " << shown(headingsOf(tocEntries(c.text)));
}

TEST_F(Toc, RepeatedHeadingsCountOccurrences) {
  const auto entries = tocEntries(QStringLiteral("## Итоги\n### Итоги\n## Итоги\n## Итоги 50%1\n## Итоги"));
  ASSERT_EQ(entries.size(), 5u);
  const QStringList ids = {entries[0].anchorId, entries[1].anchorId, entries[2].anchorId, entries[3].anchorId,
                           entries[4].anchorId};
  EXPECT_EQ(ids, (QStringList{"h2|Итоги|0", "h3|Итоги|0", "h2|Итоги|1", "h2|Итоги 50%1|0", "h2|Итоги|2"}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(entries[std::size_t(i)].index, i);
}

TEST_F(Toc, CacheKeepsRecentListsWithinBounds) {
  // Texts without "##" are never parsed nor kept.
  tocEntries(QStringLiteral("нет разделов"));
  EXPECT_EQ(tocCacheSizeForTests(), 0);

  const auto text = [](int i) { return QStringLiteral("## Раздел %1").arg(i); };
  for (int i = 0; i < 128; ++i) tocEntries(text(i));
  EXPECT_EQ(tocCacheSizeForTests(), 128);
  tocEntries(text(0));    // a hit makes it the newest
  tocEntries(text(128));  // evicts the oldest: now text(1)
  EXPECT_EQ(tocCacheSizeForTests(), 128);
  MarkdownParses::clearForTests();
  // A kept list is answered without a parse; an evicted one parses again.
  tocEntries(text(0));
  EXPECT_FALSE(MarkdownParses::holdsForTests(QStringLiteral("toc"), text(0)));
  tocEntries(text(1));
  EXPECT_TRUE(MarkdownParses::holdsForTests(QStringLiteral("toc"), text(1)));

  // The character bound, and texts too long to keep.
  clearTocCacheForTests();
  const QString big = QStringLiteral("## Большой\n\n") + QString(199000, u'ж');
  for (int i = 0; i < 8; ++i) tocEntries(big + QString::number(i));
  EXPECT_EQ(tocCacheSizeForTests(), 7);
  EXPECT_LE(tocCacheCharsForTests(), 1500000);
  clearTocCacheForTests();
  const QString huge = QStringLiteral("## Огромный\n\n") + QString(200000, u'ж');
  EXPECT_EQ(tocEntries(huge).size(), 1u);
  EXPECT_EQ(tocCacheSizeForTests(), 0);
}

// A reply of exactly `length` characters with the given heading lines spread through it.
QString replyWith(const QStringList& headings, int length) {
  QString text;
  for (const QString& h : headings) text += h + QStringLiteral("\n\n") + filler(200) + QStringLiteral("\n\n");
  text += filler(std::max(0, length - int(text.size())));
  EXPECT_EQ(text.size(), length);
  return text;
}

ReplyInfo infoOf(const QString& text, const QString& turn = QStringLiteral("t1")) {
  ReplyInfo info;
  info.text = text;
  info.turnKey = turn;
  info.env.turnId = turn;
  return info;
}

TEST_F(Toc, ShownOnlyForLongRepliesWithFourEntries) {
  const QStringList four = {"## Один", "## Два", "## Три", "## Четыре"};
  EXPECT_FALSE(tocAbove(nullptr, infoOf(replyWith(four, 2499))));
  const auto box = std::dynamic_pointer_cast<ReplyToc>(tocAbove(nullptr, infoOf(replyWith(four, 2500))));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->entries().size(), 4u);
  EXPECT_EQ(ReplyToc::headerText(int(box->entries().size())), QStringLiteral("Содержание · 4"));
  EXPECT_EQ(box->turnKey(), QStringLiteral("t1"));
  EXPECT_FALSE(tocAbove(nullptr, infoOf(replyWith({"# Один", "## Два", "## Три", "## Четыре"}, 3000))));
  // Through the registry, as a reply row asks for it.
  EXPECT_EQ(replyParts(nullptr, replyAbove(), infoOf(replyWith(four, 2500))).size(), 1u);
  EXPECT_TRUE(replyParts(nullptr, replyAbove(), infoOf(replyWith(four, 2499))).empty());
}

md::NodePtr heading(const QString& tag, md::Nodes children) { return md::Node::element(tag, std::move(children)); }
md::NodePtr text(const QString& s) { return md::Node::makeText(s); }

TEST_F(Toc, HeadingBuilderAnchorsHeadingsByOccurrence) {
  feed::RichBlockContext env;
  env.turnId = QStringLiteral("t1");
  HeadingBuilder builder(env);
  const auto build = [&](const md::NodePtr& h) {
    auto built = builder.visitElementAfter({}, *h, nullptr, nullptr);
    return built ? built->block : nullptr;
  };
  const auto first = build(heading("h2", {text("Итоги")}));
  const auto third = build(heading("h3", {text("Итоги")}));
  const auto empty = build(heading("h2", {text("  ")}));
  const auto second = build(heading("h2", {md::Node::element("strong", md::Nodes{text("Ито")}), text("ги ")}));
  ASSERT_TRUE(first && second && third && empty);
  const auto keyOf = [](const feed::BlockPtr& b) {
    auto a = std::dynamic_pointer_cast<Anchor>(b);
    return a ? a->key() : QStringLiteral("(none)");
  };
  EXPECT_EQ(keyOf(first), QStringLiteral("t1|h2|Итоги|0"));
  EXPECT_EQ(keyOf(second), QStringLiteral("t1|h2|Итоги|1"));
  EXPECT_EQ(keyOf(third), QStringLiteral("t1|h3|Итоги|0"));
  EXPECT_EQ(keyOf(empty), QStringLiteral("(none)"));
  EXPECT_FALSE(builder.visitElementAfter({}, *heading("h2", {}), nullptr, nullptr));
  EXPECT_EQ(Anchor::find(QStringLiteral("t1|h2|Итоги|1")), second);
  EXPECT_EQ(second->plainText(), QStringLiteral("Итоги "));

  // Without a turn id nothing is anchored, nor in a snapshot, which must not
  // take the keys of the feed's headings.
  feed::RichBlockContext snapshot = env;
  snapshot.snapshot = true;
  for (const feed::RichBlockContext& other : {feed::RichBlockContext{}, snapshot}) {
    HeadingBuilder bare(other);
    auto built = bare.visitElementAfter({}, *heading("h2", {text("Итоги")}), nullptr, nullptr);
    ASSERT_TRUE(built && built->block);
    EXPECT_FALSE(std::dynamic_pointer_cast<Anchor>(built->block));
  }
  EXPECT_EQ(Anchor::find(QStringLiteral("t1|h2|Итоги|0")), first);
}

TEST_F(Toc, AnchorRegistrationFollowsTheLivingBlock) {
  const auto child = [] { return std::make_shared<feed::SpaceBlock>(QSizeF(10, 10)); };
  auto older = Anchor::create(QStringLiteral("t|h2|A|0"), child());
  older->setKey(QStringLiteral("t|h2|B|0"));
  EXPECT_FALSE(Anchor::find(QStringLiteral("t|h2|A|0")));
  EXPECT_EQ(Anchor::find(QStringLiteral("t|h2|B|0")), older);

  // A newer anchor with the same key wins; the older one leaving keeps it.
  auto newer = Anchor::create(QStringLiteral("t|h2|B|0"), child());
  EXPECT_EQ(Anchor::find(QStringLiteral("t|h2|B|0")), newer);
  older->setKey(QStringLiteral("t|h2|C|0"));
  EXPECT_EQ(Anchor::find(QStringLiteral("t|h2|B|0")), newer);
  older.reset();
  EXPECT_EQ(Anchor::find(QStringLiteral("t|h2|B|0")), newer);
  EXPECT_FALSE(Anchor::find(QStringLiteral("t|h2|C|0")));
  newer.reset();
  EXPECT_FALSE(Anchor::find(QStringLiteral("t|h2|B|0")));
}

TEST_F(Toc, BoxFoldsWithATurningChevronAndKeepsItsFlag) {
  core::ManualClock clock(1000);
  std::vector<TocEntry> entries = tocEntries(QStringLiteral("## Обзор\n### Детали\n## Итоги\n### Ещё"));
  auto box = std::make_shared<ReplyToc>(QStringLiteral("t1"), entries, clock);
  const qreal closed = box->size(500).height();
  EXPECT_EQ(box->entryRect(0), QRectF());
  box->hitTest(box->headerRect().center())->press({}, {});
  EXPECT_TRUE(box->isOpen());
  EXPECT_GT(box->size(500).height(), closed + 4 * 28);
  EXPECT_DOUBLE_EQ(box->chevronTurns(false), 0);
  clock.advance(75);
  EXPECT_DOUBLE_EQ(box->chevronTurns(false), 0.25);
  EXPECT_DOUBLE_EQ(box->chevronTurns(true), 0.5);
  clock.advance(75);
  EXPECT_DOUBLE_EQ(box->chevronTurns(false), 0.5);

  // Level 2 in the primary colour indented 8, level 3 muted indented 28.
  const AppTokens& t = AppTokens::light();
  for (int i : {0, 2}) {
    EXPECT_DOUBLE_EQ(box->entryTextRect(i).left() - box->entryRect(i).left(), 8);
    EXPECT_EQ(box->entryColor(i, t), t.text);
  }
  for (int i : {1, 3}) {
    EXPECT_DOUBLE_EQ(box->entryTextRect(i).left() - box->entryRect(i).left(), 28);
    EXPECT_EQ(box->entryColor(i, t), t.text3);
  }
  EXPECT_EQ(box->hitTest(box->entryRect(3).center())->key, QStringLiteral("toc-3|t1"));

  // A rebuilt row's box opens as the old one was; another reply's starts closed.
  EXPECT_TRUE(ReplyToc(QStringLiteral("t1"), entries).isOpen());
  EXPECT_DOUBLE_EQ(ReplyToc(QStringLiteral("t1"), entries).chevronTurns(false), 0.5);
  EXPECT_FALSE(ReplyToc(QStringLiteral("t2"), entries).isOpen());
  box->toggle();
  EXPECT_FALSE(ReplyToc(QStringLiteral("t1"), entries).isOpen());
}

// ---- In a real feed ----------------------------------------------------------------------

class TocFeed : public Toc {
 protected:
  void SetUp() override {
    Toc::SetUp();
    AppTheme::install(kavriTheme(Brightness::light));
    view = std::make_unique<feed::FeedView>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setAnimationClock([this] { return now; });
    feed::RowSource source;
    source.make = [this](const FeedEntry& e, const feed::BlockPtr&) { return rows.value(e.key); };
    source.estimate = [](const FeedEntry&, qreal) { return 300.0; };
    view->setSource(std::move(source));
    view->resize(640, 600);
    view->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    view.reset();
    rows.clear();
    uitest::settle();
    AppTheme::uninstall();
    Toc::TearDown();
  }

  // Filler rows around one reply row: its contents box above its body.
  void showReply(const QString& reply) {
    auto list = std::make_shared<FeedList>();
    list->width = 640;
    list->pad = 20;
    for (const QString& key : {QStringLiteral("old"), QStringLiteral("reply"), QStringLiteral("new")}) {
      list->entries.push_back({key, FeedEntryKind::message, int(list->entries.size())});
    }
    const auto tall = [] {
      return std::make_shared<feed::PaintedBlock>([](qreal w) { return QSizeF(w, 700); },
                                                  [](QPainter&, const QRectF&, const feed::PaintEnv&) {});
    };
    rows.insert(QStringLiteral("old"), tall());
    rows.insert(QStringLiteral("new"), tall());
    ReplyInfo info = infoOf(reply);
    info.env.clock = &tocClock;
    auto column = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch);
    for (const auto& part : replyParts(nullptr, replyAbove(), info)) column->add(part);
    body = feed::markdownBody(reply, info.env, feed::replyBodyStyle(AppTokens::light(), false));
    column->add(body);
    rows.insert(QStringLiteral("reply"), column);
    view->setList(list, {});
    view->layoutNow();
  }
  ReplyToc* toc() {
    auto* column = dynamic_cast<feed::ColumnBlock*>(rows.value(QStringLiteral("reply")).get());
    return column ? dynamic_cast<ReplyToc*>(column->children().front().get()) : nullptr;
  }
  // Presses the target under a point of the toc (block coordinates) through the feed.
  void pressToc(QPointF inToc) {
    const auto row = view->rowOnScreen(QStringLiteral("reply"));
    ASSERT_TRUE(row);
    const auto hit = view->hitAt(row->topLeft() + inToc);
    ASSERT_TRUE(hit && hit->press);
    hit->press({}, {});
    view->layoutNow();
  }
  void finishAnimation() {
    now += 1000;
    view->layoutNow();
  }
  // The heading's top in the viewport, painted where it sits now.
  std::optional<qreal> headingTop(const QString& key) {
    auto anchor = Anchor::find(key);
    if (!anchor) return std::nullopt;
    view->paintRowAside(QStringLiteral("reply"));
    const auto row = view->rowOnScreen(QStringLiteral("reply"));
    if (!row || !anchor->paintedPlace()) return std::nullopt;
    return row->top() + anchor->paintedPlace()->origin.y();
  }

  qint64 now = 0;
  // The chevron's clock, read from `now`.
  struct FollowingClock : core::ManualClock {
    explicit FollowingClock(const qint64& now) : _now(now) {}
    qint64 monotonicMs() const override { return _now; }
    const qint64& _now;
  } tocClock{now};
  std::unique_ptr<feed::FeedView> view;
  QHash<QString, feed::BlockPtr> rows;
  std::shared_ptr<SharedMarkdownBody> body;
};

QString repeatedReply() {
  QString text;
  for (const QString& h : {QStringLiteral("## Итоги"), QStringLiteral("## Подробности с `кодом` и **жирным**"), QStringLiteral("### Цифры"),
                           QStringLiteral("## Итоги"), QStringLiteral("## Выводы")})
    text += h + QStringLiteral("\n\n") + filler(700) + QStringLiteral("\n\n");
  return text;
}

TEST_F(TocFeed, TapScrollsToTheSecondOfTwoEqualHeadings) {
  showReply(repeatedReply());
  ReplyToc* box = toc();
  ASSERT_TRUE(box);
  ASSERT_EQ(box->entries()[3].anchorId, QStringLiteral("h2|Итоги|1"));
  pressToc(box->headerRect().center());
  ASSERT_TRUE(box->isOpen());

  pressToc(box->entryRect(3).center());
  EXPECT_TRUE(view->animating());
  finishAnimation();
  auto second = Anchor::find(QStringLiteral("t1|h2|Итоги|1"));
  ASSERT_TRUE(second);
  const qreal wanted = 0.1 * (view->viewportHeight() - second->lastSize().height());
  EXPECT_NEAR(*headingTop(QStringLiteral("t1|h2|Итоги|1")), wanted, 1);
  // The first one lies well above it.
  EXPECT_LT(*headingTop(QStringLiteral("t1|h2|Итоги|0")), wanted - 500);

  const QDir dir(uitest::artifactDir());
  dir.mkpath(QStringLiteral("."));
  view->jumpTo(view->maxOffset() - 700);
  view->layoutNow();
  view->grab().save(dir.filePath(QStringLiteral("reply_toc.png")));

  // Back to the first, along the standard curve: under way at half time, not done.
  const qreal from = view->offset();
  ASSERT_TRUE(scrollToHeading(QStringLiteral("t1"), QStringLiteral("h2|Итоги|0"), 300ms));
  now += 150;
  view->layoutNow();
  EXPECT_TRUE(view->animating());
  EXPECT_NE(view->offset(), from);
  finishAnimation();
  EXPECT_NEAR(*headingTop(QStringLiteral("t1|h2|Итоги|0")),
              0.1 * (view->viewportHeight() - Anchor::find(QStringLiteral("t1|h2|Итоги|0"))->lastSize().height()), 1);
}

TEST_F(TocFeed, NothingHappensOnceTheReplyLeftTheBuiltRows) {
  showReply(repeatedReply());
  std::shared_ptr<ReplyToc> box = std::dynamic_pointer_cast<ReplyToc>(
      dynamic_cast<feed::ColumnBlock*>(rows.value(QStringLiteral("reply")).get())->children().front());
  ASSERT_TRUE(box);
  EXPECT_FALSE(scrollToHeading(QStringLiteral("t1"), QStringLiteral("h2|Нет такого|0"), 300ms));

  // A long feed below: the reply goes out of the built range and its blocks go.
  auto list = std::make_shared<FeedList>(*view->list());
  for (int i = 0; i < 6; ++i) {
    const QString key = QStringLiteral("more%1").arg(i);
    list->entries.push_back({key, FeedEntryKind::message, int(list->entries.size())});
    rows.insert(key, std::make_shared<feed::SpaceBlock>(QSizeF(600, 500)));
  }
  rows.remove(QStringLiteral("reply"));
  body.reset();
  view->setList(list, {});
  view->jumpTo(0);
  view->layoutNow();
  ASSERT_FALSE(view->laidOut(QStringLiteral("reply")));
  const qreal offset = view->offset();
  box->tapEntry(3);
  EXPECT_FALSE(view->animating());
  EXPECT_EQ(view->offset(), offset);
  EXPECT_FALSE(Anchor::find(QStringLiteral("t1|h2|Итоги|1")));
}

// ---- Against cmark-gfm ----------------------------------------------------------------------

// Level-2 and level-3 headings of `cmark-gfm --to xml`: texts of their
// inline descendants, breaks as "\n", trimmed.
std::optional<std::vector<Heading>> cmarkHeadings(const QString& program, const QString& text) {
  QProcess p;
  p.start(program, {QStringLiteral("--to"), QStringLiteral("xml")});
  if (!p.waitForStarted()) return std::nullopt;
  p.write(text.toUtf8());
  p.closeWriteChannel();
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return std::nullopt;
  std::vector<Heading> out;
  QXmlStreamReader xml(p.readAllStandardOutput());
  int level = 0;
  bool leaf = false;  // inside text, code or inline html: its characters count
  QString current;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      const auto name = xml.name();
      if (name == u"heading") {
        level = xml.attributes().value(QStringLiteral("level")).toInt();
        current.clear();
      } else if (level && (name == u"softbreak" || name == u"linebreak")) {
        current += u'\n';
      }
      leaf = level && (name == u"text" || name == u"code" || name == u"html_inline");
    } else if (xml.isCharacters() && leaf) {
      current += xml.text();
    } else if (xml.isEndElement()) {
      leaf = false;
      if (xml.name() == u"heading") {
        const QString t = jsTrim(current);
        if ((level == 2 || level == 3) && !t.isEmpty()) out.push_back({level, t});
        level = 0;
      }
    }
  }
  if (xml.hasError()) return std::nullopt;
  return out;
}

TEST_F(Toc, SameHeadingsAsCmarkGfm) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("cmark-gfm"));
  if (program.isEmpty()) GTEST_SKIP() << "cmark-gfm is not installed";
  const QStringList corpus = {
      "# План\n\n## Шаг **первый**\n\nТекст.\n\n### Деталь с `кодом` и *акцентом*\n\n## Шаг второй ##",
      "> ## В цитате\n> текст\n\n- ### В списке\n- пункт\n\n1. ## В нумерованном\n\n   > ### Ещё глубже",
      "```python\n## комментарий\nprint(1)\n```\n\n~~~\n### тоже код\n~~~\n\n    ## отступ\n\n## После кода",
      "## Обзор\n\nРаздел\n===\n\nПодраздел\n---\n\nДве\nстроки\n---\n",
      "## Итоги\n\nтекст\n\n## Итоги\n\n### Итоги\n\n## Итоги",
      "##Нет пробела\n\n## С [ссылкой](https://a.ru) и <b>html</b>\n\n## &amp; сущность &copy;",
      "- a\n\n  ## В пункте после абзаца\n\n* b\n  ---\n\n## Конец",
      "<div>\n\n## В html-блоке\n\n</div>\n\n## Снаружи",
  };
  for (const QString& text : corpus) {
    const auto peer = cmarkHeadings(program, text);
    ASSERT_TRUE(peer) << "cmark-gfm failed on: " << u(text);
    const auto ours = headingsOf(tocEntries(text));
    EXPECT_EQ(ours, *peer) << u(text) << "\nours: " << shown(ours) << "\ncmark-gfm: " << shown(*peer);
  }
}

}  // namespace
}  // namespace rich
