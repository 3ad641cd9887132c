// The microphone, the recording strip and the dictation lines of the composer.

#include "chat/chat_voice.h"

#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/human_error.h"
#include "platform/async.h"
#include "chat/chat_state.h"
#include "chat/composer_box.h"
#include "composer/depth.h"
#include "ui/kit/pressable.h"
#include "ui/blocks/feed_view.h"
#include "composer/quoting.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "core/failures.h"

VELMORA_LOG_AREA("velmora.chat")

namespace {

using namespace std::chrono_literals;

constexpr int kMicSide = 34;
constexpr qreal kMicIcon = 18;
constexpr qreal kHoldScale = 1.25;
constexpr qreal kFollowLeft = 60;
constexpr qreal kFollowUp = 40;
constexpr auto kMicMotion = 120ms;
constexpr int kStripHeight = 36;

const QString kNoMic = QStringLiteral("Нет доступа к микрофону: разрешите его Velmora в настройках системы");
const QString kNotStarted = QStringLiteral("Не удалось начать запись: ");
const QString kNothing = QStringLiteral("Запись не получилась: попробуйте ещё раз");
const QString kOtherChat = QStringLiteral("Запись отменена: открыт другой чат");

// The recording colour.
QColor recordColor(const QWidget* w) { return AppTokens::of(w).red; }

// A mouse counts with its primary button alone; a touch or a pen always.
bool fromMouse(const QSinglePointEvent* event) {
  const QPointingDevice* device = event->pointingDevice();
  return !device || device->type() == QInputDevice::DeviceType::Mouse ||
         device->type() == QInputDevice::DeviceType::TouchPad;
}

}  // namespace

// ---- The enlarged microphone while holding ------------------------------------------------------

VoiceMicFloat::VoiceMicFloat(QWidget* parent) : QWidget(parent), _scale(this, 1.0), _dx(this, 0.0), _dy(this, 0.0) {
  setObjectName(QStringLiteral("voice-mic-float"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
}

void VoiceMicFloat::follow(QPoint centre, qreal left, qreal up) {
  const int r = int(std::ceil(kMicSide * kHoldScale / 2)) + 2;
  const int w = int(kFollowLeft) + 2 * r, h = int(kFollowUp) + 2 * r;
  setGeometry(centre.x() + r - w, centre.y() + r - h, w, h);
  const auto d = AppMotion::d(this, kMicMotion);
  const bool appearing = !isVisible();
  if (appearing) {
    _scale.to(1.0, 0ms, curves::easeOutQuint());
    _dx.to(0.0, 0ms, curves::easeOutQuint());
    _dy.to(0.0, 0ms, curves::easeOutQuint());
  }
  _scale.to(kHoldScale, d, curves::easeOutQuint());
  _dx.to(std::clamp<qreal>(left, 0, kFollowLeft), d, curves::easeOutQuint());
  _dy.to(std::clamp<qreal>(up, 0, kFollowUp), d, curves::easeOutQuint());
  if (appearing) show();
  raise();
  update();
}

qreal VoiceMicFloat::scale() const { return _scale.target().toReal(); }
QPointF VoiceMicFloat::shift() const { return QPointF(-_dx.target().toReal(), -_dy.target().toReal()); }

void VoiceMicFloat::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal r = kMicSide * _scale.real() / 2;
  // The resting centre sits in the bottom-right corner's circle room.
  const qreal room = (height() - kFollowUp) / 2;
  const QPointF c(width() - room - _dx.real(), height() - room - _dy.real());
  p.setPen(Qt::NoPen);
  p.setBrush(recordColor(this));
  p.drawEllipse(c, r, r);
  const qreal icon = kMicIcon * _scale.real();
  LucideIcon::paint(p, QRectF(c.x() - icon / 2, c.y() - icon / 2, icon, icon), LucideIcon::pathOf(QStringLiteral("mic")),
                    Qt::white, 1.75);
}

// ---- The microphone -----------------------------------------------------------------------------

VoiceMicControl::VoiceMicControl(ChatVoiceHost& screen, QWidget* parent) : QWidget(parent), _screen(screen) {
  screen.voice();
  _voice = screen.heldVoice();
  setObjectName(QStringLiteral("voice-mic"));
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setAccessibleName(QStringLiteral("Голосовое сообщение"));
}

void VoiceMicControl::paintEvent(QPaintEvent*) {
  // While holding the screen's float draws it, enlarged.
  if (auto v = _voice.lock(); v && v->gesture.phase == VoicePhase::holding) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle((width() - kMicSide) / 2.0, (height() - kMicSide) / 2.0, kMicSide, kMicSide);
  const AppTokens& t = AppTokens::of(this);
  if (underMouse() || hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.hover);
    p.drawEllipse(circle);
  }
  if (hasFocus()) {
    p.setPen(QPen(PressableStyle::of(this).focusRing, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle.adjusted(1, 1, -1, -1));
  }
  const QPointF c = circle.center();
  LucideIcon::paint(p, QRectF(c.x() - kMicIcon / 2, c.y() - kMicIcon / 2, kMicIcon, kMicIcon),
                    LucideIcon::pathOf(QStringLiteral("mic")), AppIconButtonStyle::of(this).color, 1.75);
}

void VoiceMicControl::mousePressEvent(QMouseEvent* event) {
  event->accept();
  _screen.voiceDown(event);
}

void VoiceMicControl::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  _screen.voiceMove(event);
}

