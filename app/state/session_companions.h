#pragma once

// The session's companions in the form the session start needs them: the
// assistant hub (assistant_hub.h), the outbox and the media composer of an Api (the drafts
// are in drafts.h). Each grows with its own screens.

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "state/assistant_hub.h"
#include "state/drafts.h"

class Api;

// True when the error means the server cannot be reached: a time-out, a
// transport failure or abort, 408/502/503/504, or 409 "federation_unavailable".
bool isOffline(std::exception_ptr error);

// The media composer of the session's Api as the session reaches it: the
// top fills it with the media studio's composer. Unwired (the state's own
// tests), the session keeps no media spaces.
struct MediaSessionFace {
  static constexpr const char* kName = "state.media";
  std::function<void(const std::shared_ptr<Api>& api, const QString& draftKey, const QString& chatKey,
                     const QString& text)>
      textSent;
  // The form kept in the session record under "media_workspace".
  std::function<Json(const std::shared_ptr<Api>& api)> saved;
  std::function<void(const std::shared_ptr<Api>& api, const QString& key)> forget;
  std::function<void(const std::shared_ptr<Api>& api, const QString& from, const QString& to)> rekey;
  std::function<void(const Api* api)> disposeOf;
  // At start: the submission markers of the kept "media_workspace".
  std::function<void(const std::shared_ptr<Api>& api, const Json& saved)> restore;
  template <class V>
  void slots(V&& v) const {
    v("textSent", textSent);
    v("saved", saved);
    v("forget", forget);
    v("rekey", rekey);
    v("disposeOf", disposeOf);
    v("restore", restore);
  }
};

// The calls of the session on its media composer; nothing when unwired.
namespace media_session {
inline const MediaSessionFace* face(const core::Wiring* wiring) { return core::findFace<MediaSessionFace>(wiring); }
inline Json saved(const core::Wiring* wiring, const std::shared_ptr<Api>& api) {
  const auto* f = face(wiring);
  return f && f->saved ? f->saved(api) : Json();
}
inline void rekey(const core::Wiring* wiring, const std::shared_ptr<Api>& api, const QString& from,
                  const QString& to) {
  if (const auto* f = face(wiring); f && f->rekey) f->rekey(api, from, to);
}
inline void forget(const core::Wiring* wiring, const std::shared_ptr<Api>& api, const QString& key) {
  if (const auto* f = face(wiring); f && f->forget) f->forget(api, key);
}
inline void restore(const core::Wiring* wiring, const std::shared_ptr<Api>& api, const Json& saved) {
  if (const auto* f = face(wiring); f && f->restore) f->restore(api, saved);
}
inline void disposeOf(const core::Wiring* wiring, const Api* api) {
  if (const auto* f = face(wiring); f && f->disposeOf) f->disposeOf(api);
}
}  // namespace media_session
