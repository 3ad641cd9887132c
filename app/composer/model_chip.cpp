#include "composer/model_chip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "api/providers.h"
#include "state/models_face.h"
#include "composer/composer_fit.h"
#include "model_picker/model_choice.h"
#include "composer/depth.h"
#include "composer/depth_parts.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr qreal kHeight = 30;
constexpr int kTapHeight = 36;
constexpr qreal kBars = 14;
constexpr qreal kMark = 15;  // users or sparkles, icon only
constexpr qreal kUsers = 16;
constexpr qreal kUsersGap = 6;
constexpr qreal kChevron = 16;
constexpr qreal kChevronSmall = 14;  // icon only
constexpr qreal kChevronGap = 3;
constexpr qreal kIconGap = 2;  // icon only
constexpr qreal kIconPad = 4;  // icon only
constexpr qreal kStroke = 1.75;

qreal padOf(bool compact, bool tight) { return compact ? 8 : tight ? 6 : 10; }
qreal barsGapOf(bool tight) { return tight ? 5 : 7; }

}  // namespace

ModelChip::ModelChip(ModelsFace state, bool compact, bool tight, bool iconOnly,
                     std::function<void()> onTap, QWidget* parent)
    : Pressable(parent),
      _state(state),
      _compact(compact),
      _tight(tight),
      _iconOnly(iconOnly),
      _onTap(std::move(onTap)) {
  setObjectName(QStringLiteral("model-chip"));
  setRadius(999);
  setButton(true);
  setMinSize(QSize(0, kTapHeight));
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  state.onChanged(this, [this] { _refresh(); });
  setOnTapAction(_onTap);
  _refresh();
}

void ModelChip::setForm(bool compact, bool tight, bool iconOnly) {
  if (compact == _compact && tight == _tight && iconOnly == _iconOnly) return;
  _compact = compact;
  _tight = tight;
  _iconOnly = iconOnly;
  updateGeometry();
  update();
}

void ModelChip::setOnTapAction(std::function<void()> onTap) {
  _onTap = std::move(onTap);
  if (_onTap) {
    setOnTap([this] {
      auto call = _onTap;
      call();
    });
  } else {
    setOnTap({});
  }
}

void ModelChip::_refresh() {
  const QString name = _name;
  const bool consilium0 = _consilium, effort0 = _effort;
  _consilium = false;
  _effort = false;
  _name = providers::bareLabel(QStringLiteral("Модель"));
  QString effort;
  if (_state) {
    const Json consilium = _state.consilium();
    if (consilium.is_object()) {
      _consilium = true;
      const Json* members = jsonFind(consilium, "members");
      const qsizetype n = members && members->is_array() ? qsizetype(members->size()) : 0;
      _name = QStringLiteral("Консилиум · ") + QString::number(n);
    } else {
      const Json model = _state.currentModel();
      if (auto label = jsonNonEmpty(model, "label")) _name = oneLineLabel(providers::bareLabel(*label));
      if (auto choice = effortChoice(_state)) {
        _effort = true;
        _level = std::max(0, choice->index());
        _count = int(choice->efforts.size());
        effort = effortLabel(choice->selected);
      }
    }
  }
  QString label = QStringLiteral("Модель: ") + _name;
  if (_effort) label += QStringLiteral(", глубина: ") + effort;
  if (accessibleName() != label) setSemanticLabel(label);
  // The state notifies often; the row is laid out again only when the size may change.
  if (_name != name || _consilium != consilium0 || _effort != effort0) updateGeometry();
  update();
}

std::optional<std::pair<int, int>> ModelChip::bars() const {
  if (!_effort) return std::nullopt;
  return std::pair(_level, _count);
}

QString ModelChip::mark() const {
  if (_effort) return QStringLiteral("bars");
  return _consilium ? QStringLiteral("users") : QStringLiteral("sparkles");
}

bool ModelChip::showsName() const { return !_iconOnly && !(_compact && _effort); }

