#pragma once

// Diagram blocks ("mermaid", "dot", "graphviz"): the server draws the source
// in the current theme; the card waits with a skeleton sized from pictures
// seen before, then shows the picture in place, or cropped with a way to the
// full screen, the source on request, saves as PNG or SVG, and on failure
// the reason with the source and, where it may help, a retry.

#include <QByteArray>
#include <QSize>
#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>
#include <memory>
#include <optional>

#include "api/rich_api.h"
#include "platform/task_set.h"
#include "reply/reply_body.h"
#include "reply/rich_blocks.h"
#include "ui/blocks/feed_block.h"

namespace md {
struct BuildContext;
}

namespace reply_cards {

// The pixel size a PNG file claims, or none.
std::optional<QSize> pngSize(const QByteArray& bytes);
// The skeleton's height for a known pixel size at an available width.
qreal diagramSkeletonHeight(std::optional<QSize> pixels, qreal available);

class DiagramBlockView : public feed::Block {
 public:
  enum class Shown { waiting, failed, inPlace, cropped, source };
  static constexpr int kLiveWaitMs = 700;
  static constexpr qsizetype kMaxSource = 20000;

  DiagramBlockView(feed::RichBlockContext env, QString kind, QString source);
  const QString& kind() const { return _kind; }
  Shown shown() const;
  const std::optional<DiagramResult>& result() const { return _result; }
  int generation() const { return _generation; }
  // The scale the picture is drawn at (in place or cropped), after a layout.
  qreal scale() const { return _scale; }

  // The in-place picture's zoom (1 to 6) and where its zoomed area sits
  // against the picture area's top left.
  qreal zoom() const { return _zoom; }
  QPointF zoomShift() const { return _shift; }
  // Zooms about a point of the block by a wheel's `dy` (up: in); false at the limit.
  bool zoomAt(qreal dy, QPointF at);
  // Moves the zoomed picture with the pointer, inside the picture area.
  void pan(QPointF delta);
  // The skeleton's opacity at its last paint.
  qreal pulseOpacity() const { return _pulseShown; }

  void toggleSource();
  void retry();
  void save(const QString& format);
  QWidget* openFullScreen(QWidget* anchor = nullptr);

  // The answer of the request of a generation (older ones are dropped).
  void answered(int generation, DiagramResult result);

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override;
  std::optional<feed::Hit> hitTest(QPointF point) const override;
  QString plainText() const override { return _source; }

 protected:
  QSizeF layout(qreal width) override;

 private:
  void _load(bool dark);
  void _noteStops(const feed::PaintEnv& env) const;
  std::optional<QRectF> _targetOf(const QString& key) const;
  void _paintWaiting(QPainter& p, const QRectF& frame, const AppTokens& t, const feed::PaintEnv& env) const;
  void _paintCropped(QPainter& p, QPointF at, const AppTokens& t) const;
  void _request(int generation);
  struct Target {
    QString key;
    QRectF rect;
  };
  feed::RichBlockContext _env;
  QString _kind, _source;
  std::optional<DiagramResult> _result;
  std::optional<bool> _dark;
  bool _showSource = false;
  int _generation = 0;
  qreal _scale = 1;
  qreal _head = 30, _chip = 28;  // the header row and its chips, grown with the text
  QImage _picture;
  std::vector<Target> _targets;
  feed::BlockPtr _sourceText;
  QRectF _pictureRect, _clipRect;
  bool _cropped = false;
  qreal _zoom = 1;
  QPointF _shift;
  std::unique_ptr<rich::Pulse> _pulse;  // while waiting
  mutable qreal _pulseShown = 1;
  platform::TaskSet _tasks;  // its renders; they are aborted with the view
};

// The picture over the whole window, zoomable and movable.
class DiagramScreen : public QWidget {
  Q_OBJECT
 public:
  DiagramScreen(QByteArray png, std::function<void()> save, QWidget* parent);
  qreal scale() const { return _scale; }
  QPointF offset() const { return _offset; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _place();
  QImage _image;
  QSizeF _logical;
  qreal _scale = 1;
  QPointF _offset, _dragFrom;
  QSize _placedFor;
};

feed::BlockPtr buildMermaidBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);
feed::BlockPtr buildDotBlock(const md::BuildContext& context, const feed::RichBlockContext& env, const QString& body);

}  // namespace reply_cards
