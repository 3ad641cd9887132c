#include "api/rich_api.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "api/api.h"
#include "api/api_error.h"
#include "api/per_api.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/image_dimensions.h"
#include "core/js_text.h"
#include "core/text_cut.h"
#include "core/url_path.h"
#include "platform/file_shelf.h"

VELMORA_LOG_AREA("velmora.api")

namespace {

ApiError badAnswer() { return ApiError(502, QStringLiteral("bad_answer")); }

// Moves the key to the newest end, dropping the oldest past `bound`.
template <class V>
void keepNewest(OrderedMap<QString, V>& map, const QString& key, V value, int bound) {
  map.erase(key);
  map.set(key, std::move(value));
  while (map.size() > std::size_t(bound)) map.eraseFirst();
}

// decodeURIComponent: every "%" takes two hex digits and the bytes are UTF-8.
std::optional<QString> percentDecodeStrict(const QString& text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const QByteArray utf8 = text.toUtf8();
  QByteArray bytes;
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes.append(utf8[i]);
      continue;
    }
    if (i + 2 >= utf8.size()) return std::nullopt;
    const int hi = hex(utf8[i + 1]), lo = hex(utf8[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.append(char(hi * 16 + lo));
    i += 2;
  }
  // Undecodable bytes do not come back the same.
  QString out = QString::fromUtf8(bytes);
  if (out.toUtf8() != bytes) return std::nullopt;
  return out;
}

// What follows the last "/", then what follows the last backslash, trimmed.
QString lastPart(const QString& name) {
  QString out = name.mid(name.lastIndexOf(u'/') + 1);
  out = out.mid(out.lastIndexOf(u'\\') + 1);
  return jsTrim(out);
}

std::optional<QDateTime> isoMoment(const Json& answer, const char* key) {
  const std::optional<QString> text = jsonString(answer, key);
  if (!text || text->isEmpty()) return std::nullopt;
  QDateTime when = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!when.isValid()) when = QDateTime::fromString(*text, Qt::ISODate);
  if (!when.isValid()) return std::nullopt;
  return when.toLocalTime();
}

}  // namespace

RichApi& RichApi::of(const std::shared_ptr<Api>& api) { return perApi<RichApi>(api); }

RichApi::RichApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

RichApi::~RichApi() {
  *_alive = false;
  _imageGate.releaseAll();
  _appGate.releaseAll();
}

void RichApi::bindShelf(std::shared_ptr<FileShelf> shelf) {
  if (shelf) _shelf = std::move(shelf);
}

std::shared_ptr<Api> RichApi::_apiOrThrow() const {
  std::shared_ptr<Api> api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  return api;
}

QCoro::Task<Json> RichApi::_call(std::weak_ptr<Api> weak, QString method, QString path, std::optional<Json> body) {
  std::shared_ptr<Api> api = weak.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto calling = api->call(method, path, std::move(body));
  Json answer = co_await std::move(calling);
  co_return answer;
}

// ---- Byte cache and gate ------------------------------------------------------------------

std::optional<QByteArray> RichApi::Lru::get(const QString& key) {
  std::optional<QByteArray> bytes = _entries.take(key);
  if (!bytes) return std::nullopt;
  _entries.set(key, *bytes);
  return bytes;
}

void RichApi::Lru::put(const QString& key, const QByteArray& bytes) {
  if (bytes.size() > _maxBytes) return;
  if (auto old = _entries.take(key)) _bytes -= old->size();
  _entries.set(key, bytes);
  _bytes += bytes.size();
  while (!_entries.empty() && (_entries.size() > std::size_t(_maxEntries) || _bytes > _maxBytes)) {
    _bytes -= _entries.front().second.size();
    _entries.eraseFirst();
  }
}

QCoro::Task<> RichApi::AsyncGate::enter(std::shared_ptr<State> st, int limit) {
  if (st->running < limit) {
    ++st->running;
    co_return;
  }
  auto waiter = std::make_shared<platform::Latch>();
  st->waiters.push_back(waiter);
  co_await waiter->wait();  // the slot is handed over
}

void RichApi::AsyncGate::leave(State& st) {
  if (!st.waiters.empty()) {
    auto next = st.waiters.front();
    st.waiters.pop_front();
    next->set();
    return;
  }
  if (st.running > 0) --st.running;
}

