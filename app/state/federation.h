#pragma once

// Federation facts of a chat record.

#include "core/json.h"

// The local mirror of a chat hosted on a paired server.
inline bool isMirrorChat(const Json& chat) {
  const Json* fed = jsonFind(chat, "federated");
  return fed && fed->is_object() && jsonString(*fed, "side") == QStringLiteral("mirror");
}
