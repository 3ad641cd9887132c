#pragma once

// The media studio's server client: every media endpoint, the memory of
// finished jobs (also kept on the user's file shelf), preview bytes in a
// bounded LRU with shelf copies, at most four preview downloads at once,
// full-size files, and the memo of job files the studio bars show. One per
// Api; `disposeOf` drops the caches with the session.
//
//   MediaApi& media = MediaApi::of(api);
//   MediaJob job = co_await media.cachedOrFetchJob(id, shelf);
//   auto bytes = co_await media.loadPreviewBytes(job.files[0], job.id, shelf);

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "api/media_records.h"
#include "core/json.h"

class Api;
class FileShelf;
namespace platform {
class Latch;
}

// The server path of a media file's url: only an absolute path on the
// server (one leading "/", no "//", no "\\", no "." or ".." segment, no
// control characters or spaces, at most 4096 characters); none otherwise,
// and such a file is not loaded.
std::optional<QString> mediaPath(const QString& url);
// The address a player or cache fetches: the server followed by the path.
std::optional<QString> mediaAddress(const QString& server, const QString& url);

class MediaApi : public std::enable_shared_from_this<MediaApi> {
 public:
  static MediaApi& of(const std::shared_ptr<Api>& api);
  // Clears every cache and drops the association; loads still running finish.
  static void disposeOf(const Api* api);
  explicit MediaApi(std::weak_ptr<Api> api);

  // Fixed limits of the caches.
  static constexpr int kPreviewEntries = 48;
  static constexpr qint64 kPreviewBytes = 32LL * 1024 * 1024;
  static constexpr int kOriginalEntries = 4;
  static constexpr int kPreviewSlots = 4;
  static constexpr int kPreviewTimeoutMs = 30000;
  // The job-file memo keeps at most this many bytes, least recently used out.
  static constexpr qint64 kFileMemoBytes = 48LL * 1024 * 1024;
  // A thumbnail that falls back to its file takes at most this many bytes.
  static constexpr qint64 kThumbFallbackBytes = 12LL * 1024 * 1024;

  // ---- Endpoints ----
  // GET /v1/media/modes: the answer map; none for a 404 or a non-map answer.
  QCoro::Task<std::optional<Json>> modesRaw();
  QCoro::Task<std::optional<MediaCatalog>> modes();
  QCoro::Task<MediaSettings> settings();
  QCoro::Task<MediaSettings> saveSettings(MediaSettings settings);
  QCoro::Task<Json> setGrokPrivacy();
  QCoro::Task<Json> workspace(QString thread);
  QCoro::Task<Json> saveWorkspace(QString thread, Json document);
  // Sends the body without "id" and "quote_fingerprint".
  QCoro::Task<MediaQuote> quote(QString thread, Json body);
  QCoro::Task<Json> send(QString thread, Json body);
  QCoro::Task<MediaJob> submission(QString thread, QString submissionId);
  QCoro::Task<MediaJob> job(QString jobId);
  // From memory, from the shelf when done there, else from the server.
  QCoro::Task<MediaJob> cachedOrFetchJob(QString jobId, std::shared_ptr<FileShelf> shelf = {});
  QCoro::Task<Json> again(QString jobId, Json body);
  QCoro::Task<MediaQuote> quoteAgain(QString jobId, std::optional<QString> model = std::nullopt);
  // The memory of jobs that are no longer queued or running, shared by the
  // cards: the last kKeptJobs of them (the done ones are also on the shelf).
  static constexpr std::size_t kKeptJobs = 128;
  std::optional<MediaJob> rememberedJob(const QString& jobId) const;
  void rememberJob(const MediaJob& job);
  void forgetJob(const QString& jobId);
  QCoro::Task<MediaJob> cancel(QString jobId);
  QCoro::Task<MediaJob> recheck(QString jobId);

