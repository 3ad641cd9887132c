#include "dialogs/dialog_select.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

#include "platform/async.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr int kMinHeight = 36;
constexpr int kSide = 12;
constexpr int kTopBottom = 8;
constexpr int kGap = 8;
constexpr qreal kChevron = 18;
constexpr qreal kRadius = 9;
constexpr int kLabelGap = 7;

}  // namespace

// The box of the field: the current option's view and label, and the chevron.
class DialogSelectBox : public Pressable {
 public:
  explicit DialogSelectBox(QWidget* parent) : Pressable(parent) {
    setRadius(kRadius);
    setButton(true);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void display(QWidget* lead, QString text, QColor textColor, QColor fill, QColor border) {
    if (_lead != lead) {
      delete _lead;
      _lead = lead;
      if (_lead) {
        _lead->setParent(this);
        _lead->setAttribute(Qt::WA_TransparentForMouseEvents);
        _lead->show();
      }
    }
    _text = std::move(text);
    _textColor = textColor;
    _fill = fill;
    _border = border;
    updateGeometry();
    _place();
    update();
  }

  const QString& text() const { return _text; }
  const QColor& textColor() const { return _textColor; }
  const QColor& fill() const { return _fill; }
  QWidget* lead() const { return _lead; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const LaidText laid = layText(_text, style(), _textWidth(width), 2);
    qreal inner = std::max<qreal>(laid.size.height(), kChevron);
    if (_lead) inner = std::max<qreal>(inner, _lead->sizeHint().height());
    return std::max(kMinHeight, int(std::ceil(inner)) + 2 * kTopBottom);
  }
  QSize sizeHint() const override {
    const int w = width() > 0 ? width() : 240;
    return QSize(240, heightForWidth(w));
  }
  QSize minimumSizeHint() const override { return QSize(kSide * 2 + int(kChevron) + kGap, kMinHeight); }

 protected:
  QSize contentSize() const override { return size(); }

  void paintContent(QPainter& p) override {
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(_border, 1));
    p.setBrush(_fill);
    p.drawPath(roundedRect(box, kRadius));

    const LaidText laid = layText(_text, style(), _textWidth(width()), 2);
    const qreal x = kSide + _leadWidth();
    drawText(p, laid, QRectF(x, (height() - laid.size.height()) / 2, laid.size.width() + 1,
                             laid.size.height()),
             Qt::AlignLeft, _textColor);
    const AppTokens& t = AppTokens::of(this);
    const QRectF chevron(width() - kSide - kChevron, (height() - kChevron) / 2, kChevron, kChevron);
    LucideIcon::paint(p, chevron, LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3, 1.75);
  }

  void resizeEvent(QResizeEvent* event) override {
    Pressable::resizeEvent(event);
    _place();
  }

 private:
  TextStyle style() const { return AppTextScale::at(this, AppText::body()); }
  qreal _leadWidth() const { return _lead ? _lead->sizeHint().width() + kGap : 0; }
  qreal _textWidth(int width) const {
    return std::max<qreal>(1, width - 2 * kSide - _leadWidth() - kGap - kChevron);
  }
  void _place() {
    if (!_lead) return;
    const QSize s = _lead->sizeHint();
    _lead->setGeometry(kSide, (height() - s.height()) / 2, s.width(), s.height());
  }

  QPointer<QWidget> _lead;
  QString _text;
  QColor _textColor, _fill, _border;
};

