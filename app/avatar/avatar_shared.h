#pragma once

// The painter contract of the avatar characters and the drawing they share:
// mood rings, ground shadow, thinking dots, working gear, plush fibres, rim
// fuzz, eyelids and glossy eyes. All of it draws in the unit square.

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPainterPath>
#include <QSizeF>
#include <array>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "avatar/avatar_model.h"

namespace avatar {

// What one frame of a character reads, worked out once.
struct AvatarFrame {
  double side = 0;
  bool compact = false;   // side < 48: fine details and the gear left out
  bool detailed = false;  // side >= 96: extra fine detail
  double listening = 0, thinking = 0, speaking = 0, working = 0;
  double dx = 0, dy = 0;  // head offsets of turn and nod
};

// A character painter: built with the model it draws and the object whose notifications repaint it.
class AvatarPainter {
 public:
  AvatarPainter(const AvatarModel& model, const QObject* repaint) : _model(model), _repaint(repaint) {}
  virtual ~AvatarPainter() = default;
  AvatarPainter(const AvatarPainter&) = delete;
  AvatarPainter& operator=(const AvatarPainter&) = delete;

  // One frame into the square at the top left of `size`; nothing when its shorter side is not positive.
  void paint(QPainter& p, QSizeF size) const;
  // True for another model, another repaint trigger or another kind of painter.
  bool shouldRepaint(const AvatarPainter& old) const;

  const AvatarModel& model() const { return _model; }
  const QObject* repaint() const { return _repaint; }

 protected:
  // Everything between the mood rings and the dots and gear: by default the common body
  // transform with the ground shadow and paintLayers inside it.
  virtual void paintBody(QPainter& p, const AvatarFrame& f) const;
  // The character's own layers, inside the body transform of the common frame.
  virtual void paintLayers(QPainter& p, const AvatarFrame& f) const = 0;
  // The flags and weights of a frame at `side`, with the common head offsets.
  AvatarFrame frameAt(double side) const;

 private:
  void _paintFrame(QPainter& p, double side) const;
  // Draws the frame through a picture made on a pool thread; false when it cannot.
  bool _paintAside(QPainter& p, double side) const;

  const AvatarModel& _model;
  const QObject* _repaint;
  mutable QImage _aside;  // the last picture _paintAside drew
};

void avatarRings(QPainter& p, double px, double listening, double working, double wallClock, double pulse);
void avatarShadow(QPainter& p, double w, double y);
void avatarDots(QPainter& p, double thinking, double clock);
void avatarGear(QPainter& p, double working, double wallClock);
// A circular corner radius for rounded rectangles.
inline QSizeF avatarCorner(double r) { return QSizeF(r, r); }

// Short fibre strokes inside the square -0.5..0.5, built once per variant.
struct PlushFlock {
  std::vector<float> highlight, mid, shade, deepShade;  // segments: x1, y1, x2, y2
  std::vector<float> specks;                            // points: x, y
  std::vector<QLineF> highlightLines, midLines, shadeLines, deepShadeLines;
  std::vector<QPointF> speckPoints;

