// Fenced rich blocks: the kind registry and its header words, the dispatch
// of "pre" elements, the placeholder card, the parse cache and the plain
// form of a reply.

#include "reply/rich_blocks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include "api/rich_features.h"
#include "markdown/md_build.h"
#include "markdown/md_node.h"
#include "reply/block_parse_cache.h"
#include "reply/markdown_cache.h"
#include "reply/math.h"
#include "reply/snapshot_plate.h"
#include "ui/tokens/app_tokens.h"
#include "ui/kit/lucide.h"
#include "ui/ui_test_util.h"

namespace {

using rich::plainReply;

TEST(RichKinds, TheHeaderHoldsTheRegistryWordsThenTheFeatures) {
  const QStringList words = richFeatures().split(u' ');
  ASSERT_EQ(words.size(), 51);
  EXPECT_FALSE(richFeatures().contains(QLatin1String("  ")));
  EXPECT_EQ(words.front(), QStringLiteral("velmora-places"));
  EXPECT_EQ(words[45], QStringLiteral("graphviz"));
  EXPECT_EQ(words.back(), QStringLiteral("chart-v2"));
  EXPECT_EQ(words.indexOf(QStringLiteral("kavri-github")), words.indexOf(QStringLiteral("velmora-github")) + 1);
  EXPECT_EQ(words.indexOf(QStringLiteral("velmora-media")), words.indexOf(QStringLiteral("kavri-github")) + 1);

  const auto& kinds = rich::richBlockKinds();
  ASSERT_EQ(int(kinds.size()), 46);
  for (int i = 0; i < 46; ++i) {
    EXPECT_EQ(kinds[std::size_t(i)].first, words[i]);
    EXPECT_FALSE(kinds[std::size_t(i)].second.placeholderText.isEmpty());
    EXPECT_FALSE(LucideIcon::pathOf(kinds[std::size_t(i)].second.icon).isEmpty()) << words[i].toStdString();
    const bool next = words[i] == QLatin1String("velmora-next");
    EXPECT_EQ(kinds[std::size_t(i)].second.hideWhenInvalid, next);
    EXPECT_EQ(kinds[std::size_t(i)].second.hideWhileStreaming, next);
  }
  EXPECT_EQ(rich::richBlockKind(QStringLiteral("kavri-github"))->placeholderText,
            rich::richBlockKind(QStringLiteral("velmora-github"))->placeholderText);
  EXPECT_FALSE(rich::richBlockKind(QStringLiteral("Velmora-chart")));
  EXPECT_FALSE(rich::richBlockKind(QString()));
}

md::NodePtr pre(const QString& cls, const QString& body) {
  auto code = md::Node::element(QStringLiteral("code"), md::Nodes{md::Node::makeText(body)});
  if (!cls.isNull()) code->attributes.emplace_back(QStringLiteral("class"), cls);
  return md::Node::element(QStringLiteral("pre"), md::Nodes{code});
}

// The placeholder a dispatch gave, inside its own boundary.
rich::RichPlaceholder* placeholderOf(const feed::BlockPtr& block) {
  auto* boundary = dynamic_cast<rich::RepaintBoundary*>(block.get());
  return boundary ? dynamic_cast<rich::RichPlaceholder*>(boundary->child()) : nullptr;
}

TEST(RichDispatch, BodiesTheKindCannotUseShowAPlaceholderNothingOrTheListing) {
  struct Case {
    const char* cls;
    bool live;
    enum Shows { listing, placeholder, space, hidden } shows;
  };
  const Case cases[] = {
      {"language-python", true, Case::listing},
      {"language-python", false, Case::listing},
      {"language-velmora-chart", true, Case::placeholder},
      {"language-velmora-chart", false, Case::listing},
      {"language-velmora-next", true, Case::space},
      {"language-velmora-next", false, Case::hidden},
      {"language-velmora-weather", true, Case::placeholder},
      {"language-Velmora-chart", true, Case::listing},
      {nullptr, true, Case::listing},
      {"velmora-chart", true, Case::listing},
  };
  for (const Case& c : cases) {
    feed::RichBlockContext env;
    env.live = c.live;
    auto builder = rich::richPreBuilder(env);
    const md::NodePtr node = pre(c.cls ? QString::fromUtf8(c.cls) : QString(), QStringLiteral("{\"series\": [1, 2"));
    const std::optional<md::Built> built = builder->visitElementAfter(md::BuildContext{}, *node, nullptr, nullptr);
    const std::string what = std::string(c.cls ? c.cls : "(none)") + (c.live ? " live" : " done");
    if (c.shows == Case::listing) {
      EXPECT_FALSE(built) << what;
      continue;
    }
    ASSERT_TRUE(built && built->block) << what;
    auto* card = placeholderOf(built->block);
    EXPECT_EQ(card != nullptr, c.shows == Case::placeholder) << what;
    EXPECT_EQ(dynamic_cast<rich::RichHidden*>(built->block.get()) != nullptr, c.shows == Case::hidden) << what;
    if (c.shows != Case::placeholder) {
      EXPECT_EQ(built->block->size(300), QSizeF(0, 0)) << what;
    }
  }
  feed::RichBlockContext env;
  env.live = true;
  const auto chart = rich::richPreBuilder(env)->visitElementAfter({}, *pre(QStringLiteral("language-velmora-chart"), {}),
                                                                 nullptr, nullptr);
  auto* card = placeholderOf(chart->block);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->text(), QStringLiteral("Готовлю график…"));
  EXPECT_EQ(card->icon(), QStringLiteral("table"));
  EXPECT_EQ(rich::languageOf(*pre(QStringLiteral("language-velmora-chart"), {})), QStringLiteral("velmora-chart"));
}

