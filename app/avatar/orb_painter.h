#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A floating glass sphere with orbiting plasma, pill eyes that slide over its
// surface, a voice wave for a mouth, an aura and a halo on the floor.
class OrbPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  // The sphere's radius for breath b, voice v and working weight w.
  static double sphereRadius(double b, double v, double w);
  // The eyes on the sphere of radius r at O, with openness `open`.
  void _paintPlasmaEyes(QPainter& p, QPointF O, double r, const AvatarFrame& f, double open) const;

 protected:
  // No body transform and no ground shadow: the sphere floats on its own.
  void paintBody(QPainter& p, const AvatarFrame& f) const override;
  void paintLayers(QPainter&, const AvatarFrame&) const override {}

 private:
  void _paintFloorHalo(QPainter& p, const AvatarFrame& f, double bob, double v) const;
  void _paintOuterAura(QPainter& p, QPointF O, double r, double v, double listening) const;
  void _paintAuroraPlasma(QPainter& p, QPointF O, double r, const AvatarFrame& f, double v) const;
  void _paintThinkingMotes(QPainter& p, QPointF O, double r, const AvatarFrame& f) const;
  void _paintVoiceEnergyArc(QPainter& p, QPointF O, double r, const AvatarFrame& f) const;
  void _paintGlassShell(QPainter& p, QPointF O, const QRectF& sphere, const AvatarFrame& f, double r, double v) const;
};

}  // namespace avatar
