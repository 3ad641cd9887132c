#include "media_studio/studio_bar_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "api/media_api.h"
#include "media/media_composer.h"
#include "media_studio/media_sheet.h"
#include "media_studio/workspace_sync_notice.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/kit/wrap_layout.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

// Gives a style value its shared default, `standard()`.
template <class Style>
struct WithStandard {
  static const Style& standard() {
    static const Style s;
    return s;
  }
};

struct StudioChipStyle : WithStandard<StudioChipStyle> {
  int side = 9, vertical = 6, gap = 4;
  qreal radius = 8, border = 1, icon = 13;
  qreal restOpacity = 0.72, disabledFill = 0.40, disabledVideo = 0.45;
};

struct StudioToggleStyle : WithStandard<StudioToggleStyle> {
  int side = 10, vertical = 5, gap = 5, inset = 2;
  qreal radius = 8, icon = 14, sunkenOpacity = 0.70;
};

struct StudioPillStyle : WithStandard<StudioPillStyle> {
  int side = 10, vertical = 6, gap = 6, badgeSide = 6, badgeVertical = 2;
  qreal radius = 8, badgeRadius = 6, chevron = 14;
};

struct StudioThumbStyle : WithStandard<StudioThumbStyle> {
  int height = 50, photoWidth = 50, videoWidth = 54;
  qreal radius = 8, placeholder = 18;
  int remove = 18, removeCross = 12, videoCross = 11, labelInset = 3, labelSide = 4;
  qreal labelShade = 0.65, videoLabelShade = 0.70, removeShade = 0.72;
};

struct StudioTopStyle : WithStandard<StudioTopStyle> {
  int gap = 6, stackGap = 5, button = 32;
};

void showText(KitLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
  label->setVisible(!text.isEmpty());
}

void paintLucide(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
  LucideIcon::paint(p, box, LucideIcon::pathOf(name), color, 1.75);
}

QColor faded(QColor c, qreal opacity) {
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

}  // namespace

// ---- Plain rules ------------------------------------------------------------------------

bool studioSame(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  return jsonTextForm(a) == jsonTextForm(b);
}

Json studioStep(const Json& list, const Json& current) {
  if (!list.is_array() || list.empty()) return Json();
  for (size_t i = 0; i < list.size(); ++i)
    if (studioSame(list[i], current)) return list[(i + 1) % list.size()];
  return list[0];
}

bool studioNarrow(int width, qreal scale, int minWidth, qreal maxScale) {
  return width < minWidth || scale > maxScale;
}

// ---- The option chip --------------------------------------------------------------------

QString studioChipName(const StudioChip& chip) {
  if (chip.what.isEmpty() || chip.label.startsWith(chip.what)) return chip.label;
  return chip.what + QStringLiteral(": ") + chip.label;
}

StudioMiniChip::StudioMiniChip(StudioLook look, QWidget* parent) : Pressable(parent), _look(look) {
  setRadius(StudioChipStyle::standard().radius);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StudioMiniChip::set(const StudioChip& chip, std::function<void()> onTap) {
  const bool resize = chip.label != _chip.label || chip.icon != _chip.icon || chip.active != _chip.active;
  const bool repaint = resize || chip.enabled != _chip.enabled;
  _chip = chip;
  if (objectName() != chip.key) setObjectName(chip.key);
  setSemanticLabel(studioChipName(chip));
  setSelected(std::optional<bool>(chip.active));
  setOnTap(chip.enabled ? std::move(onTap) : std::function<void()>());
  if (resize) updateGeometry();
  if (repaint) update();
}

QSize StudioMiniChip::contentSize() const {
  const auto& st = StudioChipStyle::standard();
  const TextStyle text = AppTextScale::at(this, AppText::weight(AppText::caption(), _chip.active ? 600 : 500));
  const LaidText laid = layText(_chip.label, text, 400, 1);
  const qreal w = laid.widths.empty() ? 0 : laid.widths.front();
  return QSize(int(std::ceil(st.side * 2 + st.icon + st.gap + w)) + 1,
               int(std::ceil(std::max<qreal>(st.icon, laid.size.height()) + st.vertical * 2)));
}

void StudioMiniChip::changeEvent(QEvent* event) {
  Pressable::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void StudioMiniChip::paintContent(QPainter& p) {
  const auto& st = StudioChipStyle::standard();
  const auto& t = AppTokens::of(this);
  const bool active = _chip.active, enabled = _chip.enabled;
  p.setRenderHint(QPainter::Antialiasing);
  if (_look == StudioLook::video && !enabled) p.setOpacity(st.disabledVideo);
  QColor fill = active ? t.card : faded(t.card, st.restOpacity);
  if (!enabled && !active && _look != StudioLook::video) fill = faded(t.card, st.disabledFill);
  const QRectF r = QRectF(contentRect()).adjusted(st.border / 2, st.border / 2, -st.border / 2, -st.border / 2);
  p.setPen(QPen(active ? t.accent : t.border, st.border));
  p.setBrush(fill);
  p.drawRoundedRect(r, st.radius, st.radius);
  QColor icon = active ? t.accentText : t.text2;
  QColor label = active ? t.accentText : (_look == StudioLook::video ? t.text : t.text2);
  if (!enabled && _look != StudioLook::video) icon = label = t.text3;
  const QRectF iconBox(r.left() + st.side, r.center().y() - st.icon / 2, st.icon, st.icon);
  paintLucide(p, _chip.icon, iconBox, icon);
  const TextStyle text = AppTextScale::at(this, AppText::weight(AppText::caption(), active ? 600 : 500));
  const qreal left = iconBox.right() + st.gap;
  const LaidText laid = layText(_chip.label, text, std::max<qreal>(1, r.right() - st.side - left + 1), 1);
  drawText(p, laid, QRectF(left, r.center().y() - laid.size.height() / 2, r.right() - left, laid.size.height()),
           Qt::AlignLeft, label);
}

// ---- Strips -------------------------------------------------------------------------------

StudioStrip::StudioStrip(int spacing, QWidget* parent) : QScrollArea(parent) {
  // Only a frame round its items: Tab goes to them.
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  _inner = new QWidget;
  _row = new QHBoxLayout(_inner);
  _row->setContentsMargins(0, 0, 0, 0);
  _row->setSpacing(spacing);
  _row->addStretch(1);
  setWidget(_inner);
  // setWidget turns the fill on; the bar's tint shows through.
  _inner->setAutoFillBackground(false);
  _inner->installEventFilter(this);
}

QSize StudioStrip::sizeHint() const {
  const QSize inner = _inner->sizeHint();
  return QSize(inner.width(), inner.height());
}

QSize StudioStrip::minimumSizeHint() const { return QSize(0, _inner->sizeHint().height()); }

void StudioStrip::wheelEvent(QWheelEvent* event) {
  const QPoint d = event->angleDelta();
  const int step = d.x() != 0 ? d.x() : d.y();
  if (step == 0 || horizontalScrollBar()->maximum() == 0) {
    event->ignore();
    return;
  }
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
  event->accept();
}

bool StudioStrip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _inner && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
  } else if (event->type() == QEvent::FocusIn) {
    if (auto* w = qobject_cast<QWidget*>(watched)) ensureWidgetVisible(w, 8, 0);
  }
  return QScrollArea::eventFilter(watched, event);
}

