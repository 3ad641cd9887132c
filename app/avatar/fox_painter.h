#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A plush red fox head: tall flicking ears, a cream mask, narrow amber eyes,
// a lopsided smirk and a teal knit scarf.
class FoxPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  QPainterPath _sculptedHeadPath(double dx, double dy, double perk) const;
  // The flick of ear k (-1 left, +1 right) at `clock`: 0 outside its quick flick.
  static double earFlick(int k, double clock);
  // The eyes' openness and lid weight: narrower than the model's until the fox listens.
  static double eyeOpenness(double eyeOpen, double listening);
  static double lidWeight(double energy, double listening);

 protected:
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintEars(QPainter& p, const AvatarFrame& f) const;
  void _paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const;
  void _paintEyes(QPainter& p, const AvatarFrame& f) const;
  void _paintSnoutAndMouth(QPainter& p, const AvatarFrame& f) const;
  void _paintTealKnitScarf(QPainter& p, const AvatarFrame& f) const;
};

}  // namespace avatar
