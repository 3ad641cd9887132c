#include "files/media_cards.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "files/file_kinds.h"
#include "files/file_source.h"
#include "files/file_viewer.h"
#include "files/video_view.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "voice/disk_cache.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

using std::chrono::milliseconds;

// ---- The coordinators ---------------------------------------------------------------------

VideoPlaybackCoordinator& VideoPlaybackCoordinator::instance() {
  static VideoPlaybackCoordinator one;
  return one;
}

void VideoPlaybackCoordinator::claim(MediaPlayer* player) {
  const auto pausers = _pausers;
  for (const auto& pause : pausers) {
    try {
      pause();
    } catch (...) {
      logDropped(lcArea(), "pausing another medium");
    }
  }
  if (_current && _current != player) _current->pause();
  _current = player;
}

void VideoPlaybackCoordinator::release(MediaPlayer* player) {
  if (_current == player) _current = nullptr;
}

void VideoPlaybackCoordinator::pauseAll() {
  if (_current) _current->pause();
  _current = nullptr;
}

namespace {

// The card that holds the right to play among the audio cards.
class AudioCardCoordinator {
 public:
  void claim(InlineAudioCard* card) {
    if (!_registered) {
      _registered = true;
      VideoPlaybackCoordinator::instance().addPauser([this] { pauseActive(); });
    }
    VideoPlaybackCoordinator::instance().pauseAll();
    if (_active && _active != card) _active->pauseFromExternal();
    _active = card;
  }
  void pauseActive() {
    if (_active) _active->pauseFromExternal();
  }
  void release(InlineAudioCard* card) {
    if (_active == card) _active = nullptr;
  }

 private:
  QPointer<InlineAudioCard> _active;
  bool _registered = false;
};

AudioCardCoordinator& audioCoordinator() {
  static AudioCardCoordinator* one = new AudioCardCoordinator;  // lives as long as the app
  return *one;
}

}  // namespace

// ---- Waveform and rate --------------------------------------------------------------------

const std::vector<int>& fallbackBars() {
  static const std::vector<int> bars = [] {
    std::vector<int> out;
    for (int i = 0; i < 24; ++i) {
      const double v = (std::sin(0.45 * i) * 0.5 + 0.5) * 11 + 8 + std::cos(1.1 * i) * 5;
      out.push_back(std::clamp(int(std::lround(v)), 4, 28));
    }
    return out;
  }();
  return bars;
}

QString formatRate(double rate) {
  if (std::isfinite(rate) && rate == std::floor(rate) && std::abs(rate) < 1e15)
    return QString::number(qint64(rate)) + QChar(0x00D7);
  // A decimal comma, as every number the app shows.
  return QString::number(rate, 'g', QLocale::FloatingPointShortest).replace(u'.', u',') + QChar(0x00D7);
}

std::vector<WaveLine> waveLines(const std::vector<int>& bars, QSizeF size, double progress, qreal* strokeOut) {
  std::vector<WaveLine> out;
  const qreal w = size.width(), h = size.height();
  const std::size_t n = bars.size();
  if (n == 0 || !(w > 0)) return out;
  const qreal step = w / qreal(n);
  const qreal stroke = std::clamp<qreal>(0.6 * step, 1.5, 3.2);
  if (strokeOut) *strokeOut = stroke;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int level = std::clamp(bars[i], 0, 31);
    const qreal height = std::clamp<qreal>(level * (h - 6) / 31 + 3, 3, std::max<qreal>(3, h));
    const qreal x = step * qreal(i) + step / 2;
    out.push_back({x, (h - height) / 2 + stroke / 2, (h + height) / 2 - stroke / 2,
                   (qreal(i) + 0.5) / qreal(n) <= progress});
  }
  return out;
}