void RichApi::AsyncGate::releaseAll() {
  auto waiters = std::move(_state->waiters);
  _state->waiters.clear();
  for (auto& w : waiters) w->set();
}

// ---- Web pictures -------------------------------------------------------------------------

QString RichApi::pictureKey(const QString& chatId, const QString& url) { return chatId + u'|' + url; }

std::optional<QByteArray> RichApi::imageIfLoaded(const QString& chatId, const QString& url) {
  return _images.get(pictureKey(chatId, url));
}

std::optional<QSize> RichApi::imageDimsIfKnown(const QString& chatId, const QString& url) const {
  if (const QSize* size = _imageDims.find(pictureKey(chatId, url))) return *size;
  return std::nullopt;
}

bool RichApi::isImageNotSeen(const QString& chatId, const QString& url) const {
  return _notSeen.contains(pictureKey(chatId, url));
}

QCoro::Task<WebImageResult> RichApi::webImage(QString chatId, QString url, bool confirm) {
  const QString key = pictureKey(chatId, url);
  if (confirm) _notSeen.erase(key);
  if (auto bytes = _images.get(key)) co_return WebImageResult::of(std::move(*bytes));
  if (!confirm && _notSeen.contains(key)) co_return WebImageResult::notSeen();
  const QString flightKey = confirm ? key + QStringLiteral("|1") : key;
  std::function<QCoro::Task<WebImageResult>()> start = [this, chatId, url, confirm, key] {
    return _fetchImage(chatId, url, confirm, key);
  };
  auto joining = _imageLoads.join(flightKey, std::move(start));
  WebImageResult result = co_await std::move(joining);
  co_return result;
}

QCoro::Task<WebImageResult> RichApi::_fetchImage(QString chatId, QString url, bool confirm, QString key) {
  auto alive = _alive;
  const QString blobKey = image_dims::shelfBlobKey(QStringLiteral("webimg"), key);
  if (std::shared_ptr<FileShelf> shelf = _shelf) {
    auto reading = shelf->bytes(blobKey);
    std::optional<QByteArray> kept = co_await std::move(reading);
    if (!*alive) co_return WebImageResult::failed(0);
    if (kept && !kept->isEmpty()) {
      _notSeen.erase(key);
      _rememberImage(key, *kept);
      co_return WebImageResult::of(std::move(*kept));
    }
  }
  const QString path = QStringLiteral("/v1/img?thread=") + formComponent(chatId) + QStringLiteral("&url=") +
                       formComponent(url) + (confirm ? QStringLiteral("&confirm=1") : QString());
  std::function<QCoro::Task<WebImageResult>()> download = [weak = _api, path] { return downloadPicture(weak, path); };
  auto gated = _imageGate.run(std::move(download));
  WebImageResult result = co_await std::move(gated);
  if (!*alive) co_return result;
  if (result.kind == WebImageResult::Kind::notSeen) {
    _markNotSeen(key);
  } else if (result.kind == WebImageResult::Kind::bytes) {
    _notSeen.erase(key);
    _rememberImage(key, result.bytes);
    if (std::shared_ptr<FileShelf> shelf = _shelf) platform::quietly(shelf->putBytes(blobKey, result.bytes));
  }
  co_return result;
}

QCoro::Task<WebImageResult> RichApi::downloadPicture(std::weak_ptr<Api> weak, QString path) {
  std::shared_ptr<Api> api = weak.lock();
  if (!api) co_return WebImageResult::failed(0);
  try {
    auto downloading = api->downloadUpTo(path, kImageLimit);
    std::optional<QByteArray> bytes = co_await std::move(downloading);
    if (!bytes || bytes->isEmpty()) co_return WebImageResult::failed(413);
    co_return WebImageResult::of(std::move(*bytes));
  } catch (const ApiError& e) {
    co_return e.status == 403 ? WebImageResult::notSeen() : WebImageResult::failed(e.status);
  } catch (const std::exception&) {
    logDropped(lcArea(), "fetching a web picture");
    co_return WebImageResult::failed(0);
  }
}

void RichApi::_rememberImage(const QString& key, const QByteArray& bytes) {
  _images.put(key, bytes);
  if (auto dims = image_dims::peekImageDimensions(bytes))
    keepNewest(_imageDims, key, QSize(dims->width, dims->height), kKnownDims);
}

