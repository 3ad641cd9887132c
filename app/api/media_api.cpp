#include "api/media_api.h"

#include <chrono>

#include "api/api.h"
#include "api/api_error.h"
#include "core/async_timeout.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/file_shelf.h"

VELMORA_LOG_AREA("velmora.media")

struct MediaApi::Flight {
  platform::Latch done;
  Bytes value;
  qint64 size = 0;  // counted in the memo once done
};

struct MediaApi::SlotWaiter {
  platform::Latch woken;
};

namespace {

QString threadPath(const QString& chatId, const char* tail) {
  return QStringLiteral("/v1/threads/") + pathSegment(chatId) + QLatin1String(tail);
}

QString jobPath(const QString& jobId, const char* tail = "") {
  return QStringLiteral("/v1/media/jobs/") + pathSegment(jobId) + QLatin1String(tail);
}

QString previewKey(const QString& jobId, qint64 n) { return jobId + u':' + QString::number(n); }
QString shelfPreviewKey(const QString& jobId, qint64 n) {
  return QStringLiteral("media-prev-") + jobId + u'-' + QString::number(n);
}
QString shelfJobKey(const QString& jobId) { return QStringLiteral("media-job-") + jobId; }

Json textOrNull(const std::optional<QString>& v) { return v ? jsonValue(*v) : Json(); }

Json idsOf(const QStringList& ids) {
  Json out = Json::array();
  for (const QString& id : ids) out.push_back(jsonValue(id));
  return out;
}

// The keys every dialog body starts with; `nulls`: missing model and effort stay as null.
Json head(const MediaApi::Dialog& d, bool nulls) {
  Json body = Json::object();
  body["id"] = jsonValue(d.id);
  body["text"] = jsonValue(d.text);
  if (nulls || d.model) body["model"] = textOrNull(d.model);
  if (nulls || d.effort) body["effort"] = textOrNull(d.effort);
  body["attachments"] = idsOf(d.attachments);
  body["sources"] = d.sources.is_array() ? d.sources : Json::array();
  return body;
}

Json mapOr(const Json& v) { return v.is_object() ? v : Json::object(); }

bool nonEmpty(const std::optional<QString>& v) { return v && !v->isEmpty(); }

struct Kept {
  std::weak_ptr<Api> api;
  std::shared_ptr<MediaApi> value;
};

std::map<const Api*, Kept>& registry() {
  static std::map<const Api*, Kept> all;
  return all;
}

// Runs a shelf write nobody waits for, under no caller's abort.
void detached(QCoro::Task<> task) {
  platform::TaskScope shared(nullptr);
  platform::quietly(std::move(task));
}

}  // namespace

// ---- Media addresses ------------------------------------------------------------

std::optional<QString> mediaPath(const QString& url) {
  if (url.isEmpty() || url.size() > 4096 || !url.startsWith(u'/') || url.startsWith(QLatin1String("//")))
    return std::nullopt;
  for (const QChar c : url)
    if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == u'\\') return std::nullopt;
  const QString path = url.section(u'?', 0, 0).section(u'#', 0, 0);
  for (const QString& seg : path.split(u'/')) {
    const QString plain = QString(seg).replace(QLatin1String("%2e"), QLatin1String("."), Qt::CaseInsensitive);
    if (plain == QLatin1String(".") || plain == QLatin1String("..")) return std::nullopt;
  }
  return url;
}

std::optional<QString> mediaAddress(const QString& server, const QString& url) {
  const auto path = mediaPath(url);
  if (!path) return std::nullopt;
  QString base = server;
  while (base.endsWith(u'/')) base.chop(1);
  return base + *path;
}

// ---- Life ------------------------------------------------------------------------

MediaApi& MediaApi::of(const std::shared_ptr<Api>& api) {
  if (!api) throw std::invalid_argument("MediaApi::of: no client");
  auto& all = registry();
  for (auto it = all.begin(); it != all.end();) it = it->second.api.expired() ? all.erase(it) : std::next(it);
  Kept& slot = all[api.get()];
  if (!slot.value) {
    slot.api = api;
    slot.value = std::make_shared<MediaApi>(api);
  }
  return *slot.value;
}

void MediaApi::disposeOf(const Api* api) {
  auto& all = registry();
  auto it = all.find(api);
  if (it == all.end()) return;
  // Loads still running hold their own reference.
  const std::shared_ptr<MediaApi> gone = std::move(it->second.value);
  all.erase(it);
  if (gone) gone->_clear();
}

