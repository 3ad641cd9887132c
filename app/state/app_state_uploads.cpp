// Attachments and uploads: files read into the composer, each sent in one
// request or resumably through one of four slots, retried after 2, 6 and
// 18 s on transient failures, and the finished records kept in attach
// order in their composer or in the message that waits for them.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "platform/worker.h"
#include "state/app_state.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.state")

using platform::quietly;

namespace {

QString quoted(const QString& name) { return QStringLiteral("«") + name + QStringLiteral("»"); }

QString tooBigInMemory(const QString& name) { return quoted(name) + QStringLiteral(" больше 20 МБ"); }
QString tooBig(const QString& name) { return quoted(name) + QStringLiteral(" больше 4 ГБ"); }
QString notRead(const QString& name) { return quoted(name) + QStringLiteral(" не прочитан"); }

// The file's name: the last segment of the path.
QString nameOf(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

template <typename T>
bool eraseOne(std::vector<T>& list, const T& value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

void eraseFrom(QHash<QString, std::vector<UploadPtr>>& lists, const QString& key, const UploadPtr& upload) {
  auto it = lists.find(key);
  if (it == lists.end()) return;
  eraseOne(*it, upload);
  if (it->empty()) lists.erase(it);
}

bool eraseRecord(Json& list, const Json& record) {
  if (!list.is_array()) return false;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (*it == record) {
      list.erase(it);
      return true;
    }
  return false;
}

QCoro::Task<> deleteAttachment(std::shared_ptr<Api> api, QString id) {
  try {
    auto call = api->call(QStringLiteral("DELETE"), QStringLiteral("/v1/attachments/") + pathSegment(id));
    co_await std::move(call);
  } catch (...) {
    logDropped(lcArea(), "DELETE /v1/attachments/…");
  }
}

// A read of a file by path, done on the disk thread.
struct DiskRead {
  enum Kind { Folder, TooBig, Bytes, Streamed, Failed } kind = Failed;
  QByteArray bytes;
};

// Only regular files are read (symlinks followed): a pipe, socket or device
// is never opened, as it may block or never end. The file is opened without
// blocking and checked again through its handle, so one swapped in after
// the first look is refused too.
DiskRead readFromDisk(const QString& path, qint64 fileLimit, qint64 memoryLimit) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (native.isEmpty() || ::stat(native.constData(), &st) != 0) return {DiskRead::Failed, {}};
  if (S_ISDIR(st.st_mode)) return {DiskRead::Folder, {}};
  if (!S_ISREG(st.st_mode)) return {DiskRead::Failed, {}};
  if (st.st_size > fileLimit) return {DiskRead::TooBig, {}};
  if (st.st_size > memoryLimit) return {DiskRead::Streamed, {}};
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {DiskRead::Failed, {}};
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > memoryLimit) {
    ::close(fd);
    return {DiskRead::Failed, {}};
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {DiskRead::Failed, {}};
  }
  // At most one byte past the limit: a file that grew is refused, not read whole.
  QByteArray bytes = file.read(memoryLimit + 1);
  if (file.error() != QFileDevice::NoError || bytes.size() > memoryLimit) return {DiskRead::Failed, {}};
  return {DiskRead::Bytes, std::move(bytes)};
}

}  // namespace

// ---- Reading files -------------------------------------------------------------------

QCoro::Task<AppState::UploadRead> AppState::readPathForUpload(QString path) {
  const QString name = nameOf(path);
  std::function<DiskRead()> job = [path] { return readFromDisk(path, kFileLimit, kInMemoryLimit); };
  DiskRead read;
  try {
    auto run = platform::Worker::disk().run<DiskRead>(std::move(job));
    read = co_await std::move(run);
  } catch (...) {
    logDropped(lcArea(), "reading a file to upload");
    read.kind = DiskRead::Failed;
  }
  UploadRead out;
  switch (read.kind) {
    case DiskRead::Folder:
      out.error = quoted(name) + QStringLiteral(" — папка; можно приложить только файлы");
      break;
    case DiskRead::TooBig:
      out.error = tooBig(name);
      break;
    case DiskRead::Failed:
      out.error = notRead(name);
      break;
    case DiskRead::Bytes:
      out.upload = std::make_shared<Upload>(name);
      out.upload->bytes = std::move(read.bytes);
      break;
    case DiskRead::Streamed:
      out.upload = std::make_shared<Upload>(name);
      out.upload->file = path;
      break;
  }
  co_return out;
}

