#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QGuiApplication>

#include "markdown/md_parse.h"
#include "markdown/md_view.h"
#include "reply/doc_cite.h"
#include "reply/entities.h"
#include "reply/entity_view.h"
#include "reply/inline_copy.h"
#include "reply/markdown_cache.h"
#include "reply/reply_body.h"
#include "reply/reply_registry.h"
#include "reply/reply_slots.h"
#include "reply/rich_block_scope.h"
#include "reply/table_view.h"

namespace {

// One reply paragraph built with the reply registries.
struct Built {
  std::vector<feed::BlockPtr> blocks;
  md::ElementBuilders builders;
  md::FlowBlock* flow() const {
    return blocks.empty() ? nullptr : dynamic_cast<md::FlowBlock*>(blocks[0].get());
  }
};

Built build(const QString& text, const feed::RichBlockContext& env, bool layout = true) {
  md::Document::Options options;
  options.extensions = &md::ExtensionSet::gitHubFlavored();
  options.inlineSyntaxes = rich::newReplyInlineSyntaxes();
  md::Nodes nodes = md::Document(options).parse(text);
  rich::_markCodesInsideLinks(nodes);
  Built out;
  out.builders = rich::newReplyBuilders(env);
  md::ViewOptions view;
  view.sheet = md::StyleSheet::fallback(AppTokens::light(), 1);
  view.builders = &out.builders;
  out.blocks = md::buildView(nodes, view);
  if (auto* f = out.flow(); f && layout) f->size(600);
  return out;
}

// Presses the first press target found along the paragraph's first line.
std::optional<feed::Hit> firstHit(md::FlowBlock& flow, const QString& key = {}) {
  const QRectF line = flow.lineRect(0);
  for (qreal x = 0; x < 600; x += 2)
    if (auto hit = flow.hitTest(QPointF(x, line.center().y())); hit && hit->press && hit->key.startsWith(key))
      return hit;
  return std::nullopt;
}

struct Said {
  std::vector<std::pair<QString, bool>> notes;
  feed::RichBlockContext env() {
    feed::RichBlockContext e;
    e.say = [this](const QString& t, bool bad) { notes.emplace_back(t, bad); };
    return e;
  }
};

TEST(EntityNames, DrawnAsTheirLabelAndTappable) {
  Said said;
  const Built b = build(QStringLiteral("Купите [Лампу](velmora-entity:things:4) сегодня"), said.env());
  ASSERT_TRUE(b.flow());
  EXPECT_EQ(b.flow()->plainText(), QStringLiteral("Купите Лампу сегодня"));
  auto hit = firstHit(*b.flow(), QStringLiteral("run-"));
  ASSERT_TRUE(hit);
  hit->press({}, {});
  ASSERT_EQ(said.notes.size(), 1u);
  EXPECT_EQ(said.notes[0], std::make_pair(QStringLiteral("Карточка уже недоступна"), false));
  // An empty label or a label over two lines is no entity name.
  const Built empty = build(QStringLiteral("Тут [](velmora-entity:places:1)"), said.env());
  ASSERT_TRUE(empty.flow());
  EXPECT_FALSE(firstHit(*empty.flow(), QStringLiteral("run-")));
}

TEST(EntityNames, TheSyntaxScansEachBracketRunOnce) {
  // Many "[" in one run: the memo keeps the scan linear.
  rich::EntitySyntax syntax;
  class Parser : public md::InlineParser {
   public:
    explicit Parser(QString t) : text(std::move(t)) {}
    const QString& source() const override { return text; }
    int pos() const override { return at; }
    void advanceBy(int n) override { at += n; }
    void addNode(md::NodePtr, int consumed) override { at += consumed; ++nodes; }
    QString text;
    int at = 0, nodes = 0;
  } parser(QString(5000, u'[') + QStringLiteral("x](velmora-entity:places:1)"));
  while (parser.at < parser.text.size())
    if (!syntax.tryMatch(parser)) parser.advanceBy(1);
  EXPECT_EQ(parser.nodes, 1);
  EXPECT_LE(syntax.scans(), 2);
}

TEST(DocCitations, References) {
  using rich::DocRef;
  auto att = DocRef::parse(QStringLiteral(" att:ab12cd34?name=%D0%9E%D1%82%D1%87%D1%91%D1%82+2024.pdf#page=3&q=a%0A%0Ab++c "));
  ASSERT_TRUE(att);
  EXPECT_EQ(att->attachmentId, QStringLiteral("ab12cd34"));
  EXPECT_EQ(att->name, QStringLiteral("Отчёт 2024.pdf"));
  EXPECT_EQ(att->page, 3);
  EXPECT_EQ(att->quote, QStringLiteral("a b c"));
  const auto bare = DocRef::parse(QStringLiteral("att:ab12cd34"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, QStringLiteral("Документ"));
  EXPECT_FALSE(bare->page);
  EXPECT_FALSE(bare->quote);
  EXPECT_EQ(DocRef::parse(QStringLiteral("att:ab12cd34#page=0"))->page, 1);
  EXPECT_EQ(DocRef::parse(QStringLiteral("att:ab12cd34#page=-7"))->page, 1);
  EXPECT_FALSE(DocRef::parse(QStringLiteral("att:ab12cd34#page=x"))->page);
  EXPECT_EQ(DocRef::parse(QStringLiteral("att:ab12cd34?name=%E0%A4%A#q=%ZZ"))->name, QStringLiteral("%E0%A4%A"));
  EXPECT_EQ(DocRef::parse(QStringLiteral("att:ab12cd34#q=50%25+off"))->quote, QStringLiteral("50% off"));
  EXPECT_EQ(DocRef::parse(QStringLiteral("att:ab12cd34#q=") + QString(300, u'x'))->quote->size(), 200);
  EXPECT_FALSE(DocRef::parse(QStringLiteral("att:ab12")));  // too short an id

  const auto file = DocRef::parse(QStringLiteral("/project/docs/plan.pdf#page=2&q=цели"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->projectPath, QStringLiteral("/project/docs/plan.pdf"));
  EXPECT_EQ(file->name, QStringLiteral("plan.pdf"));
  EXPECT_FALSE(DocRef::parse(QStringLiteral("/project/docs/plan.pdf")));
  EXPECT_FALSE(DocRef::parse(QStringLiteral("/project/docs/plan.pdf#page=x")));
  EXPECT_FALSE(DocRef::parse(QStringLiteral("https://site/a.pdf#page=2")));
}

TEST(DocCitations, Labels) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("с. 12, раздел 3"), QStringLiteral("стр. 12")},
      {QStringLiteral("стр.3"), QStringLiteral("стр.3")},
      {QStringLiteral("  p.   4 and more"), QStringLiteral("p. 4")},
      {QStringLiteral("Page ~ 9"), QStringLiteral("Page ~ 9")},
      {QString(), QStringLiteral("документ")},
      {QString(28, u'д'), QString(28, u'д')},
      {QString(29, u'д'), QString(27, u'д') + QChar(0x2026)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rich::citeLabel(in), out) << qPrintable(in);
}

TEST(DocCitations, PillsInTheText) {
  rich::DocRef opened;
  int opens = 0;
  auto wiring = std::make_shared<core::Wiring>();
  wiring->fill<rich::ReplyRegistry>().docCite = [&](QWidget*, QPointer<AppState>, rich::DocRef ref,
                                                    std::optional<QString>) -> QCoro::Task<> {
    opened = ref;
    ++opens;
    co_return;
  };
  feed::RichBlockContext env;
  env.wiring = wiring;
  const Built b = build(QStringLiteral("См. [стр. 3](att:ab12cd34?name=plan.pdf#page=3) и [ссылку](/project/a.md)"), env);
  ASSERT_TRUE(b.flow());
  const QString joiner(QChar(0x2060));
  EXPECT_TRUE(b.flow()->plainText().startsWith(QStringLiteral("См. ") + joiner + QStringLiteral("стр. 3") + joiner));
  const QRectF at = b.flow()->embedRect(0);
  ASSERT_FALSE(at.isEmpty());
  const auto hit = b.flow()->hitTest(at.center() - QPointF(0, rich::DocCitePill::kLift));
  ASSERT_TRUE(hit && hit->press);
  EXPECT_EQ(hit->tooltip, QStringLiteral("plan.pdf"));
  hit->press({}, {});
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(opened.page, 3);
  rich::DocCitePill pill(QStringLiteral("стр. 3"), QStringLiteral("plan.pdf"), 3, {});
  EXPECT_EQ(pill.accessibleText(), QStringLiteral("Документ plan.pdf, страница 3"));
  EXPECT_LE(pill.size(1000).width(), rich::DocCitePill::kMaxWidth + 2 * rich::DocCitePill::kMargin);
  // A label over 200 characters is an ordinary link; the handler still opens it.
  const Built longer = build(QStringLiteral("[") + QString(201, u'x') + QStringLiteral("](att:ab12cd34)"), env);
  EXPECT_FALSE(longer.flow()->plainText().contains(joiner));
  EXPECT_TRUE(rich::handleReplyLink(nullptr, QStringLiteral("att:ab12cd34"), env));
  EXPECT_FALSE(rich::handleReplyLink(nullptr, QStringLiteral("/project/a.md"), env));
  EXPECT_EQ(opens, 2);
}

TEST(DocCitations, ThePillOpensWithTheNearestScopesContext) {
  std::vector<std::optional<QString>> threads;
  auto wiring = std::make_shared<core::Wiring>();
  wiring->fill<rich::ReplyRegistry>().docCite = [&](QWidget*, QPointer<AppState>, rich::DocRef,
                                                    std::optional<QString> thread) -> QCoro::Task<> {
    threads.push_back(thread);
    co_return;
  };
  auto press = [](md::FlowBlock& flow) {
    const auto hit = flow.hitTest(flow.embedRect(0).center() - QPointF(0, rich::DocCitePill::kLift));
    ASSERT_TRUE(hit && hit->press);
    hit->press({}, {});
  };
  feed::RichBlockContext own, outer, next;
  own.threadId = QStringLiteral("own");
  outer.threadId = QStringLiteral("scope");
  next.threadId = QStringLiteral("next");
  own.wiring = outer.wiring = next.wiring = wiring;
  const QString text = QStringLiteral("См. [стр. 3](att:ab12cd34#page=3)");
  // No scope above: the builder's own context.
  const Built bare = build(text, own);
  ASSERT_TRUE(bare.flow());
  press(*bare.flow());
  // Laid out under a scope: the scope's, and what the scope is handed later.
  const Built scoped = build(text, own, false);
  ASSERT_TRUE(scoped.flow());
  auto scope = std::make_shared<feed::RichBlockScope>(outer, scoped.blocks[0]);
  scope->size(600);
  press(*scoped.flow());
  scope->update(next);
  press(*scoped.flow());
  EXPECT_EQ(threads, (std::vector<std::optional<QString>>{QStringLiteral("own"), QStringLiteral("scope"),
                                                          QStringLiteral("next")}));
}

TEST(InlineCopy, ShortCodeCopiesOnAClick) {
  Said said;
  const Built b = build(QStringLiteral("Выполните `git status` сейчас"), said.env());
  ASSERT_TRUE(b.flow());
  auto hit = firstHit(*b.flow(), QStringLiteral("run-"));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->enter && hit->exit);
  hit->press({}, {});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("git status"));
  ASSERT_EQ(said.notes.size(), 1u);
  EXPECT_EQ(said.notes[0], std::make_pair(QStringLiteral("Скопировано: git status"), false));
}

