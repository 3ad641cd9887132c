#include "ui/kit/field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/ring_room.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text_scale.h"

namespace {

// Shows hidden characters as "•".
class BulletStyle : public QProxyStyle {
 public:
  BulletStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// Colours an undecorated input: text, hint and a clear background.
void paintInput(QWidget* input, const TextStyle& style, const QColor& text, const QColor& hint) {
  QPalette pal = input->palette();
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::PlaceholderText, hint);
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Window, Qt::transparent);
  input->setPalette(pal);
  input->setFont(AppTextScale::at(input, style).font());
  input->setAutoFillBackground(false);
}

void paintBox(QPainter& p, const QRectF& box, qreal radius, const QColor& fill,
              const QColor& border, qreal borderWidth, const QColor& ring, qreal spread) {
  if (ring.isValid() && ring.alpha() > 0) {
    const QRectF outer = box.adjusted(-spread, -spread, spread, spread);
    p.fillPath(roundedRect(outer, radius + spread).subtracted(roundedRect(box, radius)), ring);
  }
  if (fill.isValid()) p.fillPath(roundedRect(box, radius), fill);
  if (border.isValid() && border.alpha() > 0 && borderWidth > 0) {
    const qreal half = borderWidth / 2;
    p.setPen(QPen(border, borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(box.adjusted(half, half, -half, -half), radius - half));
  }
}

}  // namespace

AppTextFieldStyle AppTextFieldStyle::of(const QWidget* w, bool focused, bool error,
                                        bool enabled, bool mono) {
  const AppTokens& t = AppTokens::of(w);
  AppTextFieldStyle s;
  s.border = error ? t.red : focused ? t.accent : t.border;
  s.borderWidth = focused || error ? 1.5 : 1;
  s.ring = !focused ? QColor() : error ? t.redTint : t.focusRing;
  s.fill = enabled ? t.card : t.fill;
  TextStyle code = AppText::code();
  code.size = 14;
  s.input = mono ? code : AppText::body();
  s.label = styled(AppText::label(), 13, AppText::label().height, 550);
  s.message = AppText::caption();
  s.text = t.text;
  s.hint = t.text4;
  s.labelColor = t.text2;
  s.messageColor = error ? t.red : t.text3;
  s.cursor = t.accent;
  return s;
}

