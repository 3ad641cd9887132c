#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// The default character: a green plush frog head with eye domes, glossy eyes,
// a wide mouth and a satin bow tie.
class FrogPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  // The closed head outline at turn and nod offsets `dx`, `dy` and stretch `perk`.
  QPainterPath _sculptedHeadPath(double dx, double dy, double perk) const;

 protected:
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const;
  void _paintEyes(QPainter& p, const AvatarFrame& f) const;
  void _paintMouthAndMuzzle(QPainter& p, const AvatarFrame& f) const;
  void _paintSatinBowTie(QPainter& p, const AvatarFrame& f) const;
};

}  // namespace avatar
