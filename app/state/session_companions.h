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
#include "platform/async.h"
#include "state/assistant_hub.h"
#include "state/drafts.h"

class Api;

// True when the error means the server cannot be reached: a time-out, a
// transport failure or abort, 408/502/503/504, or 409 "federation_unavailable".
bool isOffline(std::exception_ptr error);

// The media composer of one Api.
class MediaComposer {
 public:
  static MediaComposer& of(const Api* api);
  static void disposeOf(const Api* api);
  void textSent(const QString& draftKey, const QString& chatKey, const QString& text);
  Json saved() const { return Json(); }
  // Drops the chat's media draft; none is kept yet.
  void forget(const QString&) {}
  // Moves the media space of one key to another; none is kept yet, so
  // nothing moves.
  void rekey(const QString&, const QString&) {}
  bool disposed = false;
};
