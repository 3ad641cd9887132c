#pragma once

// The rich-feature client: server-drawn diagrams, pictures from the web
// fetched through the server's picture proxy, public links and exports of
// chats, reply actions (magic, workbooks, speech) and the MCP app records of
// turns. One per Api; screens reach it through of(). Costly answers are kept
// in bounded memory caches and, once a shelf is bound, diagrams and pictures
// on disk too; concurrent callers for one key share one request.
//
//   auto& rich = RichApi::of(api);
//   rich.bindShelf(state.shelf);
//   WebImageResult r = co_await rich.webImage(chatId, url, /*confirm=*/false);
//   if (r.kind == WebImageResult::Kind::bytes) show(r.bytes);

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/ordered_map.h"
#include "net/http_client.h"
#include "platform/async.h"
#include "platform/keyed_flights.h"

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

// A drawing, or why there is none and whether asking again may help.
struct DiagramResult {
  bool ok = false;
  QByteArray bytes;  // ok: PNG, or SVG text
  QString message;   // failed: for the user
  bool retry = false;

  static DiagramResult drawn(QByteArray bytes) { return {true, std::move(bytes), {}, false}; }
  static DiagramResult failed(QString message, bool retry) { return {false, {}, std::move(message), retry}; }
};

// The public link of a chat.
struct ThreadShare {
  QDateTime createdAt;                // local time
  std::optional<QDateTime> expiresAt; // none: never
  std::optional<QString> url;

  // None unless the answer is an object with a readable "created_at".
  static std::optional<ThreadShare> parse(const Json& answer);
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
  static constexpr int kMemoryDiagrams = 80;
  static constexpr qint64 kMemoryDiagramBytes = 48LL * 1024 * 1024;
  static constexpr int kKnownDiagramDims = 200;
  static constexpr int kAppSlots = 3;
  static constexpr int kKnownAppTurns = 500;

  // Made on first use for the Api; it goes when the Api goes.
  static RichApi& of(const std::shared_ptr<Api>& api);

  explicit RichApi(std::weak_ptr<Api> api);
  ~RichApi();
  RichApi(const RichApi&) = delete;
  RichApi& operator=(const RichApi&) = delete;

  // Diagrams and pictures on this shelf come without a request. An absent
  // shelf leaves the bound one.
  void bindShelf(std::shared_ptr<FileShelf> shelf);

  // ---- Web pictures ----
  // Never fails. Memory first; without `confirm` an address marked not seen
  // answers at once; `confirm` clears the mark and asks the proxy to fetch.
  QCoro::Task<WebImageResult> webImage(QString chatId, QString url, bool confirm = false);
  // The bytes in memory (a hit becomes the most recent), else none; never loads.
  std::optional<QByteArray> imageIfLoaded(const QString& chatId, const QString& url);
  std::optional<QSize> imageDimsIfKnown(const QString& chatId, const QString& url) const;
  bool isImageNotSeen(const QString& chatId, const QString& url) const;
  // The picture downloads running now (at most kImageSlots).
  int downloadsRunning() const { return _imageGate.running(); }

  // ---- Diagrams ----
  // Never fails: every failure is a DiagramFailed with its text.
  QCoro::Task<DiagramResult> diagram(QString kind, QString source, bool dark, QString format = QStringLiteral("png"));
  // The PNG in memory (a hit becomes the most recent), else none.
  std::optional<QByteArray> diagramIfDrawn(const QString& kind, const QString& source, bool dark);
  std::optional<QSize> diagramDimsIfKnown(const QString& kind, const QString& source, bool dark) const;
  static QString diagramKey(const QString& kind, const QString& source, bool dark, const QString& format);

  // ---- Public links, exports, reply actions ----
  QCoro::Task<ThreadShare> shareCreate(QString threadId, std::optional<int> days = std::nullopt);
  QCoro::Task<std::optional<ThreadShare>> shareGet(QString threadId);
  QCoro::Task<> shareRevoke(QString threadId);
  QCoro::Task<QByteArray> exportThread(QString threadId, QString format);
  // The file's bytes and its name.
  QCoro::Task<std::pair<QByteArray, QString>> exportMessage(QString threadId, QString messageId, QString format);
  QCoro::Task<Json> magicMessage(QString threadId, QString messageId, QString action);
  QCoro::Task<QByteArray> speech(QString text, QString voice, double speed = 1.0);
  // The file name a Content-Disposition header gives, else `fallback`.
  static QString _filenameFromDisposition(const net::HttpHeaders& headers, const QString& fallback);

  // Answers of magicMessage kept by the magic result sheet; emptied on sign-out.
  static std::map<QString, Json>& magicCache();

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

