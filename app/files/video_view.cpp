#include "files/video_view.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/failures.h"
#include "files/media_cards.h"
#include "files/media_player.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "voice/disk_cache.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

namespace {

class PlayerController final : public VideoController {
 public:
  explicit PlayerController(QUrl source) : _source(std::move(source)) {
    _player = new MediaPlayer(this);
    connect(_player, &MediaPlayer::changed, this, &VideoController::changed);
  }
  ~PlayerController() override {
    // A start waiting on this player ends with a failure.
    if (_settle && !_settle->latch.isSet()) {
      _settle->ok = false;
      _settle->latch.set();
    }
    _player->stop();
    delete _blank.data();
  }

  QCoro::Task<bool> initialize() override {
    surface();
    auto settle = std::make_shared<Settle>();
    _settle = settle;
    auto check = [this, settle] {
      if (settle->latch.isSet()) return;
      if (!_player->errorText().isEmpty()) {
        settle->ok = false;
      } else {
        switch (_player->status()) {
          case MediaPlayer::Status::ready:
          case MediaPlayer::Status::ended:
            settle->ok = true;
            break;
          case MediaPlayer::Status::invalid:
            settle->ok = false;
            break;
          case MediaPlayer::Status::loading:
            return;
        }
      }
      settle->latch.set();
    };
    connect(this, &VideoController::changed, this, check);
    _player->setSource(_source);
    check();
    co_await settle->latch.wait();
    co_return settle->ok;
  }
  void setLooping(bool on) override { _player->setLooping(on); }
  void setVolume(float volume) override { _player->setVolume(volume); }
  void play() override { _player->play(); }
  void pause() override { _player->pause(); }
  bool isPlaying() const override { return _player->playing(); }
  QString errorText() const override { return _player->errorText(); }
  MediaPlayer* player() const override { return _player; }
  QWidget* surface() override {
    // Without a platform player the face shows the failure, over a blank picture.
    if (QWidget* picture = _player->surface()) return picture;
    if (!_blank) _blank = new QWidget;
    return _blank;
  }

 private:
  QUrl _source;
  MediaPlayer* _player = nullptr;
  QPointer<QWidget> _blank;
  struct Settle {
    platform::Latch latch;
    bool ok = false;
  };
  std::shared_ptr<Settle> _settle;
};

bool wholeFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && !info.isSymLink() && info.size() > 0;
}

}  // namespace

std::unique_ptr<VideoController> localFileVideoController(const QString& path) {
  return std::make_unique<PlayerController>(QUrl::fromLocalFile(path));
}

// The media player sends no request headers; the cache path below is how a
// video that needs them gets played.
std::unique_ptr<VideoController> defaultVideoController(const QUrl& address, const VideoHeaders&) {
  return std::make_unique<PlayerController>(address);
}

VideoSeekBar::VideoSeekBar(std::function<void(double)> seek, QWidget* parent)
    : QWidget(parent), _seek(std::move(seek)) {
  setObjectName(QStringLiteral("video-card-seek"));
  setFixedHeight(14);
  setCursor(Qt::PointingHandCursor);
}

void VideoSeekBar::setProgress(double progress) {
  if (progress == _progress) return;
  _progress = progress;
  update();
}

void VideoSeekBar::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF track(12, height() / 2.0 - 1.5, std::max(0, width() - 24), 3);
  p.setBrush(t.fill);
  p.drawRoundedRect(track, 1.5, 1.5);
  p.setBrush(t.accent);
  p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * _progress, track.height())), 1.5, 1.5);
}

void VideoSeekBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  _seekAt(e->position().x());
}

void VideoSeekBar::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) _seekAt(e->position().x());
}

void VideoSeekBar::_seekAt(qreal x) {
  const qreal w = width() - 24;
  if (_seek) _seek(w > 0 ? std::clamp((x - 12) / w, 0.0, 1.0) : 0.0);
}

