#include "avatar/avatar_kinds.h"

#include "avatar/cat_painter.h"
#include "avatar/fox_painter.h"
#include "avatar/frog_painter.h"
#include "avatar/ghost_painter.h"
#include "avatar/orb_painter.h"
#include "avatar/owl_painter.h"
#include "avatar/panda_painter.h"
#include "avatar/robot_painter.h"

namespace avatar {

std::span<const AvatarInfo> avatarKinds() {
  static constexpr AvatarInfo kinds[] = {
      {"frog", "Лягушка Ква"}, {"cat", "Кот Мурзик"}, {"fox", "Лиса Алиса"},   {"owl", "Сова Умка"},
      {"panda", "Панда Бао"},  {"robot", "Робот Бип"}, {"ghost", "Призрак Бу"}, {"orb", "Шар Искра"},
  };
  return kinds;
}

std::unique_ptr<AvatarPainter> avatarPainter(const QString& kind, const AvatarModel& model, const QObject* repaint) {
  if (kind == u"cat") return std::make_unique<CatPainter>(model, repaint);
  if (kind == u"fox") return std::make_unique<FoxPainter>(model, repaint);
  if (kind == u"owl") return std::make_unique<OwlPainter>(model, repaint);
  if (kind == u"panda") return std::make_unique<PandaPainter>(model, repaint);
  if (kind == u"orb") return std::make_unique<OrbPainter>(model, repaint);
  if (kind == u"robot") return std::make_unique<RobotPainter>(model, repaint);
  if (kind == u"ghost") return std::make_unique<GhostPainter>(model, repaint);
  return std::make_unique<FrogPainter>(model, repaint);
}

}  // namespace avatar
