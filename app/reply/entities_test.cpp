#include "reply/entities.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app_state_peer.h"
#include "core/js_text.h"
#include "reply/reply_slots.h"
#include "state/app_state.h"

namespace {

QString products(const QStringList& names) {
  QString body = QStringLiteral("```velmora-products\n{\"products\":[");
  for (qsizetype i = 0; i < names.size(); ++i)
    body += (i ? QStringLiteral(",") : QString()) + QStringLiteral("{\"name\":\"%1\"}").arg(names.at(i));
  return body + QStringLiteral("]}\n```\n");
}

QString places(const QStringList& names) {
  QString body = QStringLiteral("```velmora-places\n{\"title\":\"Где\",\"places\":[");
  for (qsizetype i = 0; i < names.size(); ++i)
    body += (i ? QStringLiteral(",") : QString()) +
            QStringLiteral("{\"name\":\"%1\",\"lat\":55.75,\"lon\":37.6}").arg(names.at(i));
  return body + QStringLiteral("]}\n```\n");
}

// The link texts and targets of an output, in order.
QStringList linksOf(const QString& out) {
  static const QRegularExpression re(QStringLiteral("\\[([^\\]\\n]+)\\]\\((velmora-entity:[a-z]+:\\d+)\\)"));
  QStringList got;
  for (auto it = re.globalMatch(withoutLoneSurrogates(out)); it.hasNext();) got << it.next().captured(1);
  return got;
}

QString targetOf(const QString& out, const QString& label) {
  const qsizetype at = out.indexOf(QStringLiteral("[") + label + QStringLiteral("]("));
  if (at < 0) return {};
  const qsizetype from = at + label.size() + 3;
  return out.mid(from, out.indexOf(u')', from) - from);
}

class EntityLinks : public ::testing::Test {
 protected:
  void SetUp() override { rich::forgetEntities(); }
  void TearDown() override { rich::forgetEntities(); }
};

TEST_F(EntityLinks, WithoutEntitiesNothingChangesNorIsRemembered) {
  const QString plain = QStringLiteral("Обычный ответ про Кофемолку");
  EXPECT_EQ(rich::entityTransform(plain, true).constData(), plain.constData());
  const QString unusable = QStringLiteral("```velmora-products\n{\"products\":[{\"name\":5}]}\n```\nКофемолка");
  EXPECT_EQ(rich::entityTransform(unusable, true).constData(), unusable.constData());
  EXPECT_EQ(rich::entity_detail::stats().transforms, 0);
  // Declared but never mentioned: remembered with its entries.
  const QString unmentioned = products({"Кофемолка"}) + QStringLiteral("Ни слова.");
  EXPECT_EQ(rich::entityTransform(unmentioned, true), unmentioned);
  EXPECT_EQ(rich::entity_detail::stats().transforms, 1);
  EXPECT_EQ(rich::entity_detail::stats().entities, 1);
}

TEST_F(EntityLinks, OnlyTheFirstFreeMentionLinks) {
  const QString text = products({"Кофемолка"}) +
                       QStringLiteral("Кофемолкаx нет, `Кофемолка` нет, [Кофемолка](http://a) нет, "
                                      "http://x/Кофемолка нет, <b title=Кофемолка> нет,\n"
                                      "## Кофемолка\n---Кофемолка\n«кофемолка» да, Кофемолка нет.");
  const QString out = rich::entityTransform(text, false);
  EXPECT_EQ(linksOf(out), QStringList{QStringLiteral("кофемолка")});
  EXPECT_TRUE(out.contains(QStringLiteral("«[кофемолка](velmora-entity:products:")));
  EXPECT_TRUE(out.endsWith(QStringLiteral("да, Кофемолка нет.")));
}

TEST_F(EntityLinks, LongerNamesTakeTheirSpanFirst) {
  const QString text = products({"Сад", "Летний Сад"}) + QStringLiteral("Гуляли в Летний Сад, потом ещё в Сад.");
  const QString out = rich::entityTransform(text, false);
  EXPECT_EQ(linksOf(out), (QStringList{QStringLiteral("Летний Сад"), QStringLiteral("Сад")}));
  EXPECT_TRUE(out.endsWith(QStringLiteral("ещё в [Сад](") + targetOf(out, QStringLiteral("Сад")) +
                           QStringLiteral(").")));
  // Two of one name: the second takes the next mention.
  const QString twice = products({"Чайник"}) + places({"Чайник"}) + QStringLiteral("Чайник и Чайник");
  EXPECT_EQ(linksOf(rich::entityTransform(twice, false)).size(), 2);
}

TEST_F(EntityLinks, NamesThatNeverLink) {
  const QString text = products({"Ок", "a[b]c", "ab\\\\cd", "ab`cd"}) + QStringLiteral("Ок a[b]c ab\\cd ab`cd");
  EXPECT_EQ(rich::entityTransform(text, false), text);
}

TEST_F(EntityLinks, PlainSearchAndPatternAgree) {
  // "İ" lower-cases to two units, so that text takes the pattern.
  const QString body = QStringLiteral("так `Река` и Река, рекаx, Реке, 𝒶Река, РЕКА.");
  const auto blocked = rich::entity_detail::blocked(body);
  const QString lower = body.toLower();
  const auto fast = rich::entity_detail::findFirstMatch(body, &lower, QStringLiteral("река"), blocked, {});
  const auto slow = rich::entity_detail::findFirstMatch(body, nullptr, QStringLiteral("река"), blocked, {});
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast, slow);
  EXPECT_EQ(body.mid(fast->first, 4), QStringLiteral("Река"));
  const QString dotted = QStringLiteral("İ\n") + products({"Река"}) + QStringLiteral("Река течёт");
  EXPECT_EQ(linksOf(rich::entityTransform(dotted, false)), QStringList{QStringLiteral("Река")});
  // A letter of another plane right before or after is a letter.
  EXPECT_FALSE(rich::entity_detail::findFirstMatch(QStringLiteral("𝒶Река"), nullptr, QStringLiteral("Река"), {}, {}));
  const QString astral = QStringLiteral("𝒶Река");
  const QString astralLower = astral.toLower();
  EXPECT_FALSE(rich::entity_detail::findFirstMatch(astral, &astralLower, QStringLiteral("Река"), {}, {}));
  // Names shorter than the scan's pairs of units.
  const QString shortText = QStringLiteral("ab b");
  for (const QString& name : {QStringLiteral("b"), QStringLiteral("ab")}) {
    const auto one = rich::entity_detail::findFirstMatch(shortText, &shortText, name, {}, {});
    EXPECT_EQ(one, rich::entity_detail::findFirstMatch(shortText, nullptr, name, {}, {})) << name.toStdString();
  }
}

