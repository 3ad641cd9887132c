#include "dialogs/project_look_picker.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/pressable.h"
#include "dialogs/project_icon.h"
#include "ui/ui_test_util.h"

namespace {

struct Pick {
  std::optional<QString> icon;
  QString color;
};

std::string str(const std::optional<QString>& s) { return s ? s->toStdString() : "<none>"; }

class LookPicker : public uitest::ModalWindow {
 protected:
  void open(Json project) {
    closed = false;
    [](LookPicker* self, Json project) -> QCoro::Task<> {
      auto task = showProjectLookPicker(
          &self->window,
          [self](std::optional<QString> icon, QString color) {
            self->picks.append({std::move(icon), std::move(color)});
          },
          std::move(project));
      co_await std::move(task);
      self->closed = true;
    }(this, std::move(project));
    settle();
    ASSERT_NE(picker(), nullptr);
  }
  ProjectLookPicker* picker() { return window.findChild<ProjectLookPicker*>(); }
  template <class W = Pressable>
  W* key(const QString& name) {
    return window.findChild<W*>(name);
  }
  bool chosen(const QString& name) { return key(name)->selected().value_or(false); }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
  }
  void search(const QString& text) {
    QLineEdit* line = picker()->searchField()->lineEdit();
    line->selectAll();
    if (text.isEmpty())
      line->del();
    else  // typed as one key press carrying the text
      QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, text, Qt::NoModifier);
    settle();
  }
  // The keys of the glyph cells shown, in catalogue order.
  QString shownGlyphs() {
    QStringList keys;
    for (const GlyphGroup& g : glyphGroups())
      for (const ProjectGlyph& glyph : g.glyphs)
        if (key("look-glyph-" + glyph.key)->isVisible()) keys << glyph.key;
    return keys.join(' ');
  }
  void save(const QString& name) {
    ASSERT_TRUE(QDir().mkpath(uitest::artifactDir()));
    ASSERT_TRUE(window.grab().toImage().save(uitest::artifactDir() + "/" + name));
  }

  QList<Pick> picks;
  bool closed = false;
};

TEST(LookPickerEmoji, SeventyFourCharacters) {
  const QStringList& emoji = pickerEmoji();
  ASSERT_EQ(emoji.size(), 74);
  EXPECT_EQ(emoji.first(), QString::fromUtf16(u"🎪"));
  EXPECT_EQ(emoji[4], QString::fromUtf16(u"✍\uFE0F"));
  EXPECT_EQ(emoji.last(), QString::fromUtf16(u"🔒"));
  int withSelector = 0;
  for (const QString& e : emoji) {
    EXPECT_TRUE(isEmojiIcon(e)) << e.toStdString();
    withSelector += e.endsWith(QChar(0xFE0F));
  }
  EXPECT_EQ(withSelector, 10);
}

TEST_F(LookPicker, OpensWithTheProjectsChoice) {
  struct Case {
    const char* name;
    Json project;
    const char* glyph;  // the chosen glyph cell, or ""
    int emoji;          // the chosen emoji cell, or -1
  } const cases[] = {
      {"no icon: the folder", {{"id", "a"}}, "folder", -1},
      {"a glyph", {{"id", "a"}, {"icon", "chart"}}, "chart", -1},
      {"a built-in emoji", {{"id", "a"}, {"icon", "🎪"}}, "", 0},
      {"an empty icon: nothing", {{"id", "a"}, {"icon", ""}}, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.project);
    for (const GlyphGroup& g : glyphGroups())
      for (const ProjectGlyph& glyph : g.glyphs)
        EXPECT_EQ(chosen("look-glyph-" + glyph.key), glyph.key == c.glyph)
            << glyph.key.toStdString();
    for (int i = 0; i < 74; ++i)
      EXPECT_EQ(chosen(QString("look-emoji-%1").arg(i)), i == c.emoji) << i;
    // The header draws the look; an empty icon still shows the folder.
    EXPECT_EQ(picker()->headerIcon()->iconName(), projectGlyphIcon(c.project));
    EXPECT_TRUE(chosen("look-color-" + projectColorKey(c.project)));
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(host());
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), QString::fromUtf8("Иконка и цвет"));
    host()->dismiss();
    settle();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(picks.isEmpty());
  }
}

