#include "api/rich_api.h"

#include <QUrl>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/per_api.h"
#include "platform/file_shelf.h"
#include "core/image_dimensions.h"

namespace {

QString formComponent(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// At most `limit` UTF-16 units, never half of a surrogate pair.
QString cutCell(const QString& cell, qsizetype limit) {
  if (cell.size() <= limit) return cell;
  qsizetype n = limit;
  if (n > 0 && cell[n - 1].isHighSurrogate()) --n;
  return cell.left(n);
}

}  // namespace

RichApi& RichApi::of(const std::shared_ptr<Api>& api) { return perApi<RichApi>(api); }

RichApi::RichApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

RichApi::~RichApi() {
  *_alive = false;
  _slots.releaseAll();
}

void RichApi::bindShelf(std::shared_ptr<FileShelf> shelf) {
  if (shelf) _shelf = std::move(shelf);
}

QString RichApi::keyOf(const QString& chatId, const QString& url) { return chatId + u'|' + url; }

std::optional<QByteArray> RichApi::imageIfLoaded(const QString& chatId, const QString& url) {
  const QString key = keyOf(chatId, url);
  auto bytes = _images.take(key);
  if (!bytes) return std::nullopt;
  _images.set(key, *bytes);
  return bytes;
}

std::optional<QSize> RichApi::imageDimsIfKnown(const QString& chatId, const QString& url) const {
  if (const QSize* size = _dims.find(keyOf(chatId, url))) return *size;
  return std::nullopt;
}

bool RichApi::isImageNotSeen(const QString& chatId, const QString& url) const {
  return _notSeen.contains(keyOf(chatId, url));
}

QCoro::Task<WebImageResult> RichApi::webImage(QString chatId, QString url, bool confirm) {
  const QString key = keyOf(chatId, url);
  if (confirm) _notSeen.erase(key);
  if (auto bytes = imageIfLoaded(chatId, url)) co_return WebImageResult::of(std::move(*bytes));
  if (!confirm && _notSeen.contains(key)) co_return WebImageResult::notSeen();
  const QString flightKey = confirm ? key + QStringLiteral("|1") : key;
  auto flight = _inFlight.value(flightKey);
  if (!flight) {
    flight = std::make_shared<Flight>();
    _inFlight.insert(flightKey, flight);
    platform::quietly(_fetch(chatId, url, confirm, key, flight));
  }
  co_await flight->done.wait();
  co_return WebImageResult(flight->result);  // a copy: others share the flight
}

QCoro::Task<> RichApi::_fetch(QString chatId, QString url, bool confirm, QString key,
                              std::shared_ptr<Flight> flight) {
  auto alive = _alive;
  const QString flightKey = confirm ? key + QStringLiteral("|1") : key;
  WebImageResult result;
  try {
    auto task = _download(chatId, url, confirm, key);
    result = co_await std::move(task);
  } catch (...) {
    result = WebImageResult::failed(0);
  }
  if (*alive && _inFlight.value(flightKey) == flight) _inFlight.remove(flightKey);
  flight->result = std::move(result);
  flight->done.set();
}

QCoro::Task<WebImageResult> RichApi::_download(QString chatId, QString url, bool confirm, QString key) {
  auto alive = _alive;
  const QString blobKey = image_dims::shelfBlobKey(QStringLiteral("webimg"), key);
  if (auto shelf = _shelf) {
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
  auto slot = _slots.take();
  co_await std::move(slot);
  if (!*alive) co_return WebImageResult::failed(0);
  auto api = _api.lock();
  if (!api) {
    _slots.release();
    co_return WebImageResult::failed(0);
  }
  WebImageResult result;
  try {
    auto downloading = api->downloadUpTo(path, kImageLimit);
    std::optional<QByteArray> bytes = co_await std::move(downloading);
    if (!bytes || bytes->isEmpty()) {
      result = WebImageResult::failed(413);
    } else {
      result = WebImageResult::of(std::move(*bytes));
    }
  } catch (const ApiError& e) {
    result = e.status == 403 ? WebImageResult::notSeen() : WebImageResult::failed(e.status);
  } catch (...) {
    result = WebImageResult::failed(0);
  }
  if (!*alive) co_return result;
  _slots.release();
  if (result.kind == WebImageResult::Kind::notSeen) {
    _markNotSeen(key);
  } else if (result.kind == WebImageResult::Kind::bytes) {
    _notSeen.erase(key);
    _rememberImage(key, result.bytes);
    if (auto shelf = _shelf) platform::quietly(shelf->putBytes(blobKey, result.bytes));
  }
  co_return result;
}

void RichApi::_rememberImage(const QString& key, const QByteArray& bytes) {
  if (auto old = _images.take(key)) _imageBytes -= old->size();
  _images.set(key, bytes);
  _imageBytes += bytes.size();
  while (_images.size() > 1 && (_images.size() > std::size_t(kMemoryImages) || _imageBytes > kMemoryImageBytes)) {
    _imageBytes -= _images.front().second.size();
    _images.eraseFirst();
  }
  if (auto dims = image_dims::peekImageDimensions(bytes)) {
    _dims.erase(key);
    _dims.set(key, QSize(dims->width, dims->height));
    while (_dims.size() > std::size_t(kKnownDims)) _dims.eraseFirst();
  }
}

void RichApi::_markNotSeen(const QString& key) {
  _notSeen.erase(key);
  _notSeen.set(key, true);
  while (_notSeen.size() > std::size_t(kNotSeenMarks)) _notSeen.eraseFirst();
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
        cells.push_back(cutCell(row[c], kCellChars).toStdString());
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
  const quint64 gen = api->authGeneration();
  api->_requireAuth(gen);
  Api::Retry401 retry;
  for (;;) {
    net::HttpRequest request = api->_transferRequest(QStringLiteral("POST"), path);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = payload;
    std::shared_ptr<net::HttpTransport> client = api->client;
    auto sending = client->send(std::move(request));
    std::shared_ptr<net::HttpResponse> res = co_await std::move(sending);
    api->_requireAuth(gen);
    api->deviceProof->updateFromHeaders(res->headers());
    const int status = res->status();
    if (status < 200 || status > 299) {
      auto reading = Api::_readAnswer(*res, api->answerLimit);
      const QByteArray raw = co_await std::move(reading);
      api->_requireAuth(gen);
      const QByteArray text = decodeBody(raw, res->headers()).toUtf8();
      if (status == 401) {
        auto retrying = api->_again401(text, res->headers(), gen, &retry);
        const bool again = co_await std::move(retrying);
        if (again) continue;
      }
      throw ApiError(status, Api::_detail(text, status), Api::_extra(text));
    }
    // Above the limit, whether declared or counted, the answer is dropped.
    auto reading = Api::_readAnswer(*res, kWorkbookLimit);
    QByteArray body = co_await std::move(reading);
    api->_requireAuth(gen);
    if (body.isEmpty()) throw FormatError("empty workbook");
    co_return body;
  }
}
