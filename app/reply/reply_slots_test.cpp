#include "reply/reply_slots.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <stdexcept>

#include "reply/math.h"
#include "reply/sources.h"

namespace {

template <class List>
std::vector<std::string> namesOf(const List& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.emplace_back(m.name);
  return out;
}

// Fakes that write what they were given into one log.
std::vector<QString> g_log;

QString glue(const QString& t) {
  g_log.push_back(QStringLiteral("glue:") + t);
  return t + QStringLiteral("|glued");
}
QString link(const QString& t, bool cache) {
  g_log.push_back(QStringLiteral("link:%1:%2").arg(t, cache ? QStringLiteral("cache") : QStringLiteral("fresh")));
  return t + QStringLiteral("|linked");
}
QString fence(const QString& t) {
  g_log.push_back(QStringLiteral("fence:") + t);
  return t + QStringLiteral("|fenced");
}

feed::BlockPtr spaceSlot(QWidget*, const rich::ReplyInfo&) { return std::make_shared<feed::SpaceBlock>(QSizeF(1, 1)); }
feed::BlockPtr throwingSlot(QWidget*, const rich::ReplyInfo&) { throw std::runtime_error("slot"); }
feed::BlockPtr noneSlot(QWidget*, const rich::ReplyInfo&) { return nullptr; }

std::optional<rich::ReplyToolEntry> copyTool(QWidget*, const rich::ReplyInfo&) {
  return rich::ReplyToolEntry{QStringLiteral("copy"), QStringLiteral("Копировать"), [] {}};
}
std::optional<rich::ReplyToolEntry> throwingTool(QWidget*, const rich::ReplyInfo&) { throw 42; }
std::optional<rich::ReplyToolEntry> shareTool(QWidget*, const rich::ReplyInfo& info) {
  if (info.text.isEmpty()) return std::nullopt;
  return rich::ReplyToolEntry{QStringLiteral("share"), QStringLiteral("Поделиться"), [] {}};
}

bool askedHandler(QWidget*, const QString& target, const feed::RichBlockContext&) {
  g_log.push_back(QStringLiteral("asked:") + target);
  return false;
}
bool throwingHandler(QWidget*, const QString&, const feed::RichBlockContext&) { throw std::runtime_error("link"); }

class ReplySlots : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  rich::ReplyInfo info = rich::replyInfoOf(Json{{"id", 7}, {"text", "Ответ"}}, true, true, nullptr, {}, false);
};

}  // namespace

TEST_F(ReplySlots, RegistriesInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(namesOf(rich::replyTextTransforms()), (V{"gluedTextTransform", "entityTransform", "codeFenceTransform"}));
  EXPECT_EQ(namesOf(rich::replyInlineSyntaxes()),
            (V{"BrHtmlSyntax", "MathInlineSyntax", "DocCiteSyntax", "CiteSyntax", "EntitySyntax"}));
  EXPECT_EQ(namesOf(rich::replyBlockSyntaxes()), (V{"MathBlockSyntax", "ReplyTableSyntax"}));
  EXPECT_EQ(namesOf(rich::replyLinkHandlers()), (V{"entityLinkHandler", "docCiteLinkHandler"}));
  EXPECT_EQ(namesOf(rich::replyAbove()), (V{"tocAbove"}));
  EXPECT_EQ(namesOf(rich::replyBelow()), (V{"buildSourcesRow", "replyMedia", "mcpApps", "replyVersions",
                                            "linkPreviewBelow", "readAloudPlayer", "gitlabBelow", "githubBelow"}));
  EXPECT_EQ(namesOf(rich::replyTools()), (V{"readAloudTool", "taskSummaryTool", "tablesTool", "transformTool"}));

  QStringList tags;
  for (const auto& b : rich::replyBuilders()) tags << b.tag;
  EXPECT_EQ(tags.join(QLatin1Char(' ')),
            QStringLiteral("math-block math-inline reply-table cite doc-cite h2 h3 velmora-entity code"));
  EXPECT_FALSE(tags.contains(QStringLiteral("pre")));
}