StudioChipRow::StudioChipRow(StudioLook look, QWidget* parent) : StudioStrip(5, parent), _look(look) {}

void StudioChipRow::show(const std::vector<StudioChip>& chips, const std::function<void(const StudioChip&)>& onTap) {
  QStringList order;
  for (const StudioChip& c : chips) {
    order << c.key;
    StudioMiniChip*& w = _chips[c.key];
    if (!w) {
      w = new StudioMiniChip(_look, widget());
      w->installEventFilter(this);
    }
    QPointer<StudioChipRow> self(this);
    const QString key = c.key;
    w->set(c, [self, key, onTap] {
      if (!self) return;
      auto* chip = self->chip(key);
      if (chip && onTap) onTap(chip->chip());
    });
  }
  if (order != _order) {
    for (auto& [key, w] : _chips) row()->removeWidget(w);
    int at = 0;
    for (const QString& key : order) row()->insertWidget(at++, _chips[key]);
    for (auto& [key, w] : _chips) w->setVisible(order.contains(key));
    _order = order;
  }
  setVisible(!chips.empty());
}

StudioMiniChip* StudioChipRow::chip(const QString& key) const {
  const auto it = _chips.find(key);
  return it == _chips.end() || !_order.contains(key) ? nullptr : it->second;
}

// ---- The chat-mode toggle ----------------------------------------------------------------

class StudioModeToggle::Part : public Pressable {
 public:
  Part(StudioLook look, Segment segment, QWidget* parent) : Pressable(parent), _look(look), _segment(std::move(segment)) {
    setSemanticLabel(_segment.label);
    setRadius(StudioToggleStyle::standard().radius - 2);
    // One of two: a reader hears which is chosen.
    setRadio(true);
    setToggled(false);
  }
  const Segment& segment() const { return _segment; }
  void setOn(bool on) {
    if (on == _on) return;
    _on = on;
    setSelected(std::optional<bool>(on));
    setToggled(on);
    updateGeometry();
    update();
  }

 protected:
  TextStyle text() const {
    return AppTextScale::at(this, AppText::weight(AppText::caption(), _on ? 600 : 500));
  }
  QSize contentSize() const override {
    const auto& st = StudioToggleStyle::standard();
    const LaidText laid = layText(_segment.label, text(), 300, 1);
    const qreal w = laid.widths.empty() ? 0 : laid.widths.front();
    return QSize(int(std::ceil(st.side * 2 + st.icon + st.gap + w)) + 1,
                 int(std::ceil(std::max<qreal>(st.icon, laid.size.height()) + st.vertical * 2)));
  }
  void paintContent(QPainter& p) override {
    const auto& st = StudioToggleStyle::standard();
    const auto& t = AppTokens::of(this);
    const QRectF r = contentRect();
    p.setRenderHint(QPainter::Antialiasing);
    QColor icon = t.text2, label = t.text2;
    if (_look == StudioLook::audio) icon = label = t.text3;
    if (_on) {
      if (_look == StudioLook::photo) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.accent);
        icon = label = QColor(Qt::white);
      } else {
        p.setPen(Qt::NoPen);
        p.setBrush(t.card);
        icon = t.accentText;
        label = t.text;
      }
      p.drawRoundedRect(r, st.radius - 2, st.radius - 2);
    }
    const QRectF iconBox(r.left() + st.side, r.center().y() - st.icon / 2, st.icon, st.icon);
    paintLucide(p, _segment.icon, iconBox, icon);
    const LaidText laid = layText(_segment.label, text(), std::max<qreal>(1, r.right() - iconBox.right() - st.gap), 1);
    drawText(p, laid,
             QRectF(iconBox.right() + st.gap, r.center().y() - laid.size.height() / 2, laid.size.width() + 1,
                    laid.size.height()),
             Qt::AlignLeft, label);
  }

 private:
  StudioLook _look;
  Segment _segment;
  bool _on = false;
};