AppTextField::AppTextField(Options options, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _border(this), _borderWidth(this), _ring(this),
      _fill(this) {
  const bool error = _o.error.has_value();
  const AppTextFieldStyle st = AppTextFieldStyle::of(this, false, error, _o.enabled, _o.mono);
  auto* column = new QVBoxLayout(this);
  // Room for the focus ring, which lies outside the box; layouts line up the box itself.
  const int ring = ringRoom();
  column->setContentsMargins(ring, ring, ring, ring);
  setRingRoom(this, ring);
  column->setSpacing(0);
  if (!_o.label.isEmpty()) {
    _label = new KitLabel(_o.label, st.label, st.labelColor, 1, this);
    column->addWidget(_label);
    column->addSpacing(st.labelGap);
  }
  _box = new QWidget(this);
  _box->setObjectName("field-box");
  const bool multi = _o.maxLines > 1;
  const int pad = multi ? st.multiLinePadding : 0;
  auto* line = new QHBoxLayout(_box);
  line->setContentsMargins(st.sidePadding, pad, st.sidePadding, pad);
  line->setSpacing(st.trailingGap);
  _box->setMinimumHeight(_o.minHeight.value_or(st.minHeight));
  const bool top = multi && _o.minHeight.has_value();
  if (_o.obscure || !multi) {
    _line = new QLineEdit(_box);
    _line->setFrame(false);
    _line->setPlaceholderText(_o.hint);
    if (!multi) _line->setTextMargins(0, st.singleLineInset, 0, st.singleLineInset);
    if (_o.obscure) {
      _bullets = new BulletStyle;
      _bullets->setParent(this);
      _line->setStyle(_bullets);
      _line->setEchoMode(QLineEdit::Password);
    }
    connect(_line, &QLineEdit::textEdited, this, [this](const QString& t) {
      if (_o.onChanged) _o.onChanged(t);
    });
    connect(_line, &QLineEdit::returnPressed, this, [this] {
      if (_o.onSubmitted) _o.onSubmitted(_line->text());
    });
    line->addWidget(_line, 1, top ? Qt::AlignTop : Qt::AlignVCenter);
  } else {
    _edit = new QPlainTextEdit(_box);
    _edit->setFrameShape(QFrame::NoFrame);
    _edit->setPlaceholderText(_o.hint);
    // Tab goes on to the next control: typed into the text, it would keep the keyboard here.
    _edit->setTabChangesFocus(true);
    _edit->document()->setDocumentMargin(0);
    _edit->viewport()->setAutoFillBackground(false);
    connect(_edit, &QPlainTextEdit::textChanged, this, [this] {
      if (_o.onChanged) _o.onChanged(_edit->toPlainText());
    });
    line->addWidget(_edit, 1, top ? Qt::AlignTop : Qt::AlignVCenter);
  }
  input()->installEventFilter(this);
  // The entry is announced by the field's label, or by its hint when it has none.
  input()->setAccessibleName(_o.label.isEmpty() ? _o.hint : _o.label);
  if (_o.trailing) line->addWidget(_o.trailing, 0, Qt::AlignVCenter);
  column->addWidget(_box);
  _message = new KitLabel({}, st.message, st.messageColor, 0, this);
  _message->setObjectName("field-message");
  column->addSpacing(st.labelGap);
  column->addWidget(_message);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, &AppTextField::_rebuild);
  _rebuild();
}

// The field's height is fixed, and a layout caps a fixed widget at its size
// hint even when it says it needs more at its width: the hint follows the width.
QSize AppTextField::sizeHint() const {
  QSize hint = QWidget::sizeHint();
  if (_heightAtWidth > 0) hint.setHeight(_heightAtWidth);
  return hint;
}

void AppTextField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = hasHeightForWidth() ? heightForWidth(width()) : -1;
  if (h != _heightAtWidth) {
    _heightAtWidth = h;
    updateGeometry();
  }
}

int AppTextField::ringRoom() { return int(std::ceil(AppTextFieldStyle().ringSpread)); }

QWidget* AppTextField::input() const {
  if (_line) return _line;
  return _edit;
}

QString AppTextField::text() const { return _line ? _line->text() : _edit->toPlainText(); }

void AppTextField::setText(const QString& text) {
  if (_line) {
    _line->setText(text);
  } else {
    _edit->setPlainText(text);
  }
}

void AppTextField::setError(std::optional<QString> error) {
  _o.error = std::move(error);
  _rebuild();
}

void AppTextField::setHelper(std::optional<QString> helper) {
  _o.helper = std::move(helper);
  _rebuild();
}

void AppTextField::setLabel(const QString& label) {
  if (!_label) return;
  _o.label = label;
  _label->setText(label);
  input()->setAccessibleName(label);
  updateGeometry();
}

void AppTextField::setEnabled(bool enabled) {
  _o.enabled = enabled;
  input()->setEnabled(enabled);
  _rebuild();
}

void AppTextField::focusSelected() {
  input()->setFocus(Qt::OtherFocusReason);
  if (_line) {
    _line->selectAll();
  } else {
    _edit->selectAll();
  }
}

QRect AppTextField::boxRect() const { return _box->geometry(); }

