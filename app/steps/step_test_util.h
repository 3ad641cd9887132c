#pragma once

// Driving a painted block in tests: find a press target, tap it, read its
// text, save a picture of it.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <optional>

#include "ui/blocks/feed_block.h"
#include "ui/tokens/app_tokens.h"

namespace steptest {

// The press target `key` somewhere in the block, laid out at `width`.
inline std::optional<feed::Hit> hitOf(feed::Block& block, const QString& key, qreal width = 640) {
  const QSizeF size = block.size(width);
  for (qreal y = 1; y < size.height(); y += 2)
    for (qreal x = 1; x < size.width(); x += 3)
      if (auto hit = block.hitTest(QPointF(x, y)); hit && hit->key == key) return hit;
  return std::nullopt;
}

inline bool tap(feed::Block& block, const QString& key) {
  auto hit = hitOf(block, key);
  if (!hit || !hit->press) return false;
  hit->press(QPoint(), QRect());
  return true;
}

inline QString textOf(feed::Block& block) {
  block.size(640);
  return block.plainText();
}

inline void saveShot(feed::Block& block, const QString& name) {
  const QSizeF size = block.size(640);
  QImage image(QSize(660, int(size.height()) + 20), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  feed::PaintEnv env;
  env.tokens = &AppTokens::of(nullptr);
  block.paint(p, QPointF(10, 10), env);
  p.end();
  QDir().mkpath(QStringLiteral(VELMORA_TEST_ARTIFACTS));
  image.save(QStringLiteral(VELMORA_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
}

}  // namespace steptest
