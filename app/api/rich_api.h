#pragma once

// The rich-feature client: pictures from the web, fetched through the
// server's picture proxy for one chat and kept in memory and on the user's
// shelf; and the workbooks the server makes of reply tables. The proxy
// refuses (403) an address that has not occurred in the chat until the user
// agrees; such a picture is "not seen" until a request with `confirm`. One
// per Api; screens reach it through of().
//
//   auto& rich = RichApi::of(api);
//   rich.bindShelf(state.shelf);
//   WebImageResult r = co_await rich.webImage(chatId, url, /*confirm=*/false);
//   if (r.kind == WebImageResult::Kind::bytes) show(r.bytes);

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "core/ordered_map.h"
#include "platform/async.h"

class Api;
class FileShelf;

struct WebImageResult {
  enum class Kind { bytes, notSeen, failed };
  Kind kind = Kind::failed;
  QByteArray bytes;  // kind bytes
  int status = 0;    // kind failed: the HTTP status, 413 for an empty or too large answer, 0 without one

  static WebImageResult of(QByteArray bytes) { return {Kind::bytes, std::move(bytes), 0}; }
  static WebImageResult notSeen() { return {Kind::notSeen, {}, 0}; }
  static WebImageResult failed(int status) { return {Kind::failed, {}, status}; }
};

// One sheet of a workbook the server makes: its name and its rows of cells.
struct TableSheet {
  QString name;
  std::vector<QStringList> rows;
};

class RichApi {
 public:
  static constexpr qint64 kImageLimit = 12 * 1024 * 1024;
  static constexpr int kImageSlots = 6;
  static constexpr int kMemoryImages = 120;
  static constexpr qint64 kMemoryImageBytes = 64LL * 1024 * 1024;
  static constexpr int kKnownDims = 400;
  static constexpr int kNotSeenMarks = 500;

  // Made on first use for the Api; it goes when the Api goes.
  static RichApi& of(const std::shared_ptr<Api>& api);

  explicit RichApi(std::weak_ptr<Api> api);
  ~RichApi();
  RichApi(const RichApi&) = delete;
  RichApi& operator=(const RichApi&) = delete;

  // Pictures on this shelf come without a request.
  void bindShelf(std::shared_ptr<FileShelf> shelf);

  // Never fails. Memory first; without `confirm` an address marked not seen
  // answers at once; `confirm` clears the mark and asks the proxy to fetch.
  QCoro::Task<WebImageResult> webImage(QString chatId, QString url, bool confirm = false);
  // The bytes in memory (a hit becomes the most recent), else none; never loads.
  std::optional<QByteArray> imageIfLoaded(const QString& chatId, const QString& url);
  std::optional<QSize> imageDimsIfKnown(const QString& chatId, const QString& url) const;
  bool isImageNotSeen(const QString& chatId, const QString& url) const;

  // POST /v1/rich/table.xlsx: the workbook of at most the first kSheets
  // sheets, kSheetRows rows each and kRowCells cells a row, cells cut to
  // kCellChars. Completes with the body as it came; throws ApiError with the
  // status of a refusal, or a format or transport error for an answer above
  // kWorkbookLimit, empty, or cut short.
  static constexpr int kSheets = 10;
  static constexpr int kSheetRows = 5000;
  static constexpr int kRowCells = 50;
  static constexpr int kCellChars = 2000;
  static constexpr qint64 kWorkbookLimit = 32LL * 1024 * 1024;
  QCoro::Task<QByteArray> tableXlsx(std::vector<TableSheet> sheets);
  // The request body of tableXlsx, caps applied.
  static QByteArray tableXlsxBody(const std::vector<TableSheet>& sheets);

  // The picture downloads running now (at most kImageSlots).
  int downloadsRunning() const { return _slots.inUse(); }

 private:
  struct Flight {
    platform::Latch done;
    WebImageResult result;
  };
  static QString keyOf(const QString& chatId, const QString& url);
  QCoro::Task<> _fetch(QString chatId, QString url, bool confirm, QString key, std::shared_ptr<Flight> flight);
  QCoro::Task<WebImageResult> _download(QString chatId, QString url, bool confirm, QString key);
  void _rememberImage(const QString& key, const QByteArray& bytes);
  void _markNotSeen(const QString& key);

  std::weak_ptr<Api> _api;
  std::shared_ptr<FileShelf> _shelf;
  QHash<QString, std::shared_ptr<Flight>> _inFlight;  // key, "|1" when confirming
  OrderedMap<QString, QByteArray> _images;            // least recently used first
  qint64 _imageBytes = 0;
  OrderedMap<QString, QSize> _dims;
  OrderedMap<QString, bool> _notSeen;  // oldest first
  platform::Slots _slots{kImageSlots};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