MediaApi::MediaApi(std::weak_ptr<Api> api) : _api(std::move(api)) {}

void MediaApi::_clear() {
  _jobs.clear();
  _jobOrder.clear();
  _fileLoads.clear();
  _fileMemoBytes = 0;
  _previewMem.clear();
  _previewIndex.clear();
  _previewBytes = 0;
  _previewLoads.clear();
  _originalMem.clear();
  _originalLoads.clear();
}

// ---- Endpoints ----------------------------------------------------------------------

QCoro::Task<Json> MediaApi::_call(QString method, QString path, std::optional<Json> body) {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  auto call = api->call(method, path, std::move(body));
  Json answer = co_await std::move(call);
  if (!answer.is_object()) throw FormatError("media: the answer is no map");
  co_return answer;
}

QCoro::Task<std::optional<Json>> MediaApi::modesRaw() {
  auto api = _api.lock();
  if (!api) throw ApiError(401, QStringLiteral("session_closed"));
  Json answer;
  try {
    auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/media/modes"));
    answer = co_await std::move(call);
  } catch (const ApiError& e) {
    if (e.status != 404) throw;
    co_return std::nullopt;
  }
  if (!answer.is_object()) co_return std::nullopt;
  co_return answer;
}

QCoro::Task<std::optional<MediaCatalog>> MediaApi::modes() {
  auto raw = modesRaw();
  const std::optional<Json> answer = co_await std::move(raw);
  if (!answer) co_return std::nullopt;
  co_return MediaCatalog::fromJson(*answer);
}

QCoro::Task<MediaSettings> MediaApi::settings() {
  auto call = _call(QStringLiteral("GET"), QStringLiteral("/v1/media/settings"));
  const Json answer = co_await std::move(call);
  co_return MediaSettings::fromJson(answer);
}

QCoro::Task<MediaSettings> MediaApi::saveSettings(MediaSettings settings) {
  auto call = _call(QStringLiteral("PUT"), QStringLiteral("/v1/media/settings"), settings.toJson());
  const Json answer = co_await std::move(call);
  co_return MediaSettings::fromJson(answer);
}

QCoro::Task<Json> MediaApi::setGrokPrivacy() {
  return _call(QStringLiteral("POST"), QStringLiteral("/v1/admin/grok/privacy"), Json{{"opt_out", false}});
}

QCoro::Task<Json> MediaApi::workspace(QString thread) {
  return _call(QStringLiteral("GET"), threadPath(thread, "/media/workspace"));
}

QCoro::Task<Json> MediaApi::saveWorkspace(QString thread, Json document) {
  return _call(QStringLiteral("PATCH"), threadPath(thread, "/media/workspace"), std::move(document));
}

QCoro::Task<MediaQuote> MediaApi::quote(QString thread, Json body) {
  Json sent = mapOr(body);
  sent.erase("id");
  sent.erase("quote_fingerprint");
  auto call = _call(QStringLiteral("POST"), threadPath(thread, "/media/quote"), std::move(sent));
  const Json answer = co_await std::move(call);
  co_return MediaQuote::fromJson(answer);
}

QCoro::Task<Json> MediaApi::send(QString thread, Json body) {
  return _call(QStringLiteral("POST"), threadPath(thread, "/media"), std::move(body));
}

QCoro::Task<MediaJob> MediaApi::submission(QString thread, QString submissionId) {
  auto call = _call(QStringLiteral("GET"),
                    threadPath(thread, "/media/submissions/") + pathSegment(submissionId));
  const Json answer = co_await std::move(call);
  co_return MediaJob::fromJson(answer);
}

QCoro::Task<MediaJob> MediaApi::job(QString jobId) {
  auto call = _call(QStringLiteral("GET"), jobPath(jobId));
  const Json answer = co_await std::move(call);
  co_return MediaJob::fromJson(answer);
}

