#pragma once

#include <QString>
#include <memory>
#include <span>

#include "avatar/avatar_shared.h"

namespace avatar {

// One avatar kind: the identifier stored under the settings' "avatar" key
// and the nickname shown to the user.
struct AvatarInfo {
  const char* kind;
  const char* displayName;  // UTF-8
};

// The eight kinds, in the order the avatar choice shows them.
std::span<const AvatarInfo> avatarKinds();

// A new painter of `kind` drawing `model`, repainted by `repaint`: each named
// kind has its own (exact, case-sensitive); any other kind is the frog.
std::unique_ptr<AvatarPainter> avatarPainter(const QString& kind, const AvatarModel& model, const QObject* repaint);

}  // namespace avatar