void RichApi::_markNotSeen(const QString& key) { keepNewest(_notSeen, key, true, kNotSeenMarks); }

// ---- Diagrams -----------------------------------------------------------------------------

QString RichApi::diagramKey(const QString& kind, const QString& source, bool dark, const QString& format) {
  return kind + u'|' + (dark ? QStringLiteral("dark") : QStringLiteral("light")) + u'|' + format + u'|' + source;
}

std::optional<QByteArray> RichApi::diagramIfDrawn(const QString& kind, const QString& source, bool dark) {
  return _diagrams.get(diagramKey(kind, source, dark, QStringLiteral("png")));
}

std::optional<QSize> RichApi::diagramDimsIfKnown(const QString& kind, const QString& source, bool dark) const {
  if (const QSize* size = _diagramDims.find(diagramKey(kind, source, dark, QStringLiteral("png")))) return *size;
  return std::nullopt;
}

QCoro::Task<DiagramResult> RichApi::diagram(QString kind, QString source, bool dark, QString format) {
  const QString key = diagramKey(kind, source, dark, format);
  if (auto bytes = _diagrams.get(key)) co_return DiagramResult::drawn(std::move(*bytes));
  std::function<QCoro::Task<DiagramResult>()> start = [this, kind, source, dark, format, key] {
    return _drawDiagram(kind, source, dark, format, key);
  };
  auto joining = _drawing.join(key, std::move(start));
  DiagramResult result = co_await std::move(joining);
  co_return result;
}

QCoro::Task<DiagramResult> RichApi::_drawDiagram(QString kind, QString source, bool dark, QString format,
                                                 QString key) {
  auto alive = _alive;
  const QString blobKey = image_dims::shelfBlobKey(QStringLiteral("diag"), QStringLiteral("v2|") + key);
  if (std::shared_ptr<FileShelf> shelf = _shelf) {
    auto reading = shelf->bytes(blobKey);
    std::optional<QByteArray> kept = co_await std::move(reading);
    if (!*alive) co_return DiagramResult::failed(QStringLiteral("Не удалось связаться с сервером"), true);
    if (kept && !kept->isEmpty()) {
      _rememberDiagram(key, *kept);
      co_return DiagramResult::drawn(std::move(*kept));
    }
  }
  const QString noLink = QStringLiteral("Не удалось связаться с сервером");
  const QString notCome = QStringLiteral("Схема не пришла");
  Json body = Json::object();
  body["kind"] = kind.toStdString();
  body["source"] = source.toStdString();
  body["theme"] = dark ? "dark" : "light";
  body["format"] = format.toStdString();
  body["encode"] = "json";
  Json answer;
  try {
    auto calling = _call(_api, QStringLiteral("POST"), QStringLiteral("/v1/rich/diagram"), std::move(body));
    answer = co_await std::move(calling);
  } catch (const ApiError& e) {
    switch (e.status) {
      case 413: co_return DiagramResult::failed(QStringLiteral("Схема слишком большая"), false);
      case 429: co_return DiagramResult::failed(QStringLiteral("Слишком много схем сразу, подождите минуту"), true);
      case 503: co_return DiagramResult::failed(QStringLiteral("Схемы сейчас не рисуются"), true);
      case 422: co_return DiagramResult::failed(noLink, false);
      default: co_return DiagramResult::failed(noLink, true);
    }
  } catch (const std::exception&) {
    logDropped(lcArea(), "drawing a diagram");
    co_return DiagramResult::failed(noLink, true);
  }
  if (!*alive) co_return DiagramResult::failed(noLink, true);
  if (!answer.is_object()) co_return DiagramResult::failed(notCome, true);
  const Json* data = jsonFind(answer, "data");
  if (jsonTrue(answer, "ok") && data && data->is_string()) {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data->get<std::string>()),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) co_return DiagramResult::failed(noLink, true);
    if (decoded.decoded.isEmpty()) co_return DiagramResult::failed(notCome, true);
    _rememberDiagram(key, decoded.decoded);
    if (std::shared_ptr<FileShelf> shelf = _shelf) platform::quietly(shelf->putBytes(blobKey, decoded.decoded));
    co_return DiagramResult::drawn(decoded.decoded);
  }
  const QString message = jsTrim(jsonText(answer, "message"));
  co_return DiagramResult::failed(message.isEmpty() ? QStringLiteral("Не удалось нарисовать схему") : message, false);
}