namespace detail {

// Sizes of the audio card.
struct AudioCardStyle {
  int button = 40;
  int tap = 44;
  int waveHeight = 30;
  int radius = 14;
  QMargins padding{12, 10, 12, 10};
  int rowGap = 6;
  qreal surfaceOpacity = 0.55;
  qreal restOpacity = 0.35;
  int titleIcon = 14;
  static const AudioCardStyle& of() {
    static const AudioCardStyle one;
    return one;
  }
};

class AudioPlayButton : public Pressable {
 public:
  explicit AudioPlayButton(QWidget* parent) : Pressable(parent) {
    setObjectName(QStringLiteral("audio-card-play"));
    const AudioCardStyle& s = AudioCardStyle::of();
    setRadius(s.button / 2.0);
    setMinSize(QSize(s.tap, s.tap));
  }
  void show(const QString& icon, const QString& label, bool busy, bool failed) {
    _icon = icon;
    _failed = failed;
    setToolTip(label);
    setSemanticLabel(label);
    if (busy && !_spin) _spin = startTimer(16);
    if (!busy && _spin) {
      killTimer(_spin);
      _spin = 0;
    }
    _busy = busy;
    update();
  }
  QString icon() const { return _busy ? QString() : _icon; }

 protected:
  QSize contentSize() const override {
    const int b = AudioCardStyle::of().button;
    return QSize(b, b);
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = contentRect();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_failed ? t.amber : t.accent);
    p.drawEllipse(r);
    const QRectF inner = r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3);
    if (_busy)
      paintSpinner(p, inner, _phase, Qt::white, 2);
    else
      LucideIcon::paint(p, inner, LucideIcon::pathOf(_icon), Qt::white, 2);
  }
  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() != _spin) return Pressable::timerEvent(e);
    _phase = std::fmod(_phase + 0.016, 1.0);
    update();
  }

 private:
  QString _icon = QStringLiteral("play");
  bool _busy = false, _failed = false;
  int _spin = 0;
  qreal _phase = 0;
};

class AudioWave : public QWidget {
 public:
  AudioWave(std::function<void(double)> seek, QWidget* parent) : QWidget(parent), _seek(std::move(seek)) {
    setObjectName(QStringLiteral("audio-card-wave"));
    setFixedHeight(AudioCardStyle::of().waveHeight);
    setMinimumWidth(40);
    setCursor(Qt::PointingHandCursor);
  }
  void set(const std::vector<int>* bars, double progress) {
    if (bars == _bars && progress == _progress) return;
    _bars = bars;
    _progress = progress;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!_bars) return;
    const AppTokens& t = AppTokens::of(this);
    QColor rest = t.text3;
    rest.setAlphaF(rest.alphaF() * AudioCardStyle::of().restOpacity);
    qreal stroke = 2;
    const auto lines = waveLines(*_bars, size(), _progress, &stroke);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const WaveLine& l : lines) {
      p.setPen(QPen(l.played ? t.accent : rest, stroke, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(l.x, l.top), QPointF(l.x, l.bottom));
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    _seekAt(e->position().x());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) _seekAt(e->position().x());
  }

 private:
  void _seekAt(qreal x) {
    const double f = width() > 0 ? std::clamp(x / width(), 0.0, 1.0) : 0.0;
    if (_seek) _seek(f);
  }
  std::function<void(double)> _seek;
  const std::vector<int>* _bars = nullptr;
  double _progress = -1;
};

class AudioRateChip : public Pressable {
 public:
  explicit AudioRateChip(QWidget* parent) : Pressable(parent) {
    setObjectName(QStringLiteral("audio-card-rate"));
    setRadius(8);
  }
  void setRate(double rate) {
    _rate = rate;
    setSemanticLabel(QStringLiteral("Скорость воспроизведения ") + formatRate(rate));
    updateGeometry();
    update();
  }
  QString text() const { return formatRate(_rate); }

 protected:
  QSize contentSize() const override {
    const QFontMetricsF fm(AppText::weight(AppText::caption(), 600).font());
    return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 14, int(std::ceil(fm.height())) + 4);
  }
  void paintContent(QPainter& p) override {
    const AppTokens& t = AppTokens::of(this);
    const QRectF r = QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool changed = _rate != 1.0;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(changed ? QPen(t.accent, 1) : QPen(t.divider, 1));
    p.setBrush(changed ? t.accentTint : t.fill);
    p.drawRoundedRect(r, 8, 8);
    p.setPen(changed ? t.accentText : t.text2);
    p.setFont(AppText::weight(AppText::caption(), 600).font());
    p.drawText(r, Qt::AlignCenter, text());
  }

 private:
  double _rate = 1.0;
};


}  // namespace detail

