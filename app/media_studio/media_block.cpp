#include "media_studio/media_block.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/media_api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "files/file_source.h"
#include "files/media_cards.h"
#include "files/picture_view.h"
#include "files/video_view.h"
#include "media/media_composer.h"
#include "media_studio/compare_slider.h"
#include "media_studio/media_card_text.h"
#include "media_studio/media_flow.h"
#include "media_studio/media_followups.h"
#include "platform/async.h"
#include "platform/file_shelf.h"
#include "reply/reply_registry.h"
#include "state/drafts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "voice/disk_cache.h"

VELMORA_LOG_AREA("velmora.media")

namespace media_card {

namespace {

// Sizes of the card.
struct CardStyle {
  int maxWidth = 520, padding = 12, radius = 18, margin = 6;
  int icon = 18, gap = 8, bar = 6, tileGap = 8, tileRadius = 8, maxSingle = 420, badgePad = 6;
  int spinner = 16, previewSpinner = 18, maxAudio = 440, compareWidth = 300;
  static const CardStyle& of() {
    static const CardStyle s;
    return s;
  }
};

QImage decodeAt(const QByteArray& bytes, int width) {
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(256);
  const QSize size = reader.size();
  if (size.isValid() && size.width() > width && size.width() > 0) {
    const qint64 h = std::max<qint64>(1, qint64(size.height()) * width / size.width());
    if (h < 20000) reader.setScaledSize(QSize(width, int(h)));
  }
  QImage image = reader.read();
  return image;
}

}  // namespace

// ---- The state ----------------------------------------------------------------------

MediaJobCard::MediaJobCard(feed::RichBlockContext env, QString jobId) : _env(std::move(env)), _jobId(std::move(jobId)) {}

MediaJobCard::~MediaJobCard() {
  _disposed = true;
  _tasks.clear();
}

void MediaJobCard::_say(const QString& text, NoticeMark mark) const {
  if (_env.say)
    _env.say(text, mark);
  else
    StudioFace(_env.appState).say(text, mark);
}

void MediaJobCard::select(qint64 n) {
  if (_selected == n) return;
  _selected = n;
  Q_EMIT changed();
}

void MediaJobCard::togglePrompt() {
  _promptOpen = !_promptOpen;
  Q_EMIT changed();
}

void MediaJobCard::toggleWords() {
  _wordsOpen = !_wordsOpen;
  Q_EMIT changed();
}

void MediaJobCard::begin() {
  if (!_env.api) return;
  if (auto kept = MediaApi::of(_env.api).rememberedJob(_jobId)) {
    _show(*kept);
    _prefetch();
    return;
  }
  pollNow();
}

void MediaJobCard::pollNow() {
  _tasks.start([this] { return _poll(); });
}

void MediaJobCard::_schedule() {
  const quint64 gen = ++_pollGen;
  _pollPending = true;
  QPointer<MediaJobCard> self(this);
  _env.clock->later(kPollEveryMs, this, [self, gen] {
    if (!self || self->_disposed || gen != self->_pollGen) return;
    self->_pollPending = false;
    self->pollNow();
  });
}

QCoro::Task<> MediaJobCard::_poll() {
  QPointer<MediaJobCard> self(this);
  ++_pollGen;  // the pending poll goes
  _pollPending = false;
  const QString id = _jobId;
  std::shared_ptr<Api> api = _env.api;
  if (!api) co_return;
  std::shared_ptr<FileShelf> shelf = StudioFace(_env.appState).shelf();
  std::optional<MediaJob> got;
  bool gone = false;
  try {
    MediaApi& net = MediaApi::of(api);
    if (!_fetched) {
      _fetched = true;
      auto loading = net.cachedOrFetchJob(id, shelf);
      got = co_await std::move(loading);
    } else {
      auto loading = net.job(id);
      got = co_await std::move(loading);
      if (self && !got->active()) {
        net.rememberJob(*got);
        if (got->done() && shelf) platform::outliving([&] { return shelf->write(QStringLiteral("media-job-") + id, got->toJson()); });
      }
    }
  } catch (const ApiError& e) {
    gone = e.status == 404 || e.status == 403;
    logDropped(lcArea(), "loading a media job");
  } catch (...) {
    logDropped(lcArea(), "loading a media job");
  }
  if (!self || _disposed || _jobId != id) co_return;
  if (got) {
    _failures = 0;
    if (got->active()) _sawRunning = true;
    _loadFailed = false;
    const bool active = got->active();
    _show(std::move(*got));
    if (!active) {
      _prefetch();
      co_return;
    }
  } else {
    _failures = gone ? kMaxFailures : _failures + 1;
    if (!_job && _failures >= kMaxFailures) {
      _loadFailed = true;
      Q_EMIT changed();
      co_return;
    }
  }
  _schedule();
}

void MediaJobCard::retryLoad() {
  _loadFailed = false;
  _failures = 0;
  Q_EMIT changed();
  pollNow();
}

void MediaJobCard::_show(MediaJob job) {
  if (_job && (_job->id != job.id)) {
    _previews.clear();
    _comparing = _compareFailed = false;
    _compareKey.reset();
    _comparePair.reset();
  }
  _job = std::move(job);
  Q_EMIT changed();
}

void MediaJobCard::cancel() {
  if (_busy || !_env.api) return;
  _busy = true;
  Q_EMIT changed();
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, api = _env.api, id = _jobId]() -> QCoro::Task<> {
    std::optional<MediaJob> got;
    QString why;
    FailureKind kind = FailureKind::other;
    try {
      auto canceling = MediaApi::of(api).cancel(id);
      got = co_await std::move(canceling);
    } catch (...) {
      why = humanError(std::current_exception());
      kind = failureKind(std::current_exception());
    }
    if (!self || self->_disposed) co_return;
    self->_busy = false;
    if (got) {
      const bool active = got->active();
      if (!active) MediaApi::of(api).rememberJob(*got);
      self->_show(std::move(*got));
      if (active) self->_schedule();
    } else {
      self->_say(why, kind);
      Q_EMIT self->changed();
    }
  });
}