void RichApi::_rememberDiagram(const QString& key, const QByteArray& bytes) {
  _diagrams.put(key, bytes);
  if (auto dims = image_dims::peekImageDimensions(bytes))
    keepNewest(_diagramDims, key, QSize(dims->width, dims->height), kKnownDiagramDims);
}

// ---- Public links, exports, reply actions -------------------------------------------------

std::optional<ThreadShare> ThreadShare::parse(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  std::optional<QDateTime> created = isoMoment(answer, "created_at");
  if (!created) return std::nullopt;
  ThreadShare share;
  share.createdAt = *created;
  share.expiresAt = isoMoment(answer, "expires_at");
  share.url = jsonNonEmpty(answer, "url");
  return share;
}

namespace {
QString sharePath(const QString& threadId) {
  return QStringLiteral("/v1/threads/") + pathSegment(threadId) + QStringLiteral("/share");
}
QString messagePath(const QString& threadId, const QString& messageId, const char* tail) {
  return QStringLiteral("/v1/threads/") + pathSegment(threadId) + QStringLiteral("/messages/") +
         pathSegment(messageId) + QLatin1String(tail);
}
}  // namespace

QCoro::Task<ThreadShare> RichApi::shareCreate(QString threadId, std::optional<int> days) {
  Json body = Json::object();
  body["expires_days"] = days ? Json(*days) : Json(nullptr);
  auto calling = _call(_api, QStringLiteral("POST"), sharePath(threadId), std::move(body));
  const Json answer = co_await std::move(calling);
  std::optional<ThreadShare> share = ThreadShare::parse(answer);
  if (!share || !share->url) throw badAnswer();
  co_return ThreadShare(*share);
}

QCoro::Task<std::optional<ThreadShare>> RichApi::shareGet(QString threadId) {
  Json answer;
  try {
    auto calling = _call(_api, QStringLiteral("GET"), sharePath(threadId));
    answer = co_await std::move(calling);
  } catch (const ApiError& e) {
    if (e.status == 404) co_return std::nullopt;
    throw;
  }
  co_return ThreadShare::parse(answer);
}

QCoro::Task<> RichApi::shareRevoke(QString threadId) {
  auto calling = _call(_api, QStringLiteral("DELETE"), sharePath(threadId));
  co_await std::move(calling);
}

QCoro::Task<QByteArray> RichApi::exportThread(QString threadId, QString format) {
  std::shared_ptr<Api> api = _apiOrThrow();
  const QString path = QStringLiteral("/v1/threads/") + pathSegment(threadId) + QStringLiteral("/export?format=") +
                       formComponent(format);
  auto asking = api->raw(QStringLiteral("GET"), path);
  Api::Answer answer = co_await std::move(asking);
  co_return QByteArray(answer.body);
}

QCoro::Task<std::pair<QByteArray, QString>> RichApi::exportMessage(QString threadId, QString messageId,
                                                                   QString format) {
  std::shared_ptr<Api> api = _apiOrThrow();
  const QString path = messagePath(threadId, messageId, "/export?format=") + formComponent(format);
  auto asking = api->raw(QStringLiteral("POST"), path);
  Api::Answer answer = co_await std::move(asking);
  QString name = _filenameFromDisposition(answer.headers, QStringLiteral("message.") + format);
  co_return std::pair<QByteArray, QString>(answer.body, name);
}

QCoro::Task<Json> RichApi::magicMessage(QString threadId, QString messageId, QString action) {
  Json body = Json::object();
  body["action"] = action.toStdString();
  auto calling = _call(_api, QStringLiteral("POST"), messagePath(threadId, messageId, "/magic"), std::move(body));
  const Json answer = co_await std::move(calling);
  if (!answer.is_object()) throw badAnswer();
  co_return Json(answer);
}

QCoro::Task<QByteArray> RichApi::speech(QString text, QString voice, double speed) {
  std::shared_ptr<Api> api = _apiOrThrow();
  Json body = Json::object();
  body["text"] = text.toStdString();
  body["voice"] = voice.toStdString();
  body["speed"] = speed;
  auto posting = api->postBytes(std::move(body));
  QByteArray audio = co_await std::move(posting);
  co_return audio;
}