// ---- The audio card -----------------------------------------------------------------------

InlineAudioCard::InlineAudioCard(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("audio-card"));
  setMaximumWidth(kMaxWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  const AppTokens& t = AppTokens::of(this);
  const detail::AudioCardStyle& s = detail::AudioCardStyle::of();
  if (_config.seconds && *_config.seconds > 0) _duration = milliseconds(std::llround(*_config.seconds * 1000));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(s.padding);
  col->setSpacing(s.rowGap);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  _button = new detail::AudioPlayButton(this);
  _button->setOnTap([this] { toggle(); });
  top->addWidget(_button);
  _wave = new detail::AudioWave([this](double f) { seekToFraction(f); }, this);
  top->addWidget(_wave, 1);
  col->addLayout(top);

  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  _time = new KitLabel(QString(), AppText::tnum(AppText::caption()), t.text2, 1, this);
  _time->setObjectName(QStringLiteral("audio-card-time"));
  second->addWidget(_time, 0, Qt::AlignVCenter);
  _chip = new detail::AudioRateChip(this);
  _chip->setOnTap([this] { cycleRate(); });
  second->addWidget(_chip, 0, Qt::AlignVCenter);
  second->addStretch(1);
  _download = new AppIconButton(QStringLiteral("download"), {}, QStringLiteral("Скачать"), this);
  _download->setObjectName(QStringLiteral("audio-card-download"));
  _download->setSquareSize(28);
  _download->setTapSize(36, 32);
  second->addWidget(_download, 0, Qt::AlignVCenter);
  col->addLayout(second);

  auto* third = new QHBoxLayout;
  third->setSpacing(6);
  auto* music = new LucideIcon(QStringLiteral("music"), s.titleIcon, this);
  LucideIcon::setIconColor(music, t.text3);
  third->addWidget(music, 0, Qt::AlignVCenter);
  _title = new KitLabel(QString(), AppText::caption(), t.text3, 1, this);
  _title->setObjectName(QStringLiteral("audio-card-title"));
  third->addWidget(_title, 1);
  col->addLayout(third);

  connect(&_deck(), &voice::VoiceDeck::changed, this, [this] { _onDeck(); });
  _refresh();
}

InlineAudioCard::~InlineAudioCard() {
  audioCoordinator().release(this);
  _releaseAudio();
}

voice::VoiceDeck& InlineAudioCard::_deck() const { return _config.deck ? *_config.deck : voice::deck(); }

void InlineAudioCard::setConfig(Config config) {
  const bool again = config.cacheKey != _config.cacheKey;
  _config = std::move(config);
  const milliseconds given =
      _config.seconds && *_config.seconds > 0 ? milliseconds(std::llround(*_config.seconds * 1000)) : milliseconds(0);
  if (!again) {
    if (_duration.count() == 0) _duration = given;
    _refresh();
    return;
  }
  audioCoordinator().release(this);
  _releaseAudio();
  _loading = _playing = false;
  _position = milliseconds(0);
  _failed = false;
  _duration = given;
  _refresh();
  if (_shown) _maybePrefetch();
}

void InlineAudioCard::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (_shown) return;
  _shown = true;
  _maybePrefetch();
}

void InlineAudioCard::_maybePrefetch() {
  if (_config.cacheKey.isEmpty() || !_config.load || qEnvironmentVariableIntValue("VELMORA_HEADLESS") == 1) return;
  voice::DiskAudioCache& cache = _config.cache ? *_config.cache : voice::platformAudioCache();
  platform::outliving([&] { return cache.prefetch(_config.cacheKey, _config.load); });
}

