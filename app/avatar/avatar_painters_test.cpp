#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <limits>

#include "avatar/avatar_kinds.h"
#include "avatar/avatar_test_util.h"
#include "api/assistant_info.h"
#include "avatar/cat_painter.h"
#include "avatar/fox_painter.h"
#include "avatar/frog_painter.h"
#include "avatar/ghost_painter.h"
#include "avatar/orb_painter.h"
#include "avatar/owl_painter.h"
#include "avatar/panda_painter.h"
#include "avatar/robot_painter.h"

namespace {

using avatar::testing::Op;
using avatar::testing::RecordingDevice;

const char* const kKinds[] = {"frog", "cat", "ghost", "fox", "panda", "owl", "orb", "robot"};
const char* const kAllKinds[] = {"frog", "cat", "ghost", "fox", "panda", "owl", "orb", "robot", "", "42", "Cat"};
const double kSizes[] = {28, 47.9, 48, 95.9, 96, 200};
const AvatarMood kMoods[] = {AvatarMood::idle, AvatarMood::listening, AvatarMood::thinking, AvatarMood::speaking,
                             AvatarMood::working};

// A seeded model that has held `mood` for `seconds`.
std::unique_ptr<AvatarModel> modelIn(AvatarMood mood, double seconds = 1.3) {
  auto m = std::make_unique<AvatarModel>(42);
  m->mood = mood;
  if (mood == AvatarMood::speaking) m->voiceLevel = 0.7;
  m->snap();
  m->onMoodChanged();
  for (double t = 0; t < seconds; t += 1.0 / 60) m->advance(1.0 / 60, 1.0 / 60);
  return m;
}

std::vector<Op> recordKind(const QString& kind, const AvatarModel& m, double side, bool* nonFinite = nullptr) {
  RecordingDevice dev(400, 400);
  {
    QPainter p(&dev);
    avatar::avatarPainter(kind, m, &m)->paint(p, QSizeF(side, side));
  }
  if (nonFinite) *nonFinite = dev.engine().nonFinite;
  return dev.ops();
}

// Rim strands of the head: the segments drawn 0.0056 wide.
int rimStrands(const std::vector<Op>& ops) {
  int n = 0;
  for (const Op& op : ops)
    if (op.kind == Op::lines && std::abs(op.penWidth - 0.0056) < 1e-9 && op.count > 4) n += op.count;
  return n;
}

TEST(AvatarPainters, SizesPickTheirDetail) {
  const auto m = modelIn(AvatarMood::working);
  struct Case {
    double side;
    int strands;
    bool gear;
  };
  for (const Case& c : {Case{47.9, 0, false}, Case{48, 88, true}, Case{95.9, 88, true}, Case{96, 148, true}}) {
    const auto ops = recordKind(QStringLiteral("frog"), *m, c.side);
    EXPECT_EQ(rimStrands(ops), c.strands) << c.side;
    // The gear is the last path, in the lower right corner.
    bool gear = false;
    for (const Op& op : ops)
      if (op.kind == Op::path && op.brush.style() == Qt::LinearGradientPattern && op.bounds.center().x() > 0.8 * c.side &&
          op.bounds.center().y() > 0.78 * c.side && op.bounds.width() < 0.25 * c.side)
        gear = true;
    EXPECT_EQ(gear, c.gear) << c.side;
  }
  EXPECT_TRUE(recordKind(QStringLiteral("frog"), *m, 0).empty());
}

// The strand counts of each rim fuzz call, in drawing order: runs of consecutive 0.0056 segments.
std::vector<int> strandRuns(const std::vector<Op>& ops) {
  std::vector<int> runs;
  bool inRun = false;
  for (const Op& op : ops) {
    const bool strand = op.kind == Op::lines && std::abs(op.penWidth - 0.0056) < 1e-9;
    if (strand && !inRun) runs.push_back(0);
    if (strand) runs.back() += op.count;
    inRun = strand;
  }
  return runs;
}

TEST(AvatarPainters, StrandsPerLayer) {
  const auto m = modelIn(AvatarMood::idle);
  struct Case {
    const char* kind;
    double side;
    std::vector<int> runs;
  };
  const Case cases[] = {
      {"fox", 47.9, {}},
      {"fox", 95.9, {30, 30, 92}},
      {"fox", 96, {52, 52, 156}},
      {"panda", 47.9, {}},
      {"panda", 48, {26, 26, 88}},
      {"panda", 96, {48, 48, 148}},
      {"owl", 47.9, {}},
      {"owl", 95.9, {26, 22, 22, 88}},
      {"owl", 96, {48, 38, 38, 148}},
      {"orb", 96, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strandRuns(recordKind(QString::fromLatin1(c.kind), *m, c.side)), c.runs) << c.kind << " " << c.side;
  }
}

// Whether an oval with a radial gradient starting at `colour` was drawn.
bool hasOvalFrom(const std::vector<Op>& ops, quint32 colour) {
  for (const Op& op : ops)
    if (op.kind == Op::ellipse && op.brush.style() == Qt::RadialGradientPattern &&
        op.brush.gradient()->stops().front().second == QColor::fromRgba(colour))
      return true;
  return false;
}

// Widths of the stroked paths drawn in `colour` (any alpha).
std::vector<double> strokeWidths(const std::vector<Op>& ops, quint32 colour) {
  std::vector<double> widths;
  for (const Op& op : ops)
    if (op.kind == Op::path && op.brush.style() == Qt::NoBrush && (op.pen.rgb() & 0xFFFFFF) == (colour & 0xFFFFFF))
      widths.push_back(op.penWidth);
  return widths;
}

TEST(AvatarPainters, FoxMouthAndLayersBySize) {
  struct Case {
    double side, mouth;
    std::vector<double> lineWidths;  // the closed mouth's stroke, in the unit square
    bool tongue;
  };
  const Case cases[] = {
      {47.9, 0, {0.013}, false}, {48, 0.03, {0.0105}, false}, {48, 0.031, {}, false},
      {48, 0.22, {}, false},     {48, 0.23, {}, true},        {47.9, 0.9, {}, false},
  };
  for (const Case& c : cases) {
    AvatarModel m(7);
    m.mouthOpen = c.mouth;
    const auto ops = recordKind(QStringLiteral("fox"), m, c.side);
    std::vector<double> widths;
    for (double w : strokeWidths(ops, 0xFF3A2320)) widths.push_back(w);
    ASSERT_EQ(widths.size(), c.lineWidths.size()) << c.side << " " << c.mouth;
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_DOUBLE_EQ(widths[i], c.lineWidths[i]);
    EXPECT_EQ(hasOvalFrom(ops, 0xFFFF7A8C), c.tongue) << c.side << " " << c.mouth;
  }
}

TEST(AvatarPainters, CompactLeavesOutFineLayers) {
  for (const char* kind : {"fox", "panda", "owl", "orb", "robot"}) {
    for (double side : {47.9, 48.0}) {
      AvatarModel m(9);
      m.moodWeights = {0, 0, 0, 0.5, 1};  // speaking and working
      m.mouthOpen = 0.9;
      m.clock = 1;
      int batches = 0;
      bool gear = false;
      const auto ops = recordKind(QString::fromLatin1(kind), m, side);
      for (const Op& op : ops) {
        batches += op.kind == Op::lines && op.count > 4;  // fibres, rim strands, scan lines
        gear |= op.kind == Op::path && op.brush.style() == Qt::LinearGradientPattern &&
                op.brush.gradient()->stops().front().second == QColor::fromRgba(0xFFFFD25A);
      }
      const bool compact = side < 48;
      const bool fibres = std::strcmp(kind, "orb") != 0;  // the orb has none at any size
      EXPECT_EQ(batches > 0, fibres && !compact) << kind << " " << side;
      EXPECT_EQ(gear, !compact) << kind << " " << side;
      if (compact) {
        EXPECT_FALSE(hasOvalFrom(ops, 0xFFFF7A8C)) << kind;
      }
    }
  }
}

TEST(AvatarPainters, PandaMouthKeepsItsPhiltrum) {
  struct Case {
    double side, mouth;
    bool tongue;
  };
  for (const Case& c : {Case{48, 0.03, false}, Case{48, 0.031, false}, Case{48, 0.2, false}, Case{48, 0.201, true},
                        Case{47.9, 0.9, false}}) {
    AvatarModel m(7);
    m.mouthOpen = c.mouth;
    const auto ops = recordKind(QStringLiteral("panda"), m, c.side);
    int philtrum = 0;
    for (const Op& op : ops)
      philtrum += op.kind == Op::lines && op.penWidth == 0.008 && (op.pen.rgb() & 0xFFFFFF) == 0x20232B;
    EXPECT_EQ(philtrum, 1) << c.side << " " << c.mouth;
    EXPECT_EQ(hasOvalFrom(ops, 0xFFFF7A8C), c.tongue) << c.side << " " << c.mouth;
  }
}

TEST(AvatarPainters, PandaEarsLiftAndSwellOnlyWhileListening) {
  using avatar::PandaPainter;
  for (double pulse : {0.0, 1.0}) {
    const auto quiet = PandaPainter::earOf(1, 0, 0, pulse, 0, 0);
    EXPECT_DOUBLE_EQ(quiet.radius, 0.126);
    EXPECT_DOUBLE_EQ(quiet.centre.y(), 0.215);
    EXPECT_DOUBLE_EQ(quiet.centre.x(), 0.795);
  }
  const auto loud = PandaPainter::earOf(1, 0, 1, 1, 0, 0);
  EXPECT_DOUBLE_EQ(loud.radius, 0.126 * 1.08);
  EXPECT_NEAR(loud.centre.y(), 0.195, 1e-12);
  const double g = 1 + 0.032 * 0.5;
  EXPECT_DOUBLE_EQ(PandaPainter::earOf(1, 0.5, 0, 0.3, 0, 0).radius, 0.126 * g);
}

TEST(AvatarPainters, OwlTuftsFollowListeningPerkAndThinking) {
  using avatar::OwlPainter;
  AvatarModel m(1);
  const QPointF rest = OwlPainter::tuftTip(1, m, 0, 0, 0, 0);
  EXPECT_NEAR(rest.x(), 0.875, 1e-12);
  EXPECT_NEAR(rest.y(), 0.105, 1e-12);
  const QPointF heard = OwlPainter::tuftTip(1, m, 1, 0, 0, 0), left = OwlPainter::tuftTip(-1, m, 1, 0, 0, 0);
  EXPECT_NEAR(rest.y() - heard.y(), 0.032, 1e-12);
  EXPECT_NEAR(heard.x() - rest.x(), 0.018, 1e-12);
  EXPECT_NEAR(0.5 - left.x(), 0.375 + 0.018, 1e-12);
  const QPointF thought = OwlPainter::tuftTip(1, m, 0, 1, 0, 0);
  EXPECT_NEAR(thought.y() - rest.y(), 0.018, 1e-12);
  EXPECT_NEAR(rest.x() - thought.x(), 0.024, 1e-12);
  m.perk = 1;
  EXPECT_NEAR(rest.y() - OwlPainter::tuftTip(1, m, 0, 0, 0, 0).y(), 0.026, 1e-12);
}

TEST(AvatarPainters, MouthsOpenAboveTheirThresholds) {
  struct Case {
    const char* kind;
    double side, mouth;
    bool cavity, tongue;
  };
  const Case cases[] = {
      {"owl", 48, 0.03, false, false},  {"owl", 48, 0.031, true, false}, {"owl", 48, 0.2, true, false},
      {"owl", 48, 0.201, true, true},   {"owl", 47.9, 0.9, true, false},
  };
  for (const Case& c : cases) {
    AvatarModel m(7);
    m.mouthOpen = c.mouth;
    const auto ops = recordKind(QString::fromLatin1(c.kind), m, c.side);
    bool cavity = false;
    for (const Op& op : ops)
      cavity |= op.kind == Op::path && op.brush.style() == Qt::SolidPattern && op.brush.color().rgba() == 0xFF3E1620;
    EXPECT_EQ(cavity, c.cavity) << c.kind << " " << c.side << " " << c.mouth;
    EXPECT_EQ(hasOvalFrom(ops, 0xFFFF7A8C), c.tongue) << c.kind << " " << c.side << " " << c.mouth;
  }
}

TEST(AvatarPainters, OrbRadiusStaysInItsRange) {
  using avatar::OrbPainter;
  for (double b : {0.0, 0.5, 1.0})
    for (double v : {0.0, 1.0})
      for (double w : {0.0, 1.0}) {
        EXPECT_GE(OrbPainter::sphereRadius(b, v, w), 0.378 - 1e-12);
        EXPECT_LE(OrbPainter::sphereRadius(b, v, w), 0.42 + 1e-12);
      }
  EXPECT_DOUBLE_EQ(OrbPainter::sphereRadius(1, 50, 0), 0.425);
  EXPECT_DOUBLE_EQ(OrbPainter::sphereRadius(0, -50, 1), 0.36);
  EXPECT_DOUBLE_EQ(OrbPainter::sphereRadius(0, std::nan(""), 0), 0.36);
}

TEST(AvatarPainters, OrbEyeGlintAndGlowByOpenness) {
  AvatarModel m(3);
  const avatar::OrbPainter orb(m, &m);
  struct Case {
    double open;
    bool glint, outlineGlow;
  };
  for (const Case& c : {Case{0.35, false, true}, Case{0.36, true, true}, Case{0.1, false, false}, Case{0.11, false, true}}) {
    avatar::AvatarFrame f;
    f.detailed = true;
    RecordingDevice dev(200, 200);
    {
      QPainter p(&dev);
      p.scale(200, 200);
      orb._paintPlasmaEyes(p, QPointF(0.5, 0.46), 0.39, f, c.open);
    }
    EXPECT_EQ(hasOvalFrom(dev.ops(), 0xFFFFFFFF), c.glint) << c.open;
    EXPECT_EQ(dev.count(Op::image) > 0, c.outlineGlow) << c.open;
  }
}

TEST(AvatarPainters, OrbTiltTurnsOnlyItsRibbons) {
  AvatarModel level(4), tilted(4);
  tilted.headTilt = 0.5;
  const auto a = recordKind(QStringLiteral("orb"), level, 96), b = recordKind(QStringLiteral("orb"), tilted, 96);
  ASSERT_EQ(a.size(), b.size());
  int moved = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].bounds == b[i].bounds && a[i].transform == b[i].transform) continue;
    ++moved;
    EXPECT_EQ(a[i].kind, Op::path) << i;
    EXPECT_EQ(a[i].brush.style(), Qt::NoBrush) << i;  // a ribbon's stroke
    EXPECT_GT(a[i].penWidth, 0.1) << i;
  }
  EXPECT_EQ(moved, 3);
}

