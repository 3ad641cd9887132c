#include "ui/kit/stepper.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

#include "core/ru_plural.h"
#include "ui/tokens/app_text_scale.h"

QString daysText(int n) {
  if (n == 0) return QStringLiteral("нет");
  return ruCount(n, QStringLiteral("день"), QStringLiteral("дня"), QStringLiteral("дней"));
}

AppStepperStyle AppStepperStyle::of(const QWidget* w) {
  const AppTokens& t = AppTokens::of(w);
  AppStepperStyle s;
  s.border = t.border;
  s.text = t.text;
  s.value = AppTextScale::at(w, AppText::tnum(styled(AppText::body(), AppText::body().size, 1.0, 600)));
  return s;
}

AppStepper::AppStepper(int value, std::function<void(int)> onChanged,
                       std::function<QString(int)> format, int min, int max,
                       const QString& semanticLabel, QWidget* parent)
    : QWidget(parent), _value(value), _min(min), _max(max), _onChanged(std::move(onChanged)),
      _format(std::move(format)) {
  const AppStepperStyle st = AppStepperStyle::of(this);
  setAccessibleName(semanticLabel);
  _minus = new AppIconButton("minus", {}, QStringLiteral("Меньше"), this);
  _plus = new AppIconButton("plus", {}, QStringLiteral("Больше"), this);
  for (AppIconButton* b : {_minus, _plus}) {
    b->setSquareSize(st.buttonSide);
    b->setTapSize(st.tapWidth, st.height);
    b->setColor(st.text);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  _rebuild();
}

void AppStepper::setValue(int value) {
  _value = value;
  _rebuild();
}

void AppStepper::_rebuild() {
  auto onChanged = _onChanged;
  const int v = _value;
  if (_value > _min && onChanged) {
    _minus->setOnPressed([onChanged, v] { onChanged(v - 1); });
  } else {
    _minus->setOnPressed({});
  }
  if (_value < _max && onChanged) {
    _plus->setOnPressed([onChanged, v] { onChanged(v + 1); });
  } else {
    _plus->setOnPressed({});
  }
  kitAnnounceValue(this, _value);
  updateGeometry();
  update();
}

KitSemantics AppStepper::semantics() const {
  KitSemantics s;
  s.role = QAccessible::SpinBox;
  s.name = accessibleName();
  s.value = text();
  s.enabled = bool(_onChanged);
  // The steps the buttons offer; a value out of range can only step back towards it.
  const auto onChanged = _onChanged;
  const int v = _value;
  if (_plus->active()) {
    s.actions.append(
        {QAccessibleActionInterface::increaseAction(), [onChanged, v] { onChanged(v + 1); }});
  }
  if (_minus->active()) {
    s.actions.append(
        {QAccessibleActionInterface::decreaseAction(), [onChanged, v] { onChanged(v - 1); }});
  }
  if (onChanged) {
    s.range = KitSemantics::Range{
        double(v), double(_min), double(_max), 1, [onChanged, v](double to) {
          if (qRound(to) != v) onChanged(qRound(to));
        }};
  }
  return s;
}

QSize AppStepper::sizeHint() const {
  const AppStepperStyle st = AppStepperStyle::of(this);
  const int value = std::max(st.minValueWidth, int(std::ceil(textWidth(text(), st.value))));
  return QSize(_minus->width() + value + _plus->width(), st.height);
}

void AppStepper::resizeEvent(QResizeEvent*) {
  _minus->move(0, (height() - _minus->height()) / 2);
  _plus->move(width() - _plus->width(), (height() - _plus->height()) / 2);
}

void AppStepper::keyPressEvent(QKeyEvent* event) {
  // Up and Down adjust, as the adjustable node's actions do.
  if (event->key() == Qt::Key_Up && _plus->active()) {
    _onChanged(_value + 1);
  } else if (event->key() == Qt::Key_Down && _minus->active()) {
    _onChanged(_value - 1);
  } else {
    QWidget::keyPressEvent(event);
  }
}

void AppStepper::paintEvent(QPaintEvent*) {
  const AppStepperStyle st = AppStepperStyle::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal half = st.borderWidth / 2;
  p.setPen(QPen(st.border, st.borderWidth));
  p.drawPath(roundedRect(QRectF(rect()).adjusted(half, half, -half, -half), st.radius - half));
  const QRectF value(_minus->width(), 0, width() - _minus->width() - _plus->width(), height());
  drawLine(p, text(), st.value, value, Qt::AlignHCenter, st.text);
}