StudioModeToggle::StudioModeToggle(StudioLook look, const QString& keyPrefix, Segment direct, Segment dialog,
                                   std::function<void(const QString&)> onChanged, QWidget* parent)
    : QWidget(parent), _look(look) {
  const auto& st = StudioToggleStyle::standard();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(st.inset, st.inset, st.inset, st.inset);
  row->setSpacing(0);
  for (Segment s : {std::move(direct), std::move(dialog)}) {
    auto* part = new Part(look, s, this);
    part->setObjectName(keyPrefix + s.value);
    part->setOnTap([onChanged, value = s.value] {
      if (onChanged) onChanged(value);
    });
    row->addWidget(part);
    _parts.push_back(part);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setDialog(false);
  _parts[0]->setOn(true);
}

void StudioModeToggle::setDialog(bool dialog) {
  _dialog = dialog;
  _parts[0]->setOn(!dialog);
  _parts[1]->setOn(dialog);
}

void StudioModeToggle::paintEvent(QPaintEvent*) {
  const auto& st = StudioToggleStyle::standard();
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (_look == StudioLook::photo) {
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(faded(t.inset(), _look == StudioLook::video ? st.sunkenOpacity : 1.0));
  }
  p.drawRoundedRect(r, st.radius, st.radius);
}

// ---- The model pill ----------------------------------------------------------------------

StudioModelPill::StudioModelPill(QWidget* parent) : Pressable(parent) {
  setRadius(StudioPillStyle::standard().radius);
  setObjectName(QStringLiteral("media-plate-model"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StudioModelPill::set(const QString& label, const QString& badge, bool badgeTinted, const QString& semantic) {
  if (label == _label && badge == _badge && badgeTinted == _tinted) {
    setSemanticLabel(semantic);
    return;
  }
  _label = label;
  _badge = badge;
  _tinted = badgeTinted;
  setSemanticLabel(semantic);
  updateGeometry();
  update();
}

QSize StudioModelPill::contentSize() const {
  const auto& st = StudioPillStyle::standard();
  const TextStyle text = AppTextScale::at(this, AppText::weight(AppText::caption(), 600));
  const LaidText laid = layText(_label.isEmpty() ? QStringLiteral(" ") : _label, text, 240, 1);
  return QSize(120, int(std::ceil(std::max<qreal>(st.chevron, laid.size.height()) + st.vertical * 2)));
}

void StudioModelPill::paintContent(QPainter& p) {
  const auto& st = StudioPillStyle::standard();
  const auto& t = AppTokens::of(this);
  const QRectF r = QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(r, st.radius, st.radius);
  const qreal right = r.right() - st.side;
  const QRectF chevron(right - st.chevron, r.center().y() - st.chevron / 2, st.chevron, st.chevron);
  paintLucide(p, QStringLiteral("chevron-down"), chevron, t.text3);
  qreal end = chevron.left() - st.gap;
  const TextStyle caption = AppTextScale::at(this, AppText::caption());
  if (!_badge.isEmpty()) {
    const LaidText b = layText(_badge, caption, std::max<qreal>(1, (end - r.left()) / 2), 1);
    const qreal w = (b.widths.empty() ? 0 : b.widths.front()) + st.badgeSide * 2;
    const QRectF patch(end - w, r.center().y() - b.size.height() / 2 - st.badgeVertical, w,
                       b.size.height() + st.badgeVertical * 2);
    p.setPen(Qt::NoPen);
    p.setBrush(_tinted ? t.accentTint : t.inset());
    p.drawRoundedRect(patch, st.badgeRadius, st.badgeRadius);
    drawText(p, b, patch.adjusted(st.badgeSide, st.badgeVertical, -st.badgeSide, -st.badgeVertical), Qt::AlignLeft,
             _tinted ? t.accentText : t.text2);
    end = patch.left() - st.gap;
  }
  const TextStyle text = AppTextScale::at(this, AppText::weight(AppText::caption(), 600));
  const qreal left = r.left() + st.side;
  const LaidText laid = layText(_label, text, std::max<qreal>(1, end - left), 1);
  drawText(p, laid, QRectF(left, r.center().y() - laid.size.height() / 2, end - left, laid.size.height()),
           Qt::AlignLeft, t.text);
}

StudioTextModelPill::StudioTextModelPill(QWidget* parent) : Pressable(parent) {
  setRadius(StudioPillStyle::standard().radius);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void StudioTextModelPill::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  setSemanticLabel(label);
  updateGeometry();
  update();
}

QSize StudioTextModelPill::contentSize() const {
  const auto& st = StudioPillStyle::standard();
  const LaidText laid = layText(_label, AppTextScale::at(this, AppText::caption()), 220, 1);
  const qreal w = laid.widths.empty() ? 0 : laid.widths.front();
  return QSize(int(std::ceil(w + st.badgeSide * 2 + st.gap / 2 + st.chevron)) + 1,
               int(std::ceil(std::max<qreal>(st.chevron, laid.size.height()) + st.badgeVertical * 2 + 2)));
}

void StudioTextModelPill::paintContent(QPainter& p) {
  const auto& st = StudioPillStyle::standard();
  const auto& t = AppTokens::of(this);
  const QRectF r = QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(t.border, 1));
  p.setBrush(t.card);
  p.drawRoundedRect(r, st.badgeRadius, st.badgeRadius);
  const QRectF chevron(r.right() - st.badgeSide - st.chevron, r.center().y() - st.chevron / 2, st.chevron, st.chevron);
  paintLucide(p, QStringLiteral("chevron-down"), chevron, t.text3);
  const qreal left = r.left() + st.badgeSide, end = chevron.left() - st.gap / 2;
  const LaidText laid = layText(_label, AppTextScale::at(this, AppText::caption()), std::max<qreal>(1, end - left), 1);
  drawText(p, laid, QRectF(left, r.center().y() - laid.size.height() / 2, end - left, laid.size.height()),
           Qt::AlignLeft, t.text);
}

// ---- The top row -------------------------------------------------------------------------

StudioTopRow::StudioTopRow(StudioModeToggle* toggle, StudioModelPill* pill, std::function<void()> onOptions,
                           std::function<void()> onClose, int minWidth, qreal maxScale, QWidget* parent)
    : QWidget(parent), _toggle(toggle), _pill(pill), _minWidth(minWidth), _maxScale(maxScale) {
  const int side = StudioTopStyle::standard().button;
  _toggleStrip = new StudioStrip(0, this);
  _toggleStrip->row()->insertWidget(0, toggle);
  pill->setParent(this);
  _options = new AppIconButton(QStringLiteral("sliders-horizontal"), std::move(onOptions),
                               QStringLiteral("Модель и параметры"), this);
  _options->setObjectName(QStringLiteral("media-plate-sheet"));
  _close = new AppIconButton(QStringLiteral("x"), std::move(onClose),
                             QStringLiteral("Вернуться к тексту — задание сохранится"), this);
  _close->setObjectName(QStringLiteral("media-plate-leave"));
  for (AppIconButton* b : {_options, _close}) {
    b->setSquareSize(side);
    b->setTapSize(side, side);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  connect(&AppTextScale::instance(), &AppTextScale::changed, this, [this] {
    updateGeometry();
    _lay(width());
  });
}

bool StudioTopRow::_wants(int width) const {
  return studioNarrow(width + _inset, AppTextScale::of(this), _minWidth, _maxScale);
}

void StudioTopRow::setInset(int inset) {
  if (inset == _inset) return;
  _inset = inset;
  updateGeometry();
}

int StudioTopRow::heightForWidth(int width) const {
  const auto& st = StudioTopStyle::standard();
  const int buttons = _options->sizeHint().height();
  const int first = std::max({_toggle->sizeHint().height(), buttons});
  if (_wants(width)) return first + st.stackGap + _pill->sizeHint().height();
  return std::max(first, _pill->sizeHint().height());
}

QSize StudioTopRow::sizeHint() const {
  // The height of the form the row has now: a parent that does not ask
  // heightForWidth still gets one line when wide.
  const int w = _toggle->sizeHint().width() + 240;
  return QSize(w, heightForWidth(width() > 0 ? width() : w));
}

// Narrow to nothing, and no taller than one line at its least: the stacked
// height of a narrow row comes from heightForWidth. A minimum of two lines
// would make the composer's column taller than it measures and push the
// prompt under the plate half out of view.
QSize StudioTopRow::minimumSizeHint() const { return QSize(0, heightForWidth(QWIDGETSIZE_MAX)); }

void StudioTopRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _lay(event->size().width());
}

bool StudioTopRow::event(QEvent* event) {
  // A part's new size changes the row's height for a width: the bar's layout asks again.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    _lay(width());
  }
  return QWidget::event(event);
}

void StudioTopRow::_lay(int width) {
  const auto& st = StudioTopStyle::standard();
  const bool stacked = _wants(width);
  if (stacked != _stacked) {
    _stacked = stacked;
    updateGeometry();
  }
  const QSize b = _options->sizeHint();
  const QSize tg = _toggle->sizeHint();
  const int first = std::max(tg.height(), b.height());
  const int pillH = _pill->sizeHint().height();
  if (stacked) {
    const int buttonsLeft = width - 2 * b.width();
    _toggleStrip->setGeometry(0, (first - tg.height()) / 2, std::max(0, std::min(tg.width(), buttonsLeft - st.gap)),
                              tg.height());
    _options->setGeometry(buttonsLeft, (first - b.height()) / 2, b.width(), b.height());
    _close->setGeometry(buttonsLeft + b.width(), (first - b.height()) / 2, b.width(), b.height());
    _pill->setGeometry(0, first + st.stackGap, width, pillH);
  } else {
    const int h = std::max(first, pillH);
    _toggleStrip->setGeometry(0, (h - tg.height()) / 2, tg.width(), tg.height());
    const int pillLeft = tg.width() + st.gap;
    const int buttonsLeft = width - 2 * b.width();
    _pill->setGeometry(pillLeft, (h - pillH) / 2, std::max(0, buttonsLeft - pillLeft - st.gap / 2), pillH);
    _options->setGeometry(buttonsLeft, (h - b.height()) / 2, b.width(), b.height());
    _close->setGeometry(buttonsLeft + b.width(), (h - b.height()) / 2, b.width(), b.height());
  }
}

// ---- The input thumbnail ------------------------------------------------------------------

StudioRefThumb::StudioRefThumb(StudioLook look, std::shared_ptr<MediaComposer> composer, QString job, qint64 n,
                               QWidget* parent)
    : QWidget(parent), _look(look), _composer(std::move(composer)), _job(std::move(job)), _n(n) {
  const auto& st = StudioThumbStyle::standard();
  setFixedSize(sizeHint());
  _remove = new AppIconButton(QStringLiteral("x"), {}, QStringLiteral("Убрать"), this);
  _remove->setObjectName((look == StudioLook::video ? QStringLiteral("video-ref-remove-")
                                                    : QStringLiteral("photo-ref-remove-")) +
                         _job + u'-' + QString::number(_n));
  _remove->setSquareSize(st.remove);
  _remove->setTapSize(st.remove, st.remove);
  _remove->setColor(look == StudioLook::video ? AppTokens::of(this).text : QColor(Qt::white));
  _remove->setFilled(true);
  const int inset = look == StudioLook::video ? 0 : 2;
  _remove->setGeometry(width() - st.remove - inset, inset, st.remove, st.remove);
  _load();
}

QSize StudioRefThumb::sizeHint() const {
  const auto& st = StudioThumbStyle::standard();
  // The video tile leaves room for its remove button to overhang the corner by 3 px.
  if (_look == StudioLook::video) return QSize(st.videoWidth + 3, st.height + 3);
  return QSize(st.photoWidth, st.height);
}

void StudioRefThumb::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  update();
}

void StudioRefThumb::setOnRemove(std::function<void()> onRemove) { _remove->setOnPressed(std::move(onRemove)); }

void StudioRefThumb::retry() {
  if (_picture.isNull() && !loading()) _load();
}

void StudioRefThumb::_load() {
  QPointer<StudioRefThumb> self(this);
  const bool video = _look == StudioLook::video;
  _tasks.start([self, composer = _composer, job = _job, n = _n, video]() -> QCoro::Task<> {
    if (!composer) co_return;
    std::optional<QByteArray> bytes;
    MediaApi* api = nullptr;
    try {
      api = &composer->net();
    } catch (const std::runtime_error&) {
      co_return;  // the session is gone: the placeholder stays
    }
    if (video) {
      // A frame may stand in for a missing preview; a video's bytes keep the placeholder.
      auto loading = api->loadJobPreview(job, n);
      bytes = co_await std::move(loading);
    } else {
      auto loading = api->loadJobFile(job, n);
      bytes = co_await std::move(loading);
    }
    if (!self || !bytes || bytes->isEmpty()) co_return;
    QPixmap picture;
    if (!picture.loadFromData(*bytes)) co_return;
    self->_picture = picture;
    self->update();
  });
}

void StudioRefThumb::paintEvent(QPaintEvent*) {
  const auto& st = StudioThumbStyle::standard();
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool video = _look == StudioLook::video;
  const QRectF tile = video ? QRectF(0, 3, st.videoWidth, st.height) : QRectF(0, 0, st.photoWidth, st.height);
  QPainterPath clip;
  clip.addRoundedRect(tile, st.radius, st.radius);
  p.save();
  p.setClipPath(clip);
  if (!_picture.isNull()) {
    const QSizeF s = QSizeF(_picture.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
    p.drawPixmap(QRectF(tile.center().x() - s.width() / 2, tile.center().y() - s.height() / 2, s.width(), s.height()),
                 _picture, QRectF(_picture.rect()));
  } else {
    p.fillRect(tile, video ? t.card : t.inset());
    const QRectF icon(tile.center().x() - st.placeholder / 2, tile.center().y() - st.placeholder / 2, st.placeholder,
                      st.placeholder);
    paintLucide(p, video ? QStringLiteral("film") : QStringLiteral("image"), icon, t.text3);
  }
  p.restore();
  if (!_label.isEmpty()) {
    const TextStyle text = AppText::weight(AppText::caption(), 600);
    const LaidText laid = layText(_label, text, tile.width() - 2 * st.labelInset, 1);
    const qreal w = (laid.widths.empty() ? 0 : laid.widths.front()) + 2 * st.labelSide;
    const QRectF patch(tile.left() + st.labelInset, tile.bottom() - st.labelInset - laid.size.height(),
                       std::min(w, tile.width() - 2 * st.labelInset), laid.size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * (video ? st.videoLabelShade : st.labelShade))));
    p.drawRoundedRect(patch, st.radius, st.radius);
    drawText(p, laid, patch.adjusted(st.labelSide, 0, -st.labelSide, 0), Qt::AlignLeft, Qt::white);
  }
  // The remove button's circle under its cross.
  const QRectF circle = QRectF(_remove->geometry());
  p.setPen(video ? QPen(t.border, 1) : Qt::NoPen);
  p.setBrush(video ? t.card : QColor(0, 0, 0, int(255 * st.removeShade)));
  p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- The lower messages ------------------------------------------------------------------

StudioMessages::StudioMessages(std::shared_ptr<MediaComposer> composer, QWidget* parent)
    : QWidget(parent), _composer(std::move(composer)) {
  const auto& t = AppTokens::of(this);
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(4);
  QPointer<StudioMessages> self(this);
  _reuse = new AppButton(QStringLiteral("Использовать файл из текстового черновика"), [self] {
    if (self && self->_composer) self->_composer->reuseTextFiles();
  }, AppButtonKind::text, AppButtonSize::sm, this);
  _reuse->setObjectName(QStringLiteral("media-reuse-text-file"));
  _column->addWidget(_reuse, 0, Qt::AlignLeft);
  _hints = new QWidget(this);
  _hintColumn = new QVBoxLayout(_hints);
  _hintColumn->setContentsMargins(0, 0, 0, 0);
  _hintColumn->setSpacing(4);
  _column->addWidget(_hints);
  _extraSlot = new QWidget(this);
  auto* extra = new QVBoxLayout(_extraSlot);
  extra->setContentsMargins(0, 0, 0, 0);
  _extraSlot->hide();
  _column->addWidget(_extraSlot);

  _whyRow = new QWidget(this);
  auto* whyWrap = new WrapLayout(_whyRow, 6, 2);
  whyWrap->setContentsMargins(0, 0, 0, 0);
  _why = new KitLabel(QString(), AppText::caption(), t.amber, 3, _whyRow);
  _why->setObjectName(QStringLiteral("media-plate-why"));
  whyWrap->addWidget(_why);
  _whyButton = new AppButton(QString(), [self] {
    if (self && self->_whyTap) self->_whyTap();
  }, AppButtonKind::text, AppButtonSize::sm, _whyRow);
  whyWrap->addWidget(_whyButton);
  _column->addWidget(_whyRow);

  _guard = new QWidget(this);
  auto* wrap = new WrapLayout(_guard, 6, 4);
  wrap->setContentsMargins(0, 0, 0, 0);
  auto* recover = new AppButton(QStringLiteral("Проверить без повторной оплаты"), [self] {
    if (self && self->_composer) platform::outliving([&] { return self->_composer->recoverSubmission(); });
  }, AppButtonKind::text, AppButtonSize::lg, _guard);
  recover->setObjectName(QStringLiteral("media-plate-recover"));
  auto* separate = new AppButton(QStringLiteral("Отдельное новое задание"), [self] {
    if (self) studioSeparate(self, self->_composer);
  }, AppButtonKind::text, AppButtonSize::lg, _guard);
  separate->setObjectName(QStringLiteral("media-plate-separate"));
  wrap->addWidget(recover);
  wrap->addWidget(separate);
  _column->addWidget(_guard);

  auto label = [&](const char* key, const QColor& color) {
    auto* l = new KitLabel(QString(), AppText::caption(), color, 0, this);
    l->setObjectName(QLatin1String(key));
    l->hide();
    _column->addWidget(l);
    return l;
  };
  _quoteError = label("media-quote-error", t.amber);
  _warnings = label("media-quote-warning", t.amber);
  _notes = label("media-quote-note", t.text3);
  _sync = new WorkspaceSyncNotice(this);
  _sync->hide();
  _column->addWidget(_sync);
}

void StudioMessages::setComposer(std::shared_ptr<MediaComposer> composer) { _composer = std::move(composer); }

void StudioMessages::setExtra(QWidget* extra) {
  extra->setParent(_extraSlot);
  _extraSlot->layout()->addWidget(extra);
  _extraSlot->show();
}

QWidget* StudioMessages::_hintRow(const StudioHint& hint) {
  const auto& t = AppTokens::of(this);
  auto* row = new QWidget(_hints);
  auto* wrap = new WrapLayout(row, 6, 2);
  wrap->setContentsMargins(0, 0, 0, 0);
  wrap->addWidget(new KitLabel(hint.text, AppText::caption(), hint.accent ? t.accentText : t.amber, 2, row));
  if (!hint.button.isEmpty()) {
    auto* b = new AppButton(hint.button, hint.onTap, AppButtonKind::text, AppButtonSize::sm, row);
    b->setObjectName(hint.key);
    wrap->addWidget(b);
  }
  return row;
}

void StudioMessages::show(const std::optional<QString>& why, const std::vector<StudioHint>& hints,
                          const std::optional<StudioHint>& whyButton) {
  const auto composer = _composer;
  if (!composer) return;
  _reuse->setVisible(!composer->reusableTextFiles().empty());

  QStringList keys;
  for (const StudioHint& h : hints) keys << h.key + u'\n' + h.text;
  if (keys != _hintKeys) {
    while (QLayoutItem* item = _hintColumn->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const StudioHint& h : hints) _hintColumn->addWidget(_hintRow(h));
    _hintKeys = keys;
  }
  _hints->setVisible(!hints.empty());

  showText(_why, why.value_or(QString()));
  if (whyButton) {
    if (_whyButton->label() != whyButton->button) _whyButton->setLabel(whyButton->button);
    if (_whyButton->objectName() != whyButton->key) _whyButton->setObjectName(whyButton->key);
    _whyTap = whyButton->onTap;
  } else {
    _whyTap = {};
  }
  _whyButton->setVisible(why.has_value() && whyButton.has_value());
  _whyRow->setVisible(why.has_value());

  const bool uncertain = composer->uncertain();
  _guard->setVisible(uncertain);
  const QString said = !why || uncertain ? composer->quoteError().value_or(QString()) : QString();
  showText(_quoteError, said);
  const auto& quote = composer->currentQuote();
  showText(_warnings, quote ? quote->warnings.join(u'\n') : QString());
  showText(_notes, quote ? quote->notes.join(u'\n') : QString());
  const bool sync = composer->syncError().has_value();
  if (sync) _sync->setComposer(composer);
  _sync->setVisible(sync);
  bool any = !_reuse->isHidden() || !hints.empty() || !_extraSlot->isHidden() || why || uncertain || !said.isEmpty() ||
             !_warnings->isHidden() || !_notes->isHidden() || sync;
  setVisible(any);
}

// ---- Dialogs and sheets ------------------------------------------------------------------

void studioSeparate(QWidget* context, std::shared_ptr<MediaComposer> composer) {
  if (!composer) return;
  QPointer<QWidget> at(context);
  platform::outlivingCall([](QPointer<QWidget> at, std::shared_ptr<MediaComposer> composer) -> QCoro::Task<> {
    if (!at) co_return;
    auto asked = AppDialog::confirm(
        at, QStringLiteral("Исход прежней отправки не проверен. Отдельное задание может оплатиться независимо от него."),
        QStringLiteral("Начать новое"), QStringLiteral("Начать отдельное задание?"));
    const bool yes = co_await std::move(asked);
    if (!yes || composer->disposed()) co_return;
    auto freeing = composer->allowSeparateSubmission();
    co_await std::move(freeing);
  }, at, std::move(composer));
}

void studioChoiceSheet(QWidget* context, const QString& title, std::vector<StudioChoice> choices) {
  AppSheetOptions options;
  options.title = title;
  options.scroll = true;
  auto build = [choices = std::move(choices)](AppModalHost* host) -> QWidget* {
    auto* page = new QWidget;
    auto* wrap = new WrapLayout(page, 8, 8);
    wrap->setContentsMargins(16, 4, 16, 16);
    QPointer<AppModalHost> h(host);
    for (const StudioChoice& c : choices) {
      auto* chip = new MediaChoiceChip(c.label, c.selected, [h, act = c.onChoose] {
        if (act) act();
        if (h) h->close(QVariant(true));
      }, page);
      chip->setObjectName(c.key);
      wrap->addWidget(chip);
    }
    return page;
  };
  studioSheet(context, std::move(build), options);
}

void studioSheet(QWidget* context, AppModalBuilder build, AppSheetOptions options) {
  platform::outlivingCall([](QPointer<QWidget> at, AppModalBuilder build, AppSheetOptions options) -> QCoro::Task<> {
    if (!at) co_return;
    auto shown = showAppSheet<bool>(at, std::move(build), options);
    co_await std::move(shown);
  }, QPointer<QWidget>(context), std::move(build), options);
}

QWidget* studioBoxed(QWidget* child, int top, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, top, 0, 0);
  column->setSpacing(0);
  column->addWidget(child);
  return box;
}