void InlineAudioCard::_playerCall(QCoro::Task<> task) {
  platform::outliving([&] { return std::move(task); });
}

void InlineAudioCard::toggle() {
  if (_loading) return;
  if (!_players) {
    _tasks.start([&] { return _startPlayback(std::nullopt); });
    return;
  }
  if (_playing) {
    _playerCall(_players->pause());
    _playing = false;
  } else {
    _deck().close();
    audioCoordinator().claim(this);
    _playerCall(_players->resume());
    _playing = true;
  }
  _refresh();
}

QCoro::Task<> InlineAudioCard::_startPlayback(std::optional<double> fraction) {
  QPointer<InlineAudioCard> self(this);
  _releaseAudio();
  const int generation = ++_generation;
  auto current = [self, generation] { return self && self->_generation == generation; };
  _deck().close();
  audioCoordinator().claim(this);
  _loading = true;
  _playing = _failed = _noSound = false;
  _position = milliseconds(0);
  _refresh();
  try {
    const Load load = _config.load;
    const QString key = _config.cacheKey;
    std::optional<QByteArray> bytes;
    if (!load) throw std::runtime_error("audio_empty");
    if (key.isEmpty()) {
      auto loading = load();
      bytes = co_await std::move(loading);
    } else {
      voice::DiskAudioCache& cache = _config.cache ? *_config.cache : voice::platformAudioCache();
      auto loading = cache.getOrFetch(key, load);
      bytes = co_await std::move(loading);
    }
    if (!current()) co_return;
    if (!bytes || bytes->isEmpty()) throw std::runtime_error("audio_empty");
    QString ext = extOf(_config.name);
    if (ext.isEmpty()) ext = QStringLiteral("mp3");
    auto writing = voice::prepareAudioBytes(*bytes, ext, QStringLiteral("kavri-audio"), QStringLiteral("track"));
    voice::AudioTempHandle temp = co_await std::move(writing);
    if (!current()) {
      temp.dispose();
      co_return;
    }
    _temp = temp;
    _players = _config.makeAudio ? _config.makeAudio() : voice::systemAudio();
    voice::Players* players = _players.get();
    players->onDuration = [self, generation](milliseconds d) {
      if (!self || self->_generation != generation || d.count() <= 0) return;
      self->_duration = d;
      self->_refresh();
    };
    players->onPosition = [self, generation](milliseconds p) {
      if (!self || self->_generation != generation) return;
      self->_position = p;
      self->_refresh();
    };
    players->onPlaying = [self, generation](bool on) {
      if (!self || self->_generation != generation) return;
      self->_playing = on;
      self->_refresh();
    };
    players->onDone = [self, generation] {
      if (!self || self->_generation != generation) return;
      audioCoordinator().release(self);
      self->_playing = false;
      self->_position = milliseconds(0);
      self->_refresh();
    };
    if (!players->hasOutput()) {
      // Played, it would run its clock in silence: say so instead.
      qCInfo(lcArea) << "no audio output for an audio card";
      audioCoordinator().release(this);
      _releaseAudio();
      _loading = _playing = false;
      _noSound = true;
      _refresh();
      co_return;
    }
    auto playing = players->play(temp.path);
    co_await std::move(playing);
    if (!current()) co_return;
    if (std::abs(_rate - 1.0) > 0.01) {
      auto rating = _players->rate(_rate);
      co_await std::move(rating);
      if (!current()) co_return;
    }
    if (fraction && _duration.count() > 0) {
      _position = milliseconds(std::llround(double(_duration.count()) * std::clamp(*fraction, 0.0, 1.0)));
      auto seeking = _players->seek(_position);
      co_await std::move(seeking);
      if (!current()) co_return;
    }
    _loading = false;
    _playing = true;
    _refresh();
  } catch (...) {
    if (!current()) co_return;
    logDropped(lcArea(), "starting an audio card");
    audioCoordinator().release(this);
    _releaseAudio();
    _loading = _playing = false;
    _failed = true;
    _refresh();
  }
}