TEST_F(EntityLinks, TheOneScanForAllNamesLinksWhatThePatternLinks) {
  // Names inside one another, sharing their start, overlapping their own
  // mentions, and one first free after a hundred blocked mentions.
  QString prose = QStringLiteral("aaaaa aaaa, Товар 10 и Товар 1; ");
  for (int i = 0; i < 100; ++i) prose += QStringLiteral("`Кофемолка` ");
  prose += QStringLiteral("Летний сад, сад и Кофемолка.");
  const QString text =
      products({"Сад", "Летний Сад", "Товар 1", "Товар 10", "aaa", "aaaa", "Кофемолка"}) + prose;
  static const QRegularExpression target(QStringLiteral("velmora-entity:[a-z]+:\\d+"));
  auto untargeted = [](QString out) { return out.replace(target, QStringLiteral("x")); };
  const QString plain = rich::entityTransform(text, false);
  EXPECT_EQ(linksOf(plain), (QStringList{"aaaa", "Товар 10", "Товар 1", "Летний сад", "сад", "Кофемолка"}));
  EXPECT_TRUE(untargeted(plain).endsWith(QStringLiteral("`Кофемолка` [Летний сад](x), [сад](x) и [Кофемолка](x).")));
  rich::forgetEntities();
  const QString pattern = rich::entityTransform(QStringLiteral("İ\n") + text, false);
  EXPECT_EQ(untargeted(pattern), untargeted(QStringLiteral("İ\n") + plain));
}

