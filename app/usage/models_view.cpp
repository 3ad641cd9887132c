#include "usage/models_view.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>

#include "api/models_api.h"
#include "api/providers.h"
#include "model_picker/provider_summary.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/tokens/app_motion.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace models {

namespace {

constexpr int kHeaderMin = 52;
constexpr qreal kTile = 28;
constexpr qreal kChevron = 18;
constexpr std::chrono::milliseconds kResize{180};

KitLabel* caption(const QString& text, const QColor& color, const QString& key) {
  auto* l = new KitLabel(text, AppText::caption(), color, 0);
  l->setObjectName(key);
  l->setContentsMargins(14, 8, 14, 8);
  return l;
}

AppRow* actionRow(AppRow::Options o, const QString& key) {
  auto* r = new AppRow(std::move(o));
  r->setObjectName(key);
  return r;
}

// "chevron-down", turned by a share of half a turn.
class TurnChevron : public LucideIcon {
 public:
  explicit TurnChevron(QWidget* parent) : LucideIcon(QStringLiteral("chevron-down"), kChevron, parent) {}
  void setTurn(qreal turn) {
    if (turn == _turn) return;
    _turn = turn;
    update();
  }
  qreal turn() const { return _turn; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = iconSize();
    p.translate(side / 2, side / 2);
    p.rotate(180 * _turn);
    p.translate(-side / 2, -side / 2);
    paint(p, QRectF(0, 0, side, side), pathOf(name()), effectiveColor(), strokeWidth());
  }

 private:
  qreal _turn = 0;
};

}  // namespace