DialogSelect::DialogSelect(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options)) {
  const AppTokens& t = AppTokens::of(parent ? parent : this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  _label = new KitLabel(_o.label, AppText::weight(AppText::desktop().label, 550), t.text2, 0, this);
  column->addWidget(_label);
  column->addSpacing(kLabelGap);
  _box = new DialogSelectBox(this);
  column->addWidget(_box);
  _helper = new KitLabel(_o.helper.value_or(QString()), AppText::caption(), t.text3, 0, this);
  _helperGap = new QWidget(this);
  _helperGap->setFixedHeight(kLabelGap);
  column->addWidget(_helperGap);
  column->addWidget(_helper);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _sync();
}

const DialogSelectOption* DialogSelect::current() const {
  if (!_o.value) return nullptr;
  for (const auto& option : _o.options)
    if (option.value == *_o.value) return &option;
  return nullptr;
}

void DialogSelect::setValue(std::optional<QString> value) {
  _o.value = std::move(value);
  _sync();
}

void DialogSelect::setOptions(QList<DialogSelectOption> options) {
  _o.options = std::move(options);
  _sync();
}

void DialogSelect::setOnChanged(std::function<void(const QString&)> onChanged) {
  _o.onChanged = std::move(onChanged);
  _sync();
}

QSize DialogSelect::sizeHint() const {
  QSize s = QWidget::sizeHint();
  // At the width it has, so that a label or helper on two lines is counted.
  if (width() > 0) s.setHeight(heightForWidth(width()));
  return s;
}

void DialogSelect::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (event->oldSize().width() != event->size().width()) updateGeometry();
}

QString DialogSelect::shownText() const { return _box->text(); }
QColor DialogSelect::shownColor() const { return _box->textColor(); }
QColor DialogSelect::fillColor() const { return _box->fill(); }
Pressable* DialogSelect::box() const { return _box; }

void DialogSelect::_sync() {
  const AppTokens& t = AppTokens::of(this);
  const DialogSelectOption* option = current();
  const bool on = enabled();
  QWidget* lead = _box->lead();
  // A new view only when the shown option changes.
  const QString shownValue = option ? option->value : QString();
  if (!option || !option->view) {
    lead = nullptr;
  } else if (!lead || _leadFor != std::optional<QString>(shownValue)) {
    lead = option->view();
  }
  _leadFor = option && option->view ? std::optional<QString>(shownValue) : std::nullopt;
  _box->display(lead, option ? option->label : _o.placeholder, !option || !on ? t.text4 : t.text,
             on ? t.card : t.fill, t.border);
  _box->setSemanticLabel(_o.label);
  // A reader hears the chosen option, then the helper, after the label.
  QStringList heard{option ? option->label : _o.placeholder};
  if (_o.helper && !_o.helper->isEmpty()) heard << *_o.helper;
  _box->setAccessibleDescription(heard.join(QStringLiteral(". ")));
  _label->setText(_o.label);
  _label->setColor(t.text2);
  const bool helper = _o.helper.has_value();
  _helper->setText(_o.helper.value_or(QString()));
  _helper->setVisible(helper);
  _helperGap->setVisible(helper);
  // The tap stays wired while enabled; an open menu keeps its own copy of the rows.
  if (on) {
    QPointer<DialogSelect> self(this);
    _box->setOnTap([self] {
      if (self) self->_open();
    });
  } else {
    _box->setOnTap({});
  }
  updateGeometry();
}

QCoro::Task<> DialogSelect::_runMenu(QPointer<DialogSelect> self, QList<MacMenuItem<QString>> items) {
  const QPointF at = macMenuBelow(self.data());
  auto task = showMacMenu<QString>(self.data(), at, std::move(items));
  std::optional<QString> picked = co_await std::move(task);
  if (!self) co_return;
  self->_menuClosed(picked);
}

void DialogSelect::_open() {
  if (!enabled() || _menuOpen) return;
  QList<MacMenuItem<QString>> items;
  for (const auto& option : _o.options) {
    MacMenuItem<QString> item;
    item.label = option.label;
    item.value = option.value;
    item.checked = _o.value && option.value == *_o.value;
    item.leading = option.view;
    items.append(std::move(item));
  }
  _menuOpen = true;
  platform::outliving([&] { return _runMenu(QPointer<DialogSelect>(this), std::move(items)); });
}

void DialogSelect::_menuClosed(const std::optional<QString>& picked) {
  _menuOpen = false;
  if (!picked || !_o.onChanged) return;
  // Compared with the value now, which a caller may have changed meanwhile.
  if (_o.value && *picked == *_o.value) return;
  auto onChanged = _o.onChanged;
  onChanged(*picked);
}
