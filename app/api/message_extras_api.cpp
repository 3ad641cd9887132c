#include "api/message_extras_api.h"

#include <QPointer>
#include <QTimer>
#include <map>

#include "api/api.h"
#include "api/per_api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "platform/file_shelf.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

// One extras object per Api, dropped once its Api is gone (a new Api may
// reuse the address).
QString textOr(const Json& v, const char* key, const QString& fallback = QString()) {
  return jsonString(v, key).value_or(fallback);
}

std::shared_ptr<Api> needApi(const std::weak_ptr<Api>& weak) {
  auto api = weak.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  return api;
}

}  // namespace

// ---- Records ------------------------------------------------------------------

Bookmark Bookmark::fromJson(const Json& value) {
  auto id = jsonString(value, "message_id");
  if (!id) throw FormatError("a bookmark without a message id");
  Bookmark b;
  b.messageId = *id;
  b.role = textOr(value, "role", b.role);
  b.text = textOr(value, "text");
  if (auto at = jsonString(value, "created_at")) {
    QDateTime t = QDateTime::fromString(*at, Qt::ISODateWithMs);
    if (t.isValid()) b.createdAt = t.toLocalTime();
  }
  return b;
}

LinkPreview LinkPreview::fromJson(const Json& value) {
  auto url = jsonString(value, "final_url");
  if (!url) url = jsonString(value, "url");
  if (!url) throw FormatError("a link preview without an address");
  LinkPreview p;
  p.url = *url;
  p.title = textOr(value, "title");
  p.description = textOr(value, "description");
  p.image = jsonString(value, "image");
  p.site = textOr(value, "site");
  p.domain = textOr(value, "domain");
  return p;
}

Json LinkPreview::toJson() const {
  Json out = Json::object();
  out["url"] = url.toStdString();
  out["title"] = title.toStdString();
  if (!description.isEmpty()) out["description"] = description.toStdString();
  if (image) out["image"] = image->toStdString();
  if (!site.isEmpty()) out["site"] = site.toStdString();
  if (!domain.isEmpty()) out["domain"] = domain.toStdString();
  return out;
}

// ---- The extras of one Api ---------------------------------------------------------

MessageExtrasApi& MessageExtrasApi::of(const std::shared_ptr<Api>& api) { return perApi<MessageExtrasApi>(api); }

MessageExtrasApi::MessageExtrasApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

MessageExtrasApi::~MessageExtrasApi() {
  *_alive = false;
  _slots.releaseAll();
}