std::map<QString, Json>& RichApi::magicCache() {
  static std::map<QString, Json> cache;
  return cache;
}

QString RichApi::_filenameFromDisposition(const net::HttpHeaders& headers, const QString& fallback) {
  const QByteArray* raw = nullptr;
  for (const auto& [name, value] : headers)
    if (name.toLower() == "content-disposition") {
      raw = &value;
      break;
    }
  if (!raw) return fallback;
  const QString value = QString::fromUtf8(*raw);
  if (jsTrim(value).isEmpty()) return fallback;

  static const QRegularExpression extended(QStringLiteral("filename\\*\\s*=\\s*(?:UTF-8|utf-8)''([^;\\r\\n]*)"));
  if (const auto m = extended.match(value); m.hasMatch()) {
    QString v = jsTrim(m.captured(1));
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"')) v = v.mid(1, v.size() - 2);
    if (std::optional<QString> decoded = percentDecodeStrict(v)) {
      const QString name = lastPart(*decoded);
      if (!name.isEmpty()) return name;
    }
  }
  static const QRegularExpression plain(QStringLiteral("filename\\s*=\\s*(?:\"([^\"\\r\\n]+)\"|([^;\\r\\n]*))"),
                                        QRegularExpression::CaseInsensitiveOption);
  const auto m = plain.match(value);
  if (!m.hasMatch()) return fallback;
  const QString quoted = m.captured(1);
  const QString name = lastPart(jsTrim(quoted.isNull() || m.capturedStart(1) < 0 ? m.captured(2) : quoted));
  return name.isEmpty() ? fallback : name;
}

// ---- Workbooks ----------------------------------------------------------------------------

QByteArray RichApi::tableXlsxBody(const std::vector<TableSheet>& sheets) {
  Json tables = Json::array();
  for (std::size_t s = 0; s < sheets.size() && s < std::size_t(kSheets); ++s) {
    Json rows = Json::array();
    const auto& source = sheets[s].rows;
    for (std::size_t r = 0; r < source.size() && r < std::size_t(kSheetRows); ++r) {
      Json cells = Json::array();
      const QStringList& row = source[r];
      for (qsizetype c = 0; c < row.size() && c < kRowCells; ++c)
        cells.push_back(cutPrefix(row[c], kCellChars).toStdString());
      rows.push_back(std::move(cells));
    }
    Json table = Json::object();
    table["name"] = sheets[s].name.toStdString();
    table["rows"] = std::move(rows);
    tables.push_back(std::move(table));
  }
  Json body = Json::object();
  body["name"] = QStringLiteral("таблица").toStdString();
  body["tables"] = std::move(tables);
  return QByteArray::fromStdString(body.dump());
}

QCoro::Task<QByteArray> RichApi::tableXlsx(std::vector<TableSheet> sheets) {
  std::shared_ptr<Api> api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  const QString path = QStringLiteral("/v1/rich/table.xlsx");
  const QByteArray payload = tableXlsxBody(sheets);
  // Above the limit, whether declared or counted, the answer is dropped.
  auto posting = api->postOctets(path, payload, kWorkbookLimit);
  QByteArray body = co_await std::move(posting);
  if (body.isEmpty()) throw FormatError("empty workbook");
  co_return body;
}

// ---- MCP app records of turns -------------------------------------------------------------

std::optional<std::vector<Json>> RichApi::mcpAppsIfKnown(const QString& turnId) const {
  if (const auto* apps = _apps.find(turnId)) return *apps;
  return std::nullopt;
}

QCoro::Task<std::vector<Json>> RichApi::mcpAppsForFeed(QString turnId, QString signature) {
  if (const auto* apps = _apps.find(turnId)) co_return std::vector<Json>(*apps);
  auto alive = _alive;
  if (!_noAppIndex) {
    auto loading = _loadAppTurns(signature);
    std::optional<QSet<QString>> index = co_await std::move(loading);
    if (!*alive) co_return std::vector<Json>{};
    if (index && !index->contains(turnId)) {
      if (_appTurnsSignature == signature && !_apps.find(turnId)) {
        _keepApps(turnId, {});
        _indexMisses.insert(turnId);
      }
      co_return std::vector<Json>{};
    }
  }
  auto asking = mcpApps(turnId);
  std::vector<Json> apps = co_await std::move(asking);
  co_return apps;
}

