// The frames of one flash-card flip: a 230 px card holding 500 characters of
// text, turned under the perspective transform at a 60 Hz step, each frame's
// paint against the 16.7 ms of one frame, with the card painted flat beside
// it. A reply may hold several decks, so the 99th percentile should stay
// within a quarter of a frame.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_report.h"
#include "frame_spread.h"
#include "picks/quiz_view.h"
#include "reply/rich_elements.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr double kFrameMs = 1000.0 / 60;
constexpr int kFlipFrames = 15;  // 250 ms at 60 Hz
constexpr int kFlips = 80;

feed::BlockPtr face(const QString& label, const QString& body) {
  auto col = std::make_shared<feed::ColumnBlock>(feed::Cross::stretch, 8);
  col->add(std::make_shared<feed::TextBlock>(label, rich::richCaption(), QColor(Qt::gray), 1));
  col->add(std::make_shared<feed::TextBlock>(body, AppText::title(), QColor(Qt::black), 0));
  return col;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString text;
  while (text.size() < 500) text += QStringLiteral("Перевод слова и пример его употребления в живой речи. ");
  text.truncate(500);
  picks::FlipCard card(face(QStringLiteral("ВОПРОС"), text), face(QStringLiteral("ОТВЕТ"), text), QStringLiteral("card-flip"));
  const qreal width = 560, dpr = 2;
  card.size(width);
  QImage frame(int(width * dpr), int(picks::FlipCard::kHeight * dpr), QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(dpr);
  const AppTokens& tokens = AppTokens::light();
  feed::PaintEnv env;
  env.tokens = &tokens;
  env.dpr = dpr;
  std::vector<double> flip, flat;
  for (int n = 0; n < kFlips; ++n) {
    // A new card each flip, shown front up before it is tapped (its pictures are made then).
    card.size(width + (n % 2));
    card.setValue(0);
    {
      QPainter p(&frame);
      card.paint(p, QPointF(0, 0), env);
    }
    for (int i = 1; i < kFlipFrames; ++i) {
      card.setValue(double(i) / kFlipFrames);
      frame.fill(Qt::transparent);
      QElapsedTimer timer;
      timer.start();
      {
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        card.paint(p, QPointF(0, 0), env);
      }
      flip.push_back(double(timer.nsecsElapsed()) / 1e6);
      frame.fill(Qt::transparent);
      timer.restart();
      {
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        card.paintFlat(p, QPointF(0, 0), env);
      }
      flat.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
  }
  const Spread flips = spreadOf(flip), flats = spreadOf(flat);
  std::printf("card flip frames (%zu): mean %.2f ms, p99 %.2f ms\n", flips.count, flips.mean, flips.p99);
  std::printf("card painted flat (%zu): mean %.2f ms, p99 %.2f ms\n", flats.count, flats.mean, flats.p99);
  reportRatio("card-flip-p99/frame", flips.p99, kFrameMs, Want::AtMost, 0.25);
  return 0;
}