QCoro::Task<MediaJob> MediaApi::cachedOrFetchJob(QString jobId, std::shared_ptr<FileShelf> shelf) {
  auto self = shared_from_this();
  if (auto it = _jobs.find(jobId); it != _jobs.end()) co_return MediaJob(it->second);
  if (shelf) {
    auto read = shelf->read(shelfJobKey(jobId));
    Json kept = co_await std::move(read);
    if (kept.is_object() && jsonString(kept, "status") == QLatin1String("done") && jsonNonEmpty(kept, "id")) {
      try {
        MediaJob job = MediaJob::fromJson(kept);
        _keepJob(jobId, job);
        co_return job;
      } catch (const FormatError&) {
        logDropped(lcArea(), "a damaged media job on the shelf");
      }
    }
  }
  auto fetch = job(jobId);
  MediaJob fetched = co_await std::move(fetch);
  if (!fetched.active()) {
    _keepJob(jobId, fetched);
    if (fetched.done() && shelf) detached(shelf->write(shelfJobKey(jobId), fetched.toJson()));
  }
  co_return fetched;
}

QCoro::Task<Json> MediaApi::again(QString jobId, Json body) {
  return _call(QStringLiteral("POST"), jobPath(jobId, "/again"), std::move(body));
}

QCoro::Task<MediaQuote> MediaApi::quoteAgain(QString jobId, std::optional<QString> model) {
  std::optional<Json> body;
  if (nonEmpty(model)) body = Json{{"model", model->toStdString()}};
  auto call = _call(QStringLiteral("POST"), jobPath(jobId, "/again/quote"), std::move(body));
  const Json answer = co_await std::move(call);
  co_return MediaQuote::fromJson(answer);
}

std::optional<MediaJob> MediaApi::rememberedJob(const QString& jobId) const {
  if (auto it = _jobs.find(jobId); it != _jobs.end()) return it->second;
  return std::nullopt;
}

void MediaApi::rememberJob(const MediaJob& job) {
  if (!job.active()) _keepJob(job.id, job);
}

void MediaApi::forgetJob(const QString& jobId) {
  if (_jobs.erase(jobId)) _jobOrder.remove(jobId);
}

void MediaApi::_keepJob(const QString& jobId, const MediaJob& job) {
  if (!_jobs.insert_or_assign(jobId, job).second) _jobOrder.remove(jobId);
  _jobOrder.push_back(jobId);
  while (_jobs.size() > kKeptJobs) {
    _jobs.erase(_jobOrder.front());
    _jobOrder.pop_front();
  }
}

QCoro::Task<MediaJob> MediaApi::cancel(QString jobId) {
  auto call = _call(QStringLiteral("POST"), jobPath(jobId, "/cancel"));
  const Json answer = co_await std::move(call);
  co_return MediaJob::fromJson(answer);
}

QCoro::Task<MediaJob> MediaApi::recheck(QString jobId) {
  auto call = _call(QStringLiteral("POST"), jobPath(jobId, "/recheck"));
  const Json answer = co_await std::move(call);
  co_return MediaJob::fromJson(answer);
}

Json MediaApi::videoBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options) {
  Json body = head(d, true);
  body["video_model"] = jsonValue(mediaModel);
  body["video_mode"] = jsonValue(mode);
  body["video_options"] = mapOr(options);
  if (d.replyToId) body["reply_to_id"] = jsonValue(*d.replyToId);
  return body;
}

Json MediaApi::photoBody(const Dialog& d, const QString& mediaModel, const Json& options) {
  Json body = head(d, true);
  body["photo_model"] = jsonValue(mediaModel);
  body["photo_options"] = mapOr(options);
  if (d.replyToId) body["reply_to_id"] = jsonValue(*d.replyToId);
  return body;
}

Json MediaApi::audioBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options,
                         const std::optional<QString>& lyrics, const std::optional<QString>& style) {
  Json body = head(d, false);
  body["audio_mode"] = jsonValue(mode);
  body["audio_model"] = jsonValue(mediaModel);
  body["audio_options"] = mapOr(options);
  if (lyrics) body["lyrics"] = jsonValue(*lyrics);
  if (style) body["style"] = jsonValue(*style);
  if (d.replyToId) body["reply_to_id"] = jsonValue(*d.replyToId);
  return body;
}

Json MediaApi::lyricsBody(const QString& text, const QString& model) {
  return Json{{"id", ""}, {"text", text.toStdString()}, {"model", model.toStdString()}};
}

QCoro::Task<Json> MediaApi::post(QString chatId, QString route, Json body) {
  return _call(QStringLiteral("POST"), threadPath(chatId, "") + route, std::move(body));
}