TEST(RichDispatch, ThePlaceholderBreathesAndIsDrawnAsACard) {
  EXPECT_DOUBLE_EQ(rich::RichPlaceholder::opacityAt(0), 1.0);
  EXPECT_NEAR(rich::RichPlaceholder::opacityAt(rich::RichPlaceholder::kPeriodMs / 2), 0.55, 1e-9);
  const int before = rich::RichPlaceholder::alive();
  core::ManualClock clock(0);
  {
    rich::RichPlaceholder card(QStringLiteral("cloud"), QStringLiteral("Смотрю погоду…"));
    EXPECT_EQ(rich::RichPlaceholder::alive(), before + 1);
    EXPECT_EQ(card.size(480), QSizeF(480, 112));
    QDir().mkpath(uitest::artifactDir());
    QColor middle[2];
    for (int frame = 0; frame < 2; ++frame) {
      clock.setMs(frame * rich::RichPlaceholder::kPeriodMs / 2);
      QImage image(480, 112, QImage::Format_ARGB32);
      image.fill(Qt::white);
      QPainter p(&image);
      feed::PaintEnv env;
      env.tokens = &AppTokens::light();
      env.clock = &clock;
      card.paint(p, QPointF(0, 0), env);
      p.end();
      image.save(uitest::artifactDir() + QStringLiteral("/rich_placeholder_%1.png").arg(frame));
      middle[frame] = image.pixelColor(20, 56);  // inside the card, off the text
    }
    EXPECT_NE(middle[0], QColor(Qt::white));
    EXPECT_GT(middle[1].lightness(), middle[0].lightness());  // fainter halfway

    // With reduced motion a card stays where it stopped: full when it never ran.
    auto still = [&](const rich::RichPlaceholder& c) {
      QImage image(480, 112, QImage::Format_ARGB32);
      image.fill(Qt::white);
      QPainter p(&image);
      feed::PaintEnv env;
      env.tokens = &AppTokens::light();
      env.reducedMotion = true;
      env.clock = &clock;
      c.paint(p, QPointF(0, 0), env);
      p.end();
      return image.pixelColor(20, 56);
    };
    rich::RichPlaceholder fresh(QStringLiteral("cloud"), QStringLiteral("Смотрю погоду…"));
    fresh.size(480);
    EXPECT_EQ(still(fresh), middle[0]);
    EXPECT_EQ(still(card), middle[1]);
  }
  EXPECT_EQ(rich::RichPlaceholder::alive(), before);
}

