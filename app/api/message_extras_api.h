#pragma once

// Extras around chat messages: bookmarks, branching a chat off a message and
// previews of links in replies, cached in memory and on the user's shelf.
// One per Api; screens reach it through of().
//
//   auto& extras = MessageExtrasApi::of(api);
//   extras.bindShelf(state.shelf);
//   auto p = co_await extras.preview(url);  // none when there is no preview

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/ordered_map.h"
#include "platform/async.h"

class Api;
class FileShelf;

struct Bookmark {
  QString messageId;
  QString role = QStringLiteral("assistant");
  QString text;
  std::optional<QDateTime> createdAt;  // local time
  // Throws FormatError without a text "message_id".
  static Bookmark fromJson(const Json& value);
};

struct LinkPreview {
  QString url;  // the final address when the server followed redirects
  QString title;
  QString description;
  std::optional<QString> image;
  QString site;
  QString domain;
  // Throws FormatError without a text "final_url" or "url".
  static LinkPreview fromJson(const Json& value);
  Json toJson() const;
};

class MessageExtrasApi {
 public:
  static constexpr int kMemoryPreviews = 240;
  static constexpr int kKeptPreviews = 150;
  static constexpr int kPreviewSlots = 4;
  static constexpr const char* kShelfName = "link-previews-v1";

  // Made on first use for the Api; it goes when the Api goes.
  static MessageExtrasApi& of(const std::shared_ptr<Api>& api);

  explicit MessageExtrasApi(std::weak_ptr<Api> api);
  ~MessageExtrasApi();
  MessageExtrasApi(const MessageExtrasApi&) = delete;
  MessageExtrasApi& operator=(const MessageExtrasApi&) = delete;

  QCoro::Task<std::vector<Bookmark>> bookmarks(QString chatId);
  QCoro::Task<> mark(QString chatId, QString messageId, bool on);
  bool isMarked(const QString& chatId, const QString& messageId) const;
  // The new chat's record.
  QCoro::Task<Json> fork(QString chatId, QString messageId);

  void bindShelf(std::shared_ptr<FileShelf> shelf);
  // The memory cache holds the URL: a preview or a known miss.
  bool hasPreview(const QString& url) const { return _previews.contains(url); }
  std::optional<LinkPreview> previewIfKnown(const QString& url);
  // Never fails: none when there is no preview.
  QCoro::Task<std::optional<LinkPreview>> preview(QString url);

  // Finishes when the load started by bindShelf has.
  QCoro::Task<> shelfLoaded();
  // Finishes when a queued write of the previews is done.
  QCoro::Task<> flushed();

 private:
  using Result = std::optional<LinkPreview>;
  struct Flight {
    platform::Latch done;
    Result result;
  };

  QCoro::Task<> _fetch(QString url, std::shared_ptr<Flight> flight);
  void _remember(const QString& url, Result value, bool persist = true);
  QCoro::Task<> _flushToShelf();
  QCoro::Task<> _loadFromShelf(std::shared_ptr<FileShelf> shelf);

  std::weak_ptr<Api> _api;
  std::shared_ptr<FileShelf> _shelf;
  std::shared_ptr<platform::Completion> _shelfLoad;
  std::shared_ptr<platform::Completion> _flush;
  bool _flushQueued = false;
  QHash<QString, std::shared_ptr<Flight>> _inFlight;
  OrderedMap<QString, Result> _previews;  // least recently used first
  platform::Slots _slots{kPreviewSlots};
  QHash<QString, QSet<QString>> _marks;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