void MediaJobCard::recheck() {
  if (_busy || !_job || !_env.api) return;
  _busy = true;
  Q_EMIT changed();
  QPointer<MediaJobCard> self(this);
  std::shared_ptr<FileShelf> shelf = StudioFace(_env.appState).shelf();
  _tasks.start([self, api = _env.api, id = _job->id, shelf]() -> QCoro::Task<> {
    std::optional<MediaJob> got;
    QString why;
    FailureKind kind = FailureKind::other;
    try {
      auto asking = MediaApi::of(api).recheck(id);
      got = co_await std::move(asking);
    } catch (const ApiError& e) {
      why = mediaErrorText(e).value_or(humanError(e));
      kind = failureKind(std::current_exception());
    } catch (...) {
      why = humanError(std::current_exception());
      kind = failureKind(std::current_exception());
    }
    if (!self || self->_disposed) co_return;
    self->_busy = false;
    if (!got) {
      self->_say(why, kind);
      Q_EMIT self->changed();
      co_return;
    }
    MediaApi& net = MediaApi::of(api);
    net.forgetJob(id);
    const bool active = got->active();
    if (!active) {
      net.rememberJob(*got);
      if (got->done() && shelf) platform::outliving([&] { return shelf->write(QStringLiteral("media-job-") + id, got->toJson()); });
    }
    self->_show(std::move(*got));
    if (active) self->_schedule();
  });
}

std::optional<MediaFile> MediaJobCard::shownFile() const {
  if (!_job || _job->files.empty()) return std::nullopt;
  for (const MediaFile& f : _job->files)
    if (f.n == _selected) return f;
  return _job->files.front();
}

const Preview& MediaJobCard::preview(const MediaFile& file, int width, bool force) {
  auto it = _previews.find(file.n);
  if (it != _previews.end() && !force) return it->second;
  Preview& p = _previews[file.n];
  p = Preview();
  if (!_job || !_env.api) {
    p.done = true;
    return p;
  }
  MediaApi& net = MediaApi::of(_env.api);
  if (!force)
    if (auto kept = net.peekPreviewBytes(_job->id, file.n)) {
      p.done = true;
      p.bytes = *kept;
      p.image = decodeAt(*kept, width);
      return p;
    }
  QPointer<MediaJobCard> self(this);
  std::shared_ptr<FileShelf> shelf = StudioFace(_env.appState).shelf();
  _tasks.start([self, api = _env.api, file, jobId = _job->id, shelf, force, width]() -> QCoro::Task<> {
    auto loading = MediaApi::of(api).loadPreviewBytes(file, jobId, shelf, force);
    std::optional<QByteArray> bytes = co_await std::move(loading);
    if (!self || !self->_job || self->_job->id != jobId) co_return;
    Preview& p = self->_previews[file.n];
    p.done = true;
    p.bytes = bytes;
    if (bytes) p.image = decodeAt(*bytes, width);
    if (p.image.isNull()) p.bytes.reset();
    Q_EMIT self->changed();
  });
  return _previews[file.n];
}

QCoro::Task<std::optional<QByteArray>> MediaJobCard::loadFull(MediaFile file, bool fallbackPreview) {
  const QString id = _job ? _job->id : _jobId;
  std::shared_ptr<Api> api = _env.api;
  if (!api) co_return std::nullopt;
  std::shared_ptr<FileShelf> shelf = StudioFace(_env.appState).shelf();
  auto loading = MediaApi::of(api).loadOriginalBytes(std::move(file), fallbackPreview, id, shelf);
  std::optional<QByteArray> bytes = co_await std::move(loading);
  co_return bytes;
}

void MediaJobCard::open(int index, QPointer<QWidget> context) {
  if (!_job || index < 0 || index >= int(_job->files.size())) return;
  _selected = _job->files[std::size_t(index)].n;
  Q_EMIT changed();
  QList<feed::ShownPicture> pictures;
  QPointer<MediaJobCard> self(this);
  for (const MediaFile& f : _job->files)
    pictures.append(feed::ShownPicture{saveName(f), [self, f]() -> QCoro::Task<std::optional<QByteArray>> {
                                         if (!self || self->_disposed) co_return std::nullopt;
                                         auto loading = self->loadFull(f, true);
                                         std::optional<QByteArray> bytes = co_await std::move(loading);
                                         co_return bytes;
                                       }});
  const FilesFace saveTo(_env.appState);
  files::SavePicture save = [saveTo](QString name, QByteArray bytes) -> QCoro::Task<> {
    if (!saveTo) co_return;
    auto saving = files::saveWithNotice(saveTo, std::move(name), std::move(bytes));
    co_await std::move(saving);
  };
  QList<files::PictureAction> actions;
  if (_job->kind == QLatin1String("image"))
    actions.append(files::PictureAction{QStringLiteral("+ Референс"), QString(),
                                        QStringLiteral("picture-action-ref"), [self](int i) {
                                          if (!self || !self->_job || i < 0 || i >= int(self->_job->files.size()))
                                            return;
                                          self->select(self->_job->files[std::size_t(i)].n);
                                          const auto& env = self->_env;
                                          if (!env.api) return;
                                          const auto composer = MediaComposer::of(env.api);
                                          const QString key = Drafts::keyFor(env.threadId, env.projectId);
                                          composer->addSource(self->_job->id, self->_selected, key);
                                          self->_say(QStringLiteral("Добавлено в референсы"), {});
                                        }});
  platform::outliving([&] { return files::showPictures(context, std::move(pictures), std::move(save), index, std::move(actions)); });
}

void MediaJobCard::download() {
  const auto file = shownFile();
  if (!file) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, file = *file]() -> QCoro::Task<> {
    if (!self || self->_disposed) co_return;
    const QString jobId = self->_job ? self->_job->id : self->_jobId;
    std::optional<QByteArray> bytes;
    if (file.isVideo()) {
      auto reading = voice::platformVideoCache().readCachedBytes(cacheKey(jobId, file.n));
      bytes = co_await std::move(reading);
    } else if (file.isAudio()) {
      auto reading = voice::platformAudioCache().readCachedBytes(cacheKey(jobId, file.n));
      bytes = co_await std::move(reading);
    }
    if (!self || self->_disposed) co_return;
    if (!bytes || bytes->isEmpty()) {
      auto loading = self->loadFull(file, false);
      bytes = co_await std::move(loading);
    }
    if (!self || self->_disposed) co_return;
    if (!bytes || bytes->isEmpty()) {
      self->_say(QStringLiteral("Не получилось скачать"), FailureKind::other);
      co_return;
    }
    const FilesFace saveTo(self->_env.appState);
    if (!saveTo) co_return;
    auto saving = files::saveWithNotice(saveTo, saveName(file), *bytes);
    co_await std::move(saving);
  });
}

void MediaJobCard::transcribe(qint64 n) {
  if (!_job || !_env.api) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, n]() -> QCoro::Task<> {
    if (!self || self->_disposed || !self->_job) co_return;
    const auto composer = MediaComposer::of(self->_env.api);
    if (!composer->catalog()) {
      auto loading = composer->refresh();
      co_await std::move(loading);
      if (!self || self->_disposed || !self->_job) co_return;
    }
    composer->startAudioTranscribe(Drafts::keyFor(self->_env.threadId, self->_env.projectId), self->_job->id, int(n));
    self->_say(QStringLiteral("Нажмите «Отправить» для расшифровки"), {});
  });
}