void VoiceMicControl::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  _screen.voiceUp(event);
}

void VoiceMicControl::keyPressEvent(QKeyEvent* event) {
  const int k = event->key();
  if ((k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    // From the keyboard the recording runs hands-free.
    platform::outliving([&] { return _screen.voiceBegin({}, true); });
    return;
  }
  QWidget::keyPressEvent(event);
}

KitSemantics VoiceMicControl::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Button;
  s.name = accessibleName();
  s.enabled = isEnabled();
  s.focusable = true;
  auto* self = const_cast<VoiceMicControl*>(this);
  s.actions.append({QAccessibleActionInterface::pressAction(), [self] {
                      platform::outliving([&] { return self->_screen.voiceBegin({}, true); });
                    }});
  return s;
}

bool VoiceMicControl::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchCancel:
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
      // The pointer was taken away while holding.
      if (auto v = _voice.lock(); v && v->gesture.phase == VoicePhase::holding) _screen.voiceLost();
      break;
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
      update();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

VoiceMicPart::VoiceMicPart(ChatVoiceHost& screen, QWidget* parent)
    : ComposerPart(parent),
      _screen(screen),
      _screenView(screen.screenWidget()),
      _control(new VoiceMicControl(screen, this)), _done(new SendButton({}, this)) {
  setObjectName(QStringLiteral("voice-mic-host"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(_control, 0, Qt::AlignCenter);
  layout->addWidget(_done, 0, Qt::AlignCenter);
  _done->setObjectName(QStringLiteral("voice-done"));
  _done->hide();
  _float = new VoiceMicFloat(_screenView);
  _screenSize = _screenView->size();
  _screenView->installEventFilter(this);
  // Tooltips and the done button follow the media mode.
  screen.onBuilt(this, [this] { refresh(); });
  refresh();
}

VoiceMicPart::~VoiceMicPart() {
  if (_float) _float->deleteLater();
}

void VoiceMicPart::refresh() {
  ChatVoice& v = _screen.voice();
  const bool media = _screen.mediaOn();
  const bool locked = v.gesture.phase == VoicePhase::locked;
  _control->setToolTip(media ? QStringLiteral("Диктовка: нажмите и говорите, текст появится в поле")
                             : QStringLiteral("Голосовое сообщение: зажмите и говорите, или нажмите для записи без рук"));
  if (locked) {
    const QString tip = media ? QStringLiteral("Готово: текст в поле") : QStringLiteral("Отправить голосовое");
    _done->setIcon(media ? QStringLiteral("check") : QStringLiteral("arrow-up"));
    if (_done->semantics().name != tip) {
      _done->setTooltip(tip);
      _done->setToolTip(tip);
    }
    const bool ready = v.startedAt.has_value();
    if (ready != _done->active()) {
      QPointer<QWidget> screen(_screenView);
      ChatVoiceHost* host = &_screen;
      _done->setOnPressed(ready ? std::function<void()>([screen, host] {
        if (screen) platform::outliving([&] { return host->voiceStop(true); });
      })
                                : std::function<void()>());
    }
  }
  if (_control->isVisible() == locked) _control->setVisible(!locked);
  if (_done->isVisible() != locked) _done->setVisible(locked);
  _placeFloat();
  _control->update();
  updateGeometry();
}

void VoiceMicPart::_placeFloat() {
  if (!_float) return;
  const ChatVoice& v = _screen.voice();
  if (v.gesture.phase != VoicePhase::holding || !_control->isVisible()) {
    _float->hide();
    return;
  }
  const QPoint centre = _control->mapTo(_screenView, _control->rect().center());
  _float->follow(centre, v.gesture.left, v.gesture.up);
}

bool VoiceMicPart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _screenView && event->type() == QEvent::Resize && _screenView->size() != _screenSize) {
    _screenSize = _screenView->size();
    // The layout moves under a still pointer: not a drag.
    if (const auto voice = _screen.heldVoice()) voice->gesture.rebase();
    _placeFloat();
  }
  return ComposerPart::eventFilter(watched, event);
}