QCoro::Task<std::vector<Bookmark>> MessageExtrasApi::bookmarks(QString chatId) {
  auto api = needApi(_api);
  auto alive = _alive;
  auto call = api->call(QStringLiteral("GET"),
                        QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/bookmarks"));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("a bookmarks answer that is not a map");
  std::vector<Bookmark> out;
  QSet<QString> ids;
  if (const Json* list = jsonFind(answer, "bookmarks"); list && list->is_array()) {
    for (const auto& item : *list) {
      // An entry the list cannot show (not a map, no message id) is left out.
      if (!item.is_object()) continue;
      try {
        out.push_back(Bookmark::fromJson(item));
      } catch (const FormatError&) {
        // A bookmark of another shape is skipped, the rest kept.
        continue;
      }
      ids.insert(out.back().messageId);
    }
  }
  if (*alive) _marks[chatId] = ids;
  co_return out;
}

QCoro::Task<> MessageExtrasApi::mark(QString chatId, QString messageId, bool on) {
  auto api = needApi(_api);
  auto alive = _alive;
  auto call = api->call(on ? QStringLiteral("PUT") : QStringLiteral("DELETE"),
                        QStringLiteral("/v1/messages/") + pathSegment(messageId) +
                            QStringLiteral("/bookmark"));
  co_await std::move(call);
  if (!*alive) co_return;
  auto& set = _marks[chatId];
  if (on)
    set.insert(messageId);
  else
    set.remove(messageId);
}

bool MessageExtrasApi::isMarked(const QString& chatId, const QString& messageId) const {
  auto it = _marks.find(chatId);
  return it != _marks.end() && it->contains(messageId);
}

QCoro::Task<Json> MessageExtrasApi::fork(QString chatId, QString messageId) {
  auto api = needApi(_api);
  Json body = Json::object();
  body["message_id"] = messageId.toStdString();
  auto call = api->call(QStringLiteral("POST"),
                        QStringLiteral("/v1/threads/") + pathSegment(chatId) + QStringLiteral("/branch"),
                        body);
  Json answer = co_await std::move(call);
  const Json* chat = jsonFind(answer, "thread");
  if (!chat || !chat->is_object()) throw FormatError("a branch answer without its chat");
  co_return Json(*chat);
}

// ---- Link previews ------------------------------------------------------------------

std::optional<LinkPreview> MessageExtrasApi::previewIfKnown(const QString& url) {
  auto value = _previews.take(url);
  if (!value) return std::nullopt;
  Result result = *value;
  _previews.set(url, result);
  return result;
}

QCoro::Task<std::optional<LinkPreview>> MessageExtrasApi::preview(QString url) {
  if (hasPreview(url)) co_return previewIfKnown(url);
  auto flight = _inFlight.value(url);
  if (!flight) {
    flight = std::make_shared<Flight>();
    _inFlight.insert(url, flight);
    platform::quietly(_fetch(url, flight));
  }
  co_await flight->done.wait();
  co_return Result(flight->result);  // a copy: QCoro moves from an lvalue given to co_return
}

QCoro::Task<> MessageExtrasApi::_fetch(QString url, std::shared_ptr<Flight> flight) {
  auto alive = _alive;
  auto finish = [&] {
    if (*alive && _inFlight.value(url) == flight) _inFlight.remove(url);
    flight->done.set();
  };
  if (auto load = _shelfLoad) {
    co_await load->settle();
    if (!*alive) {
      flight->done.set();
      co_return;
    }
    if (hasPreview(url)) {
      flight->result = previewIfKnown(url);
      finish();
      co_return;
    }
  }
  auto slot = _slots.take();
  co_await std::move(slot);
  if (!*alive) {
    flight->done.set();
    co_return;
  }
  auto api = _api.lock();
  if (api) {
    try {
      auto call = api->call(QStringLiteral("GET"),
                            QStringLiteral("/v1/rich/link-preview?url=") +
                                queryComponent(url));
      Json answer = co_await std::move(call);
      if (*alive) {
        Result result;
        if (answer.is_object()) {
          LinkPreview p = LinkPreview::fromJson(answer);
          if (!p.title.isEmpty()) result = std::move(p);
        }
        _remember(url, result);
        flight->result = std::move(result);
      }
    } catch (const ApiError& e) {
      // A refusal is a miss for this run; rate limits and time-outs ask again later.
      if (*alive && e.status != 429 && e.status != 408) _remember(url, std::nullopt, false);
    } catch (...) {
      logDropped(lcArea(), "GET /v1/rich/link-preview?url=…");
    }
  }
  if (!*alive) {
    flight->done.set();
    co_return;
  }
  _slots.release();
  finish();
}

void MessageExtrasApi::_remember(const QString& url, Result value, bool persist) {
  const bool isPreview = value.has_value();
  _previews.erase(url);
  _previews.set(url, std::move(value));
  while (_previews.size() > std::size_t(kMemoryPreviews)) _previews.eraseFirst();
  if (!persist || !isPreview || !_shelf || _flushQueued) return;
  _flushQueued = true;
  auto alive = _alive;
  auto done = std::make_shared<platform::Latch>();
  _flush = platform::Completion::start([](MessageExtrasApi* self, std::shared_ptr<bool> alive,
                                          std::shared_ptr<platform::Latch> done) -> QCoro::Task<> {
    co_await done->wait();
    if (!*alive) co_return;
    auto flushing = self->_flushToShelf();
    co_await std::move(flushing);
  }(this, alive, done));
  // After the present turn of the loop, so previews arriving together are written once.
  QTimer::singleShot(0, [done] { done->set(); });
}

QCoro::Task<> MessageExtrasApi::_flushToShelf() {
  _flushQueued = false;
  auto shelf = _shelf;
  if (!shelf) co_return;
  std::vector<std::pair<QString, Json>> recent;
  for (auto it = _previews.end(); it != _previews.begin() && recent.size() < std::size_t(kKeptPreviews);) {
    --it;
    if (it->second) recent.emplace_back(it->first, it->second->toJson());
  }
  if (recent.empty()) co_return;
  Json doc = Json::object();
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) doc[it->first.toStdString()] = it->second;
  co_await shelf->write(QString::fromLatin1(kShelfName), std::move(doc));
}

void MessageExtrasApi::bindShelf(std::shared_ptr<FileShelf> shelf) {
  if (!shelf || shelf == _shelf) return;
  _shelf = shelf;
  _shelfLoad = platform::Completion::start(_loadFromShelf(std::move(shelf)));
}

QCoro::Task<> MessageExtrasApi::_loadFromShelf(std::shared_ptr<FileShelf> shelf) {
  auto alive = _alive;
  auto reading = shelf->read(QString::fromLatin1(kShelfName));
  Json value = co_await std::move(reading);
  if (!*alive || _shelf != shelf || !value.is_object()) co_return;
  try {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const QString url = QString::fromStdString(it.key());
      if (_previews.contains(url) || !it.value().is_object()) continue;
      LinkPreview p = LinkPreview::fromJson(it.value());
      if (!p.title.isEmpty()) _previews.set(url, std::move(p));
    }
  } catch (...) {
    logDropped(lcArea(), "reading the kept link previews");
  }
  while (_previews.size() > std::size_t(kMemoryPreviews)) _previews.eraseFirst();
}

QCoro::Task<> MessageExtrasApi::shelfLoaded() {
  if (auto load = _shelfLoad) co_await load->settle();
}

QCoro::Task<> MessageExtrasApi::flushed() {
  if (auto flush = _flush) co_await flush->settle();
}
