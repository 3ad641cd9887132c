#include "ui/tokens/app_text.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRawFont>

#include "core/early_fonts.h"
#include "ui/tokens/app_fonts.h"

// The tests' view of AppText's private builders.
struct AppTextBuilders {
  static TextStyle serif(double size, double height, double weight) {
    return AppText::_serif(size, height, weight);
  }
};

namespace {

std::optional<double> axis(const TextStyle& s, const char* tag) {
  for (const FontAxis& a : s.axes) {
    if (a.tag == QLatin1String(tag)) return a.value;
  }
  return std::nullopt;
}

struct StyleRow {
  const char* name;
  const TextStyle& style;
  const char* family;
  double size;
  double lineHeight;
  int weight;
  double tracking;  // em
  std::optional<double> opsz;
};

void expectStyle(const StyleRow& r) {
  SCOPED_TRACE(r.name);
  const TextStyle& s = r.style;
  EXPECT_EQ(s.family.toStdString(), r.family);
  EXPECT_DOUBLE_EQ(s.size, r.size);
  ASSERT_TRUE(s.lineHeight());
  EXPECT_NEAR(*s.lineHeight(), r.lineHeight, 1e-9);
  EXPECT_EQ(s.weight, r.weight);
  EXPECT_NEAR(s.letterSpacing, r.tracking * r.size, 1e-12);
  EXPECT_EQ(axis(s, "opsz"), r.opsz);
  const bool sans = s.family == AppText::sansFamily();
  EXPECT_EQ(s.features, sans ? QStringList({"cv11", "ss03"}) : QStringList());
  EXPECT_FALSE(s.color.isValid());
}

TEST(AppText, NamedStyles) {
  const StyleRow rows[] = {
      {"body", AppText::body(), "Inter", 15, 21, 400, 0, 15},
      {"bodyL", AppText::bodyL(), "Inter", 16, 25, 400, 0, 16},
      {"caption", AppText::caption(), "Inter", 12.5, 16, 400, 0, 14},
      {"label", AppText::label(), "Inter", 13.5, 18, 500, 0, 14},
      {"group", AppText::group(), "Inter", 13, 16, 600, 0.005, 14},
      {"appbar", AppText::appbar(), "Inter", 16.5, 22, 600, -0.005, 16.5},
      {"title", AppText::title(), "SourceSerif4", 21, 27, 500, -0.01, 21},
      {"titleL", AppText::titleL(), "SourceSerif4", 26, 32, 500, -0.015, 26},
      {"display", AppText::display(), "SourceSerif4", 30, 36, 400, -0.02, 30},
      {"answer", AppText::answer(), "SourceSerif4", 16, 26, 400, 0, 16},
      {"code", AppText::code(), "JetBrainsMono", 13, 20, 400, 0, std::nullopt},
  };
  for (const StyleRow& r : rows) expectStyle(r);
  EXPECT_EQ(axis(AppText::titleL(), "wght"), 470);
  EXPECT_EQ(AppText::code().axes, QList<FontAxis>({{"wght", 400}}));
  EXPECT_EQ(&AppText::body(), &AppText::body());
}

TEST(AppText, DesktopStyles) {
  const AppTextDesktop& d = AppText::desktop();
  const StyleRow rows[] = {
      {"answer", d.answer, "SourceSerif4", 15.5, 25, 400, 0, 15.5},
      {"appbar", d.appbar, "Inter", 14.5, 20, 600, -0.005, 14.5},
      {"body", d.body, "Inter", 13.5, 19, 400, 0, 14},
      {"bodyL", d.bodyL, "Inter", 14.5, 22, 400, 0, 14.5},
      {"caption", d.caption, "Inter", 12, 16, 400, 0, 14},
      {"composer", d.composer, "Inter", 15, 21.9, 400, 0, 15},
      {"display", d.display, "SourceSerif4", 28, 34, 400, -0.02, 28},
      {"group", d.group, "Inter", 12.5, 16, 600, 0.005, 14},
      {"label", d.label, "Inter", 13, 17, 500, 0, 14},
      {"title", d.title, "SourceSerif4", 19, 25, 500, -0.01, 19},
      {"titleL", d.titleL, "SourceSerif4", 24, 30, 500, -0.015, 24},
  };
  for (const StyleRow& r : rows) expectStyle(r);
}

TEST(AppText, WeightRounding) {
  const struct {
    double weight;
    int cls;
  } rows[] = {{0, 100},   {49, 100},  {149.9, 100}, {150, 200}, {449.9, 400}, {450, 500},
              {470, 500}, {480, 500}, {550, 600},   {620, 600}, {650, 700},   {849, 800},
              {850, 900}, {900, 900}, {1000, 900},  {-50, 100}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.weight);
    EXPECT_EQ(AppText::weightClass(r.weight), r.cls);
    const TextStyle s = AppText::weight(AppText::body(), r.weight);
    EXPECT_EQ(s.weight, r.cls);
    EXPECT_EQ(axis(s, "wght"), r.weight);  // the exact weight, not clamped
  }
}