TEST(InlineCopy, WhatStaysOrdinaryCode) {
  Said said;
  auto copyable = [&](const QString& text) {
    const Built b = build(text, said.env());
    return b.flow() && firstHit(*b.flow(), QStringLiteral("run-")).has_value();
  };
  EXPECT_TRUE(copyable(QStringLiteral("`") + QString(80, u'a') + QStringLiteral("`")));
  EXPECT_FALSE(copyable(QStringLiteral("`") + QString(81, u'a') + QStringLiteral("`")));
  EXPECT_FALSE(copyable(QStringLiteral("[`code`](https://example.com)")));
  // The parser makes a line end inside code a space; an element built otherwise keeps it.
  rich::InlineCopyBuilder builder(said.env());
  auto twoLines = md::Node::element(QStringLiteral("code"), md::Nodes{md::Node::makeText(QStringLiteral("a\nb"))});
  EXPECT_FALSE(builder.visitElementAfter({}, *twoLines, nullptr, nullptr));
  auto classed = md::Node::element(QStringLiteral("code"), md::Nodes{md::Node::makeText(QStringLiteral("ab"))});
  classed->setAttribute(QStringLiteral("class"), QStringLiteral("language-sh"));
  EXPECT_FALSE(builder.visitElementAfter({}, *classed, nullptr, nullptr));
  EXPECT_EQ(rich::copiedNotice(QString(40, u'a')), QStringLiteral("Скопировано: ") + QString(40, u'a'));
  EXPECT_EQ(rich::copiedNotice(QString(41, u'a')), QStringLiteral("Скопировано: ") + QString(40, u'a') + QChar(0x2026));
}

}  // namespace