QCoro::Task<UploadPtr> AppState::_readForUpload(QString path) {
  QPointer<AppState> self(this);
  auto task = readPathForUpload(path);
  UploadRead read = co_await std::move(task);
  if (!self || disposed) co_return UploadPtr();
  if (read.error) say(*read.error, FailureKind::other);
  co_return read.upload;
}

QCoro::Task<UploadPtr> AppState::_readXFileForUpload(PickedFilePtr file) {
  if (!file) co_return UploadPtr();
  if (!file->path.isEmpty()) {
    auto task = _readForUpload(file->path);
    co_return co_await std::move(task);
  }
  const QString name = file->name.isEmpty() ? QStringLiteral("file") : file->name;
  if (file->size > kFileLimit) {
    say(tooBig(name), FailureKind::other);
    co_return UploadPtr();
  }
  if (file->size > kInMemoryLimit) {
    auto upload = std::make_shared<Upload>(name);
    upload->xfile = file;
    upload->xfileSize = file->size;
    co_return upload;
  }
  QPointer<AppState> self(this);
  std::optional<QByteArray> bytes;
  try {
    if (file->read) {
      auto read = file->read();
      bytes = co_await std::move(read);
    }
  } catch (...) {
    logDropped(lcArea(), "reading a picked file");
  }
  if (!self || disposed) co_return UploadPtr();
  if (!bytes) {
    say(notRead(name), FailureKind::other);
    co_return UploadPtr();
  }
  auto upload = std::make_shared<Upload>(name);
  upload->bytes = std::move(*bytes);
  co_return upload;
}

OpenRange AppState::uploadFileOpenRead(const QString& path) { return fileRanges(path); }

// ---- Attaching --------------------------------------------------------------------------

bool AppState::_room(bool& announced) {
  const std::size_t held = (composerAttachments.is_array() ? composerAttachments.size() : 0) + composerUploads.size();
  if (held < std::size_t(kMaxAttachments)) return true;
  if (!announced) {
    announced = true;
    say(QStringLiteral("Можно приложить до 20 файлов к одному сообщению"), FailureKind::other);
  }
  return false;
}