// The header: tile, name, summary and chevron, one press target that
// toggles. Kept across builds and changed in place.
class GroupHead : public Pressable {
 public:
  GroupHead(const QString& id, QWidget* parent) : Pressable(parent) {
    const AppTokens& t = AppTokens::of(this);
    setObjectName(QStringLiteral("group-head-") + id);
    _name = providers::providerName(id);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(14, 8, 14, 8);
    lay->setSpacing(12);
    lay->addWidget(new ProviderTile(id, kTile, this), 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(new KitLabel(_name, AppText::weight(AppText::body(), 600), t.text, 1, this));
    _sum = new KitLabel(QString(), AppText::tnum(AppText::caption()), t.text3, 2, this);
    _sum->setObjectName(QStringLiteral("group-summary"));
    text->addWidget(_sum);
    lay->addLayout(text, 1);
    _chevron = new TurnChevron(this);
    _chevron->setColor(t.text3);
    _chevron->setObjectName(QStringLiteral("group-chevron"));
    lay->addWidget(_chevron, 0, Qt::AlignVCenter);
    setMinSize(QSize(0, kHeaderMin));
    setMinimumHeight(kHeaderMin);
  }

  void set(const QString& summary, bool ready, bool toggleable, bool open, std::function<void()> toggle) {
    const AppTokens& t = AppTokens::of(this);
    if (_sum->text() != summary) _sum->setText(summary);
    _sum->setColor(ready ? t.text3 : t.amber);
    _sum->setVisible(!summary.isEmpty());
    // A hidden chevron leaves no child behind for lookups.
    if (toggleable != bool(_chevron->parent())) {
      if (toggleable) {
        _chevron->setParent(this);
        static_cast<QHBoxLayout*>(layout())->addWidget(_chevron, 0, Qt::AlignVCenter);
        _chevron->show();
      } else {
        layout()->removeWidget(_chevron);
        _chevron->setParent(nullptr);
      }
    }
    setOnTap(toggleable ? std::move(toggle) : std::function<void()>());
    setButton(toggleable);
    setToggled(toggleable ? std::optional<bool>(open) : std::nullopt);
    setSemanticLabel(summary.isEmpty() ? _name : _name + QStringLiteral(", ") + summary);
  }
  void setTurn(qreal turn) { _chevron->setTurn(turn); }
  qreal turn() const { return _chevron->turn(); }

  ~GroupHead() override {
    if (!_chevron->parent()) delete _chevron;
  }

 private:
  QString _name;
  KitLabel* _sum;
  TurnChevron* _chevron;
};

// --- ProviderGroup ---

QSet<QString>& ProviderGroup::opened() {
  static QSet<QString> ids;
  return ids;
}

ProviderGroup::ProviderGroup(Inputs inputs, QWidget* parent) : QWidget(parent), _in(std::move(inputs)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _head = new GroupHead(id(), this);
  _list = new ModelRowList(this);
  _anim = new QVariantAnimation(this);
  _anim->setStartValue(0.0);
  _anim->setEndValue(1.0);
  _anim->setEasingCurve(QEasingCurve::OutCubic);
  connect(_anim, &QVariantAnimation::valueChanged, this, [this] {
    const qreal k = _anim->currentValue().toReal();
    _head->setTurn(isOpen() ? k : 1 - k);
    updateGeometry();
  });
  connect(_anim, &QVariantAnimation::finished, this, [this] {
    _head->setTurn(isOpen() ? 1 : 0);
    updateGeometry();
  });
  _rebuild();
  _head->setTurn(isOpen() ? 1 : 0);
}

ProviderGroup::~ProviderGroup() = default;

void ProviderGroup::setInputs(Inputs inputs) {
  _in = std::move(inputs);
  _rebuild();
  if (_anim->state() != QAbstractAnimation::Running) _head->setTurn(isOpen() ? 1 : 0);
}

QString ProviderGroup::id() const { return jsonMemberText(_in.group, "id"); }

bool ProviderGroup::isOpen() const { return _in.searching || opened().contains(id()); }

QVariantAnimation* ProviderGroup::heightAnimation() const {
  return _anim->state() == QAbstractAnimation::Running ? _anim : nullptr;
}

qreal ProviderGroup::turn() const { return _head->turn(); }

void ProviderGroup::toggle() {
  if (_in.searching) return;
  const int from = height();
  const QString key = id();
  if (!opened().remove(key)) opened().insert(key);
  _snapshot.reset();
  _rebuild();
  _animate(from);
}

void ProviderGroup::_animate(int from) {
  const auto d = AppMotion::d(this, kResize);
  _anim->stop();
  if (d.count() <= 0 || !isVisible()) {
    _head->setTurn(isOpen() ? 1 : 0);
    updateGeometry();
    return;
  }
  _from = from;
  _anim->setDuration(int(d.count()));
  _anim->start();
}

int ProviderGroup::_cardHeight(int width) const {
  if (!_card) return 0;
  const int h = _card->heightForWidth(width);
  return h >= 0 ? h : _card->sizeHint().height();
}

int ProviderGroup::heightForWidth(int width) const {
  const int natural = _cardHeight(width);
  if (_anim->state() != QAbstractAnimation::Running) return natural;
  // Anchored at the top: the card keeps its own height and is cut below.
  const qreal k = _anim->currentValue().toReal();
  return int(std::lround(_from + (natural - _from) * k));
}

QSize ProviderGroup::sizeHint() const {
  const int w = width() > 0 ? width() : (_card ? _card->sizeHint().width() : 0);
  return QSize(w, heightForWidth(w));
}

void ProviderGroup::_place() {
  if (_card) _card->setGeometry(0, 0, width(), _cardHeight(width()));
}

void ProviderGroup::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

bool ProviderGroup::event(QEvent* event) {
  // The card asks for a new height (a row's text, the list's rows): follow it.
  if (event->type() == QEvent::LayoutRequest) {
    _place();
    updateGeometry();
  }
  return QWidget::event(event);
}

void ProviderGroup::_rebuild() {
  const QString key = id();
  const ProviderReach reach = providerReach(_in.group);
  const bool ready = reach == ProviderReach::ready;
  const bool usable = ready || reach == ProviderReach::unreachable;
  const bool open = isOpen();
  _summary = groupSummary(_in.group, _in.plan);
  QPointer<ProviderGroup> self(this);
  _head->set(_summary, ready, !_in.searching, open, [self] {
    if (self) self->toggle();
  });

  bool listed = false;
  if (open) {
    if (!_snapshot) _snapshot = shownSnapshot(_in.group);
    QList<const Json*> shown, hidden;
    splitModels(_in.group, &*_snapshot, shown, hidden);
    std::vector<ModelRowList::Section> sections;
    // A row keeps its list until the group reopens; the count is of what is ticked now,
    // as the group's summary counts it.
    auto section = [&](const QList<const Json*>& list, const QString& label, const QString& labelKey, bool on) {
      if (list.isEmpty()) return;
      ModelRowList::Section s;
      s.key = labelKey;
      const auto now = std::count_if(list.begin(), list.end(), [on](const Json* m) { return shownByRecord(*m) == on; });
      s.label = label + QStringLiteral(" · ") + QString::number(now);
      s.rows.reserve(size_t(list.size()));
      for (const Json* m : list) s.rows.emplace_back(*m, usable);
      sections.push_back(std::move(s));
    };
    section(shown, QStringLiteral("Включённые"), key + QStringLiteral("-on"), true);
    section(hidden, QStringLiteral("Выключенные"), key + QStringLiteral("-off"), false);
    listed = !sections.empty();
    _list->setSections(std::move(sections), [self](const Json& model, bool value) {
      if (!self) return;
      auto changed = self->_in.onModelChanged;
      if (changed) changed(model, value);
    });
  } else {
    _snapshot.reset();
    _list->clear();
  }

  // The card's other rows are made anew only when what they show changed;
  // their actions reach the newest inputs.
  const bool added = jsonFind(_in.group, "added") != nullptr;
  QStringList shape{QString::number(int(reach)), QString::number(open), QString::number(_in.busy),
                    QString::number(added), QString::number(jsonTrue(_in.group, "shared")),
                    QString::number(bool(_in.onSignIn)), QString::number(listed)};
  if (open) {
    const Json* autoNew = jsonFind(_in.group, "auto_new");
    shape << (autoNew && autoNew->is_boolean() ? QString::number(autoNew->get<bool>()) : QStringLiteral("-"))
          << QString::number(ready ? models_api::supersededToHide(_in.group) : 0)
          << QString::number(bool(_in.onRetry)) << QString::number(bool(_in.onAddModels))
          << QString::number(bool(_in.onOpenKey)) << QString::number(bool(_in.extraRow))
          << jsonMemberText(_in.group, "key_hint") << _in.balance.value_or(QStringLiteral("\x01"))
          << jsonMemberText(_in.group, "balance");
  }
  const QString joined = shape.join(u'|');
  if (joined != _shape || !_card) {
    _shape = joined;
    _buildCard(open, listed);
  }
  _place();
  updateGeometry();
}

// Runs the newest inputs' action of that name.
std::function<void()> ProviderGroup::_call(std::function<void()> Inputs::*slot) {
  return [self = QPointer<ProviderGroup>(this), slot] {
    if (!self) return;
    auto f = self->_in.*slot;
    if (f) f();
  };
}

// What a provider that cannot be used says: sign in again, or the server refuses the sign-in.
QList<QWidget*> ProviderGroup::_reachRows(ProviderReach reach) {
  const AppTokens& t = AppTokens::of(this);
  const QString key = id();
  const bool added = jsonFind(_in.group, "added") != nullptr;
  const bool shared = jsonTrue(_in.group, "shared");
  const QString name = providers::providerName(key);
  QList<QWidget*> rows;
  if (reach == ProviderReach::signedOut) {
    if (!_in.onSignIn) {
      rows << caption(added && shared
                          ? QStringLiteral("Ключ общего подключения перестал работать — сообщите администратору")
                          : QStringLiteral("Вход слетел — попросите администратора войти заново"),
                      t.amber, key + QStringLiteral("-login-admin"));
    } else {
      AppRow::Options o;
      o.title = added ? QStringLiteral("Обновить ключ") : QStringLiteral("Авторизоваться");
      o.subtitle = added ? QStringLiteral("Ключ перестал работать")
                         : QStringLiteral("Вход в ") + name + QStringLiteral(" слетел");
      o.icon = added ? QStringLiteral("key-round") : QStringLiteral("log-in");
      o.chevron = true;
      if (!_in.busy) o.onTap = _call(&Inputs::onSignIn);
      rows << actionRow(std::move(o), key + QStringLiteral("-login"));
    }
  }
  if (reach == ProviderReach::refused)
    rows << caption(providers::isGeminiProvider(key)
                        ? QStringLiteral("Google не обслуживает этот вход в Antigravity CLI: проверьте, что в плане "
                                         "Google AI Pro или Ultra есть Antigravity. Другой аккаунт — Настройки → "
                                         "Модели → Google Gemini.")
                        : name + QStringLiteral(" больше не обслуживает этот вход"),
                    t.amber, key + QStringLiteral("-refused"));
  return rows;
}

void ProviderGroup::_buildCard(bool open, bool listed) {
  const AppTokens& t = AppTokens::of(this);
  const QString key = id();
  const ProviderReach reach = providerReach(_in.group);
  const bool ready = reach == ProviderReach::ready;
  const bool usable = ready || reach == ProviderReach::unreachable;
  const bool added = jsonFind(_in.group, "added") != nullptr;
  const bool shared = jsonTrue(_in.group, "shared");
  const QString name = providers::providerName(key);
  QPointer<ProviderGroup> self(this);

  // Keyboard focus goes back to the same row after the rows are made anew.
  QString focused;
  if (QWidget* f = focusWidget(); f && isAncestorOf(f)) {
    focused = f->objectName();
    // Parked on the group while its rows move: a focused widget that hides
    // hands the focus on, and the scroll area would scroll to the next one.
    setFocus(Qt::OtherFocusReason);
  }

  QList<QWidget*> rows;
  rows << _head;
  rows << _reachRows(reach);
  if (open) {
    if (reach == ProviderReach::unreachable && _in.onRetry) {
      AppRow::Options o;
      o.title = QStringLiteral("Проверить снова");
      o.subtitle = QStringLiteral("Сервер не смог проверить ") + name +
                   QStringLiteral(" сейчас. Это не значит, что вход пропал");
      o.icon = QStringLiteral("refresh-cw");
      if (!_in.busy) o.onTap = _call(&Inputs::onRetry);
      rows << actionRow(std::move(o), key + QStringLiteral("-retry"));
    }
    if (const Json* autoNew = jsonFind(_in.group, "auto_new"); autoNew && autoNew->is_boolean() && !added) {
      AppRow::Options o;
      o.title = QStringLiteral("Новые версии сами");
      o.subtitle = QStringLiteral("Новая версия модели появится в выборе сама");
      o.switchValue = autoNew->get<bool>();
      if (usable && !_in.busy)
        o.onSwitch = [self](bool value) {
          if (!self) return;
          auto f = self->_in.onAutoNew;
          if (f) f(value);
        };
      rows << actionRow(std::move(o), key + QStringLiteral("-auto-new"));
    }
    if (const int superseded = models_api::supersededToHide(_in.group); superseded > 0 && ready) {
      AppRow::Options o;
      o.title = QStringLiteral("Скрыть устаревшие");
      o.subtitle = QString::number(superseded) + u' ' + modelsNoun(superseded);
      o.icon = QStringLiteral("eye-off");
      if (!_in.busy) o.onTap = _call(&Inputs::onHideSuperseded);
      rows << actionRow(std::move(o), key + QStringLiteral("-hide-old"));
    }
    if (listed)
      rows << _list;
    else
      rows << caption(added ? QStringLiteral("Моделей пока нет — найдите и добавьте нужные")
                            : QStringLiteral("Моделей пока нет"),
                      t.text3, key + QStringLiteral("-empty"));
    if (_in.onAddModels && ready) {
      auto* holder = new QWidget;
      holder->setObjectName(key + QStringLiteral("-add"));
      auto* hl = new QHBoxLayout(holder);
      hl->setContentsMargins(14, 8, 14, 8);
      auto* b = new AppButton(QStringLiteral("Найти и добавить модель"), _call(&Inputs::onAddModels),
                              AppButtonKind::secondary, AppButtonSize::md, holder);
      b->setIcon(QStringLiteral("search"));
      b->setExpand(true);
      hl->addWidget(b);
      rows << holder;
    }
    if (added && _in.onOpenKey) {
      AppRow::Options o;
      o.title = shared ? QStringLiteral("Общий баланс") : QStringLiteral("Ключ и баланс");
      const QString hint = jsonMemberText(_in.group, "key_hint");
      o.subtitle = shared ? QStringLiteral("Баланс и доступные модели общего подключения")
                   : !hint.isEmpty() ? QStringLiteral("ключ ") + hint
                                     : QStringLiteral("Ключ, баланс, отключить");
      o.icon = QStringLiteral("key-round");
      o.chevron = true;
      const QString balance = _in.balance && !_in.balance->isEmpty() ? *_in.balance
                                                                      : jsonMemberText(_in.group, "balance");
      if (!balance.isEmpty()) o.value = balance;
      o.onTap = _call(&Inputs::onOpenKey);
      rows << actionRow(std::move(o), key + QStringLiteral("-open-key"));
    }
    if (_in.extraRow)
      if (QWidget* extra = _in.extraRow()) rows << extra;
  }

  // The header and the list outlive the card they sit in.
  AppGroup* old = _card;
  if (old) {
    _head->setParent(this);
    _list->setParent(this);
  }
  _card = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, this);
  _card->setObjectName(QStringLiteral("group-card"));
  _card->show();
  _head->show();
  _list->setVisible(listed);
  if (old) {
    old->hide();
    old->deleteLater();
  }
  // Tab walks the card top to bottom: rows made now would otherwise come
  // after every widget made before them.
  for (qsizetype i = 1; i < rows.size(); ++i) QWidget::setTabOrder(rows[i - 1], rows[i]);
  if (!focused.isEmpty())
    if (auto* w = _card->findChild<QWidget*>(focused)) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace models