Json MediaApi::enhanceBody(const Enhance& e) {
  Json body = Json::object();
  body["text"] = jsonValue(e.text);
  body["mode"] = jsonValue(e.mode);
  body["style_preset"] = jsonValue(e.stylePreset);
  if (!e.cameraMotion.isEmpty()) body["camera_motion"] = jsonValue(e.cameraMotion);
  body["has_images"] = e.hasImages;
  if (e.imageCount > 0) body["image_count"] = e.imageCount;
  if (e.hasVideo) body["has_video"] = true;
  if (nonEmpty(e.model)) body["model"] = jsonValue(*e.model);
  if (nonEmpty(e.targetModel)) body["target_model"] = jsonValue(*e.targetModel);
  if (e.currentOptions.is_object() && !e.currentOptions.empty()) body["current_options"] = e.currentOptions;
  if (nonEmpty(e.lyrics)) body["lyrics"] = jsonValue(*e.lyrics);
  if (nonEmpty(e.style)) body["style"] = jsonValue(*e.style);
  return body;
}

QCoro::Task<Json> MediaApi::enhancePrompt(std::optional<QString> chatId, Json body) {
  const bool ofChat = nonEmpty(chatId) && !chatId->startsWith(QLatin1String("new:"));
  const QString path =
      ofChat ? threadPath(*chatId, "/media/enhance-prompt") : QStringLiteral("/v1/media/enhance-prompt");
  return _call(QStringLiteral("POST"), path, std::move(body));
}

// ---- Bytes ----------------------------------------------------------------------------

QCoro::Task<MediaApi::Bytes> MediaApi::_await(std::shared_ptr<Flight> flight) {
  co_await flight->done.wait();
  co_return Bytes(flight->value);
}

namespace {

// Fills the flight with the task's bytes; `ended` runs before the waiters wake.
template <class Flight>
QCoro::Task<> fly(QCoro::Task<std::optional<QByteArray>> task, std::shared_ptr<Flight> flight,
                  std::function<void()> ended) {
  try {
    flight->value = co_await std::move(task);
  } catch (...) {
    // Byte loads give none; a failure here is one of our own.
    logDropped(lcArea(), "a media byte load");
    flight->value.reset();
  }
  if (ended) ended();
  flight->done.set();
}

template <class Flight>
void start(QCoro::Task<std::optional<QByteArray>> task, std::shared_ptr<Flight> flight,
           std::function<void()> ended) {
  // Shared by every caller: no one caller's owner may abort it.
  platform::TaskScope shared(nullptr);
  platform::quietly(fly(std::move(task), std::move(flight), std::move(ended)));
}

}  // namespace

std::optional<QByteArray> MediaApi::peekPreviewBytes(const QString& jobId, qint64 n) {
  const QString key = previewKey(jobId, n);
  auto it = _previewIndex.find(key);
  if (it == _previewIndex.end()) return std::nullopt;
  _previewMem.splice(_previewMem.end(), _previewMem, it.value());
  return _previewMem.back().second;
}

void MediaApi::_putPreview(const QString& key, const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kPreviewBytes) return;
  if (auto it = _previewIndex.find(key); it != _previewIndex.end()) {
    _previewBytes -= it.value()->second.size();
    _previewMem.erase(it.value());
    _previewIndex.erase(it);
  }
  _previewMem.emplace_back(key, bytes);
  _previewIndex.insert(key, std::prev(_previewMem.end()));
  _previewBytes += bytes.size();
  while (int(_previewMem.size()) > kPreviewEntries || _previewBytes > kPreviewBytes) {
    _previewBytes -= _previewMem.front().second.size();
    _previewIndex.remove(_previewMem.front().first);
    _previewMem.pop_front();
  }
}

QCoro::Task<> MediaApi::_acquireSlot() {
  if (_previewSlots < kPreviewSlots) {
    ++_previewSlots;
    co_return;
  }
  auto waiter = std::make_shared<SlotWaiter>();
  _slotWaiters.push_back(waiter);
  co_await waiter->woken.wait();
}

void MediaApi::_releaseSlot() {
  if (_slotWaiters.empty()) {
    _previewSlots = std::max(0, _previewSlots - 1);
    return;
  }
  // The slot passes to the first waiter; the count stays.
  auto waiter = _slotWaiters.front();
  _slotWaiters.pop_front();
  waiter->woken.set();
}