TEST(AvatarPainters, RobotMouthKeepsItsPixelFloors) {
  struct Case {
    double side, mouth;
    double glow;  // the wave's or smile's glow stroke, in the unit square
    bool wave;
  };
  const Case cases[] = {
      {200, 0.04, 0.028, true}, {100, 0.04, 0.03, true},  {40, 0.5, 3.0 / 40, true},
      {200, 0.039, 0.022, false}, {40, 0.0, 2.4 / 40, false},
  };
  for (const Case& c : cases) {
    AvatarModel m(2);
    m.mouthOpen = c.mouth;
    std::vector<double> waves, smiles;
    for (const Op& op : recordKind(QStringLiteral("robot"), m, c.side)) {
      if (op.kind != Op::path || op.brush.style() != Qt::NoBrush || (op.pen.rgb() & 0xFFFFFF) != 0x5CE6FF) continue;
      if (std::abs(op.pen.alphaF() - 0.42) < 0.01) waves.push_back(op.penWidth);
      if (op.pen.alpha() == 0x47) smiles.push_back(op.penWidth);
    }
    const auto& hit = c.wave ? waves : smiles;
    EXPECT_TRUE((c.wave ? smiles : waves).empty()) << c.side << " " << c.mouth;
    ASSERT_EQ(hit.size(), 1u) << c.side << " " << c.mouth;
    EXPECT_DOUBLE_EQ(hit[0], c.glow) << c.side << " " << c.mouth;
  }
}