namespace {

// A reply with every new piece of the prose, prepared and drawn as the feed does (PNG in the build tree).
TEST(ReplyProse, PreparedAndDrawn) {
  rich::forgetEntities();
  feed::forgetPreparedMarkdown();
  const QString reply = QStringLiteral(
      "Начните с прогулки: Парк Горького у реки. С собой возьмите Термокружка Stanley.\n\n"
      "```velmora-places\n{\"places\":[{\"name\":\"Парк Горького\"}]}\n```\n\n"
      "```velmora-products\n{\"products\":[{\"name\":\"Термокружка Stanley\",\"price\":3490}]}\n```\n\n"
      "Залог описан тут [стр. 3](att:a1b2c3d4-0001?name=D.pdf#page=3&q=x), проверьте `git status`.\n\n"
      "Всё понятно.Теперь о сроках.\n\n"
      "![a](https://pics.test/1.png) ![b](https://pics.test/2.png)\n![c](https://pics.test/3.png)\n");
  const QString prepared = feed::prepareReplyMarkdown(reply);
  EXPECT_TRUE(prepared.contains(QStringLiteral("[Парк Горького](velmora-entity:places:")));
  EXPECT_TRUE(prepared.contains(QStringLiteral("[Термокружка Stanley](velmora-entity:products:")));
  EXPECT_TRUE(prepared.contains(QStringLiteral("Всё понятно.\n\nТеперь")));
  EXPECT_TRUE(prepared.contains(QStringLiteral(
      "```velmora-gallery\n{\"images\":[{\"url\":\"https://pics.test/1.png\"},{\"url\":\"https://pics.test/2.png\"},"
      "{\"url\":\"https://pics.test/3.png\"}]}\n```")));
  // Used again, the kept text stands while its entities are known.
  EXPECT_EQ(feed::prepareReplyMarkdown(reply), prepared);

  const AppTokens& t = AppTokens::light();
  auto body = feed::markdownBody(reply, {}, feed::replyBodyStyle(t, false));
  rich::MarkdownParams params = body->params();
  params.tokens = &t;
  body->update(params);
  const QSizeF size = body->size(680);
  QImage image(720, int(size.height()) + 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(t.bg);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &t;
  body->paint(p, QPointF(20, 20), env);
  p.end();
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
  EXPECT_TRUE(image.save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/reply_entities_cites.png")));
  const QString plain = body->plainText();
  EXPECT_TRUE(plain.contains(QStringLiteral("стр. 3")));
  EXPECT_FALSE(plain.contains(QStringLiteral("velmora-entity:")));
  rich::forgetEntities();
  feed::forgetPreparedMarkdown();
}

}  // namespace
