// The row under the composer's field: attach, the chips, the model area and
// the steer and send controls, laid out for the variant that fits.

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <algorithm>
#include <tuple>

#include "api/providers.h"
#include "chat/composer_box.h"
#include "chat/composer_host.h"
#include "composer/agent_switch.h"
#include "composer/composer_fit.h"
#include "composer/depth.h"
#include "composer/model_chip.h"
#include "composer/composer_part.h"
#include "machines/machine_chips.h"
#include "model_picker/model_choice.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "state/live_face.h"
#include "state/machines_face.h"
#include "state/models_face.h"
#include "state/uploads_face.h"
#include "ui/kit/after_layout.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_text_scale.h"
#include "ui/tokens/app_tokens.h"

namespace {
constexpr int kBand = 36;

// A tap surface that repaints its hover highlight.
class HoverPressable : public Pressable {
 public:
  using Pressable::Pressable;

 protected:
  void enterEvent(QEnterEvent* e) override {
    Pressable::enterEvent(e);
    update();
  }
  void leaveEvent(QEvent* e) override {
    Pressable::leaveEvent(e);
    update();
  }
};
}  // namespace

// ---- The model pill ---------------------------------------------------------

class ComposerModelPill : public HoverPressable {
 public:
  explicit ComposerModelPill(QWidget* parent) : HoverPressable(parent) {
    setObjectName(QStringLiteral("model-pill"));
    setSemanticLabel(QStringLiteral("Модель"));
    setRadius(8);
    setMinSize(QSize(0, kBand));
  }

  // `spoken`: the model's whole name, which a reader hears after "Модель: ".
  void show(const QString& icon, qreal iconSize, const QString& label, bool narrow, const QString& spoken) {
    const QString name = QStringLiteral("Модель: ") + spoken;
    if (accessibleName() != name) setSemanticLabel(name);
    if (icon == _icon && label == _label && narrow == _narrow && iconSize == _iconSize) return;
    _icon = icon;
    _iconSize = iconSize;
    _label = label;
    _narrow = narrow;
    updateGeometry();
    update();
  }
  const QString& label() const { return _label; }
  const QString& icon() const { return _icon; }

 protected:
  QSize contentSize() const override {
    const TextStyle style = AppTextScale::at(this, AppText::label());
    const qreal pad = _narrow ? 5 : 8;
    qreal w = pad * 2 + textWidth(_label, style) + 2 + 16;
    if (!_icon.isEmpty()) w += _iconSize + 6;
    return QSize(int(std::ceil(w)), 30);
  }
  void paintContent(QPainter& p) override {
    const auto& t = AppTokens::of(this);
    const TextStyle style = AppTextScale::at(this, AppText::label());
    const QRectF box = contentRect();
    const qreal pad = _narrow ? 5 : 8;
    if (underMouse() && isEnabled()) {
      p.setPen(Qt::NoPen);
      p.setBrush(t.hover);
      p.drawRoundedRect(box, 8, 8);
    }
    qreal x = box.left() + pad;
    const qreal cy = box.center().y();
    if (!_icon.isEmpty()) {
      LucideIcon::paint(p, QRectF(x, cy - _iconSize / 2, _iconSize, _iconSize), LucideIcon::pathOf(_icon), t.text2,
                        1.75);
      x += _iconSize + 6;
    }
    const qreal chevron = 16;
    const qreal textRight = box.right() - pad - 2 - chevron;
    drawLine(p, _label, style, QRectF(x, box.top(), std::max<qreal>(0, textRight - x), box.height()),
             Qt::AlignLeft, t.text2);
    LucideIcon::paint(p, QRectF(box.right() - pad - chevron, cy - chevron / 2, chevron, chevron),
                      LucideIcon::pathOf(QStringLiteral("chevron-down")), t.text3, 1.75);
  }

 private:
  QString _icon, _label;
  qreal _iconSize = 16;
  bool _narrow = false;
};

// ---- The steer button -------------------------------------------------------

class ComposerSteerButton : public Pressable {
 public:
  explicit ComposerSteerButton(QWidget* parent) : Pressable(parent) {
    setObjectName(QStringLiteral("steer-button"));
    setRadius(16);
    setMinSize(QSize(32, kBand));
  }