TEST(AvatarPainters, RobotVisorScanLinesAndShutters) {
  struct Case {
    double side, open, energy;
    int scanLines, shutters;
  };
  const Case cases[] = {
      {96, 1, 0, 20, 0}, {95.9, 1, 0, 0, 0}, {96, 1, 0.05, 20, 2}, {96, 0, 0, 20, 4},
  };
  for (const Case& c : cases) {
    AvatarModel m(2);
    m.energy = c.energy;
    if (c.open < 1) {  // the middle of a blink: fully shut
      m.clock = 5;
      m.blinkStart = m.clock - 0.38 * m.blinkDuration;
      ASSERT_EQ(m.eyeOpen(), 0);
    }
    int scan = 0, shutters = 0;
    for (const Op& op : recordKind(QStringLiteral("robot"), m, c.side)) {
      if (op.kind == Op::lines && op.penWidth == 0.0025) scan += op.count;
      if (op.kind == Op::path && op.brush.style() == Qt::LinearGradientPattern) {
        const QColor first = op.brush.gradient()->stops().front().second;
        shutters += first == QColor::fromRgba(0xFF050A14) || first == QColor::fromRgba(0xFF243B56);
      }
    }
    EXPECT_EQ(scan, c.scanLines) << c.side << " " << c.open << " " << c.energy;
    EXPECT_EQ(shutters, c.shutters) << c.side << " " << c.open << " " << c.energy;
  }
}