void AppTextField::_rebuild() {
  const bool error = _o.error.has_value();
  const AppTextFieldStyle st = AppTextFieldStyle::of(this, _focused, error, _o.enabled, _o.mono);
  const auto d = AppMotion::d(this, st.duration);
  const QEasingCurve curve = curves::easeOutQuint();
  _border.to(QVariant(st.border), d, curve);
  _borderWidth.to(QVariant(st.borderWidth), d, curve);
  QColor noRing = _focused && error ? AppTokens::of(this).redTint : AppTokens::of(this).focusRing;
  noRing.setAlpha(0);
  _ring.to(QVariant(st.ring.isValid() ? st.ring : noRing), d, curve);
  _fill.to(QVariant(st.fill), d, curve);
  paintInput(input(), st.input, st.text, st.hint);
  if (_edit) {
    const qreal lh = lineHeightOf(AppTextScale::at(this, st.input));
    _edit->setMaximumHeight(int(std::ceil(lh * _o.maxLines)) + 4);
  }
  input()->setEnabled(_o.enabled);
  const std::optional<QString> message = error ? _o.error : _o.helper;
  _message->setText(message.value_or(QString()));
  _message->setColor(st.messageColor);
  _message->setVisible(message.has_value());
  // Qt tells of every setting, also of the same text.
  if (const QString about = message.value_or(_o.about); input()->accessibleDescription() != about)
    input()->setAccessibleDescription(about);
  layout()->itemAt(layout()->indexOf(_message) - 1)->spacerItem()->changeSize(
      0, message ? st.labelGap : 0);
  layout()->invalidate();
  if (_heightAtWidth > 0) {
    _heightAtWidth = heightForWidth(width());
    updateGeometry();
  }
  update();
}

bool AppTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input() && (event->type() == QEvent::FocusIn ||
                             event->type() == QEvent::FocusOut)) {
    const bool now = event->type() == QEvent::FocusIn;
    if (now != _focused) {
      _focused = now;
      _rebuild();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AppTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_o.autofocus && !_autofocusDone) {
    _autofocusDone = true;
    input()->setFocus(Qt::OtherFocusReason);
  }
}

void AppTextField::paintEvent(QPaintEvent*) {
  const AppTextFieldStyle st =
      AppTextFieldStyle::of(this, _focused, _o.error.has_value(), _o.enabled, _o.mono);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintBox(p, _box->geometry(), st.radius, _fill.color(), _border.color(), _borderWidth.real(),
           _ring.color(), st.ringSpread);
}

AppSearchFieldStyle AppSearchFieldStyle::of(const QWidget* w, bool outlined) {
  const AppTokens& t = AppTokens::of(w);
  AppSearchFieldStyle s;
  s.fill = outlined ? t.card : t.fill;
  if (outlined) {
    s.border = t.border;
    s.focusBorder = t.accent;
    s.ring = t.focusRing;
  }
  s.input = AppText::body();
  s.text = t.text;
  s.hint = t.text4;
  s.icon = t.text3;
  return s;
}

// The "x" that empties a search box.
class SearchClearButton : public Pressable {
 public:
  SearchClearButton(const AppSearchFieldStyle& st, QWidget* parent)
      : Pressable(parent), _st(st) {
    setObjectName("search-clear");
    setSemanticLabel(QStringLiteral("Очистить"));
    setRadius(999);
    setFixedSize(sizeHint());
  }

 protected:
  QSize contentSize() const override {
    const int side = int(_st.clearSize) + 2 * _st.clearPadding;
    return QSize(side, side);
  }
  void paintContent(QPainter& p) override {
    const QRectF icon = QRectF(rect()).adjusted(_st.clearPadding, _st.clearPadding,
                                                -_st.clearPadding, -_st.clearPadding);
    LucideIcon::paint(p, icon, LucideIcon::pathOf("x"), _st.icon, _st.stroke);
  }

 private:
  AppSearchFieldStyle _st;
};