void InlineAudioCard::_releaseAudio() {
  ++_generation;
  if (_players) {
    _players->onDuration = nullptr;
    _players->onPosition = nullptr;
    _players->onPlaying = nullptr;
    _players->onDone = nullptr;
    _players->dispose();
    _players.reset();
  }
  if (_temp) {
    _temp->dispose();
    _temp.reset();
  }
}

void InlineAudioCard::pauseFromExternal() {
  if (_loading) {
    ++_generation;
    _releaseAudio();
    _playing = _loading = false;
  } else if (_playing) {
    if (_players) _playerCall(_players->pause());
    _playing = false;
  } else {
    return;
  }
  _refresh();
}

void InlineAudioCard::_onDeck() {
  const voice::VoiceDeck& d = _deck();
  if (d.current && (d.loading || d.playing) && (_playing || _loading)) pauseFromExternal();
}

void InlineAudioCard::seekToFraction(double fraction) {
  fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  if (_players && _duration.count() > 0) {
    _position = milliseconds(std::llround(double(_duration.count()) * fraction));
    _playerCall(_players->seek(_position));
    _refresh();
  } else if (!_players && !_loading) {
    _tasks.start([&] { return _startPlayback(fraction); });
  }
}

double nextRate(double rate) {
  static const double kRates[] = {1.0, 1.25, 1.5, 2.0};
  for (std::size_t i = 0; i < std::size(kRates); ++i)
    if (rate == kRates[i]) return kRates[(i + 1) % std::size(kRates)];
  return 1.0;
}

void InlineAudioCard::cycleRate() {
  _rate = nextRate(_rate);
  if (_players) _playerCall(_players->rate(_rate));
  _refresh();
}

QCoro::Task<> InlineAudioCard::download() {
  if (_downloading) co_return;
  QPointer<InlineAudioCard> self(this);
  _downloading = true;
  _refresh();
  std::exception_ptr failure;
  try {
    if (_config.onDownload) {
      auto run = _config.onDownload();
      co_await std::move(run);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    _downloading = false;
    _refresh();
  }
  if (failure) std::rethrow_exception(failure);
}

QString InlineAudioCard::tempFolder() const { return _temp ? _temp->folder : QString(); }

double InlineAudioCard::progress() const {
  if (_duration.count() <= 0) return 0;
  return std::clamp(double(_position.count()) / double(_duration.count()), 0.0, 1.0);
}

const std::vector<int>& InlineAudioCard::shownBars() const {
  return _config.bars && !_config.bars->empty() ? *_config.bars : fallbackBars();
}

QString InlineAudioCard::timeText() const {
  if (_noSound) return noSoundText();
  if (_duration.count() > 0) return voice::clock(_position) + QStringLiteral(" / ") + voice::clock(_duration);
  return voice::clock(_position);
}

QString InlineAudioCard::titleText() const {
  if (_config.title) {
    const QString t = jsTrimmed(*_config.title).toString();
    if (!t.isEmpty()) return t;
  }
  return middleEllipsis(_config.name);
}

QString InlineAudioCard::buttonLabel() const {
  if (_noSound) return noSoundText() + QStringLiteral(" — повторить");
  if (_failed) return QStringLiteral("Не загрузилось — повторить");
  if (_playing) return QStringLiteral("Пауза");
  return QStringLiteral("Слушать");
}

void InlineAudioCard::_refresh() {
  const bool retry = _failed || _noSound;
  const QString icon = retry ? QStringLiteral("refresh-cw") : _playing ? QStringLiteral("pause") : QStringLiteral("play");
  _button->show(icon, buttonLabel(), _loading, retry);
  _wave->set(&shownBars(), progress());
  _time->setText(timeText());
  _chip->setRate(_rate);
  _download->setOnPressed(_downloading ? std::function<void()>() : std::function<void()>([this] {
    platform::outliving([&] { return download(); });
  }));
  _download->setEnabled(!_downloading);
  _title->setText(titleText());
}

QSize InlineAudioCard::sizeHint() const { return QSize(kMaxWidth, heightForWidth(kMaxWidth)); }

int InlineAudioCard::heightForWidth(int) const { return layout() ? layout()->sizeHint().height() : 100; }

void InlineAudioCard::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  const detail::AudioCardStyle& s = detail::AudioCardStyle::of();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = t.card;
  fill.setAlphaF(fill.alphaF() * s.surfaceOpacity);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
}