QWidget* StudioBarFrame::_insertBeforeChips(QWidget* row, int top) {
  QWidget* box = studioBoxed(row, top, this);
  box->hide();
  _column->insertWidget(_column->indexOf(_chips) - 1, box);
  return box;
}

void StudioBarFrame::_showChips(const std::vector<StudioChip>& chips, bool dialog) {
  QPointer<StudioBarFrame> self(this);
  _chips->show(chips, [self](const StudioChip& chip) {
    if (self) self->_tap(chip);
  });
  _showBanner();
  _showPriceLine(!dialog);
}

// ---- The input strip ---------------------------------------------------------------------

StudioRefStrip::StudioRefStrip(StudioLook look, QWidget* parent) : StudioStrip(6, parent), _look(look) {}

void StudioRefStrip::show(const std::shared_ptr<MediaComposer>& composer, const std::vector<Ref>& refs) {
  bool same = refs.size() == _thumbs.size();
  for (size_t i = 0; same && i < refs.size(); ++i)
    same = _thumbs[i]->job() == refs[i].job && _thumbs[i]->n() == refs[i].n;
  if (!same) {
    // Thumbnails of inputs that stay are kept with their pictures.
    std::vector<StudioRefThumb*> kept;
    for (const Ref& r : refs) {
      StudioRefThumb* t = nullptr;
      for (StudioRefThumb*& old : _thumbs)
        if (old && old->job() == r.job && old->n() == r.n) {
          t = old;
          old = nullptr;
          break;
        }
      if (!t) t = new StudioRefThumb(_look, composer, r.job, r.n, widget());
      kept.push_back(t);
    }
    for (StudioRefThumb* old : _thumbs)
      if (old) {
        row()->removeWidget(old);
        old->hide();
        old->deleteLater();
      }
    for (StudioRefThumb* t : kept) row()->removeWidget(t);
    int at = 0;
    for (StudioRefThumb* t : kept) row()->insertWidget(at++, t);
    _thumbs = std::move(kept);
  } else {
    for (StudioRefThumb* t : _thumbs) t->retry();
  }
  QPointer<StudioRefStrip> self(this);
  for (size_t i = 0; i < refs.size(); ++i) {
    _thumbs[i]->setLabel(refs[i].label);
    std::weak_ptr<MediaComposer> weak = composer;
    _thumbs[i]->setOnRemove([weak, job = refs[i].job, n = refs[i].n] {
      if (auto c = weak.lock()) c->removeSource(job, int(n));
    });
  }
  setVisible(!refs.empty());
}

