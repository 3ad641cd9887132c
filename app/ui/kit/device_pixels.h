#pragma once

// Placing cached pictures on whole device pixels.

#include <QPaintDevice>
#include <QPainter>
#include <QPointF>
#include <QTransform>

#include <cmath>

// `at` moved to the nearest whole device pixel under the painter's
// translation, so that a cached picture drawn there is copied rather than
// filtered; unchanged under a scale or a turn.
inline QPointF onDevicePixels(const QPainter& p, QPointF at) {
  const QTransform& t = p.transform();
  if (t.type() > QTransform::TxTranslate) return at;
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
  const QPointF device = t.map(at) * dpr;
  return t.inverted().map(QPointF(std::round(device.x()), std::round(device.y())) / dpr);
}