 protected:
  QSize contentSize() const override { return QSize(32, 32); }
  void paintContent(QPainter& p) override {
    const auto& t = AppTokens::of(this);
    const QRectF circle = QRectF(contentRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor ink = active() ? t.text : t.text4;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(active() ? t.border : t.divider, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    const QPointF c = circle.center();
    LucideIcon::paint(p, QRectF(c.x() - 10, c.y() - 10, 20, 20), LucideIcon::pathOf(QStringLiteral("arrow-up")), ink, 2);
  }
};

// ---- The autopilot button ---------------------------------------------------

class ComposerAutopilotButton : public HoverPressable {
 public:
  explicit ComposerAutopilotButton(QWidget* parent) : HoverPressable(parent) {
    setObjectName(QStringLiteral("autopilot"));
    setSemanticLabel(QStringLiteral("Доводить до конца"));
    setRadius(18);
  }
  void setForm(bool on, int tapWidth, int boxWidth) {
    _on = on;
    _boxWidth = boxWidth;
    setToggled(on);
    setMinSize(QSize(tapWidth, kBand));
    updateGeometry();
    update();
  }
  bool on() const { return _on; }

 protected:
  QSize contentSize() const override { return QSize(_boxWidth, 32); }
  void paintContent(QPainter& p) override {
    const auto& t = AppTokens::of(this);
    const QRectF box = contentRect();
    if (underMouse()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(t.hover);
      p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    const QPointF c = box.center();
    LucideIcon::paint(p, QRectF(c.x() - 9, c.y() - 9, 18, 18), LucideIcon::pathOf(QStringLiteral("infinity")),
                      _on ? t.accent : t.text3, 1.75);
  }

 private:
  bool _on = false;
  int _boxWidth = 32;
};

// ---- The row ----------------------------------------------------------------

ComposerChipRow::ComposerChipRow(ComposerHost& host, QWidget* parent) : QWidget(parent), _host(host) {
  setObjectName(QStringLiteral("composer-chip-row"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  AppState* state = host.state();
  _attach = new AppIconButton(QStringLiteral("plus"), {}, QString(), this);
  _attach->setObjectName(QStringLiteral("composer-attach"));
  _attach->setTooltip(QStringLiteral("Приложить файлы (или перетащите их в окно, или вставьте скриншот ") +
                      keyLabel(QStringLiteral("V")) + QStringLiteral(")"));
  _agent = new AgentSwitch(false, [this](bool on) { _host.agentChanged(on); }, QString(), true, this);
  _where = new machines::WhereChip(state, false, false, true, this);
  _access = new machines::AccessChip(state, false, false, true, this);
  _autopilot = new ComposerAutopilotButton(this);
  _autopilot->setOnTap([this] { platform::outliving([&] { return _host.toggleAutopilot(); }); });
  _modelArea = new QWidget(this);
  _modelArea->setObjectName(QStringLiteral("model-area"));
  _pill = new ComposerModelPill(_modelArea);
  _chip = new ModelChip(state, false, false, false, {}, _modelArea);
  _depth = new DepthButton(state, false, _modelArea);
  _steer = new ComposerSteerButton(this);
  _mic = host.makeMicButton(this);
  _send = new SendButton({}, this);
  _send->setObjectName(QStringLiteral("send-button"));
  for (QWidget* w : std::initializer_list<QWidget*>{_agent, _where, _access, _autopilot, _modelArea}) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(1);
    effect->setEnabled(false);
    w->setGraphicsEffect(effect);
    _dimEffects << effect;
  }
}

QWidget* ComposerChipRow::steerButton() const { return _steer; }
QWidget* ComposerChipRow::micButton() const { return _mic; }
QWidget* ComposerChipRow::autopilotButton() const { return _autopilot; }
QWidget* ComposerChipRow::modelPill() const { return _pill; }

QSize ComposerChipRow::sizeHint() const { return QSize(300, kBand); }

void ComposerChipRow::_dim(bool dim) {
  if (_dimmed == dim) return;
  const bool first = !_dimmed.has_value();
  _dimmed = dim;
  for (QWidget* w : std::initializer_list<QWidget*>{_agent, _where, _access, _autopilot, _modelArea})
    w->setAttribute(Qt::WA_TransparentForMouseEvents, dim);
  const qreal to = dim ? 0.4 : 1.0;
  if (first) {
    for (auto* e : _dimEffects) {
      e->setOpacity(to);
      e->setEnabled(dim);
    }
    return;
  }
  if (!_dimAnimation) {
    _dimAnimation = new QVariantAnimation(this);
    connect(_dimAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      for (auto* e : _dimEffects) {
        e->setEnabled(true);
        e->setOpacity(v.toReal());
      }
    });
    connect(_dimAnimation, &QVariantAnimation::finished, this, [this] {
      for (auto* e : _dimEffects) e->setEnabled(e->opacity() < 1);
    });
  }
  _dimAnimation->stop();
  _dimAnimation->setDuration(150);
  _dimAnimation->setStartValue(_dimEffects.isEmpty() ? 1.0 : _dimEffects.first()->opacity());
  _dimAnimation->setEndValue(to);
  _dimAnimation->start();
}

void ComposerChipRow::refresh() {
  const LiveFace live(_host.state());
  if (!live) return;
  const auto f = _host.composerFlags();
  _attach->setOnPressed(f.recording ? std::function<void()>() : [this] { _host.attachMenu(); });
  const bool agentShown = !f.media && !f.assistant && !f.fedMirror;
  const bool agentOn = live.agentOn();
  setShown(_agent, agentShown);
  if (agentShown) {
    _agent->setValue(agentOn);
    _agent->setTooltip(agentOn ? QStringLiteral("Агент включён — нажмите, чтобы выключить")
                               : QStringLiteral("Агент: модель сама работает с файлами, командами и вашим компьютером"));
  }
  setShown(_where, !live.openChatId() && !MachinesFace(_host.state()).machines().empty());
  setShown(_access, agentShown && agentOn && live.accessKnown());
  const bool autopilotShown = agentShown && agentOn;
  setShown(_autopilot, autopilotShown);
  if (autopilotShown) {
    const bool on = live.autopilotOn();
    QString tip;
    if (!on)
      tip = QStringLiteral("Доводить до конца: агент сам продолжает, пока план не выполнен (можно на ночь)");
    else if (!live.openChatId())
      tip = QStringLiteral("Доводить до конца — включится с первым сообщением; нажмите, чтобы выключить");
    else if (!jsonPresent(live.openChat(), "autopilot_until"))
      tip = QStringLiteral("Доводить до конца включено — следующая задача тоже пойдёт до конца; нажмите, чтобы выключить");
    else
      tip = QStringLiteral("Доводит до конца — нажмите, чтобы выключить");
    _autopilot->setToolTip(tip);
  }
  _dim(f.recording);
  _sendSeen.reset();
  refreshSend();
  _layout();
}

void ComposerChipRow::refreshSend() {
  const LiveFace live(_host.state());
  if (!live) return;
  const UploadsFace uploads(_host.state());
  const auto f = _host.composerFlags();
  // Typing changes these only when the field turns blank or not.
  const auto seen = std::make_tuple(f.busy, f.hasContent, f.canSend, f.media, f.mediaWhy,
                                    f.recording, f.narrow, uploads.uploading() >= 1);
  if (_sendSeen == seen) return;
  _sendSeen = seen;
  // The steer button: only while busy and with something to send.
  const bool steerShown = f.busy && f.hasContent;
  if (_steer->isVisible() != steerShown) setShown(_steer, steerShown);
  if (steerShown) {
    if (!f.media) {
      _steer->setToolTip(QStringLiteral("Уточнение или новая задача (Enter)"));
      _steer->setSemanticLabel(QStringLiteral("Отправить: уточнение или новая задача"));
      _steer->setOnTap([this] { platform::outliving([&] { return _host.submitAsked(); }); });
    } else {
      _steer->setToolTip(f.mediaWhy.value_or(QStringLiteral("Запустить медиа")));
      _steer->setSemanticLabel(QStringLiteral("Запустить медиа"));
      const bool can = !f.mediaWhy && uploads.uploading() < 1;
      _steer->setOnTap(can ? std::function<void()>([this] { _host.submit(); }) : std::function<void()>());
    }
  }
  const bool nothing = f.canSend && !f.hasContent;
  bool mic = false;
  if (f.busy) {
    // The name first, so that the button is never "Отправить" while running.
    _send->setTooltip(QStringLiteral("Остановить"));
    _send->setRunning(true);
    _send->setToolTip(QStringLiteral("Остановить"));
    _send->setOnPressed([live] { platform::outliving([&] { return live.stop(); }); });
    setShown(_send, true);
    mic = !f.narrow || f.recording || !f.hasContent;
  } else if (!f.recording && !nothing) {
    _send->setTooltip(f.mediaWhy.value_or(QStringLiteral("Отправить")));
    _send->setRunning(false);
    _send->setToolTip(_send->semantics().name);
    const bool enabled = f.canSend && !f.mediaWhy && !(f.media && uploads.uploading() >= 1);
    _send->setOnPressed(enabled ? std::function<void()>([this] { _host.submit(); }) : std::function<void()>());
    setShown(_send, true);
    mic = !f.narrow;
  } else if (!f.recording && !f.narrow) {
    // Read as "Отправить" in every state but running: the key shows in its tooltip only.
    _send->setTooltip({});
    _send->setRunning(false);
    _send->setToolTip(QStringLiteral("Отправить (Enter)"));
    _send->setOnPressed({});
    setShown(_send, true);
    mic = true;
  } else {
    _send->hide();
    mic = true;
  }
  setShown(_mic, mic);
  _layout();
}

void ComposerChipRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

void ComposerChipRow::_layout() {
  const ModelsFace models(_host.state());
  if (!models) return;
  const auto f = _host.composerFlags();
  const int w = width();
  const ComposerFit fit = _host.composerFit(f.busy, f.narrow, w);
  const int attachWidth = fit.tight ? (fit.chevrons ? 40 : 36) : 48;
  _attach->setTapSize(attachWidth, kBand);
  if (_agent->isVisible()) _agent->setShowWord(fit.agentWord);
  if (_where->isVisible()) _where->setFlags(!fit.whereWords, fit.tight, fit.chevrons);
  if (_access->isVisible()) _access->setFlags(!fit.accessWords, fit.tight, fit.chevrons);
  if (_autopilot->isVisible())
    _autopilot->setForm(LiveFace(_host.state()).autopilotOn(),
                        fit.tight ? (fit.chevrons ? 36 : 32) : 40,
                        fit.tight && !fit.chevrons ? 30 : 32);

  auto place = [](QWidget* item, int x, int width) {
    const int h = std::min(kBand, std::max(item->sizeHint().height(), 1));
    item->setGeometry(x, (kBand - h) / 2, width, h);
  };
  int x = 0;
  for (QWidget* item : std::initializer_list<QWidget*>{_attach, _agent, _where, _access, _autopilot}) {
    if (!item->isVisible()) continue;
    const int iw = item->sizeHint().width();
    place(item, x, iw);
    x += iw;
  }
  // From the right: send controls, the steer button, a 4 px gap.
  int right = w;
  if (_send->isVisible()) {
    const int sw = _send->sizeHint().width();
    right -= sw;
    place(_send, right, sw);
  }
  if (_mic->isVisible()) {
    const int mw = _mic->sizeHint().width();
    if (_send->isVisible()) right -= 4;
    right -= mw;
    place(_mic, right, mw);
  }
  if (_steer->isVisible()) {
    right -= 4;
    const int stw = _steer->sizeHint().width();
    right -= stw;
    place(_steer, right, stw);
  }
  right -= 4;
  const int areaWidth = std::max(0, right - x);
  _modelArea->setGeometry(x, 0, areaWidth, kBand);

  // The model area, right-aligned.
  const bool modelShown = !f.assistant && !f.hideModel;
  setShown(_modelArea, modelShown);
  if (!modelShown) return;
  const auto effort = effortChoice(models);
  const bool consilium = models.consiliumOn();
  const bool depthAllowed = !f.media && effort && !consilium;
  const qreal full = DepthButton::fullWidth(this, models);
  const ModelAreaPlan plan = planModelArea(f.narrow, f.media, depthAllowed, full, areaWidth);
  setShown(_pill, plan.kind == ModelAreaPlan::Kind::pill);
  setShown(_chip, plan.kind == ModelAreaPlan::Kind::chip);
  const bool depth = plan.kind == ModelAreaPlan::Kind::pill && (plan.depthFull || plan.depthCompact);
  setShown(_depth, depth);
  const bool withEffort = plan.pickerWithEffort;
  if (plan.kind == ModelAreaPlan::Kind::chip) {
    _chip->setForm(plan.chipCompact, plan.chipTight, plan.chipIconOnly);
    _chip->setOnTapAction([this, withEffort] {
      platform::outliving([&] { return _host.openModelPicker(withEffort); });
    });
    const int cw = std::min(areaWidth, _chip->sizeHint().width());
    place(_chip, areaWidth - cw, cw);
    return;
  }
  if (plan.kind != ModelAreaPlan::Kind::pill) return;
  // The pill's face.
  QString icon, label, spoken;
  qreal iconSize = 16;
  if (consilium) {
    icon = QStringLiteral("users");
    const Json set = models.consilium();  // held: jsonFind points into it
    const Json* members = jsonFind(set, "members");
    label = QStringLiteral("Консилиум · ") + QString::number(members && members->is_array() ? members->size() : 0);
  } else if (const auto chosen = models.composerModel();
             chosen && providers::isAutoModel(*chosen)) {
    icon = QStringLiteral("sparkles");
    iconSize = 15;
    label = QStringLiteral("Авто");
  } else {
    const Json model = models.currentModel();
    const QString full = jsonNonEmpty(model, "label").value_or(QStringLiteral("Модель"));
    label = oneLineLabel(shortModel(full));
    spoken = oneLineLabel(full);
  }
  _pill->show(icon, iconSize, label, f.narrow, spoken.isEmpty() ? label : spoken);
  _pill->setOnTap([this, withEffort] {
    platform::outliving([&] { return _host.openModelPicker(withEffort); });
  });
  int r = areaWidth;
  if (depth) {
    _depth->setCompact(plan.depthCompact);
    const int dw = std::min(areaWidth, _depth->sizeHint().width());
    r -= dw;
    place(_depth, r, dw);
    r -= 4;
  }
  const int pw = std::clamp(_pill->sizeHint().width(), 0, std::min(220, std::max(0, r)));
  place(_pill, r - pw, pw);
}
