#pragma once

#include "avatar/avatar_shared.h"

namespace avatar {

// A small white-and-silver robot: helmet with cheek lamps, a dark visor with
// screen eyes and a light-line mouth, orange capsules, a blinking antenna
// beacon and a collar with a chest light.
class RobotPainter : public AvatarPainter {
 public:
  using AvatarPainter::AvatarPainter;

  QPainterPath _sculptedHelmetPath(double dx, double dy, double perk) const;
  // The antenna beacon's level at `clock` for the thinking and working weights (no voice).
  static double beaconBlink(double clock, double thinking, double working);

 protected:
  // The robot's own body transform: 93 % size, a slow sway and a shallower breath.
  void paintBody(QPainter& p, const AvatarFrame& f) const override;
  void paintLayers(QPainter& p, const AvatarFrame& f) const override;

 private:
  void _paintCollarTorso(QPainter& p, const AvatarFrame& f) const;
  void _paintAntenna(QPainter& p, const AvatarFrame& f) const;
  void _paintAcousticCapsules(QPainter& p, const AvatarFrame& f) const;
  void _paintHelmet(QPainter& p, const QPainterPath& helmet, const AvatarFrame& f) const;
  void _paintVisor(QPainter& p, const AvatarFrame& f) const;
};

}  // namespace avatar
