#include "voice/voice_views.h"

#include <QEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/failures.h"
#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.voice")

namespace voice {

namespace {

constexpr int kRowHeight = 44;
constexpr int kBarsHeight = 26;
constexpr int kGap = 8;

// Runs a deck call on its own; its failures are logged.
void run(QCoro::Task<> task) {
  [](QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      logDropped(lcArea(), "voice deck call");
    }
  }(std::move(task));
}

qint64 roundedMs(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 1e9) return 0;
  return std::llround(*seconds * 1000);
}

TextStyle clockStyle() { return AppText::tnum(AppText::caption()); }

// The bars of a row: taps seek, drags scrub.
class BarsArea : public QWidget {
 public:
  explicit BarsArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("voice-bars"));
    setCursor(Qt::PointingHandCursor);
  }
  VoiceBars bars;
  std::function<void(double)> onTap, onDrag;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    bars.paint(p, size());
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    _dragged = false;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton) || width() <= 0) return;
    _dragged = true;
    if (onDrag) onDrag(e->position().x() / width());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || _dragged || width() <= 0) return;
    if (onTap) onTap(e->position().x() / width());
  }

 private:
  bool _dragged = false;
};

}  // namespace

// ---- Bars -----------------------------------------------------------------------------------

std::vector<VoiceBars::Line> VoiceBars::lines(QSizeF size, qreal* strokeOut) const {
  static const std::vector<int> kFlat(40, 6);
  const std::vector<int>& levels = bars && !bars->empty() ? *bars : kFlat;
  const qreal W = size.width(), H = size.height();
  const qreal n = qreal(levels.size());
  const qreal slot = W / n;
  const qreal stroke = std::clamp(0.6 * slot, 1.5, 3.0);
  if (strokeOut) *strokeOut = stroke;
  std::vector<Line> out;
  out.reserve(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const int level = std::clamp(levels[i], 0, 31);
    const qreal h = std::clamp(level * (H - 4) / 31 + 2, 2.0, std::max<qreal>(2, H));
    const qreal x = slot * qreal(i) + slot / 2;
    out.push_back({QLineF(x, (H - h) / 2 + stroke / 2, x, (H + h) / 2 - stroke / 2), (qreal(i) + 0.5) / n <= progress});
  }
  return out;
}

void VoiceBars::paint(QPainter& p, QSizeF size) const {
  qreal stroke = 2;
  const auto all = lines(size, &stroke);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const Line& l : all) {
    p.setPen(QPen(l.played ? playedColor : restColor, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(l.line);
  }
  p.restore();
}

bool VoiceBars::shouldRepaint(const VoiceBars& old) const {
  return progress != old.progress || bars != old.bars || playedColor != old.playedColor || restColor != old.restColor;
}

// ---- Rate chip ------------------------------------------------------------------------------

RateChip::RateChip(VoiceDeck& deck, QWidget* parent) : Pressable(parent), _deck(deck) {
  setObjectName(QStringLiteral("voice-rate"));
  setToolTip(QStringLiteral("Скорость"));
  setSemanticLabel(QStringLiteral("Скорость"));
  setRadius(8);
  setOnTap([this] { run(_deck.nextRate()); });
  connect(&_deck, &VoiceDeck::changed, this, [this] {
    updateGeometry();
    update();
  });
}

QString RateChip::text() const { return rateLabel(_deck.rate); }

QSize RateChip::contentSize() const {
  TextStyle s = AppText::weight(AppText::caption(), 600);
  s.size = 11;
  const QFontMetricsF fm(s.font());
  return QSize(int(std::ceil(fm.horizontalAdvance(text()))) + 10, int(std::ceil(fm.height())) + 2);
}

void RateChip::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  TextStyle s = AppText::weight(AppText::caption(), 600);
  s.size = 11;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(t.fill);
  const QRectF r = contentRect();
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(t.text2);
  p.setFont(s.font());
  p.drawText(r, Qt::AlignCenter, text());
}

// ---- Round buttons --------------------------------------------------------------------------

VoiceButton::VoiceButton(int side, bool filled, QWidget* parent) : Pressable(parent), _side(side), _filled(filled) {
  setRadius(side / 2.0);
  setMinSize(QSize(std::max(44, side), std::max(44, side)));
}