QCoro::Task<MediaApi::Bytes> MediaApi::loadPreviewBytes(MediaFile file, QString jobId,
                                                        std::shared_ptr<FileShelf> shelf, bool forceRefresh) {
  auto self = shared_from_this();
  if (!forceRefresh)
    if (auto hit = peekPreviewBytes(jobId, file.n)) co_return hit;
  const QString key = previewKey(jobId, file.n);
  std::shared_ptr<Flight> flight = _previewLoads.value(key);
  if (!flight) {
    flight = std::make_shared<Flight>();
    _previewLoads.insert(key, flight);
    std::weak_ptr<MediaApi> weak = self;
    start(_previewFetch(file, jobId, shelf, forceRefresh), flight, [weak, key, f = flight.get()] {
      if (auto me = weak.lock(); me && me->_previewLoads.value(key).get() == f) me->_previewLoads.remove(key);
    });
  }
  co_return co_await _await(flight);
}

QCoro::Task<MediaApi::Bytes> MediaApi::_previewFetch(MediaFile file, QString jobId, std::shared_ptr<FileShelf> shelf,
                                                     bool forceRefresh) {
  auto self = shared_from_this();
  const QString key = previewKey(jobId, file.n);
  if (!forceRefresh && shelf) {
    auto read = shelf->bytes(shelfPreviewKey(jobId, file.n));
    const std::optional<QByteArray> kept = co_await std::move(read);
    if (kept && !kept->isEmpty()) {
      _putPreview(key, *kept);
      co_return kept;
    }
  }
  if (file.url.isEmpty() && file.previewUrl.isEmpty()) co_return std::nullopt;
  const auto path = mediaPath(file.effectivePreviewUrl());
  if (!path) co_return std::nullopt;
  auto api = _api.lock();
  if (!api) co_return std::nullopt;

  co_await _acquireSlot();
  Bytes got;
  int failedWith = 0;
  const UploadCancel cancel;
  try {
    auto raw = withTimeout(api->raw(QStringLiteral("GET"), *path, std::nullopt, {}, cancel),
                           std::chrono::milliseconds(kPreviewTimeoutMs));
    const Api::Answer answer = co_await std::move(raw);
    if (answer.status == 200 && !answer.body.isEmpty()) got = answer.body;
  } catch (const ApiError& e) {
    failedWith = e.status;
  } catch (const TimeoutError&) {
    cancel.cancel();
    logDropped(lcArea(), "a preview that did not come in time");
  } catch (...) {
    logDropped(lcArea(), "a preview download");
  }
  const bool fallBack = failedWith == 400 || failedWith == 404 || failedWith == 422 || failedWith == 501;
  if (!got && fallBack && !file.url.isEmpty() && file.url != file.effectivePreviewUrl())
    if (const auto full = mediaPath(file.url)) {
      try {
        auto download = api->downloadBytes(*full);
        QByteArray bytes = co_await std::move(download);
        if (!bytes.isEmpty()) got = std::move(bytes);
      } catch (...) {
        logDropped(lcArea(), "a preview's full file");
      }
    }
  if (got) {
    _putPreview(key, *got);
    if (shelf) detached(shelf->putBytes(shelfPreviewKey(jobId, file.n), *got));
  }
  _releaseSlot();
  co_return got;
}

QCoro::Task<MediaApi::Bytes> MediaApi::loadOriginalBytes(MediaFile file, bool mayFallBack, QString jobId,
                                                         std::shared_ptr<FileShelf> shelf) {
  auto self = shared_from_this();
  const QString key = previewKey(jobId, file.n);
  for (auto it = _originalMem.begin(); it != _originalMem.end(); ++it)
    if (it->first == key) {
      _originalMem.splice(_originalMem.end(), _originalMem, it);
      co_return Bytes(_originalMem.back().second);
    }
  std::shared_ptr<Flight> flight = _originalLoads.value(key);
  if (!flight) {
    flight = std::make_shared<Flight>();
    _originalLoads.insert(key, flight);
    std::weak_ptr<MediaApi> weak = self;
    start(_originalFetch(file, mayFallBack, jobId, shelf), flight, [weak, key, f = flight.get()] {
      if (auto me = weak.lock(); me && me->_originalLoads.value(key).get() == f) me->_originalLoads.remove(key);
    });
  }
  co_return co_await _await(flight);
}