VideoView::VideoView(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("video-view"));
  const AppTokens& t = AppTokens::of(this);
  _faces = new QStackedLayout(this);
  _faces->setContentsMargins(0, 0, 0, 0);

  _loading = new QWidget;
  auto* loading = new QVBoxLayout(_loading);
  loading->addStretch(1);
  loading->addWidget(new KitLabel(QStringLiteral("Загружаю…"), AppText::body(), t.text2), 0, Qt::AlignCenter);
  loading->addStretch(1);
  _faces->addWidget(_loading);

  _error = new QWidget;
  _error->setObjectName(QStringLiteral("video-error"));
  auto* error = new QVBoxLayout(_error);
  error->addStretch(1);
  error->addWidget(new KitLabel(QStringLiteral("Видео не воспроизводится"), AppText::body(), t.text2), 0,
                   Qt::AlignCenter);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* retry = new AppButton(
      QStringLiteral("Повторить"), [this] { _tasks.start([&] { return _start(); }); },
      AppButtonKind::tonal);
  retry->setObjectName(QStringLiteral("video-retry"));
  buttons->addWidget(retry);
  if (_config.download) {
    auto* save = new AppButton(QStringLiteral("Скачать"), [this] {
      if (_config.download) _config.download();
    }, AppButtonKind::text);
    save->setObjectName(QStringLiteral("video-download"));
    buttons->addWidget(save);
  }
  buttons->addStretch(1);
  error->addLayout(buttons);
  error->addStretch(1);
  _faces->addWidget(_error);

  // Nothing made yet: «Смотреть» makes the player.
  _idle = new QWidget;
  _idle->setObjectName(QStringLiteral("video-idle"));
  auto* idle = new QVBoxLayout(_idle);
  idle->addStretch(1);
  auto* watch = new AppButton(QStringLiteral("Смотреть"), [this] { this->watch(); }, AppButtonKind::tonal);
  watch->setIcon(QStringLiteral("play"));
  watch->setObjectName(QStringLiteral("video-play"));
  idle->addWidget(watch, 0, Qt::AlignCenter);
  idle->addStretch(1);
  _faces->addWidget(_idle);

  _playerBox = new QWidget;
  auto* box = new QVBoxLayout(_playerBox);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  _picture = new QWidget(_playerBox);
  auto* picture = new QVBoxLayout(_picture);
  picture->setContentsMargins(0, 0, 0, 0);
  box->addWidget(_picture, 1);
  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(4, 2, 4, 2);
  controls->setSpacing(4);
  _toggle = new AppIconButton(QStringLiteral("pause"), [this] { togglePlay(); }, QStringLiteral("Пауза"), _playerBox);
  _toggle->setObjectName(QStringLiteral("video-toggle"));
  _toggle->setSquareSize(24);
  controls->addWidget(_toggle);
  if (_config.seekBar) {
    _seek = new VideoSeekBar([this](double f) { seekToFraction(f); }, _playerBox);
    _seek->setObjectName(QStringLiteral("video-seek"));
    controls->addWidget(_seek, 1);
  } else {
    controls->addStretch(1);
  }
  _sound = new AppIconButton(QStringLiteral("volume-2"), [this] { toggleSound(); }, QStringLiteral("Выключить звук"),
                             _playerBox);
  _sound->setObjectName(QStringLiteral("video-sound"));
  _sound->setSquareSize(24);
  controls->addWidget(_sound);
  box->addLayout(controls);
  _faces->addWidget(_playerBox);
  _faces->setCurrentWidget(_config.autoplay ? _loading : _idle);
}

VideoView::VideoView(QString localFile, bool autoplay, bool loop, QWidget* parent)
    : VideoView(
          [&] {
            Config c;
            c.url = QUrl::fromLocalFile(localFile);
            c.autoplay = autoplay;
            c.loop = loop;
            c.controllerFactory = [](const QUrl& url, const VideoHeaders&) {
              return localFileVideoController(url.toLocalFile());
            };
            return c;
          }(),
          parent) {}

VideoView::~VideoView() {
  ++_generation;
  if (_controller) VideoPlaybackCoordinator::instance().release(_controller->player());
  _controller.reset();
}

MediaPlayer* VideoView::player() const { return _controller ? _controller->player() : nullptr; }

voice::DiskVideoCache& VideoView::_cache() const {
  return _config.cache ? *_config.cache : voice::platformVideoCache();
}