std::vector<StudioRefThumb*> StudioRefStrip::thumbs() const { return _thumbs; }

StudioRefBar::StudioRefBar(StudioLook look, Texts texts, int height, int top, QWidget* parent)
    : StudioBarFrame(look, std::move(texts), parent) {
  _refs = new StudioRefStrip(look, this);
  _refs->setFixedHeight(height);
  _refsBox = _insertBeforeChips(_refs, top);
}

void StudioRefBar::_showRefs(const std::shared_ptr<MediaComposer>& composer, const Json& sources,
                             const QStringList& labels) {
  std::vector<StudioRefStrip::Ref> refs;
  for (size_t i = 0; i < sources.size(); ++i)
    refs.push_back(StudioRefStrip::of(sources[i], labels.value(qsizetype(i))));
  _refs->show(composer, refs);
  _refsBox->setVisible(!refs.empty());
}

StudioRefStrip::Ref StudioRefStrip::of(const Json& source, QString label) {
  const Json* job = jsonFind(source, "job");
  const auto n = mediaNumber(source.value("n", Json()));
  return {job && !job->is_null() ? jsonTextForm(*job) : QString(), n && std::fabs(*n) < 1e15 ? qint64(*n) : 0,
          std::move(label)};
}

// ---- The bar's frame ---------------------------------------------------------------------