void MediaJobCard::copyImage() {
  const auto file = shownFile();
  if (!file) return;
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, file = *file]() -> QCoro::Task<> {
    if (!self || self->_disposed) co_return;
    auto loading = self->loadFull(file, false);
    std::optional<QByteArray> bytes = co_await std::move(loading);
    if (!self || self->_disposed) co_return;
    if (!bytes || bytes->isEmpty()) {
      self->_say(QStringLiteral("Не получилось загрузить фото"), FailureKind::other);
      co_return;
    }
    bool copied = true;
    try {
      auto copying = files::copyPictureBytes(*bytes);
      co_await std::move(copying);
    } catch (...) {
      logDropped(lcArea(), "copying a media picture");
      copied = false;
    }
    if (!self || self->_disposed) co_return;
    if (copied)
      self->_say(QStringLiteral("Картинка скопирована"), {});
    else
      self->_say(QStringLiteral("Копирование фото недоступно на этом устройстве — используйте «Скачать»"), FailureKind::other);
  });
}

void MediaJobCard::_prefetch() {
  if (!_job || !_job->done() || !_env.api) return;
  const MediaJob& job = *_job;
  for (const MediaFile& f : job.files) {
    if (job.isVideo() && f.isVideo() && !f.url.isEmpty()) {
      const auto address = mediaAddress(_env.api->server, f.url);
      if (!address) return;
      voice::DiskVideoCache::Headers headers;
      for (const auto& [k, v] : _env.api->mediaHeaders()) headers[k] = v;
      platform::outliving([&] { return voice::platformVideoCache().prefetch(cacheKey(job.id, f.n), QUrl(*address), headers); });
      return;
    }
    if (job.isAudio() && f.isAudio() && !f.url.isEmpty()) {
      QPointer<MediaJobCard> self(this);
      platform::outliving([&] { return voice::platformAudioCache().prefetch(
          cacheKey(job.id, f.n), [self, f]() -> QCoro::Task<std::optional<QByteArray>> {
            if (!self || self->_disposed) co_return std::nullopt;
            auto loading = self->loadFull(f, false);
            std::optional<QByteArray> bytes = co_await std::move(loading);
            co_return bytes;
          }); });
      return;
    }
  }
}

bool MediaJobCard::canCompare() const {
  if (_compareFailed || !_job || !_job->done() || _job->files.empty() || _env.snapshot) return false;
  static const QStringList edits{QStringLiteral("image.edit"), QStringLiteral("image.enhance"),
                                 QStringLiteral("image.background"), QStringLiteral("image.style")};
  if (!edits.contains(_job->mode)) return false;
  for (const MediaFile& f : _job->files)
    if (f.isVideo() || f.isAudio()) return false;
  const Json& r = _job->request;
  if (const Json* s = jsonFind(r, "source"); s && s->is_object() && jsonNonEmpty(*s, "job")) return true;
  if (const Json* files = jsonFind(r, "files"); files && files->is_array())
    for (const Json& f : *files)
      if (f.is_object() && f.contains("id") && !f["id"].is_null() &&
          (jsonMemberText(f, "kind") == QLatin1String("image") ||
           jsonMemberText(f, "mime").startsWith(QLatin1String("image/"))))
        return true;
  return false;
}

QCoro::Task<std::optional<QByteArray>> MediaJobCard::_beforeBytes() {
  std::shared_ptr<Api> api = _env.api;
  if (!api || !_job) co_return std::nullopt;
  const Json r = _job->request;
  if (const Json* s = jsonFind(r, "source"); s && s->is_object() && jsonNonEmpty(*s, "job")) {
    qint64 n = 0;
    if (const Json* v = jsonFind(*s, "n"); v && v->is_number()) {
      const double d = v->get<double>();
      if (std::isfinite(d) && d >= 0 && d < 1e6) n = qint64(d);
    }
    auto loading = MediaApi::of(api).loadJobFile(jsonMemberText(*s, "job"), n);
    std::optional<QByteArray> bytes = co_await std::move(loading);
    co_return bytes;
  }
  if (const Json* files = jsonFind(r, "files"); files && files->is_array())
    for (const Json& f : *files)
      if (f.is_object() && f.contains("id") && !f["id"].is_null() &&
          (jsonMemberText(f, "kind") == QLatin1String("image") ||
           jsonMemberText(f, "mime").startsWith(QLatin1String("image/")))) {
        try {
          auto loading = api->downloadBytes(files::attachmentPath(jsonTextForm(f["id"])));
          QByteArray bytes = co_await std::move(loading);
          co_return bytes;
        } catch (...) {
          logDropped(lcArea(), "loading the input picture of an edit");
          co_return std::nullopt;
        }
      }
  co_return std::nullopt;
}

void MediaJobCard::setComparing(bool on) {
  if (!on) {
    _comparing = false;
    Q_EMIT changed();
    return;
  }
  const auto file = shownFile();
  if (!file || !_job) return;
  _comparing = true;
  const QString key = _job->id + u':' + QString::number(file->n);
  if (_compareKey == key) {
    Q_EMIT changed();
    return;
  }
  _compareKey = key;
  _comparePair.reset();
  const quint64 gen = ++_compareGen;
  Q_EMIT changed();
  QPointer<MediaJobCard> self(this);
  _tasks.start([self, file = *file, gen]() -> QCoro::Task<> {
    if (!self || self->_disposed) co_return;
    std::optional<QByteArray> before, after;
    try {
      auto b = self->_beforeBytes();
      before = co_await std::move(b);
    } catch (...) {
      logDropped(lcArea(), "loading the picture before an edit");
    }
    if (!self || self->_disposed) co_return;
    auto a = self->loadFull(file, true);
    after = co_await std::move(a);
    if (!self || gen != self->_compareGen) co_return;
    if (before && after && !before->isEmpty() && !after->isEmpty()) {
      self->_comparePair = std::make_pair(*before, *after);
    } else {
      self->_compareFailed = true;
      self->_comparing = false;
    }
    Q_EMIT self->changed();
  });
}

// ---- The view ---------------------------------------------------------------------