AppSearchField::AppSearchField(const QString& hint, std::function<void(const QString&)> onChanged,
                               bool outlined, QWidget* parent)
    : QWidget(parent), _outlined(outlined), _onChanged(std::move(onChanged)), _border(this),
      _ring(this) {
  const AppSearchFieldStyle st = AppSearchFieldStyle::of(this, outlined);
  auto* line = new QHBoxLayout(this);
  const int ring = outlined ? int(std::ceil(st.ringSpread)) : 0;
  line->setContentsMargins(ring + st.sidePadding + int(st.iconSize) + st.gap, ring,
                           ring + st.sidePadding, ring);
  line->setSpacing(st.gap);
  _line = new QLineEdit(this);
  _line->setFrame(false);
  _line->setPlaceholderText(hint);
  _line->setAccessibleName(hint);
  if (outlined) _line->setTextMargins(0, st.outlinedInset, 0, st.outlinedInset);
  paintInput(_line, st.input, st.text, st.hint);
  _line->installEventFilter(this);
  line->addWidget(_line, 1);
  _clear = new SearchClearButton(st, this);
  line->addWidget(_clear);
  _clear->setOnTap([this] {
    _line->clear();
    if (_onChanged) _onChanged(QString());
  });
  connect(_line, &QLineEdit::textChanged, this, [this] { _rebuild(); });
  connect(_line, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (_onChanged) _onChanged(t);
  });
  connect(_line, &QLineEdit::returnPressed, this, [this] {
    if (_onSubmitted) _onSubmitted(_line->text());
  });
  setMinimumHeight(st.minHeight + 2 * ring);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The outlined box lines up with its column; its ring reaches beyond.
  if (outlined) setRingRoom(this, ring);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    _line->setFont(AppTextScale::at(_line, AppSearchFieldStyle::of(this, _outlined).input).font());
  });
  _rebuild();
}

void AppSearchField::setOnSubmitted(std::function<void(const QString&)> onSubmitted) {
  _onSubmitted = std::move(onSubmitted);
}

QWidget* AppSearchField::clearButton() const { return _clear; }

QRect AppSearchField::boxRect() const {
  const int ring = _outlined ? int(std::ceil(AppSearchFieldStyle::of(this, true).ringSpread)) : 0;
  return rect().adjusted(ring, ring, -ring, -ring);
}

QSize AppSearchField::sizeHint() const {
  const AppSearchFieldStyle st = AppSearchFieldStyle::of(this, _outlined);
  const int ring = _outlined ? int(std::ceil(st.ringSpread)) : 0;
  return QSize(240, std::max(st.minHeight + 2 * ring, layout()->sizeHint().height()));
}

void AppSearchField::_rebuild() {
  const AppSearchFieldStyle st = AppSearchFieldStyle::of(this, _outlined);
  _clear->setVisible(!_line->text().isEmpty());
  if (_outlined) {
    const auto d = AppMotion::d(this, st.duration);
    QColor noRing = st.ring;
    noRing.setAlpha(0);
    _border.to(QVariant(_focused ? st.focusBorder : st.border), d, curves::easeOutQuint());
    _ring.to(QVariant(_focused ? st.ring : noRing), d, curves::easeOutQuint());
  }
  update();
}

bool AppSearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _line && (event->type() == QEvent::FocusIn ||
                           event->type() == QEvent::FocusOut)) {
    _focused = event->type() == QEvent::FocusIn;
    _rebuild();
  }
  return QWidget::eventFilter(watched, event);
}

void AppSearchField::paintEvent(QPaintEvent*) {
  const AppSearchFieldStyle st = AppSearchFieldStyle::of(this, _outlined);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The ring lies outside the box, in the widget's margin.
  const qreal ring = _outlined ? std::ceil(st.ringSpread) : 0;
  const QRectF box = QRectF(rect()).adjusted(ring, ring, -ring, -ring);
  const qreal width = _focused ? st.focusBorderWidth : st.borderWidth;
  paintBox(p, box, st.radius, st.fill, _outlined ? _border.color() : QColor(), width,
           _outlined ? _ring.color() : QColor(), st.ringSpread);
  const QRectF icon(box.left() + st.sidePadding, box.center().y() - st.iconSize / 2, st.iconSize,
                    st.iconSize);
  LucideIcon::paint(p, icon, LucideIcon::pathOf("search"), st.icon, st.stroke);
}