// ---- The video card -----------------------------------------------------------------------

namespace {

struct VideoCardStyle {
  int radius = 12;
  QMargins padding{12, 8, 8, 8};
  int icon = 18;
  int maxPlayerHeight = 380;
  static const VideoCardStyle& of() {
    static const VideoCardStyle one;
    return one;
  }
};

VideoHeaders headerMap(const net::HttpHeaders& list) {
  VideoHeaders out;
  for (const auto& [k, v] : list) out[k] = v;
  return out;
}

}  // namespace

InlineVideoCard::InlineVideoCard(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName(QStringLiteral("video-card"));
  setMaximumWidth(_config.maxWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  const AppTokens& t = AppTokens::of(this);
  const VideoCardStyle& s = VideoCardStyle::of();
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  if (_config.inlinePlayer) {
    VideoView::Config v;
    const FilesFace state = _config.state;
    if (std::shared_ptr<Api> api = state.api()) {
      v.url = QUrl(api->server + _config.streamPath);
      v.headers = headerMap(api->mediaHeaders());
    }
    v.freshHeaders = [state]() -> QCoro::Task<std::optional<VideoHeaders>> {
      std::shared_ptr<Api> api = state.api();
      if (!api) co_return std::nullopt;
      try {
        auto me = api->call(QStringLiteral("GET"), QStringLiteral("/v1/me"));
        co_await std::move(me);
      } catch (...) {
        logDropped(lcArea(), "renewing the token before a video");
      }
      co_return headerMap(api->mediaHeaders());
    };
    v.cacheKey = _config.cacheKey;
    // Plays when asked to («Смотреть»), once: a chat of many videos runs none by itself.
    v.autoplay = false;
    v.loop = false;
    v.seekBar = false;  // the card's own bar, under the picture
    v.cache = _config.cache;
    QPointer<InlineVideoCard> self(this);
    v.download = [self] {
      if (self && !self->_downloading) platform::outliving([&] { return self->download(); });
    };
    _player = new VideoView(std::move(v), this);
    _player->setObjectName(QStringLiteral("video-card-player"));
    col->addWidget(_player);
    _seek = new VideoSeekBar([this](double f) { seekToFraction(f); }, this);
    col->addWidget(_seek);
    connect(_player, &VideoView::settled, this, [this] { _attach(); });
  }

  auto* row = new QHBoxLayout;
  row->setContentsMargins(s.padding);
  row->setSpacing(8);
  auto* icon = new LucideIcon(QStringLiteral("file-video"), s.icon, this);
  LucideIcon::setIconColor(icon, t.accentStrong);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  _name = new KitLabel(middleEllipsis(_config.name), AppText::caption(), t.text, 1, this);
  _name->setObjectName(QStringLiteral("video-card-name"));
  row->addWidget(_name, 1, Qt::AlignVCenter);
  if (!_config.inlinePlayer) {
    _open = new AppButton(QStringLiteral("Открыть"), [this] {
      if (_config.onOpen) _config.onOpen();
    }, AppButtonKind::text, AppButtonSize::sm, this);
    _open->setObjectName(QStringLiteral("video-card-open"));
    row->addWidget(_open, 0, Qt::AlignVCenter);
  }
  if (_player) {
    _chip = new detail::AudioRateChip(this);
    _chip->setObjectName(QStringLiteral("video-card-rate"));
    _chip->setRate(_rate);
    _chip->setOnTap([this] { cycleRate(); });
    row->addWidget(_chip, 0, Qt::AlignVCenter);
  }
  _save = new AppIconButton(QStringLiteral("download"), {}, QStringLiteral("Скачать"), this);
  _save->setObjectName(QStringLiteral("video-card-download"));
  _save->setSquareSize(28);
  _save->setTapSize(36, 32);
  row->addWidget(_save, 0, Qt::AlignVCenter);
  col->addLayout(row);
  _refresh();
}

// The player of a start that settled: its progress feeds the bar, and it
// takes the card's speed.
void InlineVideoCard::_attach() {
  MediaPlayer* now = _player ? _player->player() : nullptr;
  if (now == _attached) return;
  if (_attached) disconnect(_attached, nullptr, this, nullptr);
  _attached = now;
  _seek->setProgress(0);
  if (!now) return;
  const auto progress = [this] {
    if (!_attached) return;
    const qint64 d = _attached->duration();
    _seek->setProgress(d > 0 ? std::clamp(double(_attached->position()) / double(d), 0.0, 1.0) : 0.0);
  };
  connect(now, &MediaPlayer::positionChanged, this, progress);
  connect(now, &MediaPlayer::durationChanged, this, progress);
  if (_rate != 1.0) now->setRate(_rate);
}

void InlineVideoCard::seekToFraction(double fraction) {
  _attach();
  if (!_attached || _attached->duration() <= 0) return;
  fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  _attached->setPosition(std::llround(double(_attached->duration()) * fraction));
  _seek->setProgress(fraction);
}

void InlineVideoCard::cycleRate() {
  _rate = nextRate(_rate);
  if (_chip) _chip->setRate(_rate);
  _attach();
  if (_attached) _attached->setRate(_rate);
}

void InlineVideoCard::_refresh() {
  _save->setOnPressed(_downloading ? std::function<void()>() : std::function<void()>([this] {
    platform::outliving([&] { return download(); });
  }));
  _save->setEnabled(!_downloading);
}

QCoro::Task<> InlineVideoCard::download() {
  if (_downloading) co_return;
  QPointer<InlineVideoCard> self(this);
  _downloading = true;
  _refresh();
  const Config config = _config;
  try {
    QByteArray bytes;
    voice::DiskVideoCache& cache = config.cache ? *config.cache : voice::platformVideoCache();
    if (!config.cacheKey.isEmpty()) {
      auto cached = cache.readCachedBytes(config.cacheKey);
      std::optional<QByteArray> got = co_await std::move(cached);
      if (got && !got->isEmpty()) bytes = std::move(*got);
    }
    if (bytes.isEmpty()) {
      if (!config.loadBytes) throw std::runtime_error("no loader");
      auto loading = config.loadBytes();
      bytes = co_await std::move(loading);
    }
    auto saving = saveBytes(safeFileName(config.name), std::move(bytes), config.state.desktop());
    const std::optional<QString> path = co_await std::move(saving);
    if (path && config.state) config.state.say(QStringLiteral("Сохранено: ") + config.name);
  } catch (...) {
    logDropped(lcArea(), "downloading a video");
    if (config.state) config.state.say(QStringLiteral("Не получилось скачать видео"), FailureKind::other);
  }
  if (!self) co_return;
  _downloading = false;
  _refresh();
}

int InlineVideoCard::_playerHeight(int width) const {
  if (!_player) return 0;
  const double aspect = std::clamp(_config.aspect > 0 ? _config.aspect : 16.0 / 9.0, 0.55, 2.2);
  return std::min(VideoCardStyle::of().maxPlayerHeight, int(std::lround(width / aspect)));
}

int InlineVideoCard::heightForWidth(int width) const {
  const int w = std::min(width, _config.maxWidth);
  const VideoCardStyle& s = VideoCardStyle::of();
  const int row = std::max(_save->sizeHint().height(), _name->sizeHint().height()) + s.padding.top() + s.padding.bottom();
  return _playerHeight(w) + (_seek ? _seek->height() : 0) + row;
}

QSize InlineVideoCard::sizeHint() const { return QSize(_config.maxWidth, heightForWidth(_config.maxWidth)); }

void InlineVideoCard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (_player) _player->setFixedHeight(_playerHeight(width()));
}