  // What a dialog message carries besides the kind's own keys.
  struct Dialog {
    QString id, text;
    std::optional<QString> model, effort;  // the chat's text model and effort
    QStringList attachments;               // ids
    Json sources = Json::array();
    std::optional<QString> replyToId;
  };
  // The body of a video dialog message: "model" and "effort" are null when missing.
  static Json videoBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options);
  static Json photoBody(const Dialog& d, const QString& mediaModel, const Json& options);
  // The audio body leaves out what it lacks ("model", "effort", "lyrics", "style").
  static Json audioBody(const Dialog& d, const QString& mediaModel, const QString& mode, const Json& options,
                        const std::optional<QString>& lyrics, const std::optional<QString>& style);

  // The lyrics request's body: {"id", "text", "model"}, its id empty.
  static Json lyricsBody(const QString& text, const QString& model);

  // Where a chat's media messages go under /v1/threads/{chat}.
  static constexpr const char* kVideoChat = "/media/video-chat";
  static constexpr const char* kPhotoChat = "/media/photo-chat";
  static constexpr const char* kAudioChat = "/media/audio-chat";
  static constexpr const char* kLyrics = "/media/lyrics";
  // POST of a media message to one of those routes; the answer map.
  QCoro::Task<Json> post(QString chatId, QString route, Json body);

  // The body of a prompt improvement; optional keys only when set.
  struct Enhance {
    QString text, mode, stylePreset, cameraMotion;
    bool hasImages = false;
    int imageCount = 0;
    bool hasVideo = false;
    std::optional<QString> model, targetModel;
    Json currentOptions = Json::object();
    std::optional<QString> lyrics, style;
  };
  static Json enhanceBody(const Enhance& e);
  // POST /v1/threads/{chat}/media/enhance-prompt, or /v1/media/enhance-prompt
  // without a chat, with an empty one or a "new:" key.
  QCoro::Task<Json> enhancePrompt(std::optional<QString> chatId, Json body);

  // ---- Bytes; none of them throws, a failure gives none ----
  std::optional<QByteArray> peekPreviewBytes(const QString& jobId, qint64 n);
  QCoro::Task<std::optional<QByteArray>> loadPreviewBytes(MediaFile file, QString jobId,
                                                          std::shared_ptr<FileShelf> shelf = {},
                                                          bool forceRefresh = false);
  QCoro::Task<std::optional<QByteArray>> loadOriginalBytes(MediaFile file, bool mayFallBack, QString jobId,
                                                           std::shared_ptr<FileShelf> shelf = {});
  QCoro::Task<std::optional<QByteArray>> loadJobFile(QString jobId, qint64 n);
  // The preview, else (unless `video`) the file itself when small enough.
  QCoro::Task<std::optional<QByteArray>> loadJobPreview(QString jobId, qint64 n, bool video = false);

  // What the caches hold (for tests and the benchmark).
  int previewEntries() const { return int(_previewMem.size()); }
  qint64 previewBytes() const { return _previewBytes; }
  int runningPreviewSlots() const { return _previewSlots; }
  qint64 fileMemoBytes() const { return _fileMemoBytes; }

 private:
  struct Flight;
  struct SlotWaiter;
  using Bytes = std::optional<QByteArray>;
  QCoro::Task<Json> _call(QString method, QString path, std::optional<Json> body = std::nullopt);
  QCoro::Task<Bytes> _previewFetch(MediaFile file, QString jobId, std::shared_ptr<FileShelf> shelf,
                                   bool forceRefresh);
  QCoro::Task<Bytes> _originalFetch(MediaFile file, bool mayFallBack, QString jobId,
                                    std::shared_ptr<FileShelf> shelf);
  QCoro::Task<Bytes> _memo(QString key, QString path, qint64 limit);
  QCoro::Task<> _acquireSlot();
  void _releaseSlot();
  void _putPreview(const QString& key, const QByteArray& bytes);
  void _clear();
  static QCoro::Task<Bytes> _await(std::shared_ptr<Flight> flight);

  std::weak_ptr<Api> _api;
  void _keepJob(const QString& jobId, const MediaJob& job);
  std::map<QString, MediaJob> _jobs;
  std::list<QString> _jobOrder;  // of `_jobs`, the oldest kept first
  // Least recently used first.
  std::list<std::pair<QString, QByteArray>> _previewMem;
  QHash<QString, std::list<std::pair<QString, QByteArray>>::iterator> _previewIndex;
  qint64 _previewBytes = 0;
  QHash<QString, std::shared_ptr<Flight>> _previewLoads;
  std::list<std::pair<QString, QByteArray>> _originalMem;
  QHash<QString, std::shared_ptr<Flight>> _originalLoads;
  int _previewSlots = 0;
  std::deque<std::shared_ptr<SlotWaiter>> _slotWaiters;
  // Job files and previews: running or finished, least recently used first.
  std::list<std::pair<QString, std::shared_ptr<Flight>>> _fileLoads;
  qint64 _fileMemoBytes = 0;
};