// ---- The recording strip ------------------------------------------------------------------------

class VoiceRecordingStrip::Dot : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
  void setOpacity(qreal o) {
    if (o == _opacity) return;
    _opacity = o;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(recordColor(this));
    p.drawEllipse(rect());
  }

 private:
  qreal _opacity = 1;
};

// One line of text; when too long its end fades out.
class VoiceRecordingStrip::Hint : public QWidget {
 public:
  Hint(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  const QString& text() const { return _text; }
  void setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    updateGeometry();
    update();
  }
  qreal opacity() const { return _opacity; }
  void setOpacity(qreal o) {
    if (o == _opacity) return;
    _opacity = o;
    update();
  }
  QSize sizeHint() const override {
    return QSize(int(std::ceil(textWidth(_text, AppText::caption()))) + 4, int(std::ceil(lineHeightOf(AppText::caption()))));
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TextStyle& style = AppText::caption();
    const qreal full = textWidth(_text, style);
    const QColor color = AppTokens::of(this).text2;
    QPainter p(this);
    p.setOpacity(_opacity);
    if (full <= width() - 2) {
      drawLine(p, _text, style, QRectF(0, 0, full + 4, height()), Qt::AlignLeft, color);
      return;
    }
    const qreal dpr = devicePixelRatioF();
    QImage img(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
      QPainter ip(&img);
      ip.setFont(style.font());
      ip.setPen(color);
      ip.drawText(QRectF(0, 0, full + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
      ip.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      const qreal fade = std::min<qreal>(24, width());
      QLinearGradient g(width() - fade, 0, width(), 0);
      g.setColorAt(0, Qt::black);
      g.setColorAt(1, Qt::transparent);
      ip.fillRect(QRectF(width() - fade, 0, fade, height()), g);
    }
    p.drawImage(QPointF(0, 0), img);
  }

 private:
  QString _text;
  qreal _opacity = 1;
};

VoiceRecordingStrip::VoiceRecordingStrip(ChatVoiceHost& screen, QWidget* parent) : ComposerPart(parent), _screen(screen) {
  setObjectName(QStringLiteral("recording-strip"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kStripHeight);
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(8);
  _dot = new Dot(this);
  _clock = new KitLabel(voiceClock(0ms), AppText::tnum(AppText::body()), t.text, 1, this);
  _clock->setObjectName(QStringLiteral("recording-clock"));
  _clock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  _lockedHint = new Hint(QString(), this);
  _lockedHint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _leftHint = new Hint(QStringLiteral("‹ влево — отмена"), this);
  _lock = new LucideIcon(QStringLiteral("lock"), 14, this);
  _lock->setColor(t.text2);
  _upHint = new Hint(QStringLiteral(" вверх — без рук"), this);
  QPointer<QWidget> self(screen.screenWidget());
  ChatVoiceHost* host = &screen;
  _cancel = new AppButton(
      QStringLiteral("Отмена"),
      [self, host] {
        if (self) platform::outliving([&] { return host->voiceStop(false); });
      },
      AppButtonKind::text, AppButtonSize::sm, this);
  _cancel->setObjectName(QStringLiteral("recording-cancel"));
  row->addWidget(_dot, 0, Qt::AlignVCenter);
  row->addWidget(_clock, 0, Qt::AlignVCenter);
  row->addWidget(_lockedHint, 1, Qt::AlignVCenter);
  row->addStretch(0);
  row->addWidget(_leftHint, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  row->addWidget(_lock, 0, Qt::AlignVCenter);
  row->setSpacing(8);
  row->addWidget(_upHint, 0, Qt::AlignVCenter);
  row->addWidget(_cancel, 0, Qt::AlignVCenter);
}

QSize VoiceRecordingStrip::sizeHint() const {
  return QSize(parentWidget() ? std::max(parentWidget()->width(), 200) : 300, kStripHeight);
}
QSize VoiceRecordingStrip::minimumSizeHint() const { return QSize(120, kStripHeight); }

void VoiceRecordingStrip::refresh() {
  const ChatVoice& v = _screen.voice();
  const QDateTime now = _screen.now();
  const qint64 elapsed = v.startedAt ? std::max<qint64>(0, v.startedAt->msecsTo(now)) : 0;
  // A blink: full for 600 ms, faint for 400 ms of every second.
  _dotOpacity = !v.startedAt || elapsed % 1000 >= 600 ? 0.3 : 1.0;
  _dot->setOpacity(_dotOpacity);
  const QString clock = voiceClock(std::chrono::milliseconds(elapsed));
  if (_clock->text() != clock) _clock->setText(clock);
  const bool locked = v.gesture.phase == VoicePhase::locked;
  _lockedHint->setVisible(locked);
  _cancel->setVisible(locked);
  _leftHint->setVisible(!locked);
  _lock->setVisible(!locked);
  _upHint->setVisible(!locked);
  if (locked) {
    _lockedHint->setText(_screen.mediaOn() ? QStringLiteral("Говорите — текст появится в поле")
                                            : QStringLiteral("Говорите — нажмите отправить"));
  } else {
    _leftHint->setOpacity(std::clamp(1 - v.gesture.left / VoiceGesture::cancelDrag, 0.2, 1.0));
  }
  updateGeometry();
}

QString VoiceRecordingStrip::hintText() const {
  if (!_lockedHint->isHidden()) return _lockedHint->text();
  return _leftHint->text() + QStringLiteral(" · ") + _upHint->text().trimmed();
}

qreal VoiceRecordingStrip::cancelHintOpacity() const { return _leftHint->opacity(); }

// ---- Dictation lines ----------------------------------------------------------------------------

DictationLine::DictationLine(AppState& state, AppState::DictationPtr dictation, QWidget* parent)
    : ComposerPart(parent), _state(&state), _dictation(std::move(dictation)) {
  setObjectName(QStringLiteral("dictation-line"));
  const AppTokens& t = AppTokens::of(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 4, 4);
  row->setSpacing(8);
  _spinner = new CircleSpinner(14, 2, this);
  _failedIcon = new LucideIcon(QStringLiteral("mic-off"), 16, this);
  _failedIcon->setColor(t.red);
  _caption = new KitLabel(QString(), AppText::caption(), t.text3, 2, this);
  _caption->setObjectName(QStringLiteral("dictation-caption"));
  _caption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QPointer<AppState> session(&state);
  std::weak_ptr<AppState::Dictation> weak = _dictation;
  _retry = new AppButton(
      QStringLiteral("Ещё раз"),
      [session, weak] {
        if (auto d = weak.lock(); d && session) session->retryDictation(d);
      },
      AppButtonKind::text, AppButtonSize::sm, this);
  _retry->setObjectName(QStringLiteral("dictation-retry"));
  _drop = new AppIconButton(
      QStringLiteral("x"),
      [session, weak] {
        if (auto d = weak.lock(); d && session) session->dropDictation(d);
      },
      QString(), this);
  _drop->setObjectName(QStringLiteral("dictation-drop"));
  _drop->setSquareSize(24);
  _drop->setTapSize(28, 28);
  row->addWidget(_spinner, 0, Qt::AlignVCenter);
  row->addWidget(_failedIcon, 0, Qt::AlignVCenter);
  row->addWidget(_caption, 1, Qt::AlignVCenter);
  row->addWidget(_retry, 0, Qt::AlignVCenter);
  row->addWidget(_drop, 0, Qt::AlignVCenter);
  refresh();
}

void DictationLine::refresh() {
  const std::optional<QString> error = _dictation ? _dictation->error : std::nullopt;
  const bool failed = error.has_value();
  const AppTokens& t = AppTokens::of(this);
  const QString text = failed ? QStringLiteral("Речь не распознана: ") + *error : QStringLiteral("Распознаю речь…");
  if (_caption->text() != text) _caption->setText(text);
  if (_failedSeen == failed) return;
  _failedSeen = failed;
  _spinner->setVisible(!failed);
  _failedIcon->setVisible(failed);
  _retry->setVisible(failed);
  _caption->setColor(failed ? t.red : t.text3);
  _drop->setTooltip(failed ? QStringLiteral("Удалить запись") : QStringLiteral("Отменить распознавание"));
  _drop->setToolTip(_drop->semantics().name);
}

DictationLines::DictationLines(ChatVoiceHost& screen, QWidget* parent) : ComposerPart(parent), _screen(screen) {
  setObjectName(QStringLiteral("dictation-lines"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The microphone's failure is said here, beside the microphone, not in the chat's notice line.
  const AppTokens& t = AppTokens::of(this);
  _problem = new QWidget(this);
  _problem->setObjectName(QStringLiteral("mic-problem-line"));
  auto* row = new QHBoxLayout(_problem);
  row->setContentsMargins(12, 4, 4, 4);
  row->setSpacing(8);
  auto* icon = new LucideIcon(QStringLiteral("mic-off"), 16, _problem);
  icon->setColor(t.red);
  _problemText = new KitLabel(QString(), AppText::caption(), t.red, 2, _problem);
  _problemText->setObjectName(QStringLiteral("mic-problem-text"));
  _problemText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QPointer<DictationLines> self(this);
  auto* close = new AppIconButton(
      QStringLiteral("x"),
      [self] {
        if (!self) return;
        if (auto v = self->_screen.heldVoice()) v->problem.clear();
        self->refresh();
      },
      QStringLiteral("Скрыть"), _problem);
  close->setObjectName(QStringLiteral("mic-problem-close"));
  close->setSquareSize(24);
  close->setTapSize(28, 28);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addWidget(_problemText, 1, Qt::AlignVCenter);
  row->addWidget(close, 0, Qt::AlignVCenter);
  column->addWidget(_problem);
  _problem->hide();
  hide();
}

void DictationLines::refresh() {
  const std::shared_ptr<ChatVoice> voice = _screen.heldVoice();
  const QString problem = voice ? voice->problem : QString();
  if (_problemText->text() != problem) _problemText->setText(problem);
  _problem->setVisible(!problem.isEmpty());
  AppState* state = _screen.state();
  const auto listed = state ? state->dictationsOf(_screen.composerDraftKey()) : std::vector<AppState::DictationPtr>();
  auto* column = static_cast<QVBoxLayout*>(layout());
  std::vector<DictationLine*> next;
  for (const auto& d : listed) {
    if (!d) continue;
    auto it = std::find_if(_lines.begin(), _lines.end(), [&](DictationLine* l) { return l && l->dictation() == d; });
    DictationLine* line = nullptr;
    if (it != _lines.end()) {
      line = *it;
      *it = nullptr;
      line->refresh();
    } else {
      line = static_cast<DictationLine*>(_screen.makeDictationLine(this, d));
    }
    next.push_back(line);
  }
  for (DictationLine* gone : _lines)
    if (gone) gone->deleteLater();
  for (DictationLine* gone : _lines)
    if (gone) column->removeWidget(gone);
  for (int i = 0; i < int(next.size()); ++i) {
    if (column->indexOf(next[std::size_t(i)]) != i + 1) {
      column->removeWidget(next[std::size_t(i)]);
      column->insertWidget(i + 1, next[std::size_t(i)]);
    }
    next[std::size_t(i)]->show();
  }
  _lines = std::move(next);
  setVisible(!_lines.empty() || !problem.isEmpty());
}

// ---- The chat screen's routines -----------------------------------------------------------------

QMetaObject::Connection ChatState::onBuilt(QObject* context, std::function<void()> slot) {
  return connect(this, &ChatState::built, context, std::move(slot));
}

ChatVoice::~ChatVoice() {
  if (recorder) recorder->dispose();
}

ChatVoice& ChatState::_voiceState() {
  if (!_voice) {
    _voice = std::make_shared<ChatVoice>();
    auto* tick = new QTimer(this);
    tick->setObjectName(QStringLiteral("voice-tick"));
    tick->setInterval(200);
    connect(tick, &QTimer::timeout, this, [this] { _voiceTick(); });
    _voice->tick = tick;
  }
  return *_voice;
}

ComposerPart* ChatState::_micButton(QWidget* parent) {
  auto* part = new VoiceMicPart(*this, parent);
  _voiceState().mic = part;
  return part;
}

ComposerPart* ChatState::_recordingStrip(QWidget* parent) {
  auto* strip = new VoiceRecordingStrip(*this, parent);
  _voiceState().strip = strip;
  return strip;
}

ComposerPart* ChatState::_dictationLines(QWidget* parent) {
  auto* lines = new DictationLines(*this, parent);
  _voiceState().lines = lines;
  return lines;
}

ComposerPart* ChatState::_dictationLine(QWidget* parent, const AppState::DictationPtr& dictation) {
  return new DictationLine(*_view.state, dictation, parent);
}

void ChatState::_voiceRefresh(bool build) {
  ChatVoice& v = _voiceState();
  _recording = v.gesture.phase != VoicePhase::idle;
  if (v.mic) v.mic->refresh();
  if (v.strip && _recording) v.strip->refresh();
  if (build) scheduleBuild();
}

void ChatState::_voiceTick() {
  ChatVoice& v = _voiceState();
  if (!v.startedAt) return;
  if (v.startedAt->msecsTo(clock()) >= std::chrono::milliseconds(maxVoice).count()) {
    platform::outliving([&] { return _voiceStop(true); });
    return;
  }
  _voiceRefresh(false);
}

void ChatState::_voiceDown(QSinglePointEvent* event) {
  if (fromMouse(event) && !(event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton)) return;
  platform::outliving([&] { return _voiceBegin(event->position(), false); });
}

void ChatState::_voiceMove(QSinglePointEvent* event) {
  ChatVoice& v = _voiceState();
  if (v.gesture.phase != VoicePhase::holding) return;
  const VoiceMove result = v.gesture.move(event->position());
  if (result == VoiceMove::cancel) {
    platform::outliving([&] { return _voiceStop(false); });
    return;
  }
  _voiceRefresh(result == VoiceMove::lock);
}

void ChatState::_voiceUp(QSinglePointEvent* event) {
  ChatVoice& v = _voiceState();
  if (v.gesture.phase != VoicePhase::holding) return;
  if (fromMouse(event) && event->button() != Qt::LeftButton) return;
  if (v.startedAt && v.startedAt->msecsTo(clock()) >= shortestVoice.count()) {
    platform::outliving([&] { return _voiceStop(true); });
    return;
  }
  // A short tap, or the recorder has not started yet: hands-free.
  v.gesture.phase = VoicePhase::locked;
  v.gesture.left = 0;
  v.gesture.up = 0;
  _voiceRefresh(true);
}

void ChatState::_voiceLost() {
  if (_voice && _voice->gesture.phase == VoicePhase::holding)
    platform::outliving([&] { return _voiceStop(false); });
}

QCoro::Task<> ChatState::_voiceBegin(QPointF at, bool handsFree) {
  _voiceState();
  std::shared_ptr<ChatVoice> voice = _voice;
  QPointer<AppState> state = _view.state;
  if (!state || _disposed || voice->gesture.phase != VoicePhase::idle) co_return;
  QPointer<ChatState> self(this);
  _recordChatId = state->currentThreadId();
  voice->key = _draftKey;
  if (_input) _input->clearFocus();
  if (auto close = DepthCard::close()) close();
  voice->gesture.down(at);
  if (handsFree) voice->gesture.phase = VoicePhase::locked;
  voice->problem.clear();
  _voiceRefresh(true);

  VoicePtr recorder = makeVoice ? makeVoice() : nullptr;
  voice->recorder = recorder;
  bool started = false;
  std::exception_ptr error;
  if (!recorder) {
    error = std::make_exception_ptr(std::runtime_error("микрофон недоступен"));
  } else {
    try {
      auto starting = recorder->start();
      started = co_await std::move(starting);
    } catch (...) {
      error = std::current_exception();
    }
  }
  if (started) {
    if (!self || !self->_mounted() || voice->recorder != recorder) {
      // Stopped while starting: this recorder is nobody's.
      try {
        auto cancelling = recorder->cancel();
        co_await std::move(cancelling);
      } catch (...) {
        logDropped(lcArea(), "cancelling a stopped recorder");
      }
      recorder->dispose();
      co_return;
    }
    voice->startedAt = self->clock();
    if (voice->tick) voice->tick->start();
    self->_voiceRefresh(true);
    co_return;
  }
  if (recorder) recorder->dispose();
  if (self && voice->recorder == recorder) {
    voice->recorder.reset();
    voice->gesture.reset();
    self->_recordChatId.reset();
  }
  voice->problem = error ? kNotStarted + humanError(error) : kNoMic;
  if (self && self->_mounted()) self->_voiceRefresh(true);
}

QCoro::Task<> ChatState::_voiceStop(bool send) {
  _voiceState();
  std::shared_ptr<ChatVoice> voice = _voice;
  QPointer<ChatState> self(this);
  QPointer<AppState> state = _view.state;
  // 1. What this recording was.
  const VoicePtr recorder = voice->recorder;
  const std::optional<QDateTime> startedAt = voice->startedAt;
  const QString key = voice->key;
  const std::optional<QString> chat = _recordChatId;
  const bool media = _mediaOn();
  std::optional<ReplyTarget> reply;
  if (!media && _assistantMode() && _draftKey == key && _quotes) reply = _quotes->replyOf(key);
  // 2. Cleared before anything is awaited: a second stop finds nothing.
  voice->recorder.reset();
  voice->startedAt.reset();
  if (voice->tick) voice->tick->stop();
  voice->gesture.reset();
  _recordChatId.reset();
  _recording = false;
  if (_mounted()) _voiceRefresh(true);
  // 3. A recorder still starting cleans up after itself.
  if (!recorder || !startedAt) co_return;
  // 4. Dropped.
  if (!send) {
    try {
      auto cancelling = recorder->cancel();
      co_await std::move(cancelling);
    } catch (...) {
      platform::logDropped(std::current_exception());
    }
    recorder->dispose();
    co_return;
  }
  // 5. Kept.
  const qint64 ms = self ? std::max<qint64>(0, startedAt->msecsTo(self->clock())) : 0;
  std::optional<QByteArray> bytes;
  std::vector<double> levels;
  try {
    auto stopping = recorder->stop();
    bytes = co_await std::move(stopping);
    levels = recorder->levels();
  } catch (...) {
    platform::logDropped(std::current_exception());
    bytes.reset();
    levels.clear();
  }
  recorder->dispose();
  // 6.
  if (!self || !self->_mounted() || !state || state->disposed) co_return;
  // 7.
  if (!bytes || bytes->isEmpty()) {
    voice->problem = kNothing;
    self->_voiceRefresh(true);
    co_return;
  }
  // 8. Dictation: the text comes back for that key.
  if (media) {
    state->dictate(*bytes, key);
    co_return;
  }
  // 9. Still the chat and the composer it was recorded for.
  if (state->currentThreadId() == chat && self->_draftKey == key) {
    self->_postRecording(*state, key, *bytes, levels, reply ? &*reply : nullptr, ms);
    co_return;
  }
  // 10.
  state->say(kOtherChat);
}

// A kept recording goes to the open chat as a voice message; the feed then
// scrolls to it.
void ChatState::_postRecording(AppState& state, const QString& key, const QByteArray& bytes,
                               const std::vector<double>& levels, const ReplyTarget* reply, qint64 ms) {
  Json bars;
  if (const auto made = Voice::barsOf(levels)) {
    bars = Json::array();
    for (int b : *made) bars.push_back(b);
  }
  const auto chatKey = state.postVoice(bytes, std::move(bars), reply ? toReplyJson(*reply) : Json(),
                                       reply ? std::optional<QString>(reply->id) : std::nullopt, double(ms) / 1000.0);
  if (!chatKey) return;
  if (reply && _quotes) _quotes->clear(key);
  _setSentByMe(true);
  QPointer<ChatState> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->_mounted()) self->_toLatest();
  });
}

void ChatState::_openVoice(const feed::VoiceItem& item) {
  if (item.messageId.isEmpty() || !_feedView) return;
  feed::FeedView* view = _feedView;
  const auto list = view->list();
  if (!list || list->indexOf(item.messageId) < 0 || !view->laidOut(item.messageId)) return;
  const auto rect = view->rowRect(item.messageId);
  if (!rect) return;
  const auto offset = view->offsetShowing(item.messageId, 0, rect->height(), 0.3);
  if (offset) view->animateTo(*offset, 250ms);
}