TEST(AppText, WeightReplacesWghtAndKeepsOtherAxes) {
  const TextStyle s = AppText::weight(AppText::body(), 450);
  EXPECT_EQ(s.axes, QList<FontAxis>({{"wght", 450}, {"opsz", 15}}));
  EXPECT_EQ(s.features, AppText::body().features);

  TextStyle bare;
  bare.family = "Inter";
  EXPECT_EQ(AppText::weight(bare, 550).axes, QList<FontAxis>({{"wght", 550}}));
  EXPECT_EQ(AppText::weight(bare, 550).weight, 600);
}

TEST(AppText, TnumAppendsToTheStylesFeatures) {
  EXPECT_EQ(AppText::tnum(AppText::body()).features, QStringList({"cv11", "ss03", "tnum"}));
  EXPECT_EQ(AppText::tnum(AppText::title()).features, QStringList({"tnum"}));
}

TEST(AppText, OpticalSizeClamps) {
  EXPECT_EQ(axis(AppText::caption(), "opsz"), 14);
  EXPECT_EQ(axis(AppText::titleL(), "opsz"), 26);
  EXPECT_EQ(axis(AppTextBuilders::serif(70, 80, 400), "opsz"), 60);
  EXPECT_EQ(axis(AppTextBuilders::serif(6, 8, 400), "opsz"), 8);
}

TEST(AppText, AnswerHeadings) {
  const struct {
    int level;
    bool narrow;
    const char* family;
    double size, lineHeight;
    double wght;
    int cls;
    double tracking;
  } rows[] = {
      {1, true, "SourceSerif4", 25, 32, 620, 600, -0.015},
      {1, false, "SourceSerif4", 23, 30, 620, 600, -0.015},
      {2, true, "SourceSerif4", 21, 28, 600, 600, -0.01},
      {2, false, "SourceSerif4", 19.5, 27, 600, 600, -0.01},
      {3, true, "SourceSerif4", 18, 26, 600, 600, -0.005},
      {3, false, "SourceSerif4", 17, 25, 600, 600, -0.005},
      {4, true, "SourceSerif4", 16, 24, 650, 700, 0},
      {4, false, "SourceSerif4", 15.5, 24, 650, 700, 0},
      {5, true, "Inter", 14, 20, 600, 600, 0.005},
      {5, false, "Inter", 13.5, 20, 600, 600, 0.005},
      {6, true, "Inter", 13, 20, 500, 500, 0.01},
      {6, false, "Inter", 12.5, 20, 500, 500, 0.01},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " narrow " << r.narrow);
    const TextStyle s = AppText::answerHeading(r.level, r.narrow);
    EXPECT_EQ(s.family.toStdString(), r.family);
    EXPECT_DOUBLE_EQ(s.size, r.size);
    EXPECT_NEAR(*s.lineHeight(), r.lineHeight, 1e-9);
    EXPECT_EQ(axis(s, "wght"), r.wght);
    EXPECT_EQ(s.weight, r.cls);
    EXPECT_NEAR(s.letterSpacing, r.tracking * r.size, 1e-12);
  }
  for (int level : {0, 7, -3, 100}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(AppText::answerHeading(level, true), AppText::answerHeading(6, true));
    EXPECT_EQ(AppText::answerHeading(level, false), AppText::answerHeading(6, false));
  }
}