QCoro::Task<std::vector<Json>> RichApi::mcpApps(QString turnId) {
  if (const auto* apps = _apps.find(turnId)) co_return std::vector<Json>(*apps);
  std::function<QCoro::Task<std::vector<Json>>()> start = [this, turnId] { return _fetchApps(turnId); };
  auto joining = _appLoads.join(turnId, std::move(start));
  std::vector<Json> apps = co_await std::move(joining);
  co_return apps;
}

QCoro::Task<std::vector<Json>> RichApi::_fetchApps(QString turnId) {
  auto alive = _alive;
  const QString path = QStringLiteral("/v1/mcp/apps/") + pathSegment(turnId);
  std::function<QCoro::Task<Json>()> get = [weak = _api, path] { return _call(weak, QStringLiteral("GET"), path); };
  Json answer;
  try {
    auto gated = _appGate.run(std::move(get));
    answer = co_await std::move(gated);
  } catch (const std::exception&) {
    co_return std::vector<Json>{};  // not kept: the next call asks again
  }
  if (!*alive) co_return std::vector<Json>{};
  if (!answer.is_null() && !answer.is_object()) co_return std::vector<Json>{};
  const Json* list = answer.is_object() ? jsonFind(answer, "apps") : nullptr;
  if (list && !list->is_null() && !list->is_array()) co_return std::vector<Json>{};
  std::vector<Json> apps;
  if (list && list->is_array())
    for (const Json& item : *list)
      if (item.is_object()) apps.push_back(item);
  _indexMisses.remove(turnId);
  _keepApps(turnId, apps);
  co_return apps;
}

void RichApi::_keepApps(const QString& turnId, std::vector<Json> apps) {
  keepNewest(_apps, turnId, std::move(apps), kKnownAppTurns);
}

QCoro::Task<std::optional<QSet<QString>>> RichApi::_loadAppTurns(QString signature) {
  if (_appTurns && _appTurnsSignature == signature) co_return std::optional<QSet<QString>>(_appTurns);
  _appTurnsWanted = signature;
  auto load = _appTurnsLoad;  // outlives this client if need be
  std::function<QCoro::Task<std::optional<QSet<QString>>>()> start = [this] { return _indexPasses(); };
  auto joining = load->run(std::move(start));
  std::optional<QSet<QString>> index = co_await std::move(joining);
  co_return index;
}

QCoro::Task<std::optional<QSet<QString>>> RichApi::_indexPasses() {
  auto alive = _alive;
  for (int pass = 0; pass < 2; ++pass) {
    const QString wanted = _appTurnsWanted;
    Json answer;
    try {
      auto calling = _call(_api, QStringLiteral("GET"), QStringLiteral("/v1/mcp/apps/_index"));
      answer = co_await std::move(calling);
    } catch (const std::exception&) {
      co_return std::nullopt;  // the next call tries the index again
    }
    if (!*alive) co_return std::nullopt;
    if (!jsonIsList(answer, "turns")) {
      _noAppIndex = true;
      co_return std::nullopt;
    }
    QSet<QString> turns;
    for (const Json& item : answer["turns"]) turns.insert(jsonTextForm(item));
    _appTurns = std::move(turns);
    if (_appTurnsSignature != wanted) {
      // The misses of the last index may have apps by now.
      for (const QString& turn : std::as_const(_indexMisses)) _apps.erase(turn);
      _indexMisses.clear();
    }
    _appTurnsSignature = wanted;
    if (_appTurnsWanted == wanted) break;
  }
  co_return std::optional<QSet<QString>>(_appTurns);
}

QCoro::Task<Json> RichApi::mcpAppCall(QString threadId, QString turnId, QString server, QString tool,
                                      Json arguments) {
  Json body = Json::object();
  body["thread"] = threadId.toStdString();
  body["turn"] = turnId.toStdString();
  body["server"] = server.toStdString();
  body["tool"] = tool.toStdString();
  body["arguments"] = arguments.is_object() ? std::move(arguments) : Json::object();
  auto calling = _call(_api, QStringLiteral("POST"), QStringLiteral("/v1/mcp/apps/call"), std::move(body));
  const Json answer = co_await std::move(calling);
  if (!answer.is_object()) throw badAnswer();
  co_return Json(answer);
}
