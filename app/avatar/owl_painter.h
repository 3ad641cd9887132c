#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A brown plush owl: ear tufts and a cream bib behind the head, a two-lobed
// facial disc with V brows, large amber eyes, a hooked beak and a burgundy bow tie.
class OwlPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  QPainterPath _sculptedHeadPath(double dx, double dy, double perk) const;
  // The tip of tuft k (-1 left, +1 right).
  static QPointF tuftTip(int k, const AvatarModel& m, double listening, double thinking, double dx, double dy);

 protected:
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintChestBib(QPainter& p, const AvatarFrame& f) const;
  void _paintEarTufts(QPainter& p, const AvatarFrame& f) const;
  void _paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const;
  void _paintFacialDisc(QPainter& p, const AvatarFrame& f) const;
  void _paintEyes(QPainter& p, const AvatarFrame& f) const;
  void _paintBeak(QPainter& p, const AvatarFrame& f) const;
  void _paintBurgundyBowTie(QPainter& p, const AvatarFrame& f) const;
};

}  // namespace avatar