void InlineVideoCard::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  const VideoCardStyle& s = VideoCardStyle::of();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius, s.radius);
}

InlineVideoCard::Config attachmentVideoCard(QPointer<QWidget> context, FilesFace state, const QString& attachmentId,
                                            const QString& name) {
  InlineVideoCard::Config c;
  c.state = state;
  c.name = name;
  c.streamPath = attachmentPath(attachmentId) + QStringLiteral("/view");
  c.cacheKey = QStringLiteral("att-") + attachmentId;
  c.loadBytes = [state, attachmentId]() -> QCoro::Task<QByteArray> {
    std::shared_ptr<Api> api = state.api();
    if (!api) throw std::runtime_error("signed out");
    auto bytes = api->downloadBytes(attachmentPath(attachmentId));
    co_return co_await std::move(bytes);
  };
  c.onOpen = [context, state, attachmentId, name] {
    if (state)
      platform::outliving([&] { return openAttachedFile(context, state, attachmentId, name); });
  };
  c.inlinePlayer = true;
  return c;
}

// ---- The feed block -----------------------------------------------------------------------

namespace {

class VideoCardBlock : public feed::Block {
 public:
  explicit VideoCardBlock(InlineVideoCard::Config config) : _config(std::move(config)) {}
  ~VideoCardBlock() override {
    if (_card) _card->deleteLater();
  }
  void paint(QPainter& p, QPointF at, const feed::PaintEnv& env) const override {
    notePainted(env);
    if ((_card && _card->isVisible()) || !env.tokens) return;
    // Off screen (a grab of the row): the frame and the name.
    const QRectF r(at, lastSize());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(env.tokens->divider, 1));
    p.setBrush(env.tokens->card);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), VideoCardStyle::of().radius, VideoCardStyle::of().radius);
    p.setPen(env.tokens->text);
    p.setFont(AppText::caption().font());
    p.drawText(r.adjusted(38, 0, -48, 0), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
               middleEllipsis(_config.name));
    p.restore();
  }
  QString plainText() const override { return _config.name; }
  void place(QWidget* viewport, const std::optional<QRectF>& rect) override {
    if (!rect || !viewport) {
      if (_card) _card->hide();
      return;
    }
    if (!_card) {
      _card = new InlineVideoCard(_config, viewport);
    } else if (_card->parentWidget() != viewport) {
      _card->setParent(viewport);
    }
    const QRect r = rect->toAlignedRect();
    if (_card->geometry() != r) _card->setGeometry(r);
    _card->show();
    if (_card->heightForWidth(r.width()) != int(lastSize().height())) markDirty();
  }

 protected:
  QSizeF layout(qreal width) override {
    const int w = std::max(1, int(std::min<qreal>(width, _config.maxWidth)));
    if (_card) return QSizeF(w, _card->heightForWidth(w));
    // Before the card exists: its row, and the player's box.
    const double aspect = std::clamp(_config.aspect > 0 ? _config.aspect : 16.0 / 9.0, 0.55, 2.2);
    const int player = _config.inlinePlayer ? std::min(VideoCardStyle::of().maxPlayerHeight, int(std::lround(w / aspect))) : 0;
    return QSizeF(w, player + (_config.inlinePlayer ? 14 : 0) + 48);
  }

 private:
  InlineVideoCard::Config _config;
  QPointer<InlineVideoCard> _card;
};

}  // namespace

feed::BlockPtr videoCardBlock(InlineVideoCard::Config config) {
  static QHash<QString, std::weak_ptr<feed::Block>> shown;
  for (auto it = shown.begin(); it != shown.end();) it = it->expired() ? shown.erase(it) : std::next(it);
  const QString key = config.cacheKey.isEmpty()
                          ? QString()
                          : QString::number(config.state.sessionKey(), 16) + u'/' + config.cacheKey;
  if (!key.isEmpty())
    if (auto kept = shown.value(key).lock()) return kept;
  auto block = std::make_shared<VideoCardBlock>(std::move(config));
  if (!key.isEmpty()) shown.insert(key, block);
  return block;
}

}  // namespace files
