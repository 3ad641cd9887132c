#include "model_picker/limit_chip.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "api/providers.h"
#include "model_picker/model_choice.h"
#include "model_picker/model_picker.h"
#include "platform/async.h"
#include "state/models_face.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {

constexpr qreal kHeight = 28, kSide = 10, kIcon = 14, kMaxLabel = 160, kBarW = 34, kBarH = 4, kAfter = 8;

TextStyle chipStyle(const QWidget* w, bool tnum = false) {
  TextStyle s = styled(AppText::caption(), 12.5, 1, 500);
  return AppTextScale::at(w, tnum ? AppText::tnum(s) : s);
}

}  // namespace

LimitChip::LimitChip(ModelsFace state, QWidget* parent) : Pressable(parent), _state(state) {
  setObjectName(QStringLiteral("limit-chip"));
  setRadius(999);
  QPointer<LimitChip> self(this);
  setOnTap([self] {
    if (self && self->_state) platform::outliving([&] { return showModelPicker(self, self->_state); });
  });
  state.onChanged(this, [this] { refresh(); });
  refresh();
}

QString LimitChip::labelText() const {
  if (_auto) return QStringLiteral("Авто");
  if (!_facts) return {};
  const QString label = oneLineLabel(_facts->label.left(1024));
  return _facts->qualifier.isEmpty() ? label : label + QStringLiteral(" · ") + oneLineLabel(_facts->qualifier.left(256));
}

void LimitChip::setWanted(bool wanted) {
  _wanted = wanted;
  setVisible(_wanted && shown());
}

void LimitChip::refresh() {
  _auto = false;
  _facts.reset();
  if (_state) {
    if (_state.composerModel() && providers::isAutoModel(*_state.composerModel())) {
      _auto = true;
    } else if (const Json model = _state.currentModel(); model.is_object()) {
      _facts = chipFactsOf(_state, model);
    }
  }
  setVisible(_wanted && shown());
  setToolTip(_auto ? QStringLiteral("Режим «Авто»: умный выбор лучшей топ-модели под каждый запрос")
                   : (_facts ? oneLineLabel(_facts->tip.left(2048)) : QString()));
  updateGeometry();
  update();
}

QSize LimitChip::contentSize() const {
  const TextStyle s = chipStyle(this);
  qreal w = kSide + kIcon + (_auto ? 6 : 8);
  w += std::min(kMaxLabel, textWidth(labelText(), s));
  if (_facts && !_facts->fact.isEmpty()) w += 5 + textWidth(_facts->fact, chipStyle(this, true));
  if (_facts && _facts->used) w += 8 + kBarW;
  w += kSide + kAfter;
  return QSize(int(std::ceil(w)), int(kHeight));
}

QSize LimitChip::sizeHint() const { return contentSize(); }

QSize LimitChip::minimumSizeHint() const { return QSize(int(2 * kSide + kIcon + kAfter), int(kHeight)); }

KitSemantics LimitChip::semantics() const {
  KitSemantics s = Pressable::semantics();
  if (_auto)
    s.name = QStringLiteral("Модель: Авто");
  else if (_facts)
    s.name = oneLineLabel(_facts->label.left(1024)) + QStringLiteral(". ") + oneLineLabel(_facts->tip.left(2048));
  return s;
}

void LimitChip::paintContent(QPainter& p) {
  if (!shown()) return;
  const AppTokens& t = AppTokens::of(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(contentRect()).adjusted(0, 0, -kAfter, 0);
  const QRectF pill(r.left(), r.top() + (r.height() - kHeight) / 2, r.width(), kHeight);
  p.setPen(QPen(t.divider, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), kHeight / 2, kHeight / 2);
  qreal x = pill.left() + kSide;
  const QRectF icon(x, pill.center().y() - kIcon / 2, kIcon, kIcon);
  LucideIcon::paint(p, icon, LucideIcon::pathOf(_auto ? QStringLiteral("sparkles") : QStringLiteral("gauge")),
                    _auto ? t.accentText : t.text3, 1.75);
  x += kIcon + (_auto ? 6 : 8);
  const TextStyle s = chipStyle(this);
  // The fact and the bar keep their room; the label takes what is left.
  qreal tail = 0;
  const qreal factW = _facts && !_facts->fact.isEmpty() ? textWidth(_facts->fact, chipStyle(this, true)) : 0;
  if (factW > 0) tail += 5 + factW;
  if (_facts && _facts->used) tail += 8 + kBarW;
  const qreal labelW = std::max<qreal>(0, std::min({kMaxLabel, textWidth(labelText(), s), pill.right() - kSide - tail - x}));
  drawLine(p, labelText(), s, QRectF(x, pill.top(), labelW, pill.height()), Qt::AlignLeft, t.text2);
  x += labelW;
  if (factW > 0) {
    x += 5;
    drawLine(p, _facts->fact, chipStyle(this, true), QRectF(x, pill.top(), factW + 1, pill.height()), Qt::AlignLeft,
             t.text2);
    x += factW;
  }
  if (_facts && _facts->used) {
    x += 8;
    paintUsageBar(p, QRectF(x, pill.center().y() - kBarH / 2, kBarW, kBarH), *_facts->used,
                  limitColor(t, *_facts->used), t.divider);
  }
}