TEST(AppText, AnswerCodeAndTable) {
  for (bool narrow : {true, false}) {
    SCOPED_TRACE(narrow);
    const TextStyle code = AppText::answerCode(narrow);
    EXPECT_EQ(code.family, "JetBrainsMono");
    EXPECT_DOUBLE_EQ(code.size, narrow ? 13.5 : 13);
    EXPECT_EQ(code.weight, 500);
    EXPECT_EQ(code.axes, QList<FontAxis>({{"wght", 480}}));
    EXPECT_FALSE(code.lineHeight());

    const TextStyle table = AppText::answerTable(narrow);
    EXPECT_EQ(table.family, "Inter");
    EXPECT_DOUBLE_EQ(table.size, narrow ? 14 : 13.5);
    EXPECT_NEAR(*table.lineHeight(), narrow ? 20 : 19, 1e-9);
    EXPECT_EQ(table.weight, 400);
    EXPECT_EQ(table.features, QStringList({"cv11", "ss03", "tnum"}));
  }
}

// The fonts come from the build tree's bin/fonts, made by tools/make_fonts.py.
class AppFontsTest : public ::testing::Test {
 protected:
  void SetUp() override { families = AppFonts::load(); }
  QStringList families;
};

TEST_F(AppFontsTest, LoadsTheFamiliesOfTheStyles) {
  for (const char* family :
       {"Velmora Sans", "Velmora Sans Tnum", "Velmora Serif", "Velmora Mono"}) {
    SCOPED_TRACE(family);
    EXPECT_TRUE(families.contains(family));
    EXPECT_TRUE(QFontDatabase::families().contains(family));
  }
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans").size(), 9);
  EXPECT_EQ(QFontDatabase::styles("Velmora Serif").size(), 8);
  EXPECT_EQ(QFontDatabase::styles("Velmora Mono").size(), 8);
  // Loading again adds nothing.
  EXPECT_EQ(AppFonts::load(), families);
}

TEST_F(AppFontsTest, StylesResolveToTheirInstance) {
  const struct {
    const char* name;
    TextStyle style;
    const char* family;
    const char* instance;
  } rows[] = {
      {"body", AppText::body(), "Velmora Sans", "Regular"},
      {"label", AppText::label(), "Velmora Sans", "Medium"},
      {"group", AppText::group(), "Velmora Sans", "SemiBold"},
      {"body at 450", AppText::weight(AppText::body(), 450), "Velmora Sans", "Medium"},
      {"body at 1000", AppText::weight(AppText::body(), 1000), "Velmora Sans", "Black"},
      {"titleL", AppText::titleL(), "Velmora Serif", "Medium"},
      {"heading 4", AppText::answerHeading(4, false), "Velmora Serif", "Bold"},
      {"serif at 100", AppText::weight(AppText::title(), 100), "Velmora Serif", "ExtraLight"},
      {"code", AppText::code(), "Velmora Mono", "Regular"},
      {"answerCode", AppText::answerCode(false), "Velmora Mono", "Medium"},
      {"answerTable", AppText::answerTable(false), "Velmora Sans Tnum", "Regular"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const QFont font = r.style.font();
    const QFontInfo info(font);
    EXPECT_EQ(info.family().toStdString(), r.family);
    // The file that draws it, by its style name.
    EXPECT_EQ(QRawFont::fromFont(font).styleName().toStdString(), r.instance);
    EXPECT_EQ(info.pixelSize(), qRound(r.style.size));
  }
  // Italic keeps the family and the instance's weight; the face slants.
  TextStyle slanted = AppText::caption();
  slanted.italic = true;
  const QFontInfo slantedInfo(slanted.font());
  EXPECT_EQ(slantedInfo.family(), QFontInfo(AppText::caption().font()).family());
  EXPECT_TRUE(slantedInfo.italic());
  EXPECT_FALSE(QFontInfo(AppText::caption().font()).italic());
  // A serif asking for tabular figures keeps its family: its default figures are tabular.
  EXPECT_EQ(AppFonts::familyOf(AppText::tnum(AppText::title())), "Velmora Serif");
  // A family the app has no files for stays as it is.
  TextStyle other = AppText::body();
  other.family = "DejaVu Sans";
  EXPECT_EQ(AppFonts::familyOf(other), "DejaVu Sans");
}

TEST_F(AppFontsTest, InstancesComeFromTheAppsFilesWithFeaturesBakedIn) {
  const QString dir = AppFonts::defaultDir();
  const QRawFont used = QRawFont::fromFont(AppText::body().font());
  const QRawFont file(dir + "/VelmoraSans-400.ttf", 15);
  ASSERT_TRUE(used.isValid() && file.isValid());
  // "a" maps to the same glyph as in the app's file, where cv11 put the single-storey form.
  EXPECT_EQ(used.glyphIndexesForString("a"), file.glyphIndexesForString("a"));

  auto advance = [](const QRawFont& f, const QString& ch) {
    return f.advancesForGlyphIndexes(f.glyphIndexesForString(ch)).value(0).x();
  };
  const QRawFont tnum = QRawFont::fromFont(AppText::answerTable(false).font());
  EXPECT_DOUBLE_EQ(advance(tnum, "1"), advance(tnum, "0"));
  EXPECT_LT(advance(used, "1"), advance(used, "0"));
}

}  // namespace