TEST(RichPlainReply, PrivateFencesGoAndEverythingElseStays) {
  const QString tenThousand(10000, u'`');
  struct Case {
    QString in, out;
  };
  const Case cases[] = {
      {QStringLiteral("Текст\n```velmora-chart\n{\"a\":1}\n```\n"), QStringLiteral("Текст")},
      {QStringLiteral("a\n````velmora-chart\nx\n```\nb\n"), QStringLiteral("a\n````velmora-chart\nx\n```\nb")},
      {QStringLiteral("a\n````velmora-chart\nx\n````  \nb"), QStringLiteral("a\nb")},
      {QStringLiteral("see velmora-chart here  \n\n"), QStringLiteral("see velmora-chart here")},
      {QStringLiteral("no private fence  \n"), QStringLiteral("no private fence  \n")},
      {QStringLiteral("```kavri-github\nx\n```\n```html\n<b>velmora-</b>\n```"),
       QStringLiteral("```kavri-github\nx\n```\n```html\n<b>velmora-</b>\n```")},
      {QStringLiteral("```velmora-Chart\nx\n```"), QStringLiteral("```velmora-Chart\nx\n```")},
      {QStringLiteral("   ~~~ velmora-next extra\n[1]\n   ~~~\nend"), QStringLiteral("end")},
      {QStringLiteral("    ```velmora-next\nx\n```"), QStringLiteral("    ```velmora-next\nx\n```")},
      {QStringLiteral("```velmora-next\nunclosed"), QStringLiteral("```velmora-next\nunclosed")},
      {QStringLiteral("x\n```velmora-a\n1\n```\nmid\n```velmora-b\n2\n```"), QStringLiteral("x\nmid")},
      {tenThousand + QStringLiteral("velmora-x\nbody\n") + tenThousand, QString()},
      {tenThousand + QStringLiteral("velmora-x\nbody\n") + tenThousand.left(9999), tenThousand + QStringLiteral("velmora-x\nbody\n") + tenThousand.left(9999)},
      {QStringLiteral("```velmora-x\n\xd800\n```\ntail"), QStringLiteral("tail")},
  };
  for (const Case& c : cases) EXPECT_EQ(plainReply(c.in), c.out) << c.in.left(80).toStdString();
}

struct Parsed {
  int value = 0;
};

TEST(RichParseCache, EachBodyIsParsedOnceWithinTheBounds) {
  rich::parse_cache::clear();
  int parses = 0;
  const std::function<std::optional<Parsed>(const QString&)> parse = [&parses](const QString& body) {
    ++parses;
    if (body.startsWith(u'!')) return std::optional<Parsed>();
    return std::optional<Parsed>(Parsed{int(body.size())});
  };
  EXPECT_EQ(rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QStringLiteral("abc"), parse)->value, 3);
  EXPECT_EQ(rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QStringLiteral("abc"), parse)->value, 3);
  EXPECT_TRUE(rich::cachedBlockParse<Parsed>(QStringLiteral("next"), QStringLiteral("abc"), parse));
  EXPECT_EQ(parses, 2);
  EXPECT_FALSE(rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QStringLiteral("!broken"), parse));
  EXPECT_FALSE(rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QStringLiteral("!broken"), parse));
  EXPECT_EQ(parses, 3);

  // 200,000 characters are parsed; one more is not.
  EXPECT_TRUE(rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QString(200000, u'x'), parse));
  EXPECT_FALSE(rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QString(200001, u'x'), parse));
  EXPECT_EQ(parses, 4);

  // The 161st entry evicts the oldest, unless it was refreshed just before.
  rich::parse_cache::clear();
  for (int i = 0; i < 160; ++i) rich::cachedBlockParse<Parsed>(QStringLiteral("k"), QString::number(i), parse);
  rich::cachedBlockParse<Parsed>(QStringLiteral("k"), QStringLiteral("0"), parse);  // refresh
  rich::cachedBlockParse<Parsed>(QStringLiteral("k"), QStringLiteral("new"), parse);
  parses = 0;
  rich::cachedBlockParse<Parsed>(QStringLiteral("k"), QStringLiteral("0"), parse);
  EXPECT_EQ(parses, 0);
  rich::cachedBlockParse<Parsed>(QStringLiteral("k"), QStringLiteral("1"), parse);
  EXPECT_EQ(parses, 1);

  // Nine big chart bodies fit (1,800,054 characters); the tenth evicts one.
  rich::parse_cache::clear();
  for (int i = 0; i < 10; ++i) {
    rich::cachedBlockParse<Parsed>(QStringLiteral("chart"), QString(200000, QChar(u'a' + i)), parse);
    if (i == 8) {
      EXPECT_EQ(rich::parse_cache::chars(), 1800054);
    }
  }
  EXPECT_EQ(rich::parse_cache::size(), 9);
  rich::parse_cache::clear();
}

}  // namespace
