#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A hovering white-and-lavender velour ghost with waving arms and hem, navy
// eyes, blush and a golden companion star. Its ground shadow stays level,
// outside the body's tilt and hover.
class GhostPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  QPainterPath _sculptedGhostPath(double dx, double dy, double perk) const;

 protected:
  void paintBody(QPainter& p, const AvatarFrame& f) const override;
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintAura(QPainter& p, const AvatarFrame& f) const;
  void _paintPlushArms(QPainter& p, const AvatarFrame& f) const;
  void _paintVelourBody(QPainter& p, const QPainterPath& body, const AvatarFrame& f) const;
  void _paintEyes(QPainter& p, const AvatarFrame& f) const;
  void _paintCheeksAndMouth(QPainter& p, const AvatarFrame& f) const;
  void _paintCompanionStar(QPainter& p, const AvatarFrame& f) const;
};

}  // namespace avatar