void VoiceButton::show(const QString& icon, const QString& label, bool busy) {
  if (_icon == icon && _busy == busy && toolTip() == label) return;
  _icon = icon;
  setToolTip(label);
  setSemanticLabel(label);
  if (busy != _busy) {
    _busy = busy;
    if (busy && !_spinTimer) _spinTimer = startTimer(16);
    if (!busy && _spinTimer) {
      killTimer(_spinTimer);
      _spinTimer = 0;
    }
  }
  update();
}

void VoiceButton::setText(const QString& text) {
  _text = text;
  update();
}

void VoiceButton::setHighlight(bool on) {
  _highlight = on;
  update();
}

void VoiceButton::timerEvent(QTimerEvent* e) {
  if (e->timerId() != _spinTimer) return QWidget::timerEvent(e);
  _phase = std::fmod(_phase + 0.016, 1.0);
  update();
}

void VoiceButton::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const QRectF r = contentRect();
  p.setRenderHint(QPainter::Antialiasing);
  QColor ink = t.text2;
  if (_filled) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawEllipse(r);
    ink = Qt::white;
  } else if (_highlight) {
    QColor c = t.accent;
    c.setAlphaF(0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, 8, 8);
    ink = t.accent;
  }
  const QRectF inner = r.adjusted(r.width() * 0.28, r.height() * 0.28, -r.width() * 0.28, -r.height() * 0.28);
  if (_busy) {
    paintSpinner(p, inner, _phase, ink, 2);
  } else if (!_text.isEmpty()) {
    p.setPen(ink);
    p.setFont(AppText::weight(AppText::caption(), 600).font());
    p.drawText(r, Qt::AlignCenter, _text);
  } else {
    LucideIcon::paint(p, inner, LucideIcon::pathOf(_icon), ink, 2);
  }
}

// ---- The row --------------------------------------------------------------------------------

VoicePlayer::VoicePlayer(Params params, VoiceDeck& deck, QWidget* parent)
    : QWidget(parent), _p(std::move(params)), _deck(deck), _text(_p.transcript) {
  setObjectName(QStringLiteral("voice-row"));
  setToolTip(_p.name);
  _play = new VoiceButton(36, true, this);
  _play->setObjectName(QStringLiteral("voice-play"));
  _play->setOnTap([this] { run(_deck.toggle(item(), _p.next)); });
  auto* bars = new BarsArea(this);
  _barsArea = bars;
  bars->onTap = [this](double x) { run(_deck.seek(item(), x, _p.next)); };
  bars->onDrag = [this](double x) {
    if (_on && !_loadingNow) run(_deck.seek(item(), x));
  };
  _rate = new RateChip(_deck, this);
  if (_p.transcribe || _text) {
    _words_ = new VoiceButton(32, false, this);
    _words_->setObjectName(QStringLiteral("voice-words"));
    _words_->setOnTap([this] { _words(); });
  }
  _textLabel = new QLabel(this);
  _textLabel->setObjectName(QStringLiteral("voice-text"));
  _textLabel->setWordWrap(true);
  _textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _textLabel->setTextFormat(Qt::PlainText);
  _textLabel->setFont(AppText::body().font());
  _textLabel->hide();
  if (_p.trailing) _p.trailing->setParent(this);
  connect(&_deck, &VoiceDeck::changed, this, &VoicePlayer::_refresh);
  _refresh();
}

VoicePlayer::~VoicePlayer() { _setSelecting(false); }

VoiceItem VoicePlayer::item() const {
  return VoiceItem{_p.id.value_or(_p.name), _p.name, _p.load, _p.seconds, _p.messageId};
}

void VoicePlayer::setTranscript(const std::optional<QString>& transcript) {
  if (!transcript || transcript == _p.transcript) return;
  _p.transcript = transcript;
  _text = transcript;
  _refresh();
}

