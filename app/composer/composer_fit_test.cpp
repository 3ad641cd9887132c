#include "composer/composer_fit.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "ui/tokens/app_text_scale.h"

static void PrintTo(const ComposerFit& fit, std::ostream* os) {
  *os << fit.toString().toStdString();
}

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const ComposerFit fullFit{true, true, true, false, true};
const ComposerFit bareFit{false, false, false, true, false};

TEST(ComposerFit, EqualityAndTextForm) {
  EXPECT_EQ(ComposerFit::wideList().front(), fullFit);
  EXPECT_EQ(ComposerFit::wideList().front(), ComposerFit());
  EXPECT_NE(fullFit, (ComposerFit{true, true, true, false, false}));
  EXPECT_NE(fullFit, (ComposerFit{false, true, true, false, true}));
  EXPECT_EQ(fullFit.toString(), QStringLiteral("ComposerFit(agentWord: true, whereWords: true, "
                                               "accessWords: true, tight: false, chevrons: true)"));
  EXPECT_EQ(bareFit.toString(),
            QStringLiteral("ComposerFit(agentWord: false, whereWords: false, accessWords: false, "
                           "tight: true, chevrons: false)"));
  EXPECT_EQ(ComposerFit::wideList().size(), 6u);
  EXPECT_EQ(ComposerFit::wideList().back(), bareFit);
  ASSERT_EQ(ComposerFit::narrowList().size(), 3u);
  for (const ComposerFit& v : ComposerFit::narrowList())
    EXPECT_FALSE(v.agentWord || v.whereWords || v.accessWords) << v.toString().toStdString();
  EXPECT_EQ(ComposerFit::narrowList().back(), bareFit);
}

