#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A plush giant panda head: round black ears that lift while it listens,
// slanted eye patches, a white muzzle and a bamboo stalk across the chest.
class PandaPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  QPainterPath _sculptedHeadPath(double dx, double dy, double perk) const;
  // The circle of ear k (-1 left, +1 right) before its rotation.
  struct Ear {
    QPointF centre;
    double radius;
  };
  static Ear earOf(int k, double headTurn, double listening, double pulse, double dx, double dy);

 protected:
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintEars(QPainter& p, const AvatarFrame& f) const;
  void _paintPlushHead(QPainter& p, const QPainterPath& head, const AvatarFrame& f) const;
  void _paintPatchesAndEyes(QPainter& p, const AvatarFrame& f) const;
  void _paintMuzzleAndNose(QPainter& p, const AvatarFrame& f) const;
  void _paintBambooAccessory(QPainter& p, const AvatarFrame& f) const;
  void _paintBambooLeaf(QPainter& p, QPointF base, bool compact, double angle, double length, double width) const;
};

}  // namespace avatar