namespace {

// The picture tiles: one file alone, several two to a row, square.
class PictureGrid : public QWidget {
 public:
  PictureGrid(MediaJobCard* card, QWidget* parent) : QWidget(parent), _card(card) {
    setObjectName(QStringLiteral("media-grid"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    const auto rects = _tiles(w);
    return rects.empty() ? 0 : int(std::ceil(rects.back().bottom()));
  }
  QSize sizeHint() const override { return QSize(CardStyle::of().maxWidth, heightForWidth(CardStyle::of().maxWidth)); }

  // Tiles in order of the job's files.
  std::vector<QRectF> _tiles(int w) const {
    std::vector<QRectF> out;
    const auto& job = _card->job();
    if (!job) return out;
    const auto& st = CardStyle::of();
    const std::size_t count = job->files.size();
    if (count == 1) {
      const double a = tileAspect(job->files[0], true);
      qreal tw = w, th = w / a;
      if (th > st.maxSingle) {
        th = st.maxSingle;
        tw = th * a;
      }
      out.emplace_back(0, 0, tw, th);
      return out;
    }
    const qreal side = std::max<qreal>(1, (w - st.tileGap) / 2.0);
    for (std::size_t i = 0; i < count; ++i)
      out.emplace_back(qreal(i % 2) * (side + st.tileGap), qreal(i / 2) * (side + st.tileGap), side, side);
    return out;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& job = _card->job();
    if (!job) return;
    const auto& st = CardStyle::of();
    const auto& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto rects = _tiles(width());
    const bool several = rects.size() > 1;
    const int decode = decodeWidth(devicePixelRatioF());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const MediaFile& f = job->files[i];
      const QRectF r = rects[i];
      QPainterPath clip;
      clip.addRoundedRect(r, st.tileRadius, st.tileRadius);
      p.save();
      p.setClipPath(clip);
      p.fillRect(r, t.fill);
      const Preview& pv = _card->preview(f, decode);
      if (!pv.image.isNull()) {
        // Cover: the picture fills the tile, cropped.
        const QSizeF s = QSizeF(pv.image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), pv.image);
      } else if (pv.done) {
        LucideIcon::paint(p, QRectF(r.center() - QPointF(9, 22), QSizeF(18, 18)),
                          LucideIcon::pathOf(QStringLiteral("refresh-cw")), t.text3, 1.75);
        p.setPen(t.text3);
        p.setFont(AppText::caption().font());
        p.drawText(r.adjusted(6, r.height() / 2, -6, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("Нажмите, чтобы загрузить"));
      } else {
        p.setPen(QPen(t.text3, 2));
        p.drawArc(QRectF(r.center() - QPointF(9, 9), QSizeF(18, 18)), 90 * 16, 270 * 16);
      }
      p.restore();
      const bool selected = several && f.n == _card->selected();
      if (selected) {
        p.setPen(QPen(t.accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), st.tileRadius, st.tileRadius);
      }
      if (several) {
        const QRectF b = _badge(r, int(i));
        p.setPen(Qt::NoPen);
        p.setBrush(selected ? t.accent : QColor(0, 0, 0, 171));
        p.drawRoundedRect(b, b.height() / 2, b.height() / 2);
        p.setPen(Qt::white);
        p.setFont(AppText::weight(AppText::caption(), 600).font());
        p.drawText(b, Qt::AlignCenter, QString::number(i + 1));
      }
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const auto& job = _card->job();
    if (!job || e->button() != Qt::LeftButton) return;
    const auto rects = _tiles(width());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (!rects[i].contains(e->position())) continue;
      const MediaFile f = job->files[i];
      if (rects.size() > 1 && _badge(rects[i], int(i)).contains(e->position())) {
        _card->select(f.n);
        return;
      }
      const Preview& pv = _card->preview(f, decodeWidth(devicePixelRatioF()));
      if (pv.done && pv.image.isNull()) {
        _card->preview(f, decodeWidth(devicePixelRatioF()), true);
        update();
        return;
      }
      _card->open(int(i), this);
      return;
    }
  }

 private:
  QRectF _badge(const QRectF& tile, int i) const {
    const auto& st = CardStyle::of();
    const QFontMetricsF fm(AppText::weight(AppText::caption(), 600).font());
    const qreal h = fm.height() + 4, w = std::max(h, fm.horizontalAdvance(QString::number(i + 1)) + 10);
    return QRectF(tile.left() + st.badgePad, tile.top() + st.badgePad, w, h);
  }
  MediaJobCard* _card;
};

// The loading face of the compare view.
class ComparePlaceholder : public QWidget {
 public:
  ComparePlaceholder(double aspect, QWidget* parent) : QWidget(parent), _aspect(aspect) {
    setObjectName(QStringLiteral("media-compare-loading"));
    auto* l = new QVBoxLayout(this);
    l->addWidget(new CircleSpinner(18, 2, this), 0, Qt::AlignCenter);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return std::min(CardStyle::of().maxSingle, int(w / _aspect)); }
  QSize sizeHint() const override { return QSize(420, heightForWidth(420)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTokens::of(this).fill);
    p.drawRoundedRect(rect(), 8, 8);
  }

 private:
  double _aspect;
};

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;
  }
}

}  // namespace

class MediaCardView : public QWidget {
  using Actions = std::vector<std::pair<QPointer<AppButton>, std::function<void()>>>;

