#pragma once

// One painting of the picture and its marks, for the canvas and the export
// alike, the label styles, and the canvas's crop overlay.

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QSizeF>

#include "photo_editor/photo_state.h"

class QPainter;

namespace photo {

// A label laid out: its glyphs as one path, lines centred, top-left at (0, 0).
struct LaidText {
  QPainterPath path;
  QSizeF size;
};

// Lays `text` out in bold `font` at `size` px, 1.2 line height, wrapped at `wrap`.
LaidText layText(const QString& text, qreal size, qreal wrap, const QString& font = QStringLiteral("Inter"));

// Black on light colours, white on dark (WCAG relative luminance above 0.5).
QColor against(const QColor& c);
qreal luminance(const QColor& c);
// The inner margin of a plate.
QMarginsF platePad(qreal size);
// A label's box: the laid-out size plus its look's margin.
QSizeF textBox(QSizeF laid, TextLook look, qreal size);
// The outline behind an outline label is this wide.
inline qreal outlineWidth(qreal size) { return size / 6; }
inline qreal plateRadius(qreal size) { return 0.35 * size; }

// Paints a label centred on the painter's origin.
void paintText(QPainter& p, const Mark& label);
// Paints a label's text of colour/look/size into the painter, centred on the origin.
void paintLabel(QPainter& p, const LaidText& laid, const QColor& color, TextLook look, qreal size);

// Paints the picture and its marks in picture pixels; `skip` is left out.
void paintScene(QPainter& p, const QImage& photo, const QImage* squares, const QImage* blur, const Marks& marks,
                const Mark* skip = nullptr);

// The canvas: the scene through the view, and in crop mode the crop overlay.
void paintCanvas(QPainter& p, const PhotoEditorState& s, const View& v);

}  // namespace photo
