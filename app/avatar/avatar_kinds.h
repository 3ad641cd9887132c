#pragma once

#include <QString>
#include <memory>

#include "avatar/avatar_shared.h"

namespace avatar {

// A new painter of `kind` drawing `model`, repainted by `repaint`: each named
// kind has its own (exact, case-sensitive); any other kind is the frog.
std::unique_ptr<AvatarPainter> avatarPainter(const QString& kind, const AvatarModel& model, const QObject* repaint);

}  // namespace avatar