TEST_F(ReplySlots, FreshInstancesPerBuild) {
  const auto a = rich::newReplyInlineSyntaxes(), b = rich::newReplyInlineSyntaxes();
  ASSERT_EQ(a.size(), 5u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]);
  EXPECT_TRUE(std::dynamic_pointer_cast<rich::MathInlineSyntax>(a[1]));
  EXPECT_TRUE(std::dynamic_pointer_cast<rich::CiteSyntax>(a[3]));
  const auto blocks = rich::newReplyBlockSyntaxes();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<rich::MathBlockSyntax>(blocks[0]));

  // Builders get the reply's context: a citation pill opens through it.
  QString opened;
  feed::RichBlockContext env;
  env.openLink = [&](const QString& l) { opened = l; };
  const md::ElementBuilders builders = rich::newReplyBuilders(env);
  ASSERT_EQ(builders.size(), 9u);
  EXPECT_TRUE(std::dynamic_pointer_cast<rich::MathBuilder>(builders[0].second));
  EXPECT_TRUE(std::dynamic_pointer_cast<rich::MathBuilder>(builders[1].second));
  EXPECT_NE(builders[5].second, builders[6].second);
  auto cite = md::Node::element(QStringLiteral("cite"), md::Nodes{md::Node::makeText(QStringLiteral("1"))});
  cite->setAttribute(QStringLiteral("href"), QStringLiteral("https://a.ru"));
  const auto built = builders[3].second->visitElementAfter({}, *cite, nullptr, nullptr);
  ASSERT_TRUE(built && built->inlines.size() == 3);
  auto pill = std::dynamic_pointer_cast<rich::CitePill>(built->inlines[1].embed);
  ASSERT_TRUE(pill);
  pill->size(100);
  pill->hitTest(pill->boxRect().center())->press({}, {});
  EXPECT_EQ(opened, QStringLiteral("https://a.ru"));
  // Headings and entity names build their own views.
  auto heading = md::Node::element(QStringLiteral("h2"), md::Nodes{md::Node::makeText(QStringLiteral("Итоги"))});
  EXPECT_TRUE(builders[5].second->visitElementAfter({}, *heading, nullptr, nullptr));
  auto entity = md::Node::element(QStringLiteral("velmora-entity"), md::Nodes{md::Node::makeText(QStringLiteral("x"))});
  EXPECT_TRUE(builders[7].second->visitElementAfter({}, *entity, nullptr, nullptr));
}

TEST_F(ReplySlots, Transforms) {
  const std::vector<rich::ReplyTextTransform> fakes{{"glue", &glue}, {"link", nullptr, &link}, {"fence", &fence}};
  auto out = rich::transformReplyWithEntityInput(QStringLiteral("t"), true, fakes);
  EXPECT_EQ(out.text, QStringLiteral("t|glued|linked|fenced"));
  EXPECT_EQ(out.entityInput, QStringLiteral("t|glued"));  // after the splitter, before linking
  EXPECT_EQ(g_log, (std::vector<QString>{QStringLiteral("glue:t"), QStringLiteral("link:t|glued:cache"),
                                         QStringLiteral("fence:t|glued|linked")}));

  g_log.clear();
  out = rich::transformReplyWithEntityInput(QStringLiteral("t"), false, fakes);
  EXPECT_EQ(g_log[1], QStringLiteral("link:t|glued:fresh"));

  // Without an entity linker there is no entity input.
  out = rich::transformReplyWithEntityInput(QStringLiteral("t"), true, {{"glue", &glue}});
  EXPECT_EQ(out.entityInput, std::nullopt);

  // The registry's members keep the text until their parts of the app arrive.
  const QString text = QStringLiteral("Текст $x$ и [1](https://a.ru)");
  EXPECT_EQ(rich::transformReply(text), text);
  EXPECT_EQ(rich::transformReplyWithEntityInput(text, true).entityInput, text);
}

TEST_F(ReplySlots, SlotsSkipFailuresAndNones) {
  EXPECT_TRUE(rich::replyParts(nullptr, rich::replyBelow(), info).empty());
  EXPECT_TRUE(rich::replyParts(nullptr, rich::replyAbove(), info).empty());

  const std::vector<rich::ReplySlot> slots{
      {"a", &spaceSlot}, {"boom", &throwingSlot}, {"none", &noneSlot}, {"b", &spaceSlot}, {"null", nullptr}};
  EXPECT_EQ(rich::replyParts(nullptr, slots, info).size(), 2u);

  // The assistant layout shows the media strip itself: the rest go without it, in order.
  auto below = rich::replyBelow();
  std::erase(below, rich::ReplySlot{"", &rich::replyMedia});
  ASSERT_EQ(below.size(), 7u);
  EXPECT_EQ(std::count(below.begin(), below.end(), rich::ReplySlot{"", &rich::replyMedia}), 0);
  EXPECT_EQ(below[0], (rich::ReplySlot{"", &rich::buildSourcesRow}));
  EXPECT_EQ(below[1], (rich::ReplySlot{"", &rich::mcpAppsBelow}));
}

