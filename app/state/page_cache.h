#pragma once

// A process-wide cache of decoded GET answers keyed by request path, owned by
// one Api at a time. Screens show the kept answer at once and refresh it;
// callers asking for one path at the same time share one request, which is
// aborted once every caller's task was.

#include <QCoroTask>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

#include "core/json.h"

class Api;

class PageCache {
 public:
  PageCache() = delete;

  // Asks the server (never answers from the cache), joining a request already
  // running for the path; the answer is kept while `client` owns the cache.
  // Fails with the request's error, which leaves the kept value alone.
  static QCoro::Task<Json> get(Api* client, QString path);
  // The kept value and the time it was kept; none for a client that is not
  // the owner. Neither changes the owner.
  static std::optional<Json> peek(Api* client, const QString& path);
  static std::optional<QDateTime> at(Api* client, const QString& path);
  // Keeps a value got by other means, with the present time.
  static void put(Api* client, const QString& path, Json value);
  // Drops one kept value; a request running for the path still keeps its
  // answer when it arrives.
  static void forget(const QString& path);
  // Ownerless and empty; running requests answer their callers and keep
  // nothing.
  static void clear();
  // Makes `client` the owner, emptying the cache when it was another.
  static void _own(Api* client);
  // Gets each path ahead of need; failures are ignored. Ends when all have.
  static QCoro::Task<> warm(Api* client, QStringList paths);
  static QCoro::Task<> warm(Api* client, QSet<QString> paths);

 private:
  struct Flight;
  static QCoro::Task<> _fetch(Api* client, QString path, std::shared_ptr<Flight> flight);
  // A caller's task was aborted; the last one aborts the request.
  static void _leave(const std::weak_ptr<Flight>& weak, const QString& path);

  static Api* _owner;
  // Raised whenever the owner changes or the cache is cleared; a request
  // keeps its answer only while it is the one it started under.
  static quint64 _ownerGen;
  static std::map<QString, Json> _data;
  static std::map<QString, QDateTime> _at;
  static std::map<QString, std::shared_ptr<Flight>> _running;
};
