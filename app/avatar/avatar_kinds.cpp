#include "avatar/avatar_kinds.h"

#include "avatar/frog_painter.h"

namespace avatar {

std::unique_ptr<AvatarPainter> avatarPainter(const QString& kind, const AvatarModel& model, const QObject* repaint) {
  Q_UNUSED(kind);
  return std::make_unique<FrogPainter>(model, repaint);
}

}  // namespace avatar