 public:
  MediaCardView(std::shared_ptr<MediaJobCard> card, QWidget* parent) : QWidget(parent), _card(std::move(card)) {
    setObjectName(QStringLiteral("media-card"));
    const auto& st = CardStyle::of();
    const auto& t = AppTokens::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(st.padding, st.padding, st.padding, st.padding);
    column->setSpacing(0);
    // Loading, and giving up.
    _loading = new QWidget(this);
    auto* lrow = new QHBoxLayout(_loading);
    lrow->setContentsMargins(0, 0, 0, 0);
    lrow->setSpacing(st.gap);
    _spinner = new CircleSpinner(st.spinner, 2, _loading);
    _cloud = new LucideIcon(QStringLiteral("cloud-off"), 16, _loading);
    _cloud->setColor(t.text3);
    _loadText = new KitLabel(QStringLiteral("Загружаю…"), AppText::body(), t.text2, 1, _loading);
    _retryLoad = new AppButton(QStringLiteral("Повторить"), [this] { _card->retryLoad(); }, AppButtonKind::text,
                               AppButtonSize::sm, _loading);
    _retryLoad->setObjectName(QStringLiteral("media-retry-load"));
    lrow->addWidget(_spinner);
    lrow->addWidget(_cloud);
    lrow->addWidget(_loadText, 1);
    lrow->addWidget(_retryLoad);
    column->addWidget(_loading);
    // Header.
    _header = new QWidget(this);
    auto* hrow = new QHBoxLayout(_header);
    hrow->setContentsMargins(0, 0, 0, 0);
    hrow->setSpacing(st.gap);
    _status = new LucideIcon(QStringLiteral("image"), st.icon, _header);
    _status->setStrokeWidth(1.75);
    hrow->addWidget(_status, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new KitLabel(QString(), AppText::weight(AppText::body(), 600), t.text, 2, _header);
    _title->setObjectName(QStringLiteral("media-title"));
    _who = new KitLabel(QString(), AppText::caption(), t.text3, 2, _header);
    _who->setObjectName(QStringLiteral("media-who"));
    _params = new KitLabel(QString(), AppText::caption(), t.text3, 2, _header);
    _params->setObjectName(QStringLiteral("media-params"));
    texts->addWidget(_title);
    texts->addWidget(_who);
    texts->addWidget(_params);
    hrow->addLayout(texts, 1);
    column->addWidget(_header);
    // Progress.
    _progress = new QWidget(this);
    auto* pcol = new QVBoxLayout(_progress);
    pcol->setContentsMargins(0, 12, 0, 0);
    pcol->setSpacing(8);
    _bar = new LinearProgress(_progress, st.bar);
    _bar->setObjectName(QStringLiteral("media-progress"));
    pcol->addWidget(_bar);
    auto* prow = new QHBoxLayout;
    _progressText = new KitLabel(QString(), AppText::caption(), t.text3, 1, _progress);
    _progressText->setObjectName(QStringLiteral("media-progress-text"));
    _cancel = new AppButton(QStringLiteral("Отменить"), [this] { _card->cancel(); }, AppButtonKind::text,
                            AppButtonSize::sm, _progress);
    _cancel->setObjectName(QStringLiteral("media-cancel"));
    prow->addWidget(_progressText, 1);
    prow->addWidget(_cancel);
    pcol->addLayout(prow);
    column->addWidget(_progress);
    // Failure.
    _failed = new QWidget(this);
    auto* fcol = new QVBoxLayout(_failed);
    fcol->setContentsMargins(0, 8, 0, 0);
    fcol->setSpacing(8);
    _error = new KitLabel(QString(), AppText::body(), t.text, 0, _failed);
    _error->setObjectName(QStringLiteral("media-error"));
    fcol->addWidget(_error);
    _recheck = new AppButton(QStringLiteral("Проверить без новой оплаты"), [this] { _card->recheck(); },
                             AppButtonKind::tonal, AppButtonSize::sm, _failed);
    _recheck->setIcon(QStringLiteral("refresh-cw"));
    _recheck->setObjectName(QStringLiteral("media-recheck"));
    fcol->addWidget(_recheck, 0, Qt::AlignLeft);
    auto* again = new QWidget(_failed);
    auto* againRow = new WrapLayout(again, 8, 6);
    againRow->setContentsMargins(0, 0, 0, 0);
    QPointer<MediaJobCard> shown(_card.get());
    QPointer<QWidget> view(this);
    _retry = _btn(QStringLiteral("Повторить"), "media-retry", "refresh-cw", [shown, view] {
      if (shown) shown->again(view);
    }, again, _failActions);
    againRow->addWidget(_retry);
    _otherModel = _btn(QStringLiteral("Другая модель"), "media-other-model", "sliders-horizontal", {}, again, _failActions);
    _failActions.back().second = [shown, anchor = QPointer<AppButton>(_otherModel)] {
      if (shown) shown->otherModel(anchor.data());
    };
    againRow->addWidget(_otherModel);
    _againRow = again;
    fcol->addWidget(again);
    _tried = new KitLabel(QString(), AppText::caption(), t.text3, 0, _failed);
    _tried->setObjectName(QStringLiteral("media-tried"));
    fcol->addWidget(_tried);
    column->addWidget(_failed);
    // Results.
    _results = new QWidget(this);
    _resultsColumn = new QVBoxLayout(_results);
    _resultsColumn->setContentsMargins(0, 10, 0, 0);
    _resultsColumn->setSpacing(0);
    column->addWidget(_results);
    QObject::connect(_card.get(), &MediaJobCard::changed, this, [this] { refresh(); });
    refresh();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }
  QSize sizeHint() const override { return QSize(CardStyle::of().maxWidth, heightForWidth(CardStyle::of().maxWidth)); }
  std::function<void()> resized;

  void refresh() {
    const auto& t = AppTokens::of(this);
    const auto& job = _card->job();
    _loading->setVisible(!job);
    _spinner->setVisible(!_card->loadFailed());
    _cloud->setVisible(_card->loadFailed());
    _retryLoad->setVisible(_card->loadFailed());
    _loadText->setText(_card->loadFailed() ? QStringLiteral("Не удалось загрузить результат") : QStringLiteral("Загружаю…"));
    _header->setVisible(bool(job));
    if (job) {
      const bool failed = job->failed();
      const bool unknown = failed && job->errorCode == QLatin1String("outcome_unknown");
      _status->setName(failed ? QStringLiteral("circle-alert")
                              : job->isAudio() ? QStringLiteral("music")
                                               : job->isVideo() ? QStringLiteral("play") : QStringLiteral("image"));
      _status->setColor(unknown ? t.amber : failed ? t.red : t.text2);
      _title->setText(title(*job));
      const QString who = whoLabel(*job, StudioFace(_card->env().appState).models().modelList());
      _who->setText(who);
      _who->setVisible(!who.isEmpty());
      const QString p = params(*job);
      _params->setText(p);
      _params->setVisible(!p.isEmpty());
    }
    const bool active = job && job->active();
    _progress->setVisible(active);
    if (active) {
      _bar->setValue(job->progress > 0 ? std::optional<qreal>(std::min(job->progress, 100) / 100.0) : std::nullopt);
      const QString text = progressText(*job);
      _progressText->setText(text);
      _cancel->setEnabled(!_card->busy());
    }
    const bool failed = job && (job->failed() || job->canceled());
    _failed->setVisible(failed);
    if (failed) {
      _error->setText(errorText(*job));
      const bool unknown = job->errorCode == QStringLiteral("outcome_unknown");
      _recheck->setVisible(unknown);
      _recheck->setEnabled(!_card->busy());
      _againRow->setVisible(!unknown);
      _otherModel->setVisible(job->request.is_object() && !job->request.empty());
      const QString tried = triedText(*job);
      _tried->setText(tried);
      _tried->setVisible(!tried.isEmpty());
    }
    const bool done = job && job->done();
    _results->setVisible(done);
    if (done) _fillResults(*job);
    _applyBusy();
    updateGeometry();
    if (resized) resized();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& st = CardStyle::of();
    const auto& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.divider, 1));
    p.setBrush(t.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), st.radius, st.radius);
  }

 private:
  // The results are made once per job and state; toggles update in place.
  void _fillResults(const MediaJob& job) {
    const auto& t = AppTokens::of(this);
    const QString shape = job.id + u'|' + QString::number(job.files.size()) + u'|' +
                          QString::number(_card->comparing()) + QString::number(_card->compareFailed()) +
                          QString::number(bool(_card->comparePair()));
    if (shape != _shape) {
      _shape = shape;
      clearLayout(_resultsColumn);
      _grid = nullptr;
      _promptLabel = nullptr;
      _wordsList = nullptr;
      _wordsToggle = nullptr;
      _buildResults(job);
    }
    if (_grid) _grid->update();
    if (_promptLabel) {
      // Whole while open, two lines while closed.
      const QString prompt = jsTrim(job.prompt);
      if (_promptOpenShown != _card->promptOpen()) {
        _promptOpenShown = _card->promptOpen();
        auto* fresh = new KitLabel(prompt, AppText::caption(), t.text2, _promptOpenShown ? 0 : 2, _results);
        fresh->setObjectName(QStringLiteral("media-prompt-toggle"));
        fresh->setCursor(Qt::PointingHandCursor);
        fresh->installEventFilter(this);
        _resultsColumn->replaceWidget(_promptLabel, fresh);
        _promptLabel->deleteLater();
        _promptLabel = fresh;
      }
    }
    if (_wordsList) _wordsList->setVisible(_card->wordsOpen());
    if (_wordsToggle)
      _wordsToggle->setIcon(_card->wordsOpen() ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"));
  }

  void _buildResults(const MediaJob& job) {
    const auto& st = CardStyle::of();
    const auto& t = AppTokens::of(this);
    const bool transcription = job.mode == QLatin1String("audio.transcribe");
    const MediaFile* audio = nullptr;
    const MediaFile* video = nullptr;
    for (const MediaFile& f : job.files) {
      if (!audio && f.isAudio()) audio = &f;
      if (!video && f.isVideo()) video = &f;
    }
    auto caption = [&](const QString& text, const char* key) {
      auto* l = new KitLabel(text, AppText::caption(), t.text3, 0, _results);
      l->setObjectName(QLatin1String(key));
      _resultsColumn->addWidget(l);
      return l;
    };
    if (job.files.empty() && !transcription) {
      caption(QStringLiteral("Файлов нет"), "media-no-files");
    } else if (transcription) {
      const QString text = job.transcript.value_or(QString());
      auto* body = new KitLabel(text.isEmpty() ? QStringLiteral("Речь не обнаружена") : text, AppText::body(), t.text,
                                0, _results);
      body->setObjectName(QStringLiteral("media-transcript"));
      _resultsColumn->addWidget(body);
      if (job.detectedLanguage && !job.detectedLanguage->isEmpty())
        caption(QStringLiteral("Язык: ") + job.detectedLanguage->toUpper(), "media-detected-lang");
      if (job.words && job.words->is_array() && !job.words->empty()) {
        const int count = int(job.words->size());
        _wordsToggle = new AppButton(QStringLiteral("Таймкоды (") + QString::number(count) + u')',
                                     [this] { _card->toggleWords(); }, AppButtonKind::text, AppButtonSize::sm, _results);
        _wordsToggle->setObjectName(QStringLiteral("media-words-toggle"));
        _resultsColumn->addSpacing(6);
        _resultsColumn->addWidget(_wordsToggle, 0, Qt::AlignLeft);
        QStringList lines;
        for (const Json& w : *job.words) {
          // The time stays with its word when the list wraps.
          lines << wordLine(w).replace(u' ', QChar(0x00A0));
          if (lines.size() >= 5000) break;  // a longer list is cut
        }
        _wordsList = new KitLabel(lines.join(QStringLiteral("   ")), AppText::tnum(AppText::caption()), t.text2, 0,
                                  _results);
        _wordsList->setObjectName(QStringLiteral("media-words-list"));
        _resultsColumn->addWidget(_wordsList);
      }
    } else if (audio) {
      files::InlineAudioCard::Config c;
      c.cacheKey = cacheKey(job.id, audio->n);
      c.name = saveName(*audio);
      QPointer<MediaJobCard> self(_card.get());
      const MediaFile f = *audio;
      c.load = [self, f]() -> QCoro::Task<std::optional<QByteArray>> {
        if (!self || self->_disposed) co_return std::nullopt;
        auto loading = self->loadFull(f, false);
        std::optional<QByteArray> bytes = co_await std::move(loading);
        co_return bytes;
      };
      c.bars = audio->bars;
      c.seconds = audio->seconds;
      const QString model = job.modelTitle.isEmpty() ? job.model : job.modelTitle;
      if (!model.isEmpty()) c.title = model;
      c.onDownload = [self]() -> QCoro::Task<> {
        if (self) self->download();
        co_return;
      };
      auto* card = new files::InlineAudioCard(std::move(c), _results);
      card->setObjectName(QStringLiteral("media-audio-") + job.id);
      card->setMaximumWidth(st.maxAudio);
      _resultsColumn->addWidget(card);
    } else if (video) {
      _resultsColumn->addWidget(_player(job, *video));
    } else {
      _imageArea(job);
    }
    // The prompt.
    const QString prompt = jsTrim(job.prompt);
    if (!transcription && !prompt.isEmpty()) {
      _resultsColumn->addSpacing(8);
      _promptOpenShown = _card->promptOpen();
      _promptLabel = new KitLabel(prompt, AppText::caption(), t.text2, _promptOpenShown ? 0 : 2, _results);
      _promptLabel->setObjectName(QStringLiteral("media-prompt-toggle"));
      _promptLabel->setCursor(Qt::PointingHandCursor);
      _promptLabel->installEventFilter(this);
      _resultsColumn->addWidget(_promptLabel);
    }
    _addButtons(job, audio, transcription);
    if (job.costUsd) {
      _resultsColumn->addSpacing(8);
      caption(costLabel(job), "media-cost");
    }
  }

  // The row of action buttons, in the order the job's kind gives.
  void _addButtons(const MediaJob& job, const MediaFile* audio, bool transcription) {
    auto* buttons = new QWidget(_results);
    auto* wrap = new WrapLayout(buttons, 8, 6);
    wrap->setContentsMargins(0, 10, 0, 0);
    _resultActions.clear();
    auto button = [&](const QString& label, const char* key, const char* icon, std::function<void()> act) {
      wrap->addWidget(_btn(label, key, icon, std::move(act), buttons, _resultActions));
    };
    QPointer<MediaJobCard> self(_card.get());
    QPointer<QWidget> view(this);
    const bool withFiles = !job.files.empty();
    const bool image = job.kind == QLatin1String("image");
    auto otherModel = [&](const QString& label, const char* key, QWidget* parent) {
      AppButton* b = _btn(label, key, "sliders-horizontal", {}, parent, _resultActions);
      QPointer<AppButton> anchor(b);
      _resultActions.back().second = [self, anchor] {
        if (self) self->otherModel(anchor.data());
      };
      wrap->addWidget(b);
    };
    if (transcription) {
      const QString text = job.transcript.value_or(QString());
      if (!text.isEmpty()) {
        button(QStringLiteral("Скопировать"), "media-copy-transcript", "copy", [self, text] {
          QGuiApplication::clipboard()->setText(text);
          if (self) self->_say(QStringLiteral("Текст скопирован"), {});
        });
        button(QStringLiteral("Озвучить"), "media-audio-speech", "mic", [self, text] {
          if (self) self->speak(text);
        });
      }
      button(QStringLiteral("Обсудить с ИИ"), "media-audio-discuss", "message-circle", [self] {
        if (self) self->discussAudio(std::nullopt);
      });
      otherModel(QStringLiteral("Другой моделью"), "media-audio-edit", buttons);
    } else {
      button(QStringLiteral("Ещё вариант"), "media-again", "refresh-cw", [self, view] {
        if (self) self->again(view);
      });
      if (image && withFiles) {
        button(QStringLiteral("Изменить"), "media-edit", "wand-sparkles", [self] {
          if (self) self->continueMode(QStringLiteral("image.edit"));
        });
        // The label's own "+" is its mark: no icon beside it.
        button(QStringLiteral("+ Референс"), "media-add-ref", "", [self] {
          if (self) self->addRef(self->selected());
        });
        otherModel(QStringLiteral("Другая модель"), "media-try-model", buttons);
        button(QStringLiteral("Оживить"), "media-animate", "play", [self] {
          if (self) self->continueMode(QStringLiteral("video.animate"));
        });
      }
      if (job.isAudio()) {
        otherModel(QStringLiteral("Другой моделью"), "media-audio-edit", buttons);
        const std::optional<qint64> n = audio ? std::optional<qint64>(audio->n) : std::nullopt;
        button(QStringLiteral("Обсудить с ИИ"), "media-audio-discuss", "message-circle", [self, n] {
          if (self) self->discussAudio(n);
        });
        if (audio)
          button(QStringLiteral("Расшифровать"), "media-audio-transcribe", "file-text", [self, n] {
            if (self) self->transcribe(*n);
          });
      }
      if (job.isVideo() && withFiles) {
        button(QStringLiteral("Продлить"), "media-extend", "plus", [self] {
          if (self) self->continueMode(QStringLiteral("video.extend"));
        });
        button(QStringLiteral("Править видео"), "media-video-edit", "wand-sparkles", [self] {
          if (self) self->continueMode(QStringLiteral("video.edit"));
        });
        otherModel(QStringLiteral("Другая модель"), "media-try-model", buttons);
      }
    }
    if (withFiles)
      button(QStringLiteral("Скачать"), "media-download", "download", [self] {
        if (self) self->download();
      });
    if (!transcription && withFiles && (image || job.isVideo())) wrap->addWidget(_moreMenu(job, buttons));
    _resultsColumn->addWidget(buttons);
    _applyBusy();
  }

  void _imageArea(const MediaJob& /*job*/) {
    const auto& st = CardStyle::of();
    if (_card->canCompare()) {
      QPointer<MediaJobCard> self(_card.get());
      auto* seg = new AppSegmented({AppSegment{false, QStringLiteral("Результат"), QString()},
                                    AppSegment{true, QStringLiteral("До / После"), QString()}},
                                   _card->comparing(), [self](const QVariant& v) {
                                     if (self) self->setComparing(v.toBool());
                                   },
                                   _results);
      seg->setObjectName(QStringLiteral("media-compare-switch"));
      seg->setMaximumWidth(st.compareWidth);
      _resultsColumn->addWidget(seg, 0, Qt::AlignLeft);
      _resultsColumn->addSpacing(8);
    }
    const auto shown = _card->shownFile();
    const bool compare = (_card->comparing() && !_card->env().snapshot) ||
                         (_card->env().snapshot && _card->comparing() && _card->comparePair());
    if (compare && shown) {
      const double aspect = tileAspect(*shown, true);
      if (const auto& pair = _card->comparePair()) {
        auto* slider = new CompareSlider(QImage::fromData(pair->first), QImage::fromData(pair->second), aspect, 0.5,
                                         QStringLiteral("До"), QStringLiteral("После"), _results);
        slider->setMaximumWidth(int(st.maxSingle * aspect));
        _resultsColumn->addWidget(slider);
      } else {
        _resultsColumn->addWidget(new ComparePlaceholder(aspect, _results));
      }
      return;
    }
    _grid = new PictureGrid(_card.get(), _results);
    _resultsColumn->addWidget(_grid);
  }

  QWidget* _player(const MediaJob& job, const MediaFile& file) {
    files::VideoView::Config c;
    std::shared_ptr<Api> api = _card->env().api;
    if (api)
      if (const auto address = mediaAddress(api->server, file.url)) c.url = QUrl(*address);
    if (api)
      for (const auto& [k, v] : api->mediaHeaders()) c.headers[k] = v;
    std::weak_ptr<Api> weak = api;
    c.freshHeaders = [weak]() -> QCoro::Task<std::optional<files::VideoHeaders>> {
      auto a = weak.lock();
      if (!a) co_return std::nullopt;
      try {
        auto me = a->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
        co_await std::move(me);
      } catch (...) {
        logDropped(lcArea(), "renewing the token before a media video");
      }
      files::VideoHeaders headers;
      for (const auto& [k, v] : a->mediaHeaders()) headers[k] = v;
      co_return headers;
    };
    c.cacheKey = cacheKey(job.id, file.n);
    c.autoplay = _card->sawRunning();
    QPointer<MediaJobCard> self(_card.get());
    c.download = [self] {
      if (self) self->download();
    };
    auto* view = new files::VideoView(std::move(c), _results);
    view->setObjectName(QStringLiteral("media-video-") + QString::number(file.n));
    const double aspect = videoAspect(file);
    view->setMinimumHeight(120);
    view->setFixedHeight(std::min(CardStyle::of().maxSingle, int((CardStyle::of().maxWidth - 24) / aspect)));
    return view;
  }

  // The card's small tonal action button; its action is taken away while busy.
  AppButton* _btn(const QString& label, const char* key, const char* icon, std::function<void()> act, QWidget* parent,
                  Actions& actions) {
    auto* b = new AppButton(label, act, AppButtonKind::tonal, AppButtonSize::sm, parent);
    b->setIcon(QLatin1String(icon));
    b->setObjectName(QLatin1String(key));
    actions.emplace_back(b, std::move(act));
    return b;
  }

  void _applyBusy() {
    const bool busy = _card->busy();
    for (Actions* list : {&_failActions, &_resultActions})
      for (auto& [button, act] : *list)
        if (button) button->setOnPressed(busy ? std::function<void()>() : act);
    if (_more) _more->setEnabled(!busy);
  }

  // The toolkit's own popup menu of a finished picture or video.
  QWidget* _moreMenu(const MediaJob& job, QWidget* parent) {
    auto* b = new AppButton(QString(), {}, AppButtonKind::tonal, AppButtonSize::sm, parent);
    b->setIcon(QStringLiteral("ellipsis"));
    b->setToolTip(QStringLiteral("Ещё действия"));
    b->setAccessibleName(QStringLiteral("Ещё действия"));
    b->setObjectName(QStringLiteral("media-more-menu"));
    auto* menu = new QMenu(b);
    menu->setObjectName(QStringLiteral("media-more-entries"));
    QPointer<MediaJobCard> self(_card.get());
    for (const auto& [label, value] : moreMenuEntries(job)) {
      QAction* action = menu->addAction(label);
      action->setObjectName(QStringLiteral("media-more-") + value);
      QObject::connect(action, &QAction::triggered, b, [self, value = value] {
        if (self) self->moreAction(value);
      });
    }
    QPointer<AppButton> button(b);
    b->setOnPressed([button, menu] {
      if (button) menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    });
    _more = b;
    return b;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _promptLabel && event->type() == QEvent::MouseButtonRelease) {
      _card->togglePrompt();
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }

  std::shared_ptr<MediaJobCard> _card;
  QWidget* _loading;
  CircleSpinner* _spinner;
  LucideIcon* _cloud;
  KitLabel* _loadText;
  AppButton* _retryLoad;
  QWidget* _header;
  LucideIcon* _status;
  KitLabel* _title;
  KitLabel* _who;
  KitLabel* _params;
  QWidget* _progress;
  LinearProgress* _bar;
  KitLabel* _progressText;
  AppButton* _cancel;
  QWidget* _failed;
  KitLabel* _error;
  AppButton* _recheck;
  KitLabel* _tried;
  QWidget* _results;
  QVBoxLayout* _resultsColumn;
  QString _shape;
  PictureGrid* _grid = nullptr;
  KitLabel* _promptLabel = nullptr;
  bool _promptOpenShown = false;
  KitLabel* _wordsList = nullptr;
  AppButton* _wordsToggle = nullptr;
  AppButton* _retry;
  AppButton* _otherModel;
  QWidget* _againRow;
  // Every action button with its action; none while the card is busy.
  Actions _failActions, _resultActions;
  QPointer<AppButton> _more;
};