TEST_F(EntityLinks, ProductRecordsAndIds) {
  const QString a = QStringLiteral(
      "```velmora-products\n{\"products\":[{\"name\":\"Лампа\",\"price\":1500,\"url\":\"https://shop/1\","
      "\"image\":\"ftp://x/1\",\"store\":\"Один\"}],\"items\":[{\"name\":\"Другое\"}]}\n```\nЛампа");
  const QString b = QStringLiteral(
      "```velmora-products\n{\"products\":[{\"name\":\"Лампа\",\"price\":1500,\"url\":\"https://shop/1\","
      "\"store\":\"Другой\",\"note\":\"x\"}]}\n```\nЛампа снова");
  const QString outA = rich::entityTransform(a, true);
  const QString outB = rich::entityTransform(b, true);
  EXPECT_EQ(targetOf(outA, QStringLiteral("Лампа")), targetOf(outB, QStringLiteral("Лампа")));
  const auto entity = rich::entityFor(targetOf(outB, QStringLiteral("Лампа")));
  ASSERT_TRUE(entity && entity->product);
  EXPECT_EQ(entity->product->price, QStringLiteral("1500"));
  EXPECT_EQ(entity->product->store, QStringLiteral("Один"));  // the first record stays
  EXPECT_FALSE(entity->product->image);
  EXPECT_EQ(rich::entitiesOf(a).size(), 1u);  // "products" before "items"

  auto one = [](const char* json) { return rich::RichProduct::parse(jsonParse(std::string(json))); };
  EXPECT_FALSE(one(R"({"name":5,"title":"Имя"})"));
  EXPECT_EQ(one(R"({"name":null,"title":"Имя"})")->name, QStringLiteral("Имя"));
  EXPECT_EQ(one(R"({"name":"x","price":12.5})")->price, QStringLiteral("12.5"));
  EXPECT_EQ(one(R"({"name":"x","price":123456789012345678})")->price, QStringLiteral("123456789012345680"));
  EXPECT_EQ(one(R"({"name":"x","price":"01234567890123456789012345678901234567890123456789"})")->price->size(), 40);
  EXPECT_FALSE(one(R"({"name":"x","price":{"v":1}})")->price);
  EXPECT_FALSE(one(R"({"name":"x","url":"https:///nohost"})")->url);
  EXPECT_EQ(one(R"({"name":"x","link":"http://a.b/c"})")->url, QStringLiteral("http://a.b/c"));
  EXPECT_EQ(rich::entitiesOf(QStringLiteral("```velmora-products\n{\"products\":null,\"items\":[{\"name\":\"abc\"}]}\n```"))
                .size(),
            1u);
}

TEST_F(EntityLinks, RememberedTransformsBringTheirIdsBack) {
  const QString first = places({"Парк Горького", "Музей"}) + QStringLiteral("Парк Горького и Музей");
  const QString out = rich::entityTransform(first, true);
  const QString park = targetOf(out, QStringLiteral("Парк Горького"));
  ASSERT_TRUE(park.startsWith(QStringLiteral("velmora-entity:places:")));
  for (int i = 0; i < 601; ++i) rich::entityTransform(products({QStringLiteral("Товар %1").arg(i)}), false);
  EXPECT_FALSE(rich::entityFor(park));
  EXPECT_EQ(rich::entity_detail::stats().entities, 600);
  EXPECT_EQ(rich::entityTransform(first, true), out);
  const auto back = rich::entityFor(park);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name(), QStringLiteral("Парк Горького"));
  // Wrong kind or an id beyond any integer.
  EXPECT_FALSE(rich::entityFor(QString(park).replace(QStringLiteral("places"), QStringLiteral("products"))));
  EXPECT_FALSE(rich::entityFor(QStringLiteral("velmora-entity:places:99999999999999999999999")));
  EXPECT_FALSE(rich::entityFor(QStringLiteral("velmora-entity:things:1")));
}

TEST_F(EntityLinks, WarmAnswersWhetherAPreparedReplyStands) {
  const QString fenced = products({"Кофемолка"}) + QStringLiteral("Кофемолка");
  EXPECT_TRUE(rich::warmCachedEntities(QStringLiteral("без блоков")));
  EXPECT_FALSE(rich::warmCachedEntities(fenced));
  rich::entityTransform(fenced, true);
  EXPECT_TRUE(rich::warmCachedEntities(fenced));
  // Streaming replies are not remembered.
  const QString live = products({"Чайник"}) + QStringLiteral("Чайник");
  rich::entityTransform(live, false);
  EXPECT_FALSE(rich::warmCachedEntities(live));
}

TEST_F(EntityLinks, ASignOutForgetsTheEarlierUsersEntities) {
  const QString text = products({"Кофемолка"}) + QStringLiteral("Кофемолка");
  const QString target = targetOf(rich::entityTransform(text, true), QStringLiteral("Кофемолка"));
  ASSERT_TRUE(rich::entityFor(target));
  ++AppStatePeer::sessionGeneration();
  EXPECT_FALSE(rich::entityFor(target));
  EXPECT_EQ(rich::entity_detail::stats().transforms, 0);
  EXPECT_FALSE(rich::warmCachedEntities(text));
  // The next user's own product gets a fresh id; the old one keeps meaning nothing.
  const QString next = products({"Чайник"}) + QStringLiteral("Чайник");
  const QString fresh = targetOf(rich::entityTransform(next, true), QStringLiteral("Чайник"));
  EXPECT_NE(fresh, target);
  EXPECT_FALSE(rich::entityFor(target));
}

TEST_F(EntityLinks, HostileInput) {
  QStringList many;
  for (int i = 0; i < 1000; ++i) many << QStringLiteral("Вещь %1").arg(i);
  EXPECT_EQ(rich::entitiesOf(products(many)).size(), 30u);
  const QString huge = QStringLiteral("```velmora-products\n{\"products\":[{\"name\":\"") + QString(1 << 20, u'я') +
                       QStringLiteral("\"}]}\n```\n");
  const auto big = rich::entitiesOf(huge);
  ASSERT_EQ(big.size(), 0u);  // a body over 200,000 characters is ignored
  const QString unbalanced = QStringLiteral("```velmora-products\n{\"products\":[{\"name\":\"Лампа\"}]}\nЛампа");
  EXPECT_EQ(rich::entityTransform(unbalanced, true), unbalanced);
  const QString odd = products({"Лампа"}) + QStringLiteral("\xD800Лампа\u200F Лампа \xDC00");
  const QString out = rich::entityTransform(odd, true);
  EXPECT_EQ(linksOf(out), QStringList{QStringLiteral("Лампа")});
  EXPECT_TRUE(out.endsWith(QStringLiteral(" Лампа \xDC00")));
  // A body that is a list, not an object.
  EXPECT_EQ(rich::entitiesOf(QStringLiteral("```velmora-products\n[{\"name\":\"abc\"}]\n```")).size(), 1u);
}

}  // namespace

namespace {

// The hand scan of the blocked ranges against the patterns it stands for.
TEST(EntityBlocked, TheScanFindsWhatThePatternsFind) {
  const QString space = jsSpaceClass();
  const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral("`[^`\\n]+`")),
      QRegularExpression(QStringLiteral("!?\\[[^\\]\\n]*\\]\\([^)\\n]*\\)")),
      QRegularExpression(QStringLiteral("\\[[^\\]\\n]*\\]\\[[^\\]\\n]*\\]")),
      QRegularExpression(QStringLiteral("https?://[^%1)>\\]]+").arg(space)),
      QRegularExpression(QStringLiteral("<[^>\\n]+>")),
      QRegularExpression(QStringLiteral("^[ \\t]{0,3}#{1,6}[ \\t].*$"), QRegularExpression::MultilineOption),
      QRegularExpression(QStringLiteral("^[ \\t]*\\|?[ \\t]*:?-{3,}.*$"), QRegularExpression::MultilineOption),
  };
  const QStringList texts{
      "a `b` c `` d ` e\n` f `g`h`", "![p](u) [l](v) [a[b](c) [x] (y) [r][s] [t]\n[u] ![](z)", "!![a](b)",
      "http://a.b https://c) httpx://d http:// https://e]f <http://g> hhttp://h", "<a> <> <b\n> <<c>> a<b>c",
      "# h\n####### no\n    # no\n   ### yes\n#no", "---\n |:--- | --- |\n--\n  -- -\n| --- x", "``\n`a`b`",
      "[a](b\n) [c](d)e [f]](g) [[h]](i)", "plain text, nothing at all",
  };
  for (const QString& text : texts) {
    std::vector<rich::entity_detail::Range> want;
    for (const QRegularExpression& re : patterns)
      for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (m.capturedLength() > 0) want.emplace_back(m.capturedStart(), m.capturedEnd());
      }
    std::sort(want.begin(), want.end());
    std::vector<rich::entity_detail::Range> merged;
    for (const auto& r : want) {
      if (!merged.empty() && r.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    EXPECT_EQ(rich::entity_detail::blocked(text), merged) << text.toStdString();
  }
}

}  // namespace

namespace {

TEST(EntityBlocked, LowerCaseAsQtGivesIt) {
  for (char32_t c = 1; c < 0x110000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const QString one = QString::fromUcs4(&c, 1);
    const QString qt = one.toLower();
    const auto ours = rich::entity_detail::lowerSameLength(one);
    if (qt.size() != one.size()) {
      EXPECT_FALSE(ours) << std::hex << uint(c);
    } else {
      ASSERT_TRUE(ours) << std::hex << uint(c);
      EXPECT_EQ(*ours, qt) << std::hex << uint(c);
    }
  }
}

}  // namespace