QCoro::Task<> AppState::choosing(std::function<QCoro::Task<>()> task) {
  QPointer<AppState> self(this);
  ++choosingCount;
  notifyListeners();
  std::exception_ptr error;
  try {
    auto run = task();
    co_await std::move(run);
  } catch (...) {
    error = std::current_exception();
  }
  if (self) {
    --choosingCount;
    notifyListeners();
  }
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> AppState::_attachBatch(std::vector<PickedItem> items, std::shared_ptr<std::vector<UploadPtr>> started) {
  QPointer<AppState> self(this);
  bool announced = false;
  for (PickedItem& item : items) {
    if (!self || disposed) co_return;
    if (!_room(announced)) break;
    UploadPtr upload;
    if (item.xfile) {
      auto read = _readXFileForUpload(item.xfile);
      upload = co_await std::move(read);
    } else if (item.bytes) {
      const QString name = item.name.value_or(item.path ? nameOf(*item.path) : QStringLiteral("file"));
      if (item.bytes->size() > kInMemoryLimit) {
        say(tooBigInMemory(name), FailureKind::other);
        continue;
      }
      upload = std::make_shared<Upload>(name);
      upload->bytes = std::move(*item.bytes);
    } else if (item.path) {
      auto read = _readForUpload(*item.path);
      upload = co_await std::move(read);
    }
    if (!self || disposed) co_return;
    if (!upload) continue;
    _upload(upload);
    started->push_back(upload);
  }
}

QCoro::Task<> AppState::attachPicked(std::vector<PickedItem> items) {
  if (disposed) co_return;
  auto started = std::make_shared<std::vector<UploadPtr>>();
  std::function<QCoro::Task<>()> batch = [this, items = std::move(items), started] {
    return _attachBatch(items, started);
  };
  auto run = choosing(std::move(batch));
  co_await std::move(run);
  // Only the uploads are awaited now; the state may go meanwhile.
  for (const UploadPtr& u : *started)
    if (auto done = u->run) co_await done->settle();
}

QCoro::Task<> AppState::attachPaths(QStringList paths) {
  std::vector<PickedItem> items;
  for (const QString& p : paths) items.push_back(PickedItem{std::nullopt, std::nullopt, p, nullptr});
  auto run = attachPicked(std::move(items));
  co_await std::move(run);
}

QCoro::Task<> AppState::attachXFiles(std::vector<PickedFilePtr> files) {
  std::vector<PickedItem> items;
  for (const PickedFilePtr& f : files) items.push_back(PickedItem{std::nullopt, std::nullopt, std::nullopt, f});
  auto run = attachPicked(std::move(items));
  co_await std::move(run);
}

QCoro::Task<> AppState::attach(QString name, QByteArray bytes) {
  if (disposed) co_return;
  bool announced = false;
  if (!_room(announced)) co_return;
  if (bytes.size() > kInMemoryLimit) {
    say(tooBigInMemory(name), FailureKind::other);
    co_return;
  }
  auto upload = std::make_shared<Upload>(name);
  upload->bytes = std::move(bytes);
  _upload(upload);
  if (auto done = upload->run) co_await done->settle();
}

// ---- One upload ------------------------------------------------------------------------

void AppState::_upload(const UploadPtr& given) {
  const UploadPtr upload = given;
  if (!upload || (upload->run && !upload->run->finished())) return;
  upload->run = platform::Completion::start(quietly(_uploadAttempts(upload, 0)));
}

QCoro::Task<> AppState::_uploadAttempts(UploadPtr u, int retry) {
  QPointer<AppState> self(this);
  for (;; ++retry) {
    if (u->stopped || disposed) co_return;
    _beginUploadAttempt(u);
    auto shrink = _shrinkForUpload(u);
    if (!co_await std::move(shrink)) co_return;

    auto acquire = _acquireUploadSlot(u);
    const bool slot = co_await std::move(acquire);
    if (!self) co_return;
    if (!slot) {
      notifyListeners();
      co_return;
    }

    std::exception_ptr error;
    Json record;
    try {
      auto send = _sendUpload(u, retry);
      record = co_await std::move(send);
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return;
    _releaseUploadSlot();
    if (_uploadSettled(u, error, std::move(record))) co_return;

    // A transient failure of one of the first three attempts waits and goes again.
    if (retry < 3 && _transient(error)) {
      auto wait = _uploadBackoff(u, retry);
      if (co_await std::move(wait)) continue;
      co_return;
    }
    _uploadFailed(u, error);
    co_return;
  }
}

void AppState::_beginUploadAttempt(const UploadPtr& u) {
  if (!u->key) u->key = composerKey;
  if (!u->itemId && u->key == composerKey &&
      std::find(composerUploads.begin(), composerUploads.end(), u) == composerUploads.end())
    composerUploads.push_back(u);
  u->cancel = UploadCancel();
  u->failed = false;
  u->progress.reset();
  notifyListeners();
}

// A photo is made smaller once before its first attempt; false when the
// upload ended meanwhile.
QCoro::Task<bool> AppState::_shrinkForUpload(UploadPtr u) {
  if (u->shrinkTried || (!u->bytes && !u->file)) co_return true;
  QPointer<AppState> self(this);
  u->shrinkTried = true;
  auto shrink = photo_pack::shrinkPhotoForUpload(u->bytes, u->name, u->file.value_or(QString()), uploadPacker);
  auto smaller = co_await std::move(shrink);
  if (!self || disposed || u->stopped) co_return false;
  if (smaller) {
    // A message that already lists the file keeps listing its old name.
    if (u->itemId && !u->listedAs) u->listedAs = u->name;
    u->bytes = std::move(smaller->bytes);
    u->name = std::move(smaller->name);
    notifyListeners();
  }
  co_return true;
}

// One attempt: bytes in one POST or resumable, a file or a picked file as a
// resumable stream. The attachment record, or the failure.
QCoro::Task<Json> AppState::_sendUpload(UploadPtr u, int retry) {
  QPointer<AppState> self(this);
  std::shared_ptr<Api> a = api;
  const UploadCancel cancel = *u->cancel;
  Progress progress = [self, weak = std::weak_ptr<Upload>(u)](double share) {
    auto up = weak.lock();
    if (!up || !self) return;
    if (share < 1 && up->progress && share - *up->progress < 0.01) return;
    up->progress = share;
    self->uploadProgress.bump();
  };
  if (u->bytes && (u->bytes->size() > kSinglePostLimit || (retry > 0 && u->bytes->size() > kRetrySinglePostLimit))) {
    auto send = a->uploadBytesResumable(u->name, *u->bytes, cancel, progress);
    co_return co_await std::move(send);
  }
  if (u->bytes) {
    auto send = a->raw(QStringLiteral("POST"), QStringLiteral("/v1/attachments?name=") + queryComponent(u->name),
                       *u->bytes, progress, cancel);
    const Api::Answer answer = co_await std::move(send);
    co_return jsonMap(jsonParse(answer.body));
  }
  if (u->file) {
    const QFileInfo info(*u->file);
    if (!info.isFile()) throw FileError("cannot open " + u->file->toStdString());
    auto send = a->uploadStreamResumable(u->name, info.size(), uploadFileOpenRead(*u->file), cancel, progress);
    co_return co_await std::move(send);
  }
  if (u->xfile) {
    auto send = a->uploadStreamResumable(u->name, u->xfileSize, u->xfile->openRange, cancel, progress);
    co_return co_await std::move(send);
  }
  throw ApiError(422, QStringLiteral("no_content"));
}

// After an attempt: true when the upload is done (stopped, or its record
// taken); a failure to take the record becomes the attempt's error.
bool AppState::_uploadSettled(const UploadPtr& u, std::exception_ptr& error, Json record) {
  if (u->stopped) {
    if (!error)
      if (auto id = jsonString(record, "id")) _discard(*id);
    notifyListeners();
    return true;
  }
  if (error) return false;
  try {
    _uploaded(u, std::move(record));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) return false;
  notifyListeners();
  return true;
}

// The pause before the next attempt; false when the upload was stopped or
// restarted meanwhile.
QCoro::Task<bool> AppState::_uploadBackoff(UploadPtr u, int retry) {
  QPointer<AppState> self(this);
  u->progress.reset();
  auto wait = std::make_shared<platform::Latch>();
  u->backoffWait = wait;
  notifyListeners();
  _backoff(kUploadRetryDelays[retry], wait);
  co_await wait->wait();
  if (!self) co_return false;
  if (u->stopped || u->backoffWait != wait) {
    notifyListeners();
    co_return false;
  }
  u->backoffWait.reset();
  co_return true;
}

// The last attempt failed: the message waits or the user is told.
void AppState::_uploadFailed(const UploadPtr& u, std::exception_ptr error) {
  u->failed = true;
  u->retryable = _transient(error);
  const bool offline = isOffline(error) || apiStatus(error) == 0;
  if (offline) _linkDown();
  const QString text = quoted(u->name) + QStringLiteral(" не загружен. ") + humanError(error);
  if (OutboxItem* item = _itemOf(*u)) {
    // Offline, the message waits for the next retryUploadsNow.
    if (!offline) {
      item->error = QStringLiteral("upload_failed");
      outbox().touch();
      say(text, FailureKind::other);
    }
  } else {
    if (!u->countedFailed && u->key) {
      u->countedFailed = true;
      _failedIn(*u->key);
    }
    say(text, FailureKind::other);
  }
  notifyListeners();
}

void AppState::_uploaded(const UploadPtr& u, Json record) {
  if (!record.contains("created_at")) record["created_at"] = jsonKey(clock().toUTC().toString(Qt::ISODateWithMs));
  const auto id = jsonString(record, "id");
  if (id && u->bytes && jsonString(record, "kind") == QStringLiteral("image")) {
    _keepThumb(*id, *u->bytes);
    if (!left && shelf) quietly(shelf->putBytes(QStringLiteral("img-") + *id, *u->bytes));
  }
  if (id && u->bytes && isAudio(u->name)) _keepVoice(*id, *u->bytes);
  eraseOne(composerUploads, u);
  record["_rowSeq"] = u->seq;
  u->record = record;
  _unfailed(*u);
  if (OutboxItem* item = _itemOf(*u)) {
    _fileUp(*item, u, std::move(record));
    return;
  }
  if (u->itemId) {
    // Its message is gone: the record stays with the composer.
    eraseFrom(heldUploads, *u->itemId, u);
    u->itemId.reset();
  }
  const QString key = u->key.value_or(composerKey);
  if (key == composerKey) {
    _inOrder(composerAttachments, record);
    return;
  }
  eraseFrom(parkedUploads, key, u);
  if (!parkedAttachments.is_object()) parkedAttachments = Json::object();
  _inOrder(parkedAttachments[jsonKey(key)], record);
}

void AppState::_backoff(std::chrono::milliseconds length, const std::shared_ptr<platform::Latch>& wait) {
  std::function<void()> end = [weak = std::weak_ptr<platform::Latch>(wait)] {
    if (auto latch = weak.lock()) latch->set();
  };
  if (uploadPauseHook) {
    uploadPauseHook(length, std::move(end));
    return;
  }
  QTimer::singleShot(length, this, std::move(end));
}

// ---- Slots ------------------------------------------------------------------------------

QCoro::Task<bool> AppState::_acquireUploadSlot(UploadPtr u) {
  QPointer<AppState> self(this);
  while (uploadSlotsInUse >= kUploadSlots) {
    if (u->stopped || disposed) {
      u->waitingSlot = false;
      co_return false;
    }
    u->waitingSlot = true;
    notifyListeners();
    auto wait = std::make_shared<platform::Latch>();
    u->slotWait = wait;
    uploadSlotWaiters.push_back(wait);
    co_await wait->wait();
    if (!self) co_return false;
    u->slotWait.reset();
  }
  u->waitingSlot = false;
  if (u->stopped || disposed) co_return false;
  ++uploadSlotsInUse;
  notifyListeners();
  co_return true;
}

void AppState::_releaseUploadSlot() {
  if (uploadSlotsInUse > 0) --uploadSlotsInUse;
  while (!uploadSlotWaiters.empty()) {
    auto next = std::move(uploadSlotWaiters.front());
    uploadSlotWaiters.pop_front();
    if (next->isSet()) continue;
    next->set();
    break;
  }
}

// ---- Failures ---------------------------------------------------------------------------

bool AppState::_transient(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    const int s = e.status;
    if (s == 409) return e.message == QStringLiteral("too_many_uploads");
    return s == 0 || s == 408 || s == 429 || s >= 500;
  } catch (...) {
    // An unknown failure may pass: the upload is tried again.
    return true;
  }
}

int AppState::_failedIn(const QString& key) { return ++failedUploadCounts[key]; }

void AppState::_unfailed(Upload& upload) {
  if (!upload.countedFailed) return;
  upload.countedFailed = false;
  if (!upload.key) return;
  auto it = failedUploadCounts.find(*upload.key);
  if (it == failedUploadCounts.end()) return;
  if (--*it <= 0) failedUploadCounts.erase(it);
}

// ---- Records ------------------------------------------------------------------------------

void AppState::_inOrder(Json& list, const Json& record) {
  if (!list.is_array()) list = Json::array();
  if (const auto own = jsonWhole(record, "_rowSeq"))
    for (auto it = list.begin(); it != list.end(); ++it)
      if (const auto n = jsonWhole(*it, "_rowSeq"); n && *n > *own) {
        list.insert(it, record);
        return;
      }
  list.push_back(record);
}

void AppState::_fileUp(OutboxItem& item, const UploadPtr& upload, Json record) {
  if (!upload->voiceBars.is_null() && !record.contains("waveform")) record["waveform"] = upload->voiceBars;
  if (upload->voiceSeconds && !record.contains("seconds")) record["seconds"] = *upload->voiceSeconds;
  upload->record = record;
  _leftItem(item, upload);
  _inOrder(item.attachments, record);
  outbox().touch();
  if (item.missing.isEmpty() && !item.error) quietly(_retryOutbox());
}

void AppState::_leftItem(OutboxItem& item, const UploadPtr& upload) {
  eraseFrom(heldUploads, item.id, upload);
  // The entry it was listed under, whatever the shrink renamed it to.
  qsizetype at = upload->listedAs ? item.missing.indexOf(*upload->listedAs) : -1;
  if (at < 0) at = item.missing.indexOf(upload->name);
  if (at >= 0) item.missing.removeAt(at);
  upload->itemId.reset();
  upload->listedAs.reset();
}

OutboxItem* AppState::_itemOf(const Upload& upload) {
  if (!upload.itemId) return nullptr;
  return outbox().find(*upload.itemId);
}

void AppState::_discard(const QString& id) { quietly(deleteAttachment(api, id)); }

// ---- Getters ------------------------------------------------------------------------------

int AppState::uploading() const {
  int n = choosingCount;
  for (const UploadPtr& u : composerUploads)
    if (!u->failed) ++n;
  return n;
}

int AppState::uploadsFailed() const { return failedUploadCounts.value(composerKey, 0); }

std::vector<UploadPtr> AppState::_everyUpload() const {
  std::vector<UploadPtr> all = composerUploads;
  for (const auto& list : parkedUploads) all.insert(all.end(), list.begin(), list.end());
  for (const auto& list : heldUploads) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// ---- User actions ---------------------------------------------------------------------------

void AppState::retryUploadsNow() {
  for (const UploadPtr& u : _everyUpload()) {
    if (u->backoffWait && !u->backoffWait->isSet())
      u->backoffWait->set();
    else if (u->failed && u->retryable && !u->stopped)
      _upload(u);
  }
}

void AppState::retryUpload(const UploadPtr& given) {
  const UploadPtr upload = given;
  if (!upload || !upload->failed) return;
  if (OutboxItem* item = _itemOf(*upload)) {
    if (item->error == QStringLiteral("upload_failed") || item->error == humanDetail(QStringLiteral("upload_failed"))) {
      retryOutboxItem(item->id);
      return;
    }
    _upload(upload);
    return;
  }
  if (std::find(composerUploads.begin(), composerUploads.end(), upload) != composerUploads.end()) _upload(upload);
}

void AppState::retryFailedUploads() {
  for (const UploadPtr& u : std::vector<UploadPtr>(composerUploads))
    if (u->failed && !u->stopped) _upload(u);
}

void AppState::_stop(const UploadPtr& given) {
  const UploadPtr upload = given;
  upload->stopped = true;
  _unfailed(*upload);
  if (upload->cancel) upload->cancel->cancel();
  // Waking the waits may run the attempt to its end at once.
  if (auto wait = upload->slotWait; wait && !wait->isSet()) wait->set();
  if (auto wait = upload->backoffWait; wait && !wait->isSet()) wait->set();
}

void AppState::cancelUpload(const UploadPtr& given) {
  // A copy: the caller's may sit in a list this changes.
  const UploadPtr upload = given;
  if (!upload) return;
  _stop(upload);
  if (OutboxItem* item = _itemOf(*upload)) {
    _leftItem(*item, upload);
    outbox().touch();
    if (item->missing.isEmpty() && !item->error) quietly(_retryOutbox());
  } else if (upload->itemId) {
    eraseFrom(heldUploads, *upload->itemId, upload);
    upload->itemId.reset();
  }
  eraseOne(composerUploads, upload);
  if (upload->key) eraseFrom(parkedUploads, *upload->key, upload);
  notifyListeners();
}

void AppState::clearAttachments() {
  for (const UploadPtr& u : std::vector<UploadPtr>(composerUploads)) cancelUpload(u);
  const Json records = composerAttachments.is_array() ? composerAttachments : Json::array();
  for (const Json& r : records) {
    eraseRecord(composerAttachments, r);
    if (auto id = jsonString(r, "id")) _discard(*id);
  }
  notifyListeners();
}

void AppState::unattach(const Json& record) {
  eraseRecord(composerAttachments, record);
  if (parkedAttachments.is_object())
    for (auto it = parkedAttachments.begin(); it != parkedAttachments.end(); ++it) eraseRecord(*it, record);
  notifyListeners();
}

QCoro::Task<> AppState::reattach(std::variant<UploadPtr, Json> old, QString name, QByteArray bytes) {
  if (disposed) co_return;
  if (bytes.size() > kInMemoryLimit) {
    say(tooBigInMemory(name), FailureKind::other);
    co_return;
  }
  UploadPtr oldUpload = std::holds_alternative<UploadPtr>(old) ? std::get<UploadPtr>(old) : nullptr;
  Json oldRecord = oldUpload ? oldUpload->record : std::get<Json>(old);
  std::optional<qint64> seq;
  if (oldUpload)
    seq = oldUpload->seq;
  else
    seq = jsonWhole(oldRecord, "_rowSeq");

  std::optional<QString> key;
  if (oldRecord.is_null()) {
    if (!oldUpload || oldUpload->stopped) co_return;
    key = oldUpload->key;
  } else {
    key = _chatOf(oldRecord);
    if (!key) co_return;
  }

  auto upload = std::make_shared<Upload>(name, seq);
  upload->bytes = std::move(bytes);
  upload->key = key;
  if (key && *key != composerKey) parkedUploads[*key].push_back(upload);
  _upload(upload);

  if (oldUpload) cancelUpload(oldUpload);
  if (!oldRecord.is_null()) {
    unattach(oldRecord);
    if (auto id = jsonString(oldRecord, "id")) {
      thumbs.erase(*id);
      _discard(*id);
    }
  }
  if (auto done = upload->run) co_await done->settle();
}

void AppState::_endUploads() {
  for (const UploadPtr& u : _everyUpload()) _stop(u);
  auto waiters = std::move(uploadSlotWaiters);
  uploadSlotWaiters.clear();
  for (const auto& w : waiters) w->set();
}
