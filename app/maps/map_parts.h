#pragma once

// Pieces every map of the replies shares: its tiles from the app server,
// the layer's attribution plate, the numbered and home/work dots, and the
// compact pill switch of layers.

#include <QEasingCurve>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "maps/tile_map_view.h"

class Api;

namespace maps {

// Tiles of a layer through the server's tile call (and its caches).
TileSource serverTiles(std::shared_ptr<Api> api, QString layer);

QString attributionOf(const QString& layer);

// A value easing to its target over a duration read off a clock (the reply's
// motion clock, which tests move by hand); its owner repaints on every frame
// while it moves. A zero duration (reduced motion) jumps.
class Eased : public QObject {
 public:
  static constexpr int kFrameMs = 16;
  Eased(QWidget* owner, core::Clock* clock, double value);
  void to(double target, std::chrono::milliseconds duration, const QEasingCurve& curve);
  double value() const;
  double target() const { return _to; }
  bool moving() const;
  // Called on every frame while it moves, the last one included.
  std::function<void()> onFrame;

 private:
  QWidget* _owner;
  core::Clock* _clock;
  double _from, _to;
  qint64 _start = 0;
  qint64 _ms = 0;
  QEasingCurve _curve;
  QTimer _frames;
};

// The colour `k` of the way from `a` to `b` (0 to 1), alpha included.
QColor mixColor(const QColor& a, const QColor& b, double k);

// The maps' short changes: 150 ms along the quintic ease-out.
inline constexpr std::chrono::milliseconds kMapChangeMs{150};
QEasingCurve mapChangeCurve();

// The layer's attribution on a plate; clicks go through.
class MapAttribution : public QWidget {
 public:
  explicit MapAttribution(const QString& layer, QWidget* parent = nullptr);
  void setLayer(const QString& layer);
  const QString& text() const { return _text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _text;
};

// A round pin with a label ("A", "B", a number): accent, or ink for "B".
class MapPin : public QWidget {
 public:
  static constexpr int kBox = 40;
  MapPin(QString label, bool stop, QWidget* parent = nullptr);
  const QString& label() const { return _label; }
  bool stop() const { return _stop; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _label;
  bool _stop;
};

// The compact pill switch: one pill per value, the picked one raised.
class MapPills : public QWidget {
 public:
  struct Option {
    QString value, label;
  };
  MapPills(std::vector<Option> options, QString selected, std::function<void(const QString&)> pick, bool floating,
           QWidget* parent = nullptr, core::Clock* clock = &core::systemClock());
  void setSelected(const QString& value);
  const QString& selected() const { return _selected; }
  const std::vector<Option>& options() const { return _options; }
  // The pill of a value (a button), or null.
  QWidget* pill(const QString& value) const;
  static QString tooltipOf(const QString& value, const QString& label);
  // How far a pill has turned into the selected look, 0 to 1.
  double onOf(const QString& value) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<Option> _options;
  QString _selected;
  bool _floating;
  std::vector<QWidget*> _pills;
};

}  // namespace maps