TEST(AvatarPainters, RobotBeaconBlinksAtRest) {
  using avatar::RobotPainter;
  EXPECT_DOUBLE_EQ(RobotPainter::beaconBlink(0, 0, 0), 0.5);
  EXPECT_NEAR(RobotPainter::beaconBlink(0.5 / 1.4, 0, 0), 1, 1e-12);
  EXPECT_NEAR(RobotPainter::beaconBlink(1.5 / 1.4, 0, 0), 0, 1e-12);
  EXPECT_NEAR(RobotPainter::beaconBlink(0.5 / 4.6, 0.2, 1), 1, 1e-12);  // working blinks fastest
  EXPECT_EQ(RobotPainter::beaconBlink(std::nan(""), 0, 0), 0);
}

TEST(AvatarPainters, FoxEarsAndEyes) {
  using avatar::FoxPainter;
  EXPECT_EQ(FoxPainter::earFlick(1, 0), 0);  // the start of the right ear's flick
  EXPECT_GT(FoxPainter::earFlick(1, 0.2), 0.9);
  EXPECT_GT(FoxPainter::earFlick(1, 0.39), 0);
  EXPECT_EQ(FoxPainter::earFlick(1, 0.393), 0);
  EXPECT_GT(FoxPainter::earFlick(1, 5.6 + 0.1), 0);
  EXPECT_EQ(FoxPainter::earFlick(-1, 0.2), 0);
  EXPECT_EQ(FoxPainter::earFlick(-1, 6.0), 0);
  EXPECT_GT(FoxPainter::earFlick(-1, 6.1 + 0.25), 0.99);
  EXPECT_EQ(FoxPainter::earFlick(-1, 6.1 + 0.498), 0);
  EXPECT_DOUBLE_EQ(FoxPainter::eyeOpenness(0.5, 0), 0.44);
  EXPECT_DOUBLE_EQ(FoxPainter::eyeOpenness(0.5, 1), 0.5);
  EXPECT_DOUBLE_EQ(FoxPainter::lidWeight(0, 0), 0.12);
  EXPECT_DOUBLE_EQ(FoxPainter::lidWeight(0, 1), 0);
  EXPECT_DOUBLE_EQ(FoxPainter::lidWeight(0.95, 0), 1);
}

