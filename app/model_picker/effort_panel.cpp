#include "model_picker/effort_panel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/effort_label.h"
#include "model_picker/model_choice.h"
#include "platform/async.h"
#include "state/models_face.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

QString effortWord(const QString& effort) { return effortLabel(effort); }

namespace {

constexpr qreal kSliderH = 28, kTrack = 3, kThumb = 7, kTick = 2, kInset = 12, kHalo = 12;

TextStyle endStyle(const QWidget* w) { return AppTextScale::at(w, styled(AppText::caption(), 11, 1.3, 400)); }

}  // namespace

EffortSlider::EffortSlider(QStringList efforts, QString current, std::function<void(const QString&)> onChanged,
                           QWidget* parent)
    : QWidget(parent), _efforts(std::move(efforts)), _current(std::move(current)), _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("effort-slider"));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EffortSlider::setChoice(QStringList efforts, QString current) {
  _efforts = std::move(efforts);
  _current = std::move(current);
  update();
}

int EffortSlider::position() const {
  const int n = int(_efforts.size());
  if (n == 0) return 0;
  return std::clamp(int(std::max<qsizetype>(_efforts.indexOf(_current), 0)), 0, n - 1);
}

QRectF EffortSlider::trackRect() const { return QRectF(kInset, (kSliderH - kTrack) / 2, std::max<qreal>(0, width() - 2 * kInset), kTrack); }

int EffortSlider::stepAt(qreal x) const {
  const int n = int(_efforts.size());
  if (n < 2) return 0;
  const QRectF track = trackRect();
  const double v = track.width() > 0 ? (x - track.left()) / track.width() * (n - 1) : 0;
  if (!std::isfinite(v)) return 0;
  return std::clamp(int(std::lround(std::clamp(v, -1.0, double(n)))), 0, n - 1);
}

QSize EffortSlider::sizeHint() const {
  return QSize(240, int(std::ceil(kSliderH + lineHeightOf(endStyle(this)))));
}

QSize EffortSlider::minimumSizeHint() const { return QSize(80, sizeHint().height()); }

KitSemantics EffortSlider::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Slider;
  s.name = QStringLiteral("Глубина размышлений");
  s.focusable = true;
  const int pos = _drag.value_or(position());
  if (!_efforts.isEmpty()) s.value = effortWord(_efforts.at(pos));
  QPointer<EffortSlider> self(const_cast<EffortSlider*>(this));
  s.range = KitSemantics::Range{double(pos), 0, double(std::max<qsizetype>(_efforts.size() - 1, 0)), 1,
                                [self](double v) {
                                  if (self) self->_moveTo(int(std::lround(v)));
                                }};
  return s;
}

void EffortSlider::_moveTo(int step) {
  if (_efforts.isEmpty()) return;
  step = std::clamp(step, 0, int(_efforts.size()) - 1);
  const QString name = _efforts.at(step);
  if (name == _current) return;
  _current = name;
  update();
  kitAnnounceValue(this, step);
  if (_onChanged) _onChanged(name);
}

void EffortSlider::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int n = int(_efforts.size());
  if (n < 1) return;
  const QRectF track = trackRect();
  const int pos = _drag.value_or(position());
  const qreal stepW = n > 1 ? track.width() / (n - 1) : 0;
  const qreal thumbX = track.left() + stepW * pos;
  p.setPen(Qt::NoPen);
  p.setBrush(t.inset());
  p.drawRoundedRect(track, kTrack / 2, kTrack / 2);
  p.setBrush(t.accent);
  p.drawRoundedRect(QRectF(track.left(), track.top(), thumbX - track.left(), track.height()), kTrack / 2, kTrack / 2);
  for (int i = 0; i < n; ++i) {
    const qreal x = track.left() + stepW * i;
    QColor c = i <= pos ? QColor(255, 255, 255, int(255 * 0.7)) : t.text4;
    p.setBrush(c);
    p.drawEllipse(QPointF(x, track.center().y()), kTick / 2 + 0.0, kTick / 2 + 0.0);
  }
  if (_drag) {
    QColor halo = t.accent;
    halo.setAlphaF(0.12);
    p.setBrush(halo);
    p.drawEllipse(QPointF(thumbX, track.center().y()), kHalo, kHalo);
  }
  p.setBrush(t.accent);
  p.drawEllipse(QPointF(thumbX, track.center().y()), kThumb, kThumb);
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(t.focusRing, 2));
    p.drawEllipse(QPointF(thumbX, track.center().y()), kThumb + 3, kThumb + 3);
  }
  const TextStyle ends = endStyle(this);
  const QRectF below(0, kSliderH, width(), height() - kSliderH);
  drawLine(p, effortWord(_efforts.first()), ends, below.adjusted(kInset - kThumb, 0, -width() / 2.0, 0),
           Qt::AlignLeft, t.text3);
  drawLine(p, effortWord(_efforts.last()), ends, below.adjusted(width() / 2.0, 0, -(kInset - kThumb), 0),
           Qt::AlignRight, t.text3);
}

void EffortSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || _efforts.size() < 2) return QWidget::mousePressEvent(event);
  _drag = stepAt(event->position().x());
  update();
  event->accept();
}

void EffortSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!_drag) return QWidget::mouseMoveEvent(event);
  const int step = stepAt(event->position().x());
  if (step != *_drag) {
    _drag = step;
    _moveTo(step);
  }
  event->accept();
}

void EffortSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!_drag) return QWidget::mouseReleaseEvent(event);
  const int step = stepAt(event->position().x());
  _drag.reset();
  _moveTo(step);
  update();
  event->accept();
}

void EffortSlider::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: _moveTo(position() - 1); return;
    case Qt::Key_Right:
    case Qt::Key_Up: _moveTo(position() + 1); return;
    case Qt::Key_Home: _moveTo(0); return;
    case Qt::Key_End: _moveTo(int(_efforts.size()) - 1); return;
    default: QWidget::keyPressEvent(event);
  }
}

// ---- EffortPanel ----

EffortPanel::EffortPanel(ModelsFace state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("effort-panel"));
  const AppTokens& t = AppTokens::of(parent ? parent : this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 6);
  column->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  auto* title = new KitLabel(QStringLiteral("Глубина размышлений"), styled(AppText::caption(), 12, 1.3, 400),
                             t.text2, 1, this);
  _word = new KitLabel(QString(), styled(AppText::caption(), 12.5, 1.3, 600), t.accentText, 1, this);
  _word->setObjectName(QStringLiteral("effort-word"));
  _word->setAlignment(Qt::AlignRight);
  head->addWidget(title, 1);
  head->addWidget(_word, 1);
  column->addLayout(head);
  QPointer<EffortPanel> self(this);
  _slider = new EffortSlider({}, {}, [self](const QString& effort) {
    if (!self || !self->_state) return;
    const ModelsFace st = self->_state;
    const auto id = jsonString(st.currentModel(), "id");
    if (id) platform::outliving([&] { return st.chooseModel(*id, effort); });
  }, this);
  column->addWidget(_slider);
  state.onChanged(this, [this] { refresh(); });
  refresh();
}

void EffortPanel::refresh() {
  const std::optional<EffortChoice> choice = _state ? effortChoice(_state) : std::nullopt;
  setVisible(choice.has_value());
  if (!choice) return;
  _word->setText(effortWord(choice->selected));
  _slider->setChoice(choice->efforts, choice->selected);
}