void VideoView::update(Config config) {
  const bool again = config.url != _config.url || config.cacheKey != _config.cacheKey;
  _config = std::move(config);
  if (again && _started) _tasks.start([&] { return _start(); });
}

QCoro::Task<> VideoView::restart() {
  _started = true;
  if (_config.autoplay) _asked = true;
  auto start = _start();
  co_await std::move(start);
}

void VideoView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_started) return;
  // Only autoplay starts by itself, once: shown again later, it waits for «Смотреть».
  if (!std::exchange(_config.autoplay, false)) {
    _rebuild();
    return;
  }
  _started = _asked = true;
  _tasks.start([&] { return _start(); });
}

void VideoView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Out of sight the player goes, with its pipeline and what it holds.
  if (_started || _controller) _release();
}

void VideoView::_release() {
  ++_generation;
  if (_controller) VideoPlaybackCoordinator::instance().release(_controller->player());
  _controller.reset();
  _followed = nullptr;
  _started = _asked = _ready = _failed = _muted = _fromFile = false;
  _rebuild();
}

void VideoView::watch() {
  _started = _asked = true;
  _tasks.start([&] { return _start(); });
}

void VideoView::togglePlay() {
  VideoController* c = _controller.get();
  if (!c || !_ready) return;
  if (c->isPlaying()) {
    c->pause();
  } else {
    VideoPlaybackCoordinator::instance().claim(c->player());
    c->play();
  }
  _rebuild();
}

void VideoView::toggleSound() {
  VideoController* c = _controller.get();
  if (!c) return;
  _muted = !_muted;
  c->setVolume(_muted ? 0.0f : 1.0f);
  _rebuild();
}

void VideoView::seekToFraction(double fraction) {
  MediaPlayer* p = player();
  if (!p || p->duration() <= 0) return;
  fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  p->setPosition(std::llround(double(p->duration()) * fraction));
  if (_seek) _seek->setProgress(fraction);
}

// The seek bar follows the player's position.
void VideoView::_follow() {
  MediaPlayer* now = player();
  if (now == _followed) return;
  _followed = now;
  if (_seek) _seek->setProgress(0);
  if (!now) return;
  const auto moved = [this] {
    if (!_followed || !_seek) return;
    const qint64 d = _followed->duration();
    _seek->setProgress(d > 0 ? std::clamp(double(_followed->position()) / double(d), 0.0, 1.0) : 0.0);
  };
  connect(now, &MediaPlayer::positionChanged, this, moved);
  connect(now, &MediaPlayer::durationChanged, this, moved);
}

QCoro::Task<> VideoView::_start(bool again) {
  QPointer<VideoView> self(this);
  const int generation = ++_generation;
  if (_controller) VideoPlaybackCoordinator::instance().release(_controller->player());
  _controller.reset();
  _failed = _muted = _ready = _fromFile = false;
  _rebuild();

  VideoHeaders headers = _config.headers;
  const QString key = _config.cacheKey;
  if ((key.isEmpty() || !_cache().isWarm(key)) && _config.freshHeaders) {
    try {
      auto fresh = _config.freshHeaders();
      std::optional<VideoHeaders> answer = co_await std::move(fresh);
      if (answer) headers = std::move(*answer);
    } catch (...) {
      logDropped(lcArea(), "refreshing video headers");
    }
  }
  if (!self || generation != _generation) co_return;

  auto make = _make(std::move(headers));
  std::unique_ptr<VideoController> mine = co_await std::move(make);
  if (!self || generation != _generation) co_return;
  if (!mine) {
    qCWarning(lcArea) << "video has no player";
    _failed = true;
    _rebuild();
    Q_EMIT settled();
    co_return;
  }
  _controller = std::move(mine);
  VideoController* c = _controller.get();
  connect(c, &VideoController::changed, this, [this, c] {
    if (_controller.get() == c) _rebuild();
  });
  _rebuild();

  bool ok = false;
  try {
    auto init = c->initialize();
    ok = co_await std::move(init);
  } catch (...) {
    logDropped(lcArea(), "starting a video");
  }
  if (!self || generation != _generation || _controller.get() != c) co_return;
  if (!ok) {
    // Said where a user's log shows it: the player's own warnings (its sound
    // output's among them) come whether it plays or not.
    qCWarning(lcArea) << "video did not start from" << (_fromFile ? "its file:" : "the network:") << c->errorText();
    // A whole file on disk gets one more player before the failed face: the
    // player's own start can fail once, whatever the file.
    if (_fromFile && !again) {
      auto retry = _start(true);
      co_await std::move(retry);
      co_return;
    }
    _failed = true;
    _rebuild();
    Q_EMIT settled();
    co_return;
  }
  _ready = true;
  if (_config.loop) c->setLooping(true);
  if (_asked) {
    VideoPlaybackCoordinator& one = VideoPlaybackCoordinator::instance();
    one.claim(c->player());
    c->setVolume(1.0f);
    if (one.current() == c->player()) {
      try {
        c->play();
        // Refused with sound: once more, muted.
        if (!c->isPlaying()) {
          c->setVolume(0.0f);
          c->play();
          _muted = c->isPlaying();
        }
      } catch (...) {
        logDropped(lcArea(), "the muted retry");
      }
    }
    if (one.current() != c->player() && c->isPlaying()) c->pause();
  }
  _rebuild();
  Q_EMIT settled();
}

