// One detailed avatar frame at 200 px for each character in each mood,
// the model stepping a 60 Hz frame between paints: paint time against the
// 16.7 ms of one 60 Hz frame. Four avatars may share a frame, so the 99th
// percentile should stay within a quarter of it.
//
// `avatar_bench --small [--dump DIR | --against DIR]` instead draws what the
// idle home draws: the 46 px frog (dpr 1 and 2) on the card's fill, stepped
// every 40 ms through a glance and a blink (for instruction counts under
// callgrind), then each character at 46 and 200 px. --dump keeps the frames
// as PNG files, --against prints the largest channel difference from them.

#include <QDir>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "avatar/avatar_kinds.h"
#include "bench_report.h"
#include "frame_spread.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60;
constexpr int kFrames = 240;

const char* const kKinds[] = {"frog", "cat", "fox", "owl", "panda", "robot", "ghost", "orb"};

// The largest difference of one channel between two pictures of one size.
int channelDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied), y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int most = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const quint32*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const quint32*>(y.constScanLine(row));
    for (int i = 0; i < x.width(); ++i)
      for (int shift : {0, 8, 16, 24}) most = std::max(most, std::abs(int((p[i] >> shift) & 0xFF) - int((q[i] >> shift) & 0xFF)));
  }
  return most;
}

// Keeps `frame` as DIR/name.png, or compares it with the one kept there; the largest difference.
int keepOrCompare(const QImage& frame, const QString& name, const QString& dump, const QString& against) {
  if (!dump.isEmpty()) frame.save(dump + u'/' + name + QStringLiteral(".png"));
  if (against.isEmpty()) return 0;
  const int d = channelDifference(frame, QImage(against + u'/' + name + QStringLiteral(".png")));
  if (d > 0 && qEnvironmentVariableIsSet("AVATAR_SMALL_NAMES")) std::printf("%s %d\n", qPrintable(name), d);
  return d;
}

int smallFrames(const QString& dump, const QString& against) {
  if (!dump.isEmpty()) QDir().mkpath(dump);
  int most = 0, frames = 0;
  for (const qreal dpr : {1.0, 2.0}) {
    if (qEnvironmentVariableIsSet("AVATAR_SMALL_DPR") && qEnvironmentVariableIntValue("AVATAR_SMALL_DPR") != int(dpr)) continue;
    AvatarModel model(7);
    model.snap();
    const auto painter = avatar::avatarPainter(QStringLiteral("frog"), model, &model);
    QImage frame(QSize(46, 46) * dpr, QImage::Format_RGB32);
    frame.setDevicePixelRatio(dpr);
    // Past the first glance at 0.85 s and the first blink at 1.8 s.
    for (int i = 0; i < 80; ++i) {
      model.advance(0.04, 0.04);
      frame.fill(QColor(0xF4, 0xF5, 0xF7));
      {
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        painter->paint(p, QSizeF(46, 46));
      }
      ++frames;
      most = std::max(most, keepOrCompare(frame, QStringLiteral("frog46_%1_%2").arg(dpr).arg(i), dump, against));
    }
  }
  if (qEnvironmentVariableIsSet("AVATAR_SMALL_ONLY")) {
    std::printf("%d frames\n", frames);
    return 0;
  }
  for (const char* kind : kKinds) {
    for (const double side : {28.0, 46.0, 200.0}) {
      AvatarModel model(11);
      model.snap();
      const auto painter = avatar::avatarPainter(QString::fromLatin1(kind), model, &model);
      for (int i = 0; i < 60; ++i) {
        model.advance(0.04, 0.04);
        if (i % 6) continue;
        const int px = int(side);
        QImage frame(QSize(px, px), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        {
          QPainter p(&frame);
          p.setRenderHint(QPainter::Antialiasing);
          painter->paint(p, QSizeF(side, side));
        }
        const QString name = QStringLiteral("%1%2_%3").arg(QLatin1String(kind)).arg(side).arg(i);
        most = std::max(most, keepOrCompare(frame, name, dump, against));
      }
    }
  }
  std::printf("%d frames of the small frog", frames);
  if (!against.isEmpty()) std::printf("; largest channel difference from %s: %d", qPrintable(against), most);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString dump, against;
  bool small = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--small")) small = true;
    if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) dump = QString::fromLocal8Bit(argv[++i]);
    if (!std::strcmp(argv[i], "--against") && i + 1 < argc) against = QString::fromLocal8Bit(argv[++i]);
  }
  if (small) return smallFrames(dump, against);
  const std::pair<AvatarMood, const char*> moods[] = {{AvatarMood::idle, "idle"},
                                                      {AvatarMood::listening, "listening"},
                                                      {AvatarMood::thinking, "thinking"},
                                                      {AvatarMood::speaking, "speaking"},
                                                      {AvatarMood::working, "working"}};
  QImage frame(200, 200, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> all;
  for (const char* kind : kKinds) {
    for (const auto& [mood, name] : moods) {
      AvatarModel model(7);
      model.mood = mood;
      model.onMoodChanged();
      const auto painter = avatar::avatarPainter(QString::fromLatin1(kind), model, &model);
      std::vector<double> ms;
      for (int i = 0; i < kFrames + 10; ++i) {
        model.advance(1.0 / 60, 1.0 / 60);
        frame.fill(Qt::transparent);
        QElapsedTimer timer;
        timer.start();
        {
          QPainter p(&frame);
          painter->paint(p, QSizeF(200, 200));
        }
        if (i >= 10) ms.push_back(double(timer.nsecsElapsed()) / 1e6);  // the first frames build the fibres
      }
      const Spread spread = spreadOf(ms);
      std::printf("%-6s %-10s mean %.2f ms, p99 %.2f ms\n", kind, name, spread.mean, spread.p99);
      all.insert(all.end(), ms.begin(), ms.end());
    }
  }
  const double p99 = spreadOf(all).p99;
  std::printf("avatar frames at 200 px (%zu): p99 %.2f ms\n", all.size(), p99);
  reportRatio("avatar-200px-p99/frame", p99, kFrameMs, Want::AtMost, 0.25);
  return 0;
}