  // ---- MCP app records of turns ----
  // The records held for the turn (maybe empty), else none; never asks.
  std::optional<std::vector<Json>> mcpAppsIfKnown(const QString& turnId) const;
  // Never fail; the feed's call first asks the index of turns with apps, at
  // most once per feed signature. A turn the index lacks counts as having no
  // apps while that signature is current.
  QCoro::Task<std::vector<Json>> mcpAppsForFeed(QString turnId, QString signature);
  QCoro::Task<std::vector<Json>> mcpApps(QString turnId);
  QCoro::Task<Json> mcpAppCall(QString threadId, QString turnId, QString server, QString tool, Json arguments);

 private:
  friend struct RichApiProbe;

  // Bytes by key in recency order, bounded by count and total size.
  class Lru {
   public:
    Lru(int maxEntries, qint64 maxBytes) : _maxEntries(maxEntries), _maxBytes(maxBytes) {}
    std::optional<QByteArray> get(const QString& key);
    void put(const QString& key, const QByteArray& bytes);
    int size() const { return int(_entries.size()); }
    qint64 bytes() const { return _bytes; }

   private:
    int _maxEntries;
    qint64 _maxBytes;
    OrderedMap<QString, QByteArray> _entries;  // oldest first
    qint64 _bytes = 0;
  };

  // At most `limit` tasks at once; the others start in arrival order as
  // slots free up, a slot passing straight to the next waiter.
  class AsyncGate {
   public:
    explicit AsyncGate(int limit) : _limit(limit) {}
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> task) {
      // Only the shared state is touched after a wait: the gate may be gone.
      std::shared_ptr<State> st = _state;
      auto entering = enter(st, _limit);
      co_await std::move(entering);
      std::exception_ptr error;
      std::optional<T> value;
      try {
        auto running = task();
        value.emplace(co_await std::move(running));
      } catch (...) {
        error = std::current_exception();
      }
      leave(*st);
      if (error) std::rethrow_exception(error);
      co_return T(std::move(*value));
    }
    int running() const { return _state->running; }
    int waiting() const { return int(_state->waiters.size()); }
    // Lets every waiter go (the owner is going away).
    void releaseAll();

   private:
    struct State {
      int running = 0;
      std::deque<std::shared_ptr<platform::Latch>> waiters;
    };
    static QCoro::Task<> enter(std::shared_ptr<State> st, int limit);
    static void leave(State& st);
    int _limit;
    std::shared_ptr<State> _state = std::make_shared<State>();
  };

  template <class T>
  using Flights = platform::KeyedFlights<T>;

  static QString pictureKey(const QString& chatId, const QString& url);
  static QCoro::Task<WebImageResult> downloadPicture(std::weak_ptr<Api> api, QString path);
  QCoro::Task<WebImageResult> _fetchImage(QString chatId, QString url, bool confirm, QString key);
  void _rememberImage(const QString& key, const QByteArray& bytes);
  void _markNotSeen(const QString& key);
  QCoro::Task<DiagramResult> _drawDiagram(QString kind, QString source, bool dark, QString format, QString key);
  void _rememberDiagram(const QString& key, const QByteArray& bytes);
  QCoro::Task<std::vector<Json>> _fetchApps(QString turnId);
  void _keepApps(const QString& turnId, std::vector<Json> apps);
  QCoro::Task<std::optional<QSet<QString>>> _loadAppTurns(QString signature);
  QCoro::Task<std::optional<QSet<QString>>> _indexPasses();
  std::shared_ptr<Api> _apiOrThrow() const;
  // A JSON call that holds its Api only while it runs.
  static QCoro::Task<Json> _call(std::weak_ptr<Api> api, QString method, QString path,
                                 std::optional<Json> body = std::nullopt);

  std::weak_ptr<Api> _api;
  std::shared_ptr<FileShelf> _shelf;
  Lru _images{kMemoryImages, kMemoryImageBytes};
  AsyncGate _imageGate{kImageSlots};
  OrderedMap<QString, QSize> _imageDims;
  OrderedMap<QString, bool> _notSeen;  // oldest first
  Flights<WebImageResult> _imageLoads;
  Flights<std::vector<Json>> _appLoads;
  OrderedMap<QString, std::vector<Json>> _apps;
  AsyncGate _appGate{kAppSlots};
  std::optional<QSet<QString>> _appTurns;
  std::optional<QString> _appTurnsSignature;
  QString _appTurnsWanted;
  QSet<QString> _indexMisses;  // kept empty by the index of _appTurnsSignature
  bool _noAppIndex = false;
  std::shared_ptr<platform::SingleFlight<std::optional<QSet<QString>>>> _appTurnsLoad =
      std::make_shared<platform::SingleFlight<std::optional<QSet<QString>>>>();
  Lru _diagrams{kMemoryDiagrams, kMemoryDiagramBytes};
  OrderedMap<QString, QSize> _diagramDims;
  Flights<DiagramResult> _drawing;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
