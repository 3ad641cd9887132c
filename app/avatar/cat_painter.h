#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A silver-blue plush cat head: pointed ears that flick, amber slit-pupil
// eyes, whiskers, an ω mouth and a ruby collar with a golden bell.
class CatPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  QPainterPath _sculptedHeadPath(double dx, double dy, double perk) const;
  // The flick of ear k (-1 left, +1 right) at `clock`: 0 outside its quick flick.
  static double earFlick(int k, double clock);

 protected:
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintEars(QPainter& p, const AvatarFrame& f) const;
  void _paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const;
  void _paintEyes(QPainter& p, const AvatarFrame& f) const;
  void _paintMuzzleAndMouth(QPainter& p, const AvatarFrame& f) const;
  void _paintWhiskers(QPainter& p, QPointF M) const;
  void _paintRubyCollarAndBell(QPainter& p, const AvatarFrame& f) const;
};

}  // namespace avatar