QCoro::Task<std::unique_ptr<VideoController>> VideoView::_make(VideoHeaders headers) {
  QPointer<VideoView> self(this);
  const Config config = _config;
  const Factory local = config.localFactory ? config.localFactory : [](const QUrl& url, const VideoHeaders&) {
    return localFileVideoController(url.toLocalFile());
  };
  if (config.controllerFactory || config.cacheKey.isEmpty()) {
    const Factory make = config.controllerFactory ? config.controllerFactory : Factory(defaultVideoController);
    co_return make(config.url, headers);
  }
  voice::DiskVideoCache& cache = _cache();
  voice::CachedVideoSource source;
  try {
    auto resolve = cache.resolve(config.cacheKey, config.url, headers);
    source = co_await std::move(resolve);
  } catch (...) {
    logDropped(lcArea(), "asking the video cache");
    co_return defaultVideoController(config.url, headers);
  }
  if (!self) co_return std::unique_ptr<VideoController>();
  if (source.isFile && source.path) {
    _fromFile = true;
    co_return local(QUrl::fromLocalFile(*source.path), {});
  }
  if (!headers.empty()) {
    // The player can't send the headers: join the cache's download and play
    // the file it leaves.
    auto download = cache.prefetch(config.cacheKey, config.url, headers);
    co_await std::move(download);
    if (!self) co_return std::unique_ptr<VideoController>();
    const QString file = cache.fileOf(config.cacheKey);
    if (wholeFile(file)) {
      _fromFile = true;
      co_return local(QUrl::fromLocalFile(file), {});
    }
  }
  co_return defaultVideoController(source.uri, source.headers);
}

void VideoView::_rebuild() {
  if (_failed || (_controller && !_controller->errorText().isEmpty())) {
    _faces->setCurrentWidget(_error);
  } else if (!_started && !_controller) {
    _faces->setCurrentWidget(_idle);
  } else if (!_ready || !_controller) {
    _faces->setCurrentWidget(_loading);
  } else {
    QWidget* surface = _controller->surface();
    if (surface->parentWidget() != _picture) _picture->layout()->addWidget(surface);
    const bool playing = _controller->isPlaying();
    _toggle->setIcon(playing ? QStringLiteral("pause") : QStringLiteral("play"));
    _toggle->setTooltip(playing ? QStringLiteral("Пауза") : QStringLiteral("Смотреть"));
    _sound->setIcon(_muted ? QStringLiteral("volume-x") : QStringLiteral("volume-2"));
    _sound->setTooltip(_muted ? QStringLiteral("Включить звук") : QStringLiteral("Выключить звук"));
    _faces->setCurrentWidget(_playerBox);
    _follow();
  }
}

void VideoView::mousePressEvent(QMouseEvent*) { togglePlay(); }

}  // namespace files