void VoicePlayer::_refresh() {
  const AppTokens& t = AppTokens::of(this);
  const QString id = item().id;
  _on = _deck.isOn(id);
  _loadingNow = _on && _deck.loading;
  const bool playing = _on && _deck.playing;
  const bool failed = _deck.failedId == id;
  const qint64 total = _on && _deck.length.count() > 0 ? _deck.length.count() : roundedMs(_p.seconds);
  const qint64 elapsed = _on ? _deck.position.count() : 0;
  _bars.progress = total != 0 ? std::clamp(double(elapsed) / double(total), 0.0, 1.0) : 0.0;
  _clockText = total != 0 ? clock(milliseconds(_on ? elapsed : total)) : QStringLiteral("Голосовое");
  if (failed && _deck.noSound) _clockText = QStringLiteral("Нет звука");
  _bars.bars = _p.bars;
  _bars.playedColor = t.accent;
  QColor rest = t.text2;
  rest.setAlphaF(0.35);
  _bars.restColor = rest;
  static_cast<BarsArea*>(_barsArea)->bars = _bars;
  if (_loadingNow)
    _play->show(QString(), QStringLiteral("Слушать"), true);
  else if (failed)
    _play->show(QStringLiteral("refresh-cw"),
                _deck.noSound ? QStringLiteral("Нет звука: звуковой сервер не найден — ещё раз")
                              : QStringLiteral("Не загрузилось — ещё раз"),
                false);
  else if (playing)
    _play->show(QStringLiteral("pause"), QStringLiteral("Пауза"), false);
  else
    _play->show(QStringLiteral("play"), QStringLiteral("Слушать"), false);
  if (_words_) {
    _words_->show(QString(), _shown ? QStringLiteral("Скрыть текст") : QStringLiteral("Распознать речь"), _busy);
    _words_->setText(_shown ? QStringLiteral("∧") : QStringLiteral("→A"));
    _words_->setHighlight(_shown);
  }
  const bool showText = _shown && !_busy && _text;
  if (showText) {
    const QString trimmed = jsTrim(*_text);
    _textLabel->setText(trimmed.isEmpty() ? QStringLiteral("Речи не распознано.") : *_text);
  }
  const int before = height();
  _textLabel->setVisible(showText);
  _rate->setVisible(_on);
  _layout();
  _barsArea->update();
  update();
  if (heightFor(width()) != before) {
    updateGeometry();
    Q_EMIT resized();
  }
}

int VoicePlayer::heightFor(int width) const {
  if (!_textLabel->isVisibleTo(this)) return kRowHeight;
  return kRowHeight + 4 + _textLabel->heightForWidth(std::max(40, width));
}

QSize VoicePlayer::sizeHint() const { return QSize(280, heightFor(280)); }

QRectF VoicePlayer::_barsRect() const {
  const int left = 44 + kGap;
  const int right = width() - (_words_ ? 44 + 4 : 0);
  return QRectF(left, 2, std::max(20, right - left), kBarsHeight);
}

void VoicePlayer::_layout() {
  _play->setGeometry(0, 0, 44, 44);
  const QRectF bars = _barsRect();
  _barsArea->setGeometry(bars.toRect());
  if (_words_) _words_->setGeometry(width() - 44, 0, 44, 44);
  const QFontMetricsF fm(clockStyle().font());
  const int lineY = int(bars.bottom()) + 1;
  const int clockW = int(std::ceil(fm.horizontalAdvance(_clockText)));
  const QSize chip = _rate->sizeHint();
  _rate->setGeometry(int(bars.left()) + clockW + 6, lineY + (int(fm.height()) - chip.height()) / 2, chip.width(),
                     chip.height());
  if (_p.trailing) {
    const QSize s = _p.trailing->sizeHint();
    _p.trailing->setGeometry(int(bars.right()) - s.width(), lineY, s.width(), s.height());
  }
  if (_textLabel->isVisibleTo(this))
    _textLabel->setGeometry(0, kRowHeight + 4, width(), _textLabel->heightForWidth(width()));
}

void VoicePlayer::resizeEvent(QResizeEvent*) { _layout(); }

void VoicePlayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  const QRectF bars = _barsRect();
  p.setFont(clockStyle().font());
  p.setPen(t.text3);
  p.drawText(QRectF(bars.left(), bars.bottom() + 1, bars.width(), 16), Qt::AlignLeft | Qt::AlignTop, _clockText);
}

void VoicePlayer::_setSelecting(bool on) {
  if (on == _selecting) return;
  _selecting = on;
  if (_p.onSelecting) _p.onSelecting(on);
}

void VoicePlayer::_words() {
  if (_shown) {
    _setSelecting(false);
    _shown = false;
    _refresh();
    return;
  }
  if (_text || !_p.transcribe) {
    _shown = true;
    _refresh();
    return;
  }
  _busy = true;
  _shown = true;
  _refresh();
  [](QPointer<VoicePlayer> self, std::function<QCoro::Task<std::optional<QString>>()> transcribe) -> QCoro::Task<> {
    std::optional<QString> result;
    try {
      auto asking = transcribe();
      result = co_await std::move(asking);
    } catch (...) {
      logDropped(lcArea(), "speech recognition");
    }
    if (!self) co_return;
    self->_busy = false;
    self->_text = result;
    if (!result) self->_shown = false;
    self->_refresh();
  }(QPointer<VoicePlayer>(this), _p.transcribe);
}