TEST(AvatarPainters, RepaintRules) {
  AvatarModel a(1), b(1);
  QObject level;
  const auto frog = avatar::avatarPainter(QStringLiteral("frog"), a, &a);
  EXPECT_FALSE(avatar::avatarPainter(QStringLiteral("frog"), a, &a)->shouldRepaint(*frog));
  EXPECT_TRUE(avatar::avatarPainter(QStringLiteral("frog"), b, &b)->shouldRepaint(*frog));
  EXPECT_TRUE(avatar::avatarPainter(QStringLiteral("frog"), a, &level)->shouldRepaint(*frog));
}

TEST(AvatarPainters, BadInputDrawsNothingOrFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* kind : kAllKinds) {
    for (double side : {0.0, -1.0, 0.3, nan, 10000.0}) {
      auto m = modelIn(AvatarMood::speaking, 0.4);
      m->voiceLevel = nan;
      m->advance(nan, nan);
      bool nonFinite = false;
      const auto ops = recordKind(QString::fromLatin1(kind), *m, side, &nonFinite);
      EXPECT_FALSE(nonFinite) << kind << " " << side;
      if (!(side > 0)) {
        EXPECT_TRUE(ops.empty()) << side;
      }
    }
  }
  for (const char* kind : kKinds) {
    for (double turn : {50.0, -50.0}) {
      auto m = modelIn(AvatarMood::listening, 0.4);
      m->headTurn = m->headNod = turn;
      m->headTilt = -turn;
      m->gazeX = m->gazeY = turn;
      bool nonFinite = false;
      recordKind(QString::fromLatin1(kind), *m, 96, &nonFinite);
      EXPECT_FALSE(nonFinite) << kind << " " << turn;
    }
  }
  AvatarModel m(3);
  const auto longKind = QString(100000, QChar(u'x'));
  EXPECT_NE(dynamic_cast<avatar::FrogPainter*>(avatar::avatarPainter(longKind, m, &m).get()), nullptr);
}

