// One detailed avatar frame at 200 px for each character in each mood,
// the model stepping a 60 Hz frame between paints: paint time against the
// 16.7 ms of one 60 Hz frame. Four avatars may share a frame, so the 99th
// percentile should stay within a quarter of it.

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "avatar/avatar_kinds.h"
#include "bench_report.h"
#include "frame_spread.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60;
constexpr int kFrames = 240;

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const char* kinds[] = {"frog", "cat", "fox", "owl", "panda", "robot", "ghost", "orb"};
  const std::pair<AvatarMood, const char*> moods[] = {{AvatarMood::idle, "idle"},
                                                      {AvatarMood::listening, "listening"},
                                                      {AvatarMood::thinking, "thinking"},
                                                      {AvatarMood::speaking, "speaking"},
                                                      {AvatarMood::working, "working"}};
  QImage frame(200, 200, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> all;
  for (const char* kind : kinds) {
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
