#include "files/media_cards.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include "core/failures.h"
#include "core/file_names.h"
#include "files/media_player.h"
#include "files/shown_name.h"
#include "files/video_open.h"
#include "platform/async.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.files")

namespace files {

PlaybackCoordinator& PlaybackCoordinator::instance() {
  static PlaybackCoordinator one;
  return one;
}

void PlaybackCoordinator::claim(MediaPlayer* player) {
  if (_current && _current != player) _current->pause();
  _current = player;
}

void PlaybackCoordinator::release(MediaPlayer* player) {
  if (_current == player) _current = nullptr;
}

void PlaybackCoordinator::pauseAll() {
  if (_current) _current->pause();
  _current = nullptr;
}

namespace {

QString clock(qint64 ms) {
  const qint64 s = std::max<qint64>(0, ms / 1000);
  return QString::number(s / 60) + u':' + QStringLiteral("%1").arg(s % 60, 2, 10, QChar(u'0'));
}

}  // namespace

InlineAudioCard::InlineAudioCard(QString name, QByteArray bytes, QWidget* parent)
    : QWidget(parent), _name(std::move(name)) {
  _build();
  _player->setSourceBytes(bytes, QUrl::fromLocalFile(u'/' + safeFileName(_name)));
}

InlineAudioCard::InlineAudioCard(QString name, QString localFile, QWidget* parent)
    : QWidget(parent), _name(std::move(name)) {
  _build();
  _player->setSource(QUrl::fromLocalFile(localFile));
}

InlineAudioCard::~InlineAudioCard() {
  PlaybackCoordinator::instance().release(_player);
  _player->stop();
}

void InlineAudioCard::_build() {
  setObjectName(QStringLiteral("audio-card"));
  const AppTokens& t = AppTokens::of(this);
  _player = new MediaPlayer(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  _button = new AppIconButton(QStringLiteral("play"), [this] { toggle(); }, QStringLiteral("Воспроизвести"));
  row->addWidget(_button);
  auto* col = new QVBoxLayout;
  col->addWidget(new KitLabel(shownName(_name), AppText::weight(AppText::body(), 500), t.text, 1));
  _seek = new QSlider(Qt::Horizontal);
  _seek->setRange(0, 0);
  col->addWidget(_seek);
  row->addLayout(col, 1);
  _time = new KitLabel(QStringLiteral("0:00"), AppText::tnum(AppText::caption()), t.text3, 1);
  row->addWidget(_time);
  connect(_player, &MediaPlayer::durationChanged, this, [this](qint64 d) {
    _seek->setRange(0, int(std::min<qint64>(d, INT32_MAX)));
    _refresh();
  });
  connect(_player, &MediaPlayer::positionChanged, this, [this](qint64 p) {
    if (!_seek->isSliderDown()) _seek->setValue(int(std::min<qint64>(p, INT32_MAX)));
    _refresh();
  });
  connect(_seek, &QSlider::sliderReleased, this, [this] { _player->setPosition(_seek->value()); });
  connect(_player, &MediaPlayer::changed, this, [this] { _refresh(); });
  connect(_player, &MediaPlayer::errorOccurred, this, [this](const QString& text) {
    qCInfo(lcArea) << "audio card failed:" << text;
    _failed = true;
    _refresh();
  });
}

void InlineAudioCard::play() {
  PlaybackCoordinator::instance().claim(_player);
  _player->play();
}

void InlineAudioCard::pause() { _player->pause(); }

void InlineAudioCard::toggle() { playing() ? pause() : play(); }

bool InlineAudioCard::playing() const { return _player->playing(); }

qint64 InlineAudioCard::durationMs() const { return _player->duration(); }

QString InlineAudioCard::timeText() const {
  if (_failed) return QStringLiteral("Не воспроизводится");
  return clock(_player->position()) + QStringLiteral(" / ") + clock(_player->duration());
}

void InlineAudioCard::_refresh() {
  _button->setIcon(playing() ? QStringLiteral("pause") : QStringLiteral("play"));
  _button->setTooltip(playing() ? QStringLiteral("Пауза") : QStringLiteral("Воспроизвести"));
  _time->setText(timeText());
}

InlineVideoCard::InlineVideoCard(QString name, Fetch fetch, std::function<void()> onSaveFallback, QWidget* parent)
    : QWidget(parent), _name(std::move(name)), _fetch(std::move(fetch)), _fallback(std::move(onSaveFallback)) {
  setObjectName(QStringLiteral("video-card"));
  setFixedSize(320, 72);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Открыть ") + shownName(_name));
}

QCoro::Task<bool> InlineVideoCard::open() {
  if (_busy || !_fetch) co_return false;
  QPointer<InlineVideoCard> self(this);
  _busy = true;
  update();
  bool handed = false;
  try {
    auto fetch = _fetch();
    const QByteArray bytes = co_await std::move(fetch);
    if (!self) co_return false;
    handed = openVideoInProgram(_name, bytes);
  } catch (...) {
    logDropped(lcArea(), "fetching a video for the program");
  }
  if (!self) co_return handed;
  _busy = false;
  update();
  if (!handed && _fallback) _fallback();
  co_return handed;
}

void InlineVideoCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppTokens& t = AppTokens::of(this);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(t.divider);
  p.setBrush(t.card);
  p.drawRoundedRect(r, 12, 12);
  p.setPen(Qt::NoPen);
  p.setBrush(t.accentTint);
  p.drawRoundedRect(QRectF(14, 16, 40, 40), 10, 10);
  p.setBrush(t.accentStrong);
  const QPolygonF play({QPointF(29, 27), QPointF(29, 45), QPointF(43, 36)});
  p.drawPolygon(play);
  p.setPen(t.text);
  p.setFont(AppText::weight(AppText::body(), 500).font());
  const QRectF text(66, 14, width() - 80, 22);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(shownName(_name), Qt::ElideMiddle, text.width()));
  p.setPen(t.text3);
  p.setFont(AppText::caption().font());
  p.drawText(QRectF(66, 38, width() - 80, 18), Qt::AlignLeft | Qt::AlignVCenter,
             _busy ? QStringLiteral("Готовлю видео…") : QStringLiteral("Видео · откроется в программе"));
}

void InlineVideoCard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) platform::quietly([](QPointer<InlineVideoCard> self) -> QCoro::Task<> {
      if (!self) co_return;
      auto open = self->open();
      co_await std::move(open);
    }(this));
}

}  // namespace files