TEST(ComposerFit, ChooseTakesTheFirstThatFits) {
  const std::vector<ComposerFit> list = ComposerFit::wideList();
  // Each variant measures 100 less than the one before it: 600, 500, ..., 100.
  auto stepped = [&](const ComposerFit& v) {
    return 600.0 - 100.0 * double(std::find(list.begin(), list.end(), v) - list.begin());
  };
  const struct {
    const char* name;
    double reserve, width;
    size_t want;
  } cases[] = {
      {"all fit", 0, 1000, 0},           {"exactly fits", 50, 650, 0},
      {"just short", 50, 649.5, 1},      {"third", 170, 570, 2},
      {"none fits", 0, 99, 5},           {"zero width", 0, 0, 5},
      {"NaN width", 0, nan, 5},          {"NaN reserve", nan, 1000, 5},
      {"infinite width", 1e300, inf, 0}, {"negative width", 0, -1, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposerFit::choose(list, stepped, c.reserve, c.width), list[c.want]) << c.name;

  // A measure that is not a number skips its variant only.
  auto holes = [&](const ComposerFit& v) { return v == list[0] || v == list[1] ? nan : 100.0; };
  EXPECT_EQ(ComposerFit::choose(list, holes, 0, 1000), list[2]);
  EXPECT_EQ(ComposerFit::choose(list, {}, 0, 1000), list.back());
  EXPECT_EQ(ComposerFit::choose({}, stepped, 0, 1000), ComposerFit());
}

// Chip widths with a distinct number for each flag, so a wrong argument shows.
ChipRowFacts facts() {
  ChipRowFacts f;
  f.machinesEmpty = false;
  f.agentOn = true;
  f.accessKnown = true;
  f.agentWidth = [](bool word) { return word ? 80 : 34; };
  f.whereWidth = [](bool chevrons, bool compact, bool tight) {
    return (chevrons ? 20 : 0) + (compact ? 40 : 150) - (tight ? 6 : 0);
  };
  f.accessWidth = [](bool chevrons, bool compact, bool tight) {
    return (chevrons ? 16 : 0) + (compact ? 48 : 130) - (tight ? 8 : 0);
  };
  return f;
}

TEST(ChipRowFit, MeasureOfTheFixedPart) {
  const auto& wide = ComposerFit::wideList();
  const ComposerFit w1 = wide[0], w3 = wide[2], w5 = wide[4], w6 = wide[5];
  const struct {
    const char* name;
    std::function<void(ChipRowFacts&)> change;
    ComposerFit fit;
    qreal width;
  } cases[] = {
      // attach 48 + agent 80 + where 170 + access 146 + autopilot 40 + send 104
      {"everything, words", [](ChipRowFacts&) {}, w1, 588},
      // attach 48 + agent 34 + where 170 + access 64 + autopilot 40 + send 104
      {"access compact", [](ChipRowFacts&) {}, w3, 460},
      // attach 40 + agent 34 + where 54 + access 56 + autopilot 36 + send 104
      {"tight with chevrons", [](ChipRowFacts&) {}, w5, 324},
      // attach 36 + agent 34 + where 34 + access 40 + autopilot 32 + send 104
      {"tight without chevrons", [](ChipRowFacts&) {}, w6, 280},
      {"busy wide", [](ChipRowFacts& f) { f.busy = true; }, w6, 324},
      {"busy narrow", [](ChipRowFacts& f) { f.busy = f.narrow = true; }, w6, 280},
      {"narrow", [](ChipRowFacts& f) { f.narrow = true; }, w6, 228},
      {"chat open: no where chip", [](ChipRowFacts& f) { f.chatOpen = true; }, w1, 418},
      {"no machines: no where chip", [](ChipRowFacts& f) { f.machinesEmpty = true; }, w1, 418},
      {"agent off: no access, no autopilot", [](ChipRowFacts& f) { f.agentOn = false; }, w1, 402},
      {"access unknown: autopilot stays", [](ChipRowFacts& f) { f.accessKnown = false; }, w1, 442},
      {"media mode: no agent controls", [](ChipRowFacts& f) { f.mediaMode = true; }, w1, 322},
      {"assistant chat: no agent controls", [](ChipRowFacts& f) { f.assistantChat = true; }, w1,
       322},
      {"missing widths count 0",
       [](ChipRowFacts& f) { f.agentWidth = {}, f.whereWidth = {}, f.accessWidth = {}; }, w1, 192},
      {"nothing but attach and send", [](ChipRowFacts& f) { f.assistantChat = f.chatOpen = true; },
       w6, 140},
  };
  for (const auto& c : cases) {
    ChipRowFacts f = facts();
    c.change(f);
    EXPECT_EQ(chipRowMeasure(f, c.fit), c.width) << c.name;
  }
}

TEST(ChipRowFit, ReserveForTheModelArea) {
  const struct {
    const char* name;
    std::function<void(ChipRowFacts&)> change;
    qreal reserve;
  } cases[] = {
      {"wide, no effort", [](ChipRowFacts&) {}, 170},
      {"wide, depth shown", [](ChipRowFacts& f) { f.effortOffered = true; }, 210},
      {"wide, consilium", [](ChipRowFacts& f) { f.effortOffered = f.consiliumSet = true; }, 170},
      {"wide, media mode", [](ChipRowFacts& f) { f.effortOffered = f.mediaMode = true; }, 170},
      {"narrow", [](ChipRowFacts& f) { f.narrow = f.effortOffered = true; }, 84},
      {"assistant chat", [](ChipRowFacts& f) { f.assistantChat = f.effortOffered = true; }, 0},
      {"narrow assistant chat", [](ChipRowFacts& f) { f.assistantChat = f.narrow = true; }, 0},
      {"model hidden", [](ChipRowFacts& f) { f.modelHidden = f.effortOffered = true; }, 0},
  };
  for (const auto& c : cases) {
    ChipRowFacts f = facts();
    c.change(f);
    EXPECT_EQ(chipRowReserve(f), c.reserve) << c.name;
  }
}

TEST(ChipRowFit, PicksFromTheListOfTheWindow) {
  const auto& wide = ComposerFit::wideList();
  const ChipRowFacts f = facts();  // wide, reserve 170; W1 588, W2 542
  EXPECT_EQ(fitChipRow(f, 758), wide[0]);
  EXPECT_EQ(fitChipRow(f, 757), wide[1]);
  EXPECT_EQ(fitChipRow(f, 712), wide[1]);
  EXPECT_EQ(fitChipRow(f, 0), bareFit);  // the row overflows
  EXPECT_EQ(fitChipRow(f, nan), bareFit);

  ChipRowFacts assistant = facts();
  assistant.assistantChat = true;  // attach 48 + where 170 + send 104, no reserve
  EXPECT_EQ(fitChipRow(assistant, 322), wide[0]);
  EXPECT_EQ(fitChipRow(assistant, 321), wide[3]);  // W2 and W3 measure the same

  ChipRowFacts narrow = facts();
  narrow.narrow = true;
  for (qreal width = 0; width <= 1200; width += 7) {
    const ComposerFit got = fitChipRow(narrow, width);
    EXPECT_FALSE(got.agentWord || got.whereWords || got.accessWords) << width;
  }
  // narrow list: 48+34+60+64+40+52 = 298, then 40+34+54+56+36+52 = 272, reserve 84
  EXPECT_EQ(fitChipRow(narrow, 382), ComposerFit::narrowList()[0]);
  EXPECT_EQ(fitChipRow(narrow, 381), ComposerFit::narrowList()[1]);
  EXPECT_EQ(fitChipRow(narrow, 10), ComposerFit::narrowList()[2]);
}

TEST(ModelAreaPlan, WideWindow) {
  using Kind = ModelAreaPlan::Kind;
  const struct {
    const char* name;
    bool media, depth;
    qreal full, width;
    bool depthFull, depthCompact, withEffort;
  } cases[] = {
      {"short label: 240 for full", false, true, 100, 240, true, false, false},
      {"short label: 239 compact", false, true, 100, 239, false, true, false},
      {"fullWidth 155: 255 for full", false, true, 155, 255, true, false, false},
      {"fullWidth 155: 254 compact", false, true, 155, 254, false, true, false},
      {"100 compact", false, true, 100, 100, false, true, false},
      {"96 compact", false, true, 100, 96, false, true, false},
      {"95 no depth, picker with effort", false, true, 100, 95, false, false, true},
      {"0 no depth", false, true, 100, 0, false, false, true},
      {"depth not allowed", false, false, 100, 900, false, false, false},
      {"media mode", true, true, 100, 900, false, false, false},
      {"fullWidth NaN", false, true, nan, 900, false, true, false},
      {"width NaN", false, true, 100, nan, false, false, true},
  };
  for (const auto& c : cases) {
    const ModelAreaPlan p = planModelArea(false, c.media, c.depth, c.full, c.width);
    EXPECT_EQ(p.kind, Kind::pill) << c.name;
    EXPECT_EQ(p.depthFull, c.depthFull) << c.name;
    EXPECT_EQ(p.depthCompact, c.depthCompact) << c.name;
    EXPECT_EQ(p.pickerWithEffort, c.withEffort) << c.name;
    EXPECT_FALSE(p.chipCompact || p.chipTight || p.chipIconOnly) << c.name;
  }
}

TEST(ModelAreaPlan, NarrowWindow) {
  using Kind = ModelAreaPlan::Kind;
  const struct {
    const char* name;
    bool media, depth;
    qreal width;
    ModelAreaPlan want;
  } cases[] = {
      {"60: compact and tight",
       false,
       true,
       60,
       {Kind::chip, true, true, false, false, false, true}},
      {"40: icon only", false, true, 40, {Kind::chip, true, true, true, false, false, true}},
      {"52: not icon only", false, false, 52, {Kind::chip, true, true, false, false, false, false}},
      {"51.5: icon only", false, false, 51.5, {Kind::chip, true, true, true, false, false, false}},
      {"84: not compact", false, true, 84, {Kind::chip, false, true, false, false, false, true}},
      {"110: roomy", false, true, 110, {Kind::chip, false, false, false, false, false, true}},
      {"0: nothing", false, true, 0, {}},
      {"negative: nothing", false, true, -20, {}},
      {"NaN: nothing", false, true, nan, {}},
      {"media: pill without effort",
       true,
       true,
       300,
       {Kind::pill, false, false, false, false, false, false}},
      {"media at 0: pill", true, true, 0, {Kind::pill, false, false, false, false, false, false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(planModelArea(true, c.media, c.depth, 155, c.width), c.want) << c.name;
}

TEST(TextWidth, OneLineAtTheTextScale) {
  const TextStyle label = AppText::label();
  AppTextScale& scale = AppTextScale::instance();
  const qreal before = scale.value();
  scale.setValue(1.0);
  const qreal agent = textWidth(nullptr, QStringLiteral("Агент"), label);
  EXPECT_GT(agent, 10);
  EXPECT_NEAR(agent, QFontMetricsF(label.font()).horizontalAdvance(QStringLiteral("Агент")), 1.0);
  EXPECT_EQ(textWidth(nullptr, QString(), label), 0);
  EXPECT_GT(textWidth(nullptr, QStringLiteral("Агент Агент"), label), agent * 1.8);

  scale.setValue(1.5);
  EXPECT_NEAR(textWidth(nullptr, QStringLiteral("Агент"), label), agent * 1.5, agent * 0.1);
  QWidget fixed;
  AppTextScale::setScalingOff(&fixed);
  EXPECT_NEAR(textWidth(&fixed, QStringLiteral("Агент"), label), agent, 0.01);
  scale.setValue(before);

  // Hostile texts lay out without trouble: NUL, a lone surrogate, bidi
  // overrides, right-to-left script, a line separator, a long text.
  const QString odd = QStringLiteral("a") + QChar(0) + QChar(0xD800) + QChar(0x202E) +
                      QStringLiteral("שלום") + QChar(0x2028) + QStringLiteral("b");
  EXPECT_TRUE(std::isfinite(textWidth(nullptr, odd, label)));
  EXPECT_GT(textWidth(nullptr, QString(20000, u'x'), label),
            textWidth(nullptr, QString(10000, u'x'), label));
}

}  // namespace
