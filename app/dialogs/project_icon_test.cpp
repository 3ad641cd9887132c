#include "dialogs/project_icon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QRegularExpression>
#include <QSet>

#include "ui/kit/lucide.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_util.h"

namespace {

std::string str(const std::optional<QString>& s) { return s ? s->toStdString() : "<none>"; }

QString u(const char16_t* s) { return QString::fromUtf16(s); }

TEST(ProjectLook, ColorKeyKeepsAPaletteKeyElseHashesTheId) {
  EXPECT_EQ(shareAvatarHash(""), 2166136261u);
  EXPECT_EQ(shareAvatarHash("abc"), 440920331u);
  struct Case {
    const char* name;
    Json project;
    const char* key;
  } const cases[] = {
      {"palette key whatever the id", {{"id", "abc"}, {"color", "teal"}}, "teal"},
      {"key outside the palette", {{"id", "abc"}, {"color", "pink"}}, "rose"},
      {"key in another case", {{"id", "abc"}, {"color", "Teal"}}, "rose"},
      {"colour not a text", {{"id", "abc"}, {"color", 3}}, "rose"},
      {"no colour", {{"id", "abc"}}, "rose"},
      {"empty id", {{"id", ""}}, "amber"},
      {"no id hashes \"null\"", Json::object(), "coral"},
      {"null id", {{"id", nullptr}}, "coral"},
      {"not a map", Json::array({1, 2}), "coral"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(projectColorKey(c.project).toStdString(), c.key);
  }
  // A number id is hashed as written; the same id always gives the same key.
  EXPECT_EQ(projectColorKey({{"id", 42}}), projectColorKey({{"id", "42"}}));
  const QString key = projectColorKey({{"id", "p-17"}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(projectColorKey({{"id", "p-17"}}), key);
}

TEST(ProjectLook, PaletteColoursByBrightness) {
  QStringList keys;
  for (const ProjectPaletteEntry& e : projectPalette()) keys << e.key;
  EXPECT_EQ(keys.join(' '), "teal blue violet rose coral amber olive slate");
  EXPECT_EQ(paletteColor("teal", Brightness::dark).rgba(), 0xFF5DB39Fu);
  EXPECT_EQ(paletteColor("teal", Brightness::light).rgba(), 0xFF2F6B5Eu);
  EXPECT_EQ(paletteColor("nope", Brightness::light).rgba(), 0xFF5B6B7Au);
  EXPECT_EQ(paletteColor("nope", Brightness::dark).rgba(), 0xFF9AAABBu);
}

TEST(ProjectLook, NextColorFollowsTheNewestProject) {
  struct Case {
    const char* name;
    Json projects;
    const char* key;
  } const cases[] = {
      {"no projects", Json::array(), "teal"},
      {"not a list", Json::object(), "teal"},
      {"newest slate wraps", Json::array({{{"created_at", "2024-05-01"}, {"color", "slate"}}}),
       "teal"},
      {"newest without colour: after its hashed key",
       Json::array({{{"id", "abc"}, {"created_at", "2024"}}}), "coral"},
      {"ranked by created_at text, a missing one counts as empty",
       Json::array({{{"created_at", "2024-01-01"}, {"color", "blue"}},
                    {{"created_at", "2025-01-01"}, {"color", "olive"}},
                    {{"color", "amber"}},
                    {{"created_at", 99999}, {"color", "teal"}}}),
       "slate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextProjectColor(c.projects).toStdString(), c.key);
  }
}

TEST(ProjectLook, EmojiRules) {
  const QString nine = u(u"🎪🎭🧠📚🎨📷🎬🎵🎤");  // 18 code units
  const QString eight = nine.left(16);
  struct Case {
    const char* name;
    QString text;
    bool icon;
  } const cases[] = {
      {"one emoji", u(u"🎪"), true},
      {"heart with selector", u(u"❤️"), true},
      {"keycap", u(u"1\uFE0F\u20E3"), true},
      {"keycap without selector", u(u"#\u20E3"), true},
      {"keycap start alone", "#", false},
      {"digits", "12", false},
      {"digit with selector, no keycap", u(u"1\uFE0F"), false},
      {"selector alone", u(u"\uFE0F"), false},
      {"leading joiner", u(u"\u200D🎪"), false},
      {"leading tag", u(u"\U000E0067🎪"), false},
      {"joined family", u(u"👨\u200D👩\u200D👧"), true},
      {"flag", u(u"🇷🇺"), true},
      {"tag flag", u(u"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"), true},
      {"copyright sign", u(u"©"), true},
      {"eight emoji, 16 units", eight, true},
      {"nine emoji, 18 units", nine, false},
      {"emoji then letter", u(u"🎪a"), false},
      {"plain text", "abc", false},
      {"empty", "", false},
      {"lone surrogate", QString(QChar(0xD83C)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isEmojiIcon(c.text), c.icon);
  }
}

TEST(ProjectLook, LeadingEmoji) {
  struct Case {
    const char* name;
    QString text;
    std::optional<QString> emoji;
  } const cases[] = {
      {"blanks, emoji, word", u(u"  🎪 Цирк"), u(u"🎪")},
      {"two emoji together", u(u"🎪🎭 Театр"), u(u"🎪🎭")},
      {"keycap and word", u(u"1\uFE0F\u20E3Первый"), u(u"1\uFE0F\u20E3")},
      {"ZWJ sequence", u(u"👩\u200D💻 Код"), u(u"👩\u200D💻")},
      {"two digits", "12 стульев", std::nullopt},
      {"hash word", "#tag", std::nullopt},
      {"a letter", u(u"Проект 🎪"), std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", "   ", std::nullopt},
      {"run longer than 16 units", u(u"🎪🎭🧠📚🎨📷🎬🎵🎤 много"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(str(leadingEmoji(c.text)), str(c.emoji));
  }
}

TEST(ProjectLook, IconOfARecord) {
  struct Case {
    const char* name;
    Json project;
    bool open;
    const char* glyph;
    std::optional<QString> emoji;
  } const cases[] = {
      {"catalogue key", {{"icon", "chart"}}, false, "trending-up", std::nullopt},
      {"catalogue key, open", {{"icon", "chart"}}, true, "trending-up", std::nullopt},
      {"folder", {{"icon", "folder"}}, false, "folder", std::nullopt},
      {"no icon", Json::object(), false, "folder", std::nullopt},
      {"no icon, open", Json::object(), true, "folder-open", std::nullopt},
      {"empty icon", {{"icon", ""}}, false, "folder", std::nullopt},
      {"key shape outside the catalogue", {{"icon", "spaceship"}}, false, "folder", std::nullopt},
      {"icon not a text", {{"icon", 7}}, false, "folder", std::nullopt},
      {"emoji", {{"icon", "🎪"}}, false, "folder", u(u"🎪")},
      {"capital letter is text", {{"icon", "Chart"}}, false, "folder", QString("Chart")},
      {"33 key characters is text", {{"icon", std::string(33, 'a')}}, false, "folder",
       QString(33, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(projectGlyphIcon(c.project, c.open).toStdString(), c.glyph);
    EXPECT_EQ(str(projectEmoji(c.project)), str(c.emoji));
  }
}

TEST(ProjectLook, CatalogueShape) {
  const QList<GlyphGroup>& groups = glyphGroups();
  QStringList titles;
  QList<int> counts;
  QSet<QString> keys;
  int total = 0;
  const QSet<QString> icons(lucideNames().begin(), lucideNames().end());
  const QRegularExpression latin("^[a-z]+$"), cyrillic("^[а-яё]");
  for (const GlyphGroup& g : groups) {
    titles << g.title;
    counts << int(g.glyphs.size());
    for (const ProjectGlyph& glyph : g.glyphs) {
      SCOPED_TRACE(glyph.key.toStdString());
      ++total;
      EXPECT_FALSE(keys.contains(glyph.key));
      keys.insert(glyph.key);
      EXPECT_TRUE(icons.contains(glyph.icon)) << glyph.icon.toStdString();
      EXPECT_EQ(glyphByKey().value(glyph.key).icon, glyph.icon);
      // Two to five Russian words, the first a Cyrillic name, then one to three English ones.
      const QStringList words = glyph.words.split(' ');
      qsizetype english = 0;
      while (english < words.size() && latin.match(words[words.size() - 1 - english]).hasMatch())
        ++english;
      EXPECT_GE(english, 1);
      EXPECT_LE(english, 3);
      EXPECT_GE(words.size() - english, 2);
      EXPECT_LE(words.size() - english, 5);
      EXPECT_TRUE(cyrillic.match(words.first()).hasMatch());
    }
  }
  EXPECT_EQ(titles.join('|').toStdString(),
            "Работа|Учёба и наука|Творчество|Дом и люди|Спорт и здоровье|Путешествия|Техника|Еда|"
            "Природа|Символы");
  EXPECT_EQ(counts, (QList<int>{15, 13, 14, 12, 10, 10, 10, 6, 8, 13}));
  EXPECT_EQ(total, 111);
  EXPECT_EQ(glyphByKey().size(), 111);
  EXPECT_EQ(glyphByKey().value("mail").words.split(' ').indexOf("email"), 1);
}

TEST(ProjectLook, SearchGlyphs) {
  struct Case {
    const char* query;
    const char* keys;
  } const cases[] = {
      {"кот", "cat"},
      {"цирк", "tent"},
      {"деньги", "wallet money"},
      {"лист", "checklist leaf"},
      {"чек", "checklist receipt"},
      {"пёс", "music dog"},
      {"ии", "sparkles robot"},
      {"bu", "building bug"},
      {"  КОТ ", "cat"},
      {"чёк", "checklist receipt"},
      {"   ", ""},
      {"zzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    QStringList keys;
    for (const ProjectGlyph& g : searchGlyphs(QString::fromUtf8(c.query))) keys << g.key;
    EXPECT_EQ(keys.join(' ').toStdString(), c.keys);
  }
}

class ProjectIconView : public ::testing::Test {
 protected:
  void SetUp() override { AppTheme::install(kavriTheme(Brightness::light)); }
  void TearDown() override { AppTheme::uninstall(); }
};

TEST_F(ProjectIconView, DrawsTheLook) {
  const Json chart = {{"id", "p1"}, {"icon", "chart"}, {"color", "violet"}};
  const Json plain = {{"id", "p2"}};
  const Json emoji = {{"id", "p3"}, {"icon", "🎪"}, {"color", "coral"}};

  ProjectIcon glyph(chart, 20);
  EXPECT_EQ(glyph.sizeHint(), QSize(22, 22));
  EXPECT_EQ(glyph.iconName(), "trending-up");
  EXPECT_FALSE(glyph.emoji());
  EXPECT_EQ(glyph.color().rgba(), paletteColor("violet", Brightness::light).rgba());

  ProjectIcon tile(chart, 24, true);
  EXPECT_EQ(tile.sizeHint(), QSize(41, 41));  // 1.7 × 24
  EXPECT_EQ(uitest::css(tile.tint()), "rgba(110, 86, 176, 0.14)");

  ProjectIcon muted(chart, 20, false, true);
  EXPECT_EQ(muted.color(), AppTokens::light().text4);

  ProjectIcon open(plain, 20, false, false, true);
  EXPECT_EQ(open.iconName(), "folder-open");

  ProjectIcon text(emoji, 24, true);
  EXPECT_EQ(str(text.emoji()), str(QString::fromUtf16(u"🎪")));

  // The tile is tinted at its edge; without a tile the corner stays clear.
  auto paint = [](QWidget& w) {
    QImage image = uitest::canvas(w.width(), w.height());
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  const QImage tiled = paint(tile);
  const QColor edge = tiled.pixelColor(3, tiled.height() / 2);
  EXPECT_GT(edge.alpha(), 0);
  EXPECT_GT(edge.blue(), edge.green());
  EXPECT_EQ(paint(glyph).pixelColor(0, 0).alpha(), 0);

  // A new record changes the drawing in place.
  tile.setProject(plain);
  EXPECT_EQ(tile.iconName(), "folder");
  EXPECT_EQ(tile.color(), projectColor(&tile, plain));
}

TEST_F(ProjectIconView, PictureInBothThemes) {
  const QList<Json> projects = {
      {{"id", "a"}, {"icon", "chart"}, {"color", "teal"}},
      {{"id", "b"}, {"icon", "cat"}, {"color", "rose"}},
      {{"id", "c"}},
      {{"id", "d"}, {"icon", "🎪"}, {"color", "amber"}},
      {{"id", "e"}, {"icon", "rocket"}, {"color", "slate"}},
  };
  ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    QWidget sheet;
    AppTheme::setOn(&sheet, kavriTheme(b));
    sheet.setAutoFillBackground(true);
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, AppTokens::forBrightness(b).card);
    sheet.setPalette(pal);
    auto* column = new QVBoxLayout(&sheet);
    for (int look = 0; look < 4; ++look) {
      auto* row = new QHBoxLayout;
      for (const Json& p : projects) {
        const bool tile = look >= 2, muted = look == 1, open = look == 3;
        row->addWidget(new ProjectIcon(p, tile ? 24 : 20, tile, muted, open));
      }
      row->addStretch(1);
      column->addLayout(row);
    }
    sheet.resize(300, 200);
    const QString name = b == Brightness::dark ? "project_icons_dark.png" : "project_icons_light.png";
    ASSERT_TRUE(sheet.grab().toImage().save(uitest::artifactDir() + "/" + name));
  }
}

}  // namespace