namespace {
struct StudioBarStyle : WithStandard<StudioBarStyle> {
  int padding = 10, below = 8, gap = 6, small = 4;
  qreal radius = 8, tint = 0.08;
};
}  // namespace

StudioBarFrame::StudioBarFrame(StudioLook look, Texts texts, QWidget* parent) : QWidget(parent), _look(look) {
  const auto& st = StudioBarStyle::standard();
  const auto& t = AppTokens::of(this);
  setObjectName(QStringLiteral("media-plate"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(st.padding, st.padding - 2, st.padding - 4, st.padding + st.below);
  _column->setSpacing(0);
  QPointer<StudioBarFrame> self(this);
  const QString prefix = texts.prefix;

  _toggle = new StudioModeToggle(
      look, prefix + QStringLiteral("-mode-"), texts.direct,
      {QStringLiteral("dialog"), QStringLiteral("Диалог"), QStringLiteral("message-circle")},
      [self](const QString& value) {
        if (!self || !self->_in.composer) return;
        self->_in.composer->setChatMode(value);
      },
      this);
  _pill = new StudioModelPill(this);
  _pill->setOnTap([self] {
    if (self && self->_in.openPicker) self->_in.openPicker();
  });
  _top = new StudioTopRow(
      _toggle, _pill,
      [self] {
        if (self && self->_in.composer) platform::outliving([&] { return showMediaSheet(self, self->_in.composer); });
      },
      [self] {
        if (self) self->_leave();
      },
      texts.minWidth, texts.maxScale, this);
  _top->setInset(_column->contentsMargins().left() + _column->contentsMargins().right());
  _column->addWidget(_top);

  _dialogLine = new QWidget(this);
  auto* line = new WrapLayout(_dialogLine, 6, 4);
  line->setContentsMargins(0, st.gap, 0, 0);
  auto* icon = new LucideIcon(QStringLiteral("message-circle"), 14, _dialogLine);
  icon->setColor(t.accent);
  line->addWidget(icon);
  _dialogText = new KitLabel(QString(), AppText::caption(), t.text2, 2, _dialogLine);
  _dialogText->setObjectName(prefix + QStringLiteral("-dialog-line"));
  line->addWidget(_dialogText);
  _textModel = new StudioTextModelPill(_dialogLine);
  _textModel->setObjectName(prefix + QStringLiteral("-dialog-text-model"));
  _textModel->setOnTap([self] {
    if (self && self->_in.textModel) self->_in.textModel();
  });
  line->addWidget(_textModel);
  _dialogLine->hide();
  _column->addWidget(_dialogLine);

  _chips = new StudioChipRow(look, this);
  _column->addSpacing(st.gap);
  _column->addWidget(_chips);

  _banner = new PromptEngineerBanner(
      prefix + QStringLiteral("-prompt-undo"),
      [self] {
        if (self && self->_in.undo) self->_in.undo();
      },
      [self] {
        if (self && self->_in.composer) self->_in.composer->clearPromptBanner();
      },
      this);
  _banner->setObjectName(prefix + QStringLiteral("-prompt-banner"));
  _bannerBox = studioBoxed(_banner, st.gap, this);
  _bannerBox->hide();
  _column->addWidget(_bannerBox);

  _priceLine = new QWidget(this);
  auto* price = new WrapLayout(_priceLine, 8, 2);
  price->setContentsMargins(0, st.small, 0, 0);
  _taskTitle = new KitLabel(QString(), AppText::caption(), t.accentText, 1, _priceLine);
  _taskTitle->setObjectName(prefix + QStringLiteral("-task-title"));
  price->addWidget(_taskTitle);
  _price = new KitLabel(QString(), AppText::weight(AppText::caption(), 600), t.text, 1, _priceLine);
  _price->setObjectName(QStringLiteral("media-plate-price"));
  price->addWidget(_price);
  _priceLine->hide();
  _column->addWidget(_priceLine);

  _messages = new StudioMessages(nullptr, this);
  _messages->setContentsMargins(0, st.small, 0, 0);
  _column->addWidget(_messages);
}

void StudioBarFrame::setInputs(const MediaPlateInputs& inputs) {
  const bool newComposer = inputs.composer != _in.composer;
  _in = inputs;
  if (newComposer) {
    disconnect(_listening);
    _messages->setComposer(_in.composer);
    if (_in.composer) {
      QPointer<StudioBarFrame> self(this);
      _listening = connect(_in.composer.get(), &MediaComposer::changed, this, [self] {
        if (self && self->isVisible()) self->refresh();
      });
    }
  }
  refresh();
}

void StudioBarFrame::refresh() {
  if (!_in.composer || _building) return;
  _building = true;
  _build();
  _building = false;
}

void StudioBarFrame::_leave() {
  if (_in.leave)
    _in.leave();
  else if (_in.composer)
    _in.composer->clear();
}

void StudioBarFrame::_pickFor(const QString& modeId, const std::optional<QString>& withModel) {
  const auto composer = _in.composer;
  if (!composer || !composer->catalog()) return;
  const auto mode = composer->catalog()->mode(modeId);
  if (!mode) return;
  composer->pick(SendingFace(), *mode, composer->thread().value_or(QString()), std::nullopt, withModel);
}

void StudioBarFrame::_showBanner() {
  const auto& c = *_in.composer;
  const auto banner = c.promptBanner();
  if (c.canUndoPrompt() && banner) {
    _banner->setText(*banner, c.promptApplied());
    _bannerBox->show();
  } else {
    _bannerBox->hide();
  }
}

void StudioBarFrame::_showPriceLine(bool shown) {
  const auto& c = *_in.composer;
  const auto mode = c.mode();
  const QString title = mode ? mode->title : QString();
  const QString price = c.priceLabel();
  shown = shown && (!title.isEmpty() || !price.isEmpty());
  if (shown) {
    showText(_taskTitle, title);
    showText(_price, price);
  }
  _priceLine->setVisible(shown);
}

void StudioBarFrame::_showDialogLine(bool dialog, const QString& text) {
  if (dialog) {
    showText(_dialogText, text);
    _textModel->setLabel(_in.chatModelLabel);
  }
  _dialogLine->setVisible(dialog);
}

void StudioBarFrame::_showModel(bool dialog, const QString& chip, const StudioBadge& badge,
                                const QString& tip, const QString& line) {
  _toggle->setDialog(dialog);
  _pill->set(chip, badge.text, badge.tinted, tip);
  _showDialogLine(dialog, line);
}

void StudioBarFrame::paintEvent(QPaintEvent*) {
  const auto& st = StudioBarStyle::standard();
  const auto& t = AppTokens::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(faded(t.accent, st.tint));
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -st.below), st.radius, st.radius);
}
