#include "dialogs/text_scale_control.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/platform_utils.h"
#include "state/view_settings.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"

namespace {

constexpr qreal kStroke = 1.75;
const QString kDecLabel = QStringLiteral("Уменьшить масштаб");
const QString kIncLabel = QStringLiteral("Увеличить масштаб");
const QString kResetLabel = QStringLiteral("Сбросить масштаб (100%)");

// Track and thumb of the two looks.
struct SliderLook {
  qreal track, thumb, overlay, padding;
  int height;
};
SliderLook lookOf(bool compact) {
  return compact ? SliderLook{3, 6.5, 12, 6, 30} : SliderLook{3.5, 7.5, 14, 8, 32};
}

bool canDecrease(qreal v) { return v > AppTextScale::kMin + 1e-9; }
bool canIncrease(qreal v) { return v < AppTextScale::kMax - 1e-9; }

QHBoxLayout* row(QWidget* parent, QMargins margins) {
  auto* layout = new QHBoxLayout(parent);
  layout->setContentsMargins(margins);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

void followKeptTextScale() {
  static const bool linked = [] {
    auto& kept = KeptTextScale::instance();
    QObject::connect(&kept, &KeptTextScale::changed, &AppTextScale::instance(),
                     [] { AppTextScale::instance().setValue(KeptTextScale::instance().value()); });
    AppTextScale::instance().setValue(kept.value());
    return true;
  }();
  (void)linked;
}

qreal shownTextScale() { return AppTextScale::clamp(AppTextScale::instance().value()); }

bool textScaleAtDefault(qreal shown) { return std::abs(shown - 1) < 0.001; }

QString textScalePercentText(qreal shown) {
  return QString::number(textScalePercent(shown)) + QLatin1Char('%');
}

// ---- Slider ----

TextScaleSlider::TextScaleSlider(bool compact, QWidget* parent)
    : QAbstractSlider(parent), _compact(compact) {
  setOrientation(Qt::Horizontal);
  setRange(0, kSteps);
  setSingleStep(1);
  setPageStep(2);
  setTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Масштаб текста"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

qreal TextScaleSlider::scaleAt(int step) {
  return parseTextScale(Json(AppTextScale::kMin + std::clamp(step, 0, kSteps) * 0.05));
}

int TextScaleSlider::stepOf(qreal scale) {
  return std::clamp(int(std::lround((AppTextScale::clamp(scale) - AppTextScale::kMin) / 0.05)), 0,
                    kSteps);
}

QRectF TextScaleSlider::trackRect() const {
  const SliderLook l = lookOf(_compact);
  const qreal inset = std::max(l.padding, l.thumb);
  return QRectF(inset, height() / 2.0 - l.track / 2, std::max<qreal>(0, width() - 2 * inset),
                l.track);
}

QPointF TextScaleSlider::thumbCentre() const {
  const QRectF t = trackRect();
  return QPointF(t.left() + t.width() * sliderPosition() / kSteps, t.center().y());
}

int TextScaleSlider::stepAtX(qreal x) const {
  const QRectF t = trackRect();
  if (t.width() <= 0) return sliderPosition();
  return std::clamp(int(std::lround((x - t.left()) / t.width() * kSteps)), 0, kSteps);
}

KitSemantics TextScaleSlider::semantics() const {
  KitSemantics s;
  s.role = QAccessible::Slider;
  s.name = accessibleName();
  s.enabled = isEnabled();
  s.focusable = true;
  const qreal shown = scaleAt(sliderPosition());
  s.value = textScalePercentText(shown);
  KitSemantics::Range r;
  r.current = textScalePercent(shown);
  r.min = textScalePercent(scaleAt(0));
  r.max = textScalePercent(scaleAt(kSteps));
  r.step = 5;
  QPointer<TextScaleSlider> self(const_cast<TextScaleSlider*>(this));
  r.set = [self](double percent) {
    if (self) self->setValue(stepOf(percent / 100.0));
  };
  s.range = r;
  return s;
}

QSize TextScaleSlider::sizeHint() const { return QSize(120, lookOf(_compact).height); }

QSize TextScaleSlider::minimumSizeHint() const { return QSize(60, lookOf(_compact).height); }

void TextScaleSlider::paintEvent(QPaintEvent*) {
  const AppTokens& t = AppTokens::of(this);
  const SliderLook l = lookOf(_compact);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = trackRect();
  const QPointF thumb = thumbCentre();
  p.fillPath(roundedRect(track, l.track / 2), t.border);
  QRectF active = track;
  active.setRight(thumb.x());
  if (active.width() > 0) p.fillPath(roundedRect(active, l.track / 2), t.accent);
  p.setPen(Qt::NoPen);
  if (isSliderDown() || _hover || hasFocus()) {
    p.setBrush(t.accentTint);
    p.drawEllipse(thumb, l.overlay, l.overlay);
  }
  p.setBrush(t.accent);
  p.drawEllipse(thumb, l.thumb, l.thumb);
}

void TextScaleSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setSliderDown(true);
  setSliderPosition(stepAtX(event->position().x()));
  update();
}

void TextScaleSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) {
    event->ignore();
    return;
  }
  setSliderPosition(stepAtX(event->position().x()));
}

void TextScaleSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!isSliderDown() || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setSliderPosition(stepAtX(event->position().x()));
  setSliderDown(false);
  update();
}

// The wheel scrolls what holds the slider (a menu, the settings page).
void TextScaleSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TextScaleSlider::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  QAbstractSlider::enterEvent(event);
}

void TextScaleSlider::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  QAbstractSlider::leaveEvent(event);
}

// ---- Pill ----

TextScalePill::TextScalePill(bool menu, QWidget* parent) : Pressable(parent), _menu(menu) {
  setRadius(999);
  setMinSize(QSize(0, 0));
  setButton(menu);
  if (menu) {
    setObjectName(QStringLiteral("text-scale-menu-reset"));
    setSemanticLabel(kResetLabel);
    setToolTip(kResetLabel);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setScale(shownTextScale());
}

void TextScalePill::setScale(qreal shown) {
  _text = textScalePercentText(shown);
  _atDefault = textScaleAtDefault(shown);
  if (!_menu) setSemanticLabel(_text);
  updateGeometry();
  update();
}

TextStyle TextScalePill::_style() const {
  return AppTextScale::at(this, AppText::tnum(AppText::weight(AppText::desktop().caption, 600)));
}

QColor TextScalePill::textColor() const {
  const AppTokens& t = AppTokens::of(this);
  if (!_atDefault) return t.accentText;
  return _menu ? t.text3 : t.text2;
}

QColor TextScalePill::fillColor() const {
  const AppTokens& t = AppTokens::of(this);
  if (!_atDefault) return t.accentTint;
  return _menu ? t.fill : t.inset();
}

QSize TextScalePill::contentSize() const {
  const TextStyle st = _style();
  const int ph = _menu ? 7 : 8;
  const int pv = _menu ? 2 : 3;
  return QSize(int(std::ceil(textWidth(_text, st))) + 2 * ph,
               int(std::ceil(lineHeightOf(st))) + 2 * pv);
}

void TextScalePill::paintContent(QPainter& p) {
  const QRectF box = contentRect();
  p.fillPath(roundedRect(box, 999), fillColor());
  drawLine(p, _text, _style(), box, Qt::AlignHCenter, textColor());
}

// ---- Buttons ----

TextScaleButton::TextScaleButton(Look look, bool increase, QWidget* parent)
    : Pressable(parent), _look(look), _increase(increase) {
  const bool menu = look == Look::menu;
  setRadius(8);
  setButton(true);
  setMinSize(menu ? QSize(28, 28) : QSize(32, 32));
  const QString label = increase ? kIncLabel : kDecLabel;
  setSemanticLabel(label);
  setToolTip(label);
  setObjectName(QStringLiteral("text-scale-%1-%2")
                    .arg(menu ? QStringLiteral("menu") : QStringLiteral("settings"),
                         increase ? QStringLiteral("inc") : QStringLiteral("dec")));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

qreal TextScaleButton::_iconSize() const { return _look == Look::menu ? 14 : 13; }

// The letters keep their size at every scale.
TextStyle TextScaleButton::_letter() const {
  if (!_increase) return AppText::weight(AppText::desktop().caption, 600);
  TextStyle s = AppText::weight(AppText::desktop().title, 600);
  s.height = 1.0;
  return s;
}

QColor TextScaleButton::iconColor() const {
  const AppTokens& t = AppTokens::of(this);
  if (!active()) return t.text4;
  return _look == Look::menu ? t.text2 : t.text3;
}

QColor TextScaleButton::letterColor() const {
  const AppTokens& t = AppTokens::of(this);
  return active() ? t.text2 : t.text4;
}

QSize TextScaleButton::contentSize() const {
  if (_look == Look::menu) return QSize(28, 28);
  const TextStyle letter = _letter();
  const qreal w = 6 + _iconSize() + 3 + std::ceil(textWidth(QStringLiteral("A"), letter)) + 6;
  return QSize(int(std::ceil(w)), 32);
}

void TextScaleButton::paintContent(QPainter& p) {
  const QRectF box = contentRect();
  const qreal side = _iconSize();
  const QPainterPath& icon =
      LucideIcon::pathOf(_increase ? QStringLiteral("plus") : QStringLiteral("minus"));
  if (_look == Look::menu) {
    const QRectF at(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    LucideIcon::paint(p, at, icon, iconColor(), kStroke);
    return;
  }
  const TextStyle letter = _letter();
  const qreal letterW = std::ceil(textWidth(QStringLiteral("A"), letter));
  qreal x = box.center().x() - (side + 3 + letterW) / 2;
  const auto drawIcon = [&] {
    LucideIcon::paint(p, QRectF(x, box.center().y() - side / 2, side, side), icon, iconColor(),
                      kStroke);
    x += side + 3;
  };
  const auto drawLetter = [&] {
    drawLine(p, QStringLiteral("A"), letter, QRectF(x, box.top(), letterW, box.height()),
             Qt::AlignHCenter, letterColor());
    x += letterW + 3;
  };
  if (_increase) {
    drawLetter();
    drawIcon();
  } else {
    drawIcon();
    drawLetter();
  }
}

namespace {

// Wires decrease, increase and the slider to the scale routines.
void wire(TextScaleSlider* slider, platform::Prefs* keep) {
  QObject::connect(slider, &QAbstractSlider::valueChanged, slider,
                   [keep](int step) { setTextScale(keep, TextScaleSlider::scaleAt(step)); });
}

void syncControls(platform::Prefs* keep, qreal v, TextScaleButton* dec, TextScaleButton* inc, TextScaleSlider* slider,
                  TextScalePill* pill) {
  dec->setOnTap(canDecrease(v) ? std::function<void()>([keep] { stepTextScale(keep, -1); })
                               : std::function<void()>());
  inc->setOnTap(canIncrease(v) ? std::function<void()>([keep] { stepTextScale(keep, 1); })
                               : std::function<void()>());
  dec->update();
  inc->update();
  // Set while dragging too: the thumb stays where the pointer put it.
  if (!slider->isSliderDown()) {
    const QSignalBlocker quiet(slider);
    slider->setValue(TextScaleSlider::stepOf(v));
    slider->update();
  }
  pill->setScale(v);
}

}  // namespace

// ---- Menu row ----

TextScaleMenuSlider::TextScaleMenuSlider(platform::Prefs* keep, QWidget* parent) : QWidget(parent), _keep(keep) {
  setObjectName(QStringLiteral("text-scale-menu-control"));
  AppTextScale::setScalingOff(this);
  const AppTokens& t = AppTokens::of(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 8, 10, 6);
  column->setSpacing(0);

  auto* head = new QHBoxLayout;
  head->setSpacing(0);
  auto* icon = _icon = new LucideIcon(QStringLiteral("type"), 15, this);
  icon->setStrokeWidth(kStroke);
  icon->setColor(t.text2);
  auto* title = _title = new KitLabel(QStringLiteral("Масштаб текста"),
                             AppText::weight(AppText::desktop().body, 500), t.text, 1, this);
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _pill = new TextScalePill(true, this);
  head->addWidget(icon, 0, Qt::AlignVCenter);
  head->addSpacing(8);
  head->addWidget(title, 1, Qt::AlignVCenter);
  head->addSpacing(8);
  head->addWidget(_pill, 0, Qt::AlignVCenter);
  column->addLayout(head);
  column->addSpacing(2);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(0);
  _dec = new TextScaleButton(TextScaleButton::Look::menu, false, this);
  _inc = new TextScaleButton(TextScaleButton::Look::menu, true, this);
  _slider = new TextScaleSlider(true, this);
  _slider->setObjectName(QStringLiteral("text-scale-menu-slider"));
  controls->addWidget(_dec, 0, Qt::AlignVCenter);
  controls->addWidget(_slider, 1, Qt::AlignVCenter);
  controls->addWidget(_inc, 0, Qt::AlignVCenter);
  column->addLayout(controls);

  setMinimumWidth(232);
  setMaximumWidth(280);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  wire(_slider, _keep);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, &TextScaleMenuSlider::_sync);
  _sync();
}

QSize TextScaleMenuSlider::sizeHint() const {
  return QSize(232, QWidget::sizeHint().height());
}

void TextScaleMenuSlider::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    const AppTokens& t = AppTokens::of(this);
    _icon->setColor(t.text2);
    _title->setColor(t.text);
  }
  QWidget::changeEvent(event);
}

