#pragma once

// The client ids of the messages this app's composer sent, per session.
// Kept with each chat's cache ("composed"), so a message typed here is known
// as the owner's own after a restart.

#include <QSet>
#include <QString>

#include "core/json.h"

class Api;

class ComposedIds {
 public:
  static ComposedIds& of(const Api* api);
  static void disposeOf(const Api* api);

  void add(const QString& id) { _ids.insert(id); }
  bool contains(const QString& id) const { return _ids.contains(id); }
  // The ids among these messages, in their order, for the chat's cache.
  Json keptFor(const Json& messages) const;
  // Takes the ids a cached chat kept.
  void take(const Json& kept);

 private:
  QSet<QString> _ids;
};