TEST(AvatarPainters, KindsByExactName) {
  AvatarModel m(1);
  const auto is = [&](const char* kind, auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    return dynamic_cast<T*>(avatar::avatarPainter(QString::fromLatin1(kind), m, &m).get()) != nullptr;
  };
  EXPECT_TRUE(is("cat", (avatar::CatPainter*)nullptr));
  EXPECT_TRUE(is("ghost", (avatar::GhostPainter*)nullptr));
  EXPECT_TRUE(is("fox", (avatar::FoxPainter*)nullptr));
  EXPECT_TRUE(is("panda", (avatar::PandaPainter*)nullptr));
  EXPECT_TRUE(is("owl", (avatar::OwlPainter*)nullptr));
  EXPECT_TRUE(is("orb", (avatar::OrbPainter*)nullptr));
  EXPECT_TRUE(is("robot", (avatar::RobotPainter*)nullptr));
  for (const char* other : {"frog", "Cat", "GHOST", "Fox", "Owl", "Panda", "orb ", "ROBOT", "", "42"}) EXPECT_TRUE(is(other, (avatar::FrogPainter*)nullptr)) << other;
  EXPECT_EQ(normalizeAvatarKind(Json("Cat")), QStringLiteral("frog"));
  EXPECT_EQ(normalizeAvatarKind(Json(42)), QStringLiteral("frog"));
  EXPECT_EQ(normalizeAvatarKind(Json("ghost")), QStringLiteral("ghost"));
  // The choice lists the stored kinds, each once, each with a two-word nickname.
  QStringList listed;
  for (const avatar::AvatarInfo& k : avatar::avatarKinds()) {
    listed << QString::fromLatin1(k.kind);
    EXPECT_EQ(normalizeAvatarKind(Json(k.kind)), listed.last());
    EXPECT_EQ(QString::fromUtf8(k.displayName).split(u' ', Qt::SkipEmptyParts).size(), 2) << k.kind;
  }
  EXPECT_EQ(listed, (QStringList{"frog", "cat", "fox", "owl", "panda", "robot", "ghost", "orb"}));
}

TEST(AvatarPainters, CatEarsFlickOnTheirOwnCycles) {
  using avatar::CatPainter;
  EXPECT_EQ(CatPainter::earFlick(-1, 0), 0);  // the start of the left ear's flick
  EXPECT_GT(CatPainter::earFlick(-1, 0.2), 0.9);
  EXPECT_GT(CatPainter::earFlick(-1, 0.44), 0);
  EXPECT_EQ(CatPainter::earFlick(-1, 0.442), 0);
  EXPECT_EQ(CatPainter::earFlick(-1, 6.0), 0);
  EXPECT_GT(CatPainter::earFlick(-1, 6.3 + 0.1), 0);
  EXPECT_EQ(CatPainter::earFlick(1, 0), 0);
  EXPECT_GT(CatPainter::earFlick(1, 8.1 - 2.2 + 0.3), 0);
  EXPECT_EQ(CatPainter::earFlick(1, 8.1 - 2.2 + 0.568), 0);
}