QCoro::Task<MediaApi::Bytes> MediaApi::_originalFetch(MediaFile file, bool mayFallBack, QString jobId,
                                                      std::shared_ptr<FileShelf> shelf) {
  auto self = shared_from_this();
  const QString key = previewKey(jobId, file.n);
  const auto path = mediaPath(file.url);
  auto api = _api.lock();
  if (path && api) {
    try {
      auto download = api->downloadBytes(*path);
      QByteArray bytes = co_await std::move(download);
      if (!bytes.isEmpty()) {
        _originalMem.remove_if([&key](const auto& e) { return e.first == key; });
        _originalMem.emplace_back(key, bytes);
        while (int(_originalMem.size()) > kOriginalEntries) _originalMem.pop_front();
        co_return bytes;
      }
    } catch (...) {
      logDropped(lcArea(), "a full-size media file");
    }
  }
  if (!mayFallBack) co_return std::nullopt;
  if (auto peek = peekPreviewBytes(jobId, file.n); peek && !peek->isEmpty()) co_return peek;
  if (shelf) {
    auto read = shelf->bytes(shelfPreviewKey(jobId, file.n));
    const std::optional<QByteArray> kept = co_await std::move(read);
    if (kept && !kept->isEmpty()) co_return kept;
  }
  co_return std::nullopt;
}

QCoro::Task<MediaApi::Bytes> MediaApi::_memo(QString key, QString path, qint64 limit) {
  auto self = shared_from_this();
  for (auto it = _fileLoads.begin(); it != _fileLoads.end(); ++it)
    if (it->first == key) {
      _fileLoads.splice(_fileLoads.end(), _fileLoads, it);
      const std::shared_ptr<Flight> known = _fileLoads.back().second;
      co_return co_await _await(known);
    }
  auto flight = std::make_shared<Flight>();
  _fileLoads.emplace_back(key, flight);
  std::weak_ptr<MediaApi> weak = self;
  auto load = [](std::weak_ptr<Api> weakApi, QString path, qint64 limit) -> QCoro::Task<Bytes> {
    auto api = weakApi.lock();
    if (!api) co_return std::nullopt;
    try {
      if (limit > 0) {
        auto download = api->downloadUpTo(path, limit);
        co_return co_await std::move(download);
      }
      auto download = api->downloadBytes(path);
      QByteArray bytes = co_await std::move(download);
      co_return bytes;
    } catch (...) {
      logDropped(lcArea(), "a job file");
    }
    co_return std::nullopt;
  };
  start(load(_api, path, limit), flight, [weak, key, f = flight.get()] {
    auto me = weak.lock();
    if (!me) return;
    auto it = std::find_if(me->_fileLoads.begin(), me->_fileLoads.end(),
                           [f](const auto& e) { return e.second.get() == f; });
    if (it == me->_fileLoads.end()) return;
    if (!f->value || f->value->isEmpty()) {
      // A failure leaves no record: the next call tries again.
      me->_fileLoads.erase(it);
      return;
    }
    f->size = f->value->size();
    me->_fileMemoBytes += f->size;
    // Least recently used out, never the one just loaded.
    while (me->_fileMemoBytes > kFileMemoBytes && me->_fileLoads.size() > 1) {
      auto oldest = std::find_if(me->_fileLoads.begin(), me->_fileLoads.end(),
                                 [f](const auto& e) { return e.second.get() != f && e.second->done.isSet(); });
      if (oldest == me->_fileLoads.end()) break;
      me->_fileMemoBytes -= oldest->second->size;
      me->_fileLoads.erase(oldest);
    }
  });
  co_return co_await _await(flight);
}

QCoro::Task<MediaApi::Bytes> MediaApi::loadJobFile(QString jobId, qint64 n) {
  return _memo(previewKey(jobId, n), jobPath(jobId, "/files/") + QString::number(n), 0);
}

QCoro::Task<MediaApi::Bytes> MediaApi::loadJobPreview(QString jobId, qint64 n, bool video) {
  auto self = shared_from_this();
  auto preview = _memo(previewKey(jobId, n) + QStringLiteral(":p"),
                       jobPath(jobId, "/files/") + QString::number(n) + QStringLiteral("?preview=1"), 0);
  Bytes got = co_await std::move(preview);
  if (got || video) co_return got;
  // A small file stands in for its thumbnail; a large one is not held.
  auto whole = _memo(previewKey(jobId, n) + QStringLiteral(":t"), jobPath(jobId, "/files/") + QString::number(n),
                     kThumbFallbackBytes);
  co_return co_await std::move(whole);
}