qreal ModelChip::naturalWidth() const {
  if (_iconOnly) return 2 * kIconPad + (_effort ? kBars : kMark) + kIconGap + kChevronSmall;
  qreal w = 2 * padOf(_compact, _tight);
  if (_effort) w += kBars + (_compact ? 0 : barsGapOf(_tight));
  if (_consilium) w += kUsers + kUsersGap;
  if (showsName()) w += std::ceil(textWidth(this, _name, DepthButton::nameStyle()));
  return w + kChevronGap + kChevron;
}

QSize ModelChip::contentSize() const { return QSize(int(std::ceil(naturalWidth())), int(kHeight)); }

QSize ModelChip::sizeHint() const { return QSize(int(std::ceil(naturalWidth())), kTapHeight); }

QSize ModelChip::minimumSizeHint() const {
  if (_iconOnly) return QSize(0, kTapHeight);  // drawn smaller to fit
  qreal w = naturalWidth();
  if (showsName()) w -= std::ceil(textWidth(this, _name, DepthButton::nameStyle()));
  return QSize(int(std::ceil(w)), kTapHeight);
}

qreal ModelChip::fitScale() const {
  if (!_iconOnly) return 1;
  const qreal natural = naturalWidth();
  return width() > 0 && width() < natural ? width() / natural : 1;
}

QRectF ModelChip::_box() const {
  const qreal natural = naturalWidth();
  const qreal k = fitScale();
  const qreal w = std::min<qreal>(natural * k, width());
  const qreal h = kHeight * k;
  // Right-aligned: the chip sits at the end of the model area.
  return QRectF(width() - w, (height() - h) / 2, w, h);
}

void ModelChip::paintContent(QPainter& p) {
  const AppTokens& t = AppTokens::of(this);
  const DepthStyle st = DepthStyle::of(this);
  const QRectF box = _iconOnly ? _box() : QRectF(contentRect());
  depth::paintHighlight(p, box, this);
  if (_iconOnly) {
    const qreal k = fitScale();
    p.save();
    p.translate(box.topLeft());
    p.scale(k, k);
    const qreal mid = kHeight / 2;
    qreal x = kIconPad;
    if (_effort) {
      paintDepthBars(p, QPointF(x, mid - kBars / 2), kBars, _level, _count, st.active, st.muted);
      x += kBars;
    } else {
      const QString icon = _consilium ? QStringLiteral("users") : QStringLiteral("sparkles");
      LucideIcon::paint(p, QRectF(x, mid - kMark / 2, kMark, kMark), LucideIcon::pathOf(icon),
                        t.text3, kStroke);
      x += kMark;
    }
    x += kIconGap;
    LucideIcon::paint(p, QRectF(x, mid - kChevronSmall / 2, kChevronSmall, kChevronSmall),
                      LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3, kStroke);
    p.restore();
    return;
  }
  const qreal pad = padOf(_compact, _tight);
  const qreal mid = box.center().y();
  qreal x = box.left() + pad;
  if (_effort) {
    paintDepthBars(p, QPointF(x, mid - kBars / 2), kBars, _level, _count, st.active, st.muted);
    x += kBars + (_compact ? 0 : barsGapOf(_tight));
  }
  if (_consilium) {
    LucideIcon::paint(p, QRectF(x, mid - kUsers / 2, kUsers, kUsers),
                      LucideIcon::pathOf(QStringLiteral("users")), t.text3, kStroke);
    x += kUsers + kUsersGap;
  }
  const qreal chevronX = box.right() - pad - kChevron;
  if (showsName()) {
    const QRectF name(x, box.top(), std::max<qreal>(0, chevronX - kChevronGap - x), box.height());
    drawLine(p, _name, AppTextScale::at(this, DepthButton::nameStyle()), name, Qt::AlignLeft,
             st.text);
  }
  LucideIcon::paint(p, QRectF(chevronX, mid - kChevron / 2, kChevron, kChevron),
                    LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3, kStroke);
}
