#pragma once

// The editor's document (the picture, its marks and its look, with undo), its
// gesture and typing state, opening and export. One per open editor page;
// the page shows it and feeds it input.

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QTransform>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "photo_editor/photo_decode.h"
#include "photo_editor/photo_editor.h"

namespace photo {

enum class Kind { pen, marker, arrow, box, text, squares, blur };
enum class Tool { pen, marker, arrow, box, eraser };
enum class TextLook { plain, outline, plate };

// One mark, in pixels of the unturned, unmirrored picture.
struct Mark {
  Kind kind = Kind::pen;
  QList<QPointF> points;
  QColor color;
  qreal width = 4;
  QString text;
  // Labels only: the look when the label was placed, its own turn and wrap width.
  int turns = 0;
  bool flipped = false;
  qreal tilt = 0;
  TextLook look = TextLook::outline;
  qreal angle = 0;
  qreal maxWidth = std::numeric_limits<qreal>::infinity();
  QString font;

  // Stands the label upright at the look it was placed at.
  QTransform upright() const;
  // The laid-out label's size plus its look's margin; worked out once.
  QSizeF box() const;
  // The same mark on other points; a new width also scales the wrap width.
  std::shared_ptr<Mark> copy(QList<QPointF> points, std::optional<qreal> angle = std::nullopt,
                             std::optional<qreal> width = std::nullopt) const;

 private:
  mutable std::optional<QSizeF> _box;
};

using MarkPtr = std::shared_ptr<const Mark>;
// Lists are copied on write: a list a step holds never changes.
using Marks = QList<MarkPtr>;

struct LookState {
  int turns = 0;
  bool flipped = false;
  qreal tilt = 0;
  QRectF crop;
};

struct Step {
  Marks marks;
  LookState look;
};

// Where a look puts the picture: the frame's size, picture to frame pixels, and
// the scale at which the tilted picture still covers the frame.
struct Frame {
  QSizeF size;
  QTransform matrix;
  qreal cover = 1;
};
Frame frameOf(QSizeF picture, int turns, bool flipped, qreal tilt);

// One layout of the canvas: the part of the frame shown, its scale and place.
struct View {
  QRectF area;
  qreal scale = 1;
  QPointF origin;

  static View make(const QRectF& area, QSizeF canvas, qreal inset = 0);
  QPointF toScreen(QPointF f) const { return origin + (f - area.topLeft()) * scale; }
  QPointF toFrame(QPointF s) const { return (s - origin) / scale + area.topLeft(); }
  QRectF screenOf(const QRectF& r) const { return QRectF(toScreen(r.topLeft()), toScreen(r.bottomRight())); }
};

inline constexpr std::array<QRgb, 6> kPalette = {0xFFFF3B30, 0xFFFFCC00, 0xFF34C759,
                                                 0xFF0A84FF, 0xFFFFFFFF, 0xFF000000};
inline constexpr std::array<qreal, 3> kStrokeSizes = {3, 6, 12};
inline constexpr qint64 kMaxBytes = 20'000'000;
inline constexpr int kSdSide = 1600;

// Distance from p to the segment a..b.
qreal toSegment(QPointF p, QPointF a, QPointF b);
// Whether p hits the mark with `slack` picture pixels to spare.
bool hits(const Mark& m, QPointF p, qreal slack);

class PhotoEditorState : public QObject {
  Q_OBJECT
 public:
  PhotoEditorState(QString name, QByteArray bytes, PhotoMode mode, PhotoFallback fallback = {},
                   QObject* parent = nullptr);
  ~PhotoEditorState() override;

  // ---- Inputs
  const QString name;
  const QByteArray bytes;
  const PhotoFallback fallback;

  // ---- Document
  QImage photo;
  std::optional<QImage> squaresLayer, blurLayer;
  Marks marks;
  int turns = 0;
  bool flipped = false;
  qreal tilt = 0;
  QRectF crop;
  QList<Step> steps;
  PhotoMode mode;
  Tool tool = Tool::pen;
  int colorIndex = 0;
  int sizeIndex = 1;
  bool hideSquares = true;
  qreal textSize = 34;
  TextLook look = TextLook::outline;
  bool hd = true;
  bool busy = false;
  std::optional<QString> message, details;

  QSizeF size() const { return photo.size(); }
  Frame turned() const { return frameOf(size(), turns, flipped, tilt); }
  LookState lookState() const { return {turns, flipped, tilt, crop}; }
  void remember();
  void undo();
  void resetLook();
  void turnLeft();
  void flip();
  void tiltStart();
  void tiltTo(qreal degrees);
  bool changed() const;
  QColor color() const { return QColor::fromRgba(kPalette[size_t(colorIndex)]); }

  // ---- Gestures
  QSet<int> pointers;
  std::optional<QPointF> dragFrom;
  int cropGrab = 0;
  bool stepAdded = false;
  bool multiTouch = false;
  bool erased = false;
  qreal perPoint = 1;
  MarkPtr grabbed, grabBase, grabbedAtStart;
  QPointF grabFocus;
  bool continuing = false;

  View view(QSizeF canvas) const;
  QPointF picture(const View& v, QPointF screen) const;
  qreal perPointOf(const View& v) const;
  QList<QPointF> corners(const View& v, QPointF a, QPointF b) const;
  void forget();
  void pointerDown(int id);
  void pointerUp(int id);
  void start(const View& v, QPointF focal, int count);
  void drag(const View& v, QPointF focal, QPointF movement, qreal scale = 1, qreal rotation = 0);
  void end(int count);
  void erase(QPointF p, qreal pp);

  // ---- Labels
  std::optional<QPointF> typingAt;
  MarkPtr typingMark;
  QString field;  // the text field's content
  qreal editScale = 1;
  qreal sizeAtStart = 0;
  qreal newTextWidth = 300;
  bool typing() const { return typingAt.has_value(); }
  void newText();
  void type(QPointF centre, MarkPtr label);
  void typed();
  void untype();
  void tap(const View& v, QPointF screen);
  // Topmost label at p with `slack` screen pixels.
  MarkPtr labelAt(QPointF p, qreal slack) const;

  // ---- Opening and export
  // Decodes the picture; the page shows a spinner until it ends.
  QCoro::Task<> open();
  // The new file; null when nothing changed in HD; throws on failure.
  QCoro::Task<std::shared_ptr<const EditedPhoto>> render();
  bool layersDone() const { return _layersDone; }

  // The page's hooks: the text field's content and focus, closing with a result.
  std::function<void()> onTypingStart, onTypingEnd;
  std::function<void(QString)> log;

 Q_SIGNALS:
  void changedState();
  void layersReady();

 private:
  void _setMarks(Marks m) { marks = std::move(m); }
  void _finishLayers();
  void _keepLabelsUpright();
  void _fail(QStringList& failures, const QString& prefix, std::exception_ptr e);

  bool _layersDone = false;
  bool _closed = false;
};

}  // namespace photo