// True in the fresh process (this program again, running only the tests of `filter`); in
// the first one, runs that process and expects it to pass.
static bool inFreshProcess(const char* filter) {
  if (qEnvironmentVariableIsSet("VELMORA_FRESH_FONTS")) return true;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VELMORA_FRESH_FONTS", "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
  EXPECT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().right(4000).toStdString();
  return false;
}

// In a fresh process (this program again, running only this test): after use() nothing of
// the app's is registered until a style asks for its family; then that family resolves as
// when every file is loaded, from the files of the weights asked for only, and the families
// nobody asked for stay out. After completeFamilies() the families used so far hold every
// weight, and a family asked for later comes whole.
TEST(AppFontsOnDemand, AFamilyRegistersAtItsFirstUse) {
  if (!inFreshProcess("AppFontsOnDemand.AFamily*")) return;
  AppFonts::use();
  const auto registered = [](const char* family) { return QFontDatabase::families().contains(family); };
  for (const char* family : {"Velmora Sans", "Velmora Sans Tnum", "Velmora Serif", "Velmora Mono"})
    EXPECT_FALSE(registered(family)) << family;

  const QFont code = AppText::code().font();
  EXPECT_EQ(QFontInfo(code).family(), "Velmora Mono");
  EXPECT_EQ(QRawFont::fromFont(code).styleName(), "Regular");
  EXPECT_EQ(QRawFont::fromFont(AppText::answerCode(false).font()).styleName(), "Medium");
  EXPECT_EQ(QFontDatabase::styles("Velmora Mono"), (QStringList{"Regular", "Medium"}));
  EXPECT_FALSE(registered("Velmora Sans"));
  EXPECT_FALSE(registered("Velmora Serif"));

  // A weight the family has no file of takes the nearest one only; a bold run asks for its own.
  EXPECT_EQ(QRawFont::fromFont(AppText::weight(AppText::title(), 100).font()).styleName(), "ExtraLight");
  EXPECT_EQ(QFontDatabase::styles("Velmora Serif"), QStringList{"ExtraLight"});
  AppFonts::serve("Velmora Serif", 700);
  EXPECT_EQ(QFontDatabase::styles("Velmora Serif"), (QStringList{"ExtraLight", "Bold"}));
  AppFonts::serve("DejaVu Sans", 700);
  EXPECT_FALSE(registered("Velmora Sans"));

  // Tabular figures take their own family only.
  EXPECT_EQ(QFontInfo(AppText::answerTable(false).font()).family(), "Velmora Sans Tnum");
  EXPECT_FALSE(registered("Velmora Sans"));

  AppFonts::completeFamilies();
  EXPECT_EQ(QFontDatabase::styles("Velmora Serif").size(), 8);
  EXPECT_EQ(QFontDatabase::styles("Velmora Mono").size(), 8);
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans Tnum").size(), 9);
  EXPECT_FALSE(registered("Velmora Sans"));
  EXPECT_EQ(QRawFont::fromFont(AppText::group().font()).styleName(), "SemiBold");
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans").size(), 9);

  // load() brings the rest; nothing twice.
  const QStringList all = AppFonts::load();
  EXPECT_EQ(all.size(), 4);
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans").size(), 9);
  EXPECT_EQ(QFontDatabase::styles("Velmora Mono").size(), 8);
}