TEST_F(ReplySlots, ToolsSkipFailuresInOrder) {
  EXPECT_TRUE(rich::replyToolsFor(nullptr, info).empty());
  const std::vector<rich::ReplyTool> tools{{"copy", &copyTool}, {"boom", &throwingTool}, {"share", &shareTool}};
  auto entries = rich::replyToolsFor(nullptr, info, tools);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].icon, QStringLiteral("copy"));
  EXPECT_EQ(entries[1].icon, QStringLiteral("share"));
  rich::ReplyInfo blank = info;
  blank.text.clear();
  EXPECT_EQ(rich::replyToolsFor(nullptr, blank, tools).size(), 1u);
}

TEST_F(ReplySlots, LinkHandlers) {
  const feed::RichBlockContext env;
  EXPECT_TRUE(rich::handleReplyLink(nullptr, QStringLiteral("velmora-entity:company/42"), env));
  EXPECT_FALSE(rich::handleReplyLink(nullptr, QStringLiteral("https://example.com"), env));
  EXPECT_FALSE(rich::handleReplyLink(nullptr, QStringLiteral("Velmora-Entity:x"), env));

  // An empty target asks nobody; a failing handler passes to the next.
  const std::vector<rich::ReplyLinkHandler> handlers{
      {"boom", &throwingHandler}, {"asked", &askedHandler}, {"entity", &rich::entityLinkHandler}};
  EXPECT_FALSE(rich::handleReplyLink(nullptr, QString(), env, handlers));
  EXPECT_TRUE(g_log.empty());
  EXPECT_TRUE(rich::handleReplyLink(nullptr, QStringLiteral("velmora-entity:e1"), env, handlers));
  EXPECT_EQ(g_log, std::vector<QString>{QStringLiteral("asked:velmora-entity:e1")});
}

TEST_F(ReplySlots, ToolAnchor) {
  QWidget screen, outer, button;
  screen.show();
  outer.show();
  button.show();
  EXPECT_EQ(rich::replyToolAnchor(&screen), &screen);

  std::vector<QWidget*> seen;
  rich::runWithReplyToolAnchor(&outer, [&] {
    seen.push_back(rich::replyToolAnchor(&screen));
    rich::runWithReplyToolAnchor(&button, [&] { seen.push_back(rich::replyToolAnchor(&screen)); });
    seen.push_back(rich::replyToolAnchor(&screen));
    EXPECT_THROW(rich::runWithReplyToolAnchor(&button, [] { throw std::runtime_error("tool"); }), std::runtime_error);
    seen.push_back(rich::replyToolAnchor(&screen));
  });
  seen.push_back(rich::replyToolAnchor(&screen));
  EXPECT_EQ(seen, (std::vector<QWidget*>{&outer, &button, &outer, &outer, &screen}));

  // A hidden or deleted control is never the anchor.
  rich::runWithReplyToolAnchor(&button, [&] {
    button.hide();
    EXPECT_EQ(rich::replyToolAnchor(&screen), &screen);
  });
  auto* gone = new QWidget;
  gone->show();
  rich::runWithReplyToolAnchor(gone, [&] {
    delete gone;
    EXPECT_EQ(rich::replyToolAnchor(&screen), &screen);
  });
}

TEST_F(ReplySlots, InfoOfRecord) {
  EXPECT_EQ(info.turnKey, QStringLiteral("7"));
  EXPECT_EQ(info.text, QStringLiteral("Ответ"));
  const auto withTurn = rich::replyInfoOf(Json{{"id", "m1"}, {"turn_id", "t9"}}, false, false, nullptr, {}, true);
  EXPECT_EQ(withTurn.turnKey, QStringLiteral("t9"));
  EXPECT_TRUE(withTurn.text.isEmpty());
  EXPECT_EQ(rich::replyInfoOf(Json{{"id", "m1"}, {"turn_id", nullptr}}, false, false, nullptr, {}, false).turnKey,
            QStringLiteral("m1"));
}