// The ground shadow: the first oval with a radial gradient (no rings in idle).
const Op* shadowOf(const std::vector<Op>& ops) {
  for (const Op& op : ops)
    if (op.kind == Op::ellipse && op.brush.style() == Qt::RadialGradientPattern) return &op;
  return nullptr;
}

TEST(AvatarPainters, GhostShadowStaysLevelUnderATilt) {
  AvatarModel m(5);
  m.headTilt = 0.6;
  const auto ghost = recordKind(QStringLiteral("ghost"), m, 200);
  const Op* shadow = shadowOf(ghost);
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->transform.m12(), 0);
  EXPECT_NEAR(shadow->bounds.center().y(), 0.93 * 200, 1e-6);
  const auto frog = recordKind(QStringLiteral("frog"), m, 200);
  const Op* frogShadow = shadowOf(frog);
  ASSERT_NE(frogShadow, nullptr);
  EXPECT_NE(frogShadow->transform.m12(), 0);  // the frog's leans with its body
}

// One sheet per kind: a row per mood, a column per size.
QImage sheetOf(const QString& kind) {
  const int cell = 204;
  QImage sheet(cell * int(std::size(kSizes)), cell * int(std::size(kMoods)), QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xF4, 0xF5, 0xF7));
  QPainter p(&sheet);
  for (std::size_t row = 0; row < std::size(kMoods); ++row) {
    const auto m = modelIn(kMoods[row]);
    for (std::size_t col = 0; col < std::size(kSizes); ++col) {
      p.save();
      p.translate(double(col) * cell + 2, double(row) * cell + 2);
      avatar::avatarPainter(kind, *m, m.get())->paint(p, QSizeF(kSizes[col], kSizes[col]));
      p.restore();
    }
  }
  return sheet;
}

// A frame on a device of pixel ratio 2 is the frame at twice the side on one of ratio 1: the
// painter's transform already holds the ratio, the layers and the picture drawn aside alike.
TEST(AvatarPainters, PixelRatioTwoDrawsTheSamePixels) {
  const auto m = modelIn(AvatarMood::idle);
  for (const char* kind : {"frog", "owl"}) {
    const auto paint = [&](double side, qreal dpr) {
      QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(dpr);
      img.fill(Qt::transparent);
      QPainter p(&img);
      p.setRenderHint(QPainter::Antialiasing);
      avatar::avatarPainter(QString::fromLatin1(kind), *m, m.get())->paint(p, QSizeF(side, side));
      return img;
    };
    const QImage want = paint(200, 1), got = paint(100, 2);
    int far = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) {
        const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
        far += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                         std::abs(qAlpha(a) - qAlpha(b))}) > 24;
      }
    EXPECT_LT(far, 40) << kind;
  }
}

TEST(AvatarPainters, GoldenSheets) {
  const QString compare = QStandardPaths::findExecutable(QStringLiteral("compare"));
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS "/avatar"));
  for (const char* kind : kKinds) {
    const QString name = QStringLiteral("%1_sheet.png").arg(QLatin1String(kind));
    const QString made = QStringLiteral(VELMORA_TEST_ARTIFACTS "/avatar/") + name;
    const QString golden = QStringLiteral(VELMORA_PEERS_DIR "/avatar/") + name;
    ASSERT_TRUE(sheetOf(QString::fromLatin1(kind)).save(made));
    if (qEnvironmentVariableIsSet("VELMORA_WRITE_GOLDENS")) {
      QFile::remove(golden);
      QFile::copy(made, golden);
    }
    if (compare.isEmpty()) GTEST_SKIP() << "no ImageMagick compare";
    ASSERT_TRUE(QFile::exists(golden)) << golden.toStdString();
    QProcess proc;
    proc.start(compare, {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"), QStringLiteral("3%"),
                         golden, made, QStringLiteral("null:")});
    ASSERT_TRUE(proc.waitForFinished(60000));
    const double differing = QString::fromUtf8(proc.readAllStandardError()).trimmed().split(u' ').value(0).toDouble();
    EXPECT_LT(differing, 50) << kind << ": pixels differ from " << golden.toStdString();
  }
}

}  // namespace