  static const PlushFlock& compact();
  static const PlushFlock& hero();
  static PlushFlock build(int columns, int rows, bool specks);
};

void paintPlushSurface(QPainter& p, const QPainterPath& outline, QPointF c, quint32 shade, quint32 deepShade,
                       bool detailed, double strength, double scale, quint32 highlight, quint32 mid, bool compact);
// The fibres of paintPlushSurface without its clip, for a caller already inside one.
void paintPlushFibres(QPainter& p, QPointF c, quint32 shade, quint32 deepShade, bool detailed, double strength,
                      double scale, quint32 highlight, quint32 mid);
void paintPlushRimFuzz(QPainter& p, const QPainterPath& outline, quint32 bottom, QPointF c, int strands,
                       quint32 middle, double length, bool compact, quint32 top);
void paintPlushEyelids(QPainter& p, const QRectF& eye, quint32 lash, quint32 darkLid, quint32 lightLid,
                       quint32 midLid, double open, double slant, double weight);

struct StudioEye {
  QRectF box;
  quint32 lash = 0, irisRim = 0, irisCentre = 0, irisMid = 0;
  double gazeX = 0, gazeY = 0;
  double iris = 0;  // iris size, a fraction of the eye box
  double open = 1;
  double pupil = 0;  // pupil size
  double slant = 0;
  quint32 darkLid = 0, lightLid = 0, midLid = 0, outerPupil = 0;
  quint32 ballCentre = 0, ballMid = 0, ballEdge = 0;
  bool compact = false;
  quint32 socket = 0;
  double lidWeight = 0;
  quint32 pupilEdge = 0xFF111315, pupilLight = 0xFF222528;
  bool verticalSlit = false;
};
void paintStudioEye(QPainter& p, const StudioEye& e);

// The fur of a plush head: a radial gradient over `box` whose pale spot sits high on the left
// (at alignment -0.24, spotY) and follows the head offsets, with `colours` from the palest at
// stops 0, second, 0.5, 0.72, 0.9, 1.
void fillPlushFur(QPainter& p, const QPainterPath& head, const QRectF& box, double dx, double dy,
                  const std::array<quint32, 6>& colours, double spotY = -0.56, double second = 0.22,
                  double radius = 1.06);

// A point of a head outline's half k (-1 left, +1 right) with horizontal scale s:
// (0.5 + k * side * s + turn * dx, y + nod * dy - perk * P).
struct OutlineAnchor {
  double side, turn, y, nod, perk = 0;
};
// A control point: anchor `of` moved `out` away from the centre line (times s) and `down`.
struct OutlineControl {
  int of;
  double out, down = 0;
};
struct OutlineShape {
  std::span<const OutlineAnchor> anchors;  // from the crown down to the chin, both on the centre line
  std::span<const OutlineControl> first, second;  // the two controls of each segment down the half
};
// The closed outline down the left half and back up the right one; the halves scale by
// 1 -/+ spread, the offsets follow turn dx, nod dy and lift P.
QPainterPath symmetricOutline(const OutlineShape& shape, double spread, double dx, double dy, double P);

// Turns the painter by `angle` radians (clockwise on screen) about `pivot`.
void rotateAbout(QPainter& p, QPointF pivot, double angle);

// A soft shadow cast on the chest under a collar piece at B: an oval w × h centred B + (0, y),
// black at alpha a from `stop` out to clear.
struct CastShadow {
  double y, w, h, a, stop;
};
void paintCastShadows(QPainter& p, QPointF B, const CastShadow& upper, const CastShadow& lower);

// A closed path from `start` through quadratic curves, each a control and an end point; all
// points are offsets from `origin` whose x turns with side k.
QPainterPath quadLoop(QPointF origin, int k, QPointF start, std::initializer_list<std::pair<QPointF, QPointF>> curves);

// An open plush mouth: a lip light under it, the cavity, a tongue clipped to it, the outline.
struct OpenMouth {
  QPointF corners;       // the middle between the two corners
  double halfWidth = 0;  // to each corner
  double upperDip = 0, lowerDip = 0;  // below `corners`: the controls of the upper and lower edges
  QColor lip;
  double lipWidth = 0.012, lipShift = 0.005;
  QColor cavity;
  bool tongue = false;
  QRectF tongueBox;
  QColor tongueLight, tongueDeep;
  QColor line;
  double lineWidth = 0.009;
};
void paintOpenMouth(QPainter& p, const OpenMouth& m);

// Screen lids over a glowing pill eye: the upper covers upperCover of the height when shut,
// the lower lowerCover plus energyLift times the energy.
struct ScreenLids {
  double energyLift = 0.28, clipCorner = 0.5;
  quint32 upper[3];  // top to bottom
  quint32 upperEdge;
  double upperEdgeAlpha;
  quint32 lower[2];
  quint32 lowerEdge;
  double lowerEdgeAlpha;
};
void paintScreenLids(QPainter& p, const QRectF& eye, double open, double slant, double energy, const ScreenLids& s);

// The colours of a character's studio eyes.
struct EyeColours {
  quint32 lash, irisCentre, irisMid, irisRim;
  quint32 lightLid, midLid, darkLid, outerPupil;
  quint32 ballCentre, ballMid, ballEdge, socket;
};
// An eye in `box` with `colours`, looking where `model` gazes.
StudioEye studioEye(const QRectF& box, const EyeColours& colours, const AvatarModel& model, bool compact);
// The shadow round an eye box: `socket` at alpha `inner`, then `outer`, fading out.
void paintEyeSocket(QPainter& p, const QRectF& eye, quint32 socket, double inner, double outer);
// The soft line along the inside of `outline` (the caller clips): a stroke of a linear
// gradient over `box` from (-0.6, -1) to (endX, 1), blurred by `sigma` when detailed.
void paintRimLine(QPainter& p, const QPainterPath& outline, const QRectF& box, double endX, const QColor& light,
                  double clearAt, const QColor& shade, bool detailed, double width = 0.018, double sigma = 0.009);

}  // namespace avatar