namespace {

// The feed block holding the card: the state lives with the block, the view
// while its row is on screen.
class MediaCardBlock : public feed::Block {
 public:
  explicit MediaCardBlock(std::shared_ptr<MediaJobCard> card) : _card(std::move(card)) {
    QObject::connect(_card.get(), &MediaJobCard::changed, _card.get(), [this] { markDirty(); });
    _card->begin();
  }
  ~MediaCardBlock() override {
    QObject::disconnect(_card.get(), nullptr, nullptr, nullptr);
    if (_view) _view->deleteLater();
  }
  MediaJobCard& card() const { return *_card; }

  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    if ((_view && _view->isVisible()) || !env.tokens) return;
    // Off screen (a picture of the reply): the frame and the title.
    const auto& st = CardStyle::of();
    const QRectF r(at + QPointF(0, st.margin), lastSize() - QSizeF(0, 2 * st.margin));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(env.tokens->divider, 1));
    p.setBrush(env.tokens->card);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), st.radius, st.radius);
    p.setPen(env.tokens->text);
    p.setFont(AppText::weight(AppText::body(), 600).font());
    p.drawText(r.adjusted(st.padding, st.padding, -st.padding, -st.padding), Qt::AlignLeft | Qt::AlignTop,
               plainText());
    p.restore();
  }
  QString plainText() const override {
    return _card->job() ? title(*_card->job()) : QStringLiteral("Загружаю…");
  }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    if (!rect || !viewport) {
      if (_view) _view->hide();
      return;
    }
    if (!_view) {
      _view = new MediaCardView(_card, viewport);
      QPointer<MediaCardView> v(_view);
      _view->resized = [this, v] {
        if (v && v->isVisible() && v->heightForWidth(v->width()) != int(lastSize().height()) - 2 * CardStyle::of().margin)
          markDirty();
      };
    } else if (_view->parentWidget() != viewport) {
      _view->setParent(viewport);
    }
    const auto& st = CardStyle::of();
    const QRect r = rect->adjusted(0, st.margin, 0, -st.margin).toAlignedRect();
    if (_view->geometry() != r) _view->setGeometry(r);
    _view->show();
    if (_view->heightForWidth(r.width()) != r.height()) markDirty();
  }

 protected:
  QSizeF layout(qreal width) override {
    const auto& st = CardStyle::of();
    const int w = std::max(1, int(std::min<qreal>(width, st.maxWidth)));
    const int h = _view ? _view->heightForWidth(w) : _estimate(w);
    return QSizeF(w, h + 2 * st.margin);
  }

 private:
  int _estimate(int w) const {
    const auto& job = _card->job();
    if (!job) return 48;
    if (job->active()) return 110;
    if (!job->done()) return 140;
    if (job->files.size() > 1) return 80 + int((job->files.size() + 1) / 2) * (w / 2) + 60;
    return 80 + std::min(420, w * 3 / 4) + 60;
  }
  std::shared_ptr<MediaJobCard> _card;
  QPointer<MediaCardView> _view;
};

}  // namespace

}  // namespace media_card

feed::BlockPtr buildMediaBlock(const md::BuildContext&, const feed::RichBlockContext& env, const QString& body) {
  const auto job = media_card::jobIdOf(body);
  if (!job || !env.api) return nullptr;
  auto card = std::make_shared<media_card::MediaJobCard>(env, *job);
  return std::make_shared<media_card::MediaCardBlock>(std::move(card));
}

void registerMediaKind(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-media"), &buildMediaBlock);
}