TEST_F(LookPicker, EveryTapReportsTheWholePairAndStaysOpen) {
  open({{"id", "p"}, {"icon", "cat"}, {"color", "teal"}, {"title", "Дом"}});
  click(key("look-color-violet"));
  click(key("look-glyph-chart"));
  click(key("look-glyph-folder"));
  click(key("look-emoji-1"));
  click(key("look-color-amber"));
  const QString theater = pickerEmoji()[1];
  const std::vector<std::pair<std::string, std::string>> want = {
      {"cat", "violet"}, {"chart", "violet"}, {"<none>", "violet"},
      {theater.toStdString(), "violet"}, {theater.toStdString(), "amber"}};
  ASSERT_EQ(picks.size(), qsizetype(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(str(picks[qsizetype(i)].icon), want[i].first);
    EXPECT_EQ(picks[qsizetype(i)].color.toStdString(), want[i].second);
  }
  EXPECT_FALSE(closed);
  EXPECT_TRUE(chosen("look-emoji-1"));
  EXPECT_FALSE(chosen("look-glyph-folder"));
  EXPECT_TRUE(chosen("look-color-amber"));
  EXPECT_FALSE(chosen("look-color-violet"));
  EXPECT_EQ(str(picker()->headerIcon()->emoji()), theater.toStdString());
  EXPECT_EQ(picker()->headerIcon()->color(), paletteColor("amber", Brightness::light));
  EXPECT_EQ(key("look-color-amber")->accessibleName(), "Цвет amber");
  EXPECT_EQ(key("look-glyph-cat")->toolTip(), "кот");
  EXPECT_EQ(key("look-emoji-0")->toolTip(), "");
}

TEST_F(LookPicker, SearchFiltersTheGlyphs) {
  open({{"id", "p"}});
  auto* chips = key<QWidget>("look-chip-0");
  auto* heading = key<KitLabel>("look-group-0");
  auto* nothing = key<KitLabel>("look-nothing");
  auto* emojiHeading = key<KitLabel>("look-emoji-heading");
  EXPECT_TRUE(chips->isVisible());
  EXPECT_FALSE(nothing->isVisible());
  const QPointer<QLineEdit> line = picker()->searchField()->lineEdit();

  search("кот");
  EXPECT_EQ(shownGlyphs(), "cat");
  EXPECT_FALSE(chips->isVisible());
  EXPECT_FALSE(heading->isVisible());
  EXPECT_TRUE(emojiHeading->isVisible());
  // The field is updated in place, not rebuilt.
  EXPECT_EQ(picker()->searchField()->lineEdit(), line.data());

  search("деньги");
  EXPECT_EQ(shownGlyphs(), "wallet money");
  // The hits sit in one grid from its first cell.
  EXPECT_EQ(key("look-glyph-money")->y(), key("look-glyph-wallet")->y());
  EXPECT_GT(key("look-glyph-money")->x(), key("look-glyph-wallet")->x());

  search("шмяк");
  EXPECT_EQ(shownGlyphs(), "");
  EXPECT_TRUE(nothing->isVisible());
  EXPECT_EQ(nothing->text(), "Ничего. Попробуйте другое слово или эмодзи ниже.");
  EXPECT_TRUE(emojiHeading->isVisible());
  EXPECT_GT(emojiHeading->y(), nothing->y());
  EXPECT_TRUE(key("look-emoji-0")->isVisible());

  search("   ");  // blanks count as empty
  EXPECT_TRUE(chips->isVisible());
  EXPECT_TRUE(heading->isVisible());
  EXPECT_FALSE(nothing->isVisible());
  EXPECT_EQ(shownGlyphs().count(' ') + 1, 111);
  save("project_look_picker_search_empty.png");
  search("zzz");
  save("project_look_picker_nothing.png");
}

TEST_F(LookPicker, PastedEmojiIsPickedOnEnter) {
  open({{"id", "p"}, {"color", "blue"}});
  QLineEdit* line = key<AppTextField>("look-paste")->lineEdit();
  ASSERT_NE(line, nullptr);
  line->setFocus();
  line->setText("просто слова");
  QTest::keyClick(line, Qt::Key_Return);
  settle();
  EXPECT_TRUE(picks.isEmpty());
  EXPECT_EQ(line->text(), "просто слова");

  line->setText(QString::fromUtf16(u"  🦊 лиса"));
  QTest::keyClick(line, Qt::Key_Return);
  settle();
  ASSERT_EQ(picks.size(), 1);
  EXPECT_EQ(str(picks[0].icon), QString::fromUtf16(u"🦊").toStdString());
  EXPECT_EQ(picks[0].color, "blue");
  EXPECT_EQ(line->text(), QString::fromUtf16(u"  🦊 лиса"));
  EXPECT_FALSE(chosen("look-glyph-folder"));
}

TEST_F(LookPicker, GridColumnsFollowTheWindowWidth) {
  for (const auto& [width, cols] : {std::pair{1280, 8}, std::pair{499, 7}, std::pair{500, 8}}) {
    SCOPED_TRACE(width);
    window.resize(width, 800);
    open({{"id", "p"}});
    EXPECT_EQ(picker()->columns(), cols);
    EXPECT_EQ(picker()->width(), std::min(400, width - 48));
    // The first group has 15 glyphs: the cell at index `cols` starts the second row.
    const QString second = glyphGroups()[0].glyphs[cols].key;
    const QString first = glyphGroups()[0].glyphs[0].key;
    EXPECT_EQ(key("look-glyph-" + second)->x(), key("look-glyph-" + first)->x());
    EXPECT_GT(key("look-glyph-" + second)->y(), key("look-glyph-" + first)->y());
    const QWidget* cell = key("look-glyph-" + first);
    EXPECT_EQ(cell->width(), cell->height());
    host()->dismiss();
    settle();
  }
}

TEST_F(LookPicker, ChipsScrollToTheirHeading) {
  open({{"id", "p"}});
  QScrollBar* bar = picker()->scrollArea()->verticalScrollBar();
  EXPECT_EQ(bar->value(), 0);
  click(key<AppChip>("look-chip-emoji"));
  const int atEmoji = bar->value();
  EXPECT_GT(atEmoji, 0);
  auto* heading = key<KitLabel>("look-emoji-heading");
  EXPECT_GE(heading->y() - atEmoji, 0);
  EXPECT_LT(heading->y() - atEmoji, picker()->scrollArea()->viewport()->height());
  click(key<AppChip>("look-chip-0"));
  EXPECT_EQ(bar->value(), std::max(key<KitLabel>("look-group-0")->y() - 8, 0));
}

TEST_F(LookPicker, PictureLightAndDark) {
  open({{"id", "p"}, {"icon", "chart"}, {"color", "violet"}, {"title", "Запуск продукта"}});
  save("project_look_picker_light.png");
  host()->dismiss();
  settle();
  AppTheme::install(kavriTheme(Brightness::dark));
  open({{"id", "p"}, {"icon", "🎪"}, {"color", "amber"}, {"title", "Цирк"}});
  save("project_look_picker_dark.png");
}

}  // namespace
