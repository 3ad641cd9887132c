// The photo studio bar rebuilt on each change while 1,000 characters are
// typed into a picture draft: each keystroke captured into the media
// composer, the plate handed its inputs again (as the chat composer does on
// every change of its text) and the layout redone, timed against the 16.7 ms
// of one frame. Typing must not drop frames, so the 99th percentile should
// stay within a quarter of a frame.

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "api/api.h"
#include "bench_report.h"
#include "frame_spread.h"
#include "core/clock.h"
#include "media/media_composer.h"
#include "media_studio/media_plate.h"
#include "media_studio/photo_studio_bar.h"
#include "platform/secrets.h"
#include "state/sending_face.h"
#include "ui/theme/app_theme.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60;
constexpr int kKeys = 1000;

MediaMode photoTask() {
  const Json caps{{"res", {"1K", "2K", "4K"}}, {"aspects", {"1:1", "3:2", "2:3", "16:9"}}, {"nmax", 4},
                  {"transparent", true}, {"refs", 4}};
  return MediaMode::fromJson(Json{{"id", "image.create"},
                                  {"kind", "image"},
                                  {"title", "Создать изображение"},
                                  {"options", {{"aspect", {"1:1", "3:2"}}, {"n", {1, 2, 4}}}},
                                  {"models", Json::array({{{"id", "flux:schnell"},
                                                           {"title", "FLUX Schnell"},
                                                           {"gateway", "openrouter"},
                                                           {"estimate_usd", 0.02},
                                                           {"capabilities", caps}}})}});
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  AppTheme::install(kavriTheme(Brightness::light));
  const auto api = std::make_shared<Api>(QStringLiteral("https://127.0.0.1:9"), platform::Secrets::inMemory());
  core::ManualClock clock;
  auto composer = std::make_shared<MediaComposer>(api, clock);
  composer->bind(QStringLiteral("c1"), QString(), Json::array(), false);
  composer->pick(SendingFace(), photoTask(), QStringLiteral("c1"));
  composer->setOption(QStringLiteral("n"), 2);
  composer->setStylePreset(QStringLiteral("design"));

  QWidget window;
  window.resize(700, 400);
  auto* plate = new MediaPlate(&window);
  plate->setFixedWidth(620);
  MediaPlateInputs in;
  in.composer = composer;
  in.chatModelLabel = QStringLiteral("Claude Sonnet");
  in.openPicker = in.attachPhoto = in.paste = in.improve = in.undo = [] {};
  plate->setInputs(in);
  window.show();
  QCoreApplication::processEvents();

  const Json files = Json::array({{{"id", "f1"}, {"name", "кот.png"}, {"mime", "image/png"}}});
  std::vector<double> rebuilds;
  QString text;
  for (int i = 0; i < kKeys; ++i) {
    text += QChar(u'а' + i % 32);
    QElapsedTimer timer;
    timer.start();
    composer->capture(text, files);
    in.hasText = true;
    plate->setInputs(in);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    rebuilds.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  const Spread spread = spreadOf(rebuilds);
  std::printf("photo bar rebuilds (%zu): mean %.3f ms, p99 %.3f ms\n", spread.count, spread.mean, spread.p99);
  reportRatio("photo-bar-rebuild-mean/frame", spread.mean, kFrameMs, Want::AtMost, 0.25);
  reportRatio("photo-bar-rebuild-p99/frame", spread.p99, kFrameMs, Want::AtMost, 0.25);
  delete plate;
  composer->dispose();
  AppTheme::uninstall();
  return 0;
}