void TextScaleMenuSlider::_sync() {
  const qreal v = shownTextScale();
  syncControls(_keep, v, _dec, _inc, _slider, _pill);
  _pill->setOnTap(textScaleAtDefault(v) ? std::function<void()>() : [keep = _keep] { resetTextScale(keep); });
}

// ---- Settings section ----

namespace {

// The rounded well the preview text sits in.
class PreviewBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.fillPath(roundedRect(box, 8), t.inset());
    p.setPen(QPen(t.divider, 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(box, 8));
  }
};

}  // namespace

TextScaleSettingsSection::TextScaleSettingsSection(platform::Prefs* keep, QWidget* parent)
    : QWidget(parent), _keep(keep) {
  setObjectName(QStringLiteral("text-scale-settings-section"));
  const AppTokens& t = AppTokens::of(this);

  auto* heading = new QWidget;
  auto* headRow = row(heading, QMargins(14, 10, 10, 10));
  _title = new KitLabel(QStringLiteral("Размер текста в приложении"),
                        AppText::weight(AppText::desktop().body, 500), t.text, 0, heading);
  _pill = new TextScalePill(false, heading);
  _reset = new AppButton(QStringLiteral("Сбросить"), {}, AppButtonKind::text, AppButtonSize::sm,
                         heading);
  _reset->setObjectName(QStringLiteral("text-scale-settings-reset"));
  headRow->addWidget(_title, 1, Qt::AlignVCenter);
  headRow->addSpacing(8);
  headRow->addWidget(_pill, 0, Qt::AlignVCenter);
  headRow->addSpacing(4);
  headRow->addWidget(_reset, 0, Qt::AlignVCenter);

  auto* sliderRow = new QWidget;
  auto* controls = row(sliderRow, QMargins(10, 8, 10, 8));
  _dec = new TextScaleButton(TextScaleButton::Look::settings, false, sliderRow);
  _inc = new TextScaleButton(TextScaleButton::Look::settings, true, sliderRow);
  _slider = new TextScaleSlider(false, sliderRow);
  _slider->setObjectName(QStringLiteral("text-scale-settings-slider"));
  controls->addWidget(_dec, 0, Qt::AlignVCenter);
  controls->addWidget(_slider, 1, Qt::AlignVCenter);
  controls->addWidget(_inc, 0, Qt::AlignVCenter);

  auto* previewRow = new QWidget;
  auto* previewPad = new QVBoxLayout(previewRow);
  previewPad->setContentsMargins(14, 10, 14, 12);
  auto* box = new PreviewBox(previewRow);
  auto* boxPad = new QVBoxLayout(box);
  boxPad->setContentsMargins(12, 10, 12, 10);
  _preview = new KitLabel(QStringLiteral("Так будет выглядеть текст в чатах и боковой панели."),
                          AppText::desktop().body, t.text2, 0, box);
  boxPad->addWidget(_preview);
  previewPad->addWidget(box);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(appSectionTitle(QStringLiteral("Масштаб текста"), this));
  auto* group = new AppGroup({heading, sliderRow, previewRow}, QMargins(0, 0, 0, 0), false, 14, this);
  // A card capped at its hint would cut the wrapped preview: its height follows its width, and
  // the stretch below takes any spare height instead.
  group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  column->addWidget(group);
  // The keys of this platform; the home view and the chat windows take them wherever the focus is.
  const QString footer = QStringLiteral("Быстрые клавиши: ") +
                         keyLabel(QStringLiteral("+")) + QStringLiteral(", ") +
                         keyLabel(QString(QChar(0x2212))) + QStringLiteral(" и ") +
                         keyLabel(QStringLiteral("0")) + QStringLiteral(".");
  column->addWidget(appGroupFooter(footer, this));
  column->addSpacing(20);
  column->addStretch(1);

  wire(_slider, _keep);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this,
          &TextScaleSettingsSection::_sync);
  _sync();
}

void TextScaleSettingsSection::_sync() {
  const qreal v = shownTextScale();
  syncControls(_keep, v, _dec, _inc, _slider, _pill);
  _reset->setOnPressed(textScaleAtDefault(v) ? std::function<void()>()
                                             : [keep = _keep] { resetTextScale(keep); });
}

void TextScaleSettingsSection::changeEvent(QEvent* event) {
  // Labels keep a colour: take the theme's again when it changes.
  if (event->type() == QEvent::PaletteChange) {
    const AppTokens& t = AppTokens::of(this);
    _title->setColor(t.text);
    _preview->setColor(t.text2);
  }
  QWidget::changeEvent(event);
}