// In a fresh process: the weights prefetched register on their own thread; the first call
// that reads the fonts finds the first ones, a weight of the rest registers once, and a
// weight of neither comes as without prefetch.
TEST(AppFontsOnDemand, PrefetchedWeightsAreThereAtTheFirstUse) {
  if (!inFreshProcess("AppFontsOnDemand.Prefetched*")) return;
  AppFonts::prefetch({{"Velmora Sans", 600}}, {{"Velmora Serif", 700}});
  EXPECT_TRUE(AppFonts::loadedFamilies().contains("Velmora Sans"));
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans"), QStringList{"SemiBold"});
  EXPECT_EQ(QRawFont::fromFont(AppText::group().font()).styleName(), "SemiBold");
  // A weight of the rest comes from the prefetch, once.
  EXPECT_EQ(QRawFont::fromFont(AppText::answerHeading(4, false).font()).styleName(), "Bold");
  EXPECT_EQ(QFontDatabase::styles("Velmora Serif"), QStringList{"Bold"});
  EXPECT_EQ(AppFonts::loadedFamilies(), (QStringList{"Velmora Sans", "Velmora Serif"}));
  // A weight of neither registers as without prefetch.
  EXPECT_EQ(QRawFont::fromFont(AppText::body().font()).styleName(), "Regular");
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans"), (QStringList{"SemiBold", "Regular"}));
  AppFonts::load();
  EXPECT_EQ(QFontDatabase::styles("Velmora Sans").size(), 9);
  EXPECT_EQ(QFontDatabase::styles("Velmora Serif").size(), 8);
}

// In a fresh process: the files the runner registered ahead of the app are taken over, never
// registered again. Qt numbers registrations in turn, so after the app has registered every
// file the next one gets the id one past them all.
TEST(AppFontsOnDemand, WhatTheRunnerRegisteredIsTakenOver) {
  if (!inFreshProcess("AppFontsOnDemand.WhatTheRunner*")) return;
  const QDir dir(AppFonts::defaultDir());
  const QString semibold = dir.absoluteFilePath(QStringLiteral("VelmoraSans-600.ttf"));
  const int id = QFontDatabase::addApplicationFont(semibold);
  ASSERT_GE(id, 0);
  early_fonts::EarlyFonts early;
  early.finish({{semibold, id}, {dir.absoluteFilePath(QStringLiteral("VelmoraSans-Missing.ttf")), -1}});
  qApp->setProperty(early_fonts::kProperty, QVariant::fromValue(quintptr(&early)));

  AppFonts::prefetch({{"Velmora Sans", 600}}, {{"Velmora Serif", 700}});
  EXPECT_EQ(AppFonts::loadedFamilies(), QStringList{"Velmora Sans"});
  EXPECT_EQ(QRawFont::fromFont(AppText::group().font()).styleName(), "SemiBold");
  const QStringList all = AppFonts::load();
  EXPECT_EQ(all.size(), 4);
  const qsizetype files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files).size();
  EXPECT_EQ(QFontDatabase::addApplicationFont(semibold), id + files);
}