// ---- Mini bar -------------------------------------------------------------------------------

VoiceMiniBar::VoiceMiniBar(std::function<void(const VoiceItem&)> onOpen, std::function<bool(const VoiceItem&)> hide,
                           VoiceDeck& deck, QWidget* parent)
    : QWidget(parent), _onOpen(std::move(onOpen)), _hide(std::move(hide)), _deck(deck) {
  setObjectName(QStringLiteral("voice-mini"));
  _play = new VoiceButton(28, false, this);
  _play->setObjectName(QStringLiteral("voice-mini-play"));
  _play->setOnTap([this] {
    if (_deck.current) run(_deck.toggle(*_deck.current));
  });
  _rate = new RateChip(_deck, this);
  _rate->setObjectName(QStringLiteral("voice-mini-rate"));
  _close = new VoiceButton(28, false, this);
  _close->setObjectName(QStringLiteral("voice-mini-close"));
  _close->show(QStringLiteral("x"), QStringLiteral("Закрыть"), false);
  _close->setOnTap([this] { _deck.close(); });
  connect(&_deck, &VoiceDeck::changed, this, &VoiceMiniBar::_refresh);
  _refresh();
}

QString VoiceMiniBar::title(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 1 ? name.left(dot) : name;
}

QSize VoiceMiniBar::sizeHint() const { return QSize(320, 44); }

void VoiceMiniBar::_refresh() {
  const bool shown = _deck.current && !(_hide && _hide(*_deck.current));
  if (!shown) {
    setFixedHeight(0);
    hide();
    return;
  }
  setFixedHeight(44);
  QWidget::show();
  const qint64 len = _deck.length.count();
  _progress = len != 0 ? std::clamp(double(_deck.position.count()) / double(len), 0.0, 1.0) : 0.0;
  _title = title(_deck.current->name);
  _clock = clock(_deck.position);
  if (_deck.loading)
    _play->show(QString(), QStringLiteral("Слушать"), true);
  else if (_deck.playing)
    _play->show(QStringLiteral("pause"), QStringLiteral("Пауза"), false);
  else
    _play->show(QStringLiteral("play"), QStringLiteral("Слушать"), false);
  update();
}

QRectF VoiceMiniBar::_titleRect() const {
  const QSize chip = _rate->sizeHint();
  return QRectF(52, 0, std::max(0, width() - 52 - chip.width() - 8 - 48), height());
}

void VoiceMiniBar::resizeEvent(QResizeEvent*) {
  _play->setGeometry(4, 0, 44, 44);
  _close->setGeometry(width() - 48, 0, 44, 44);
  const QSize chip = _rate->sizeHint();
  _rate->setGeometry(width() - 48 - 4 - chip.width(), (height() - chip.height()) / 2, chip.width(), chip.height());
}

void VoiceMiniBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppTokens& t = AppTokens::of(this);
  p.fillRect(rect(), t.card);
  p.fillRect(QRectF(0, height() - 1, width(), 1), t.divider);
  const QRectF area = _titleRect();
  const QFont clockFont = clockStyle().font();
  const QFontMetricsF cfm(clockFont);
  const qreal clockW = cfm.horizontalAdvance(_clock) + 8;
  const QFont titleFont = AppText::weight(AppText::caption(), 600).font();
  const QFontMetricsF tfm(titleFont);
  const QString shown = tfm.elidedText(_title, Qt::ElideRight, std::max<qreal>(0, area.width() - clockW));
  p.setFont(titleFont);
  p.setPen(t.text);
  p.drawText(QRectF(area.left(), 0, area.width() - clockW, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
  p.setFont(clockFont);
  p.setPen(t.text3);
  p.drawText(QRectF(area.left() + tfm.horizontalAdvance(shown) + 8, 0, clockW, height()),
             Qt::AlignLeft | Qt::AlignVCenter, _clock);
  p.fillRect(QRectF(0, height() - 2, width() * _progress, 2), t.accent);
}

void VoiceMiniBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && _titleRect().contains(e->position()) && _deck.current && _onOpen)
    _onOpen(*_deck.current);
}

}  // namespace voice
