#include "usage/models_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "api/models_api.h"
#include "api/providers.h"
#include "model_picker/provider_summary.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace models {

namespace {

constexpr int kHeaderMin = 52;
constexpr int kRowMin = 44;
constexpr int kStatusMax = 200;
constexpr qreal kTile = 28;

bool shownByRecord(const Json& model) {
  const Json* v = jsonFind(model, "visible");
  return !(v && v->is_boolean() && !v->get<bool>());
}

QString modelKey(const Json& model) { return jsonMemberText(model, "id"); }

KitLabel* caption(const QString& text, const QColor& color, const QString& key, QWidget* parent) {
  auto* l = new KitLabel(text, AppText::caption(), color, 0, parent);
  l->setObjectName(key);
  l->setContentsMargins(14, 8, 14, 8);
  return l;
}

AppRow* actionRow(AppRow::Options o, const QString& key) {
  auto* r = new AppRow(std::move(o));
  r->setObjectName(key);
  return r;
}

}  // namespace

// --- ModelRow ---

ModelRow::ModelRow(Json model, std::function<void(bool)> onChanged, bool enabled, QWidget* parent)
    : Pressable(parent), _model(std::move(model)), _enabled(enabled) {
  setObjectName(QStringLiteral("model-") + modelKey(_model));
  const AppTokens& t = AppTokens::of(this);
  const QString name = models_api::modelName(_model);
  _status = models_api::modelStatus(_model);
  const QColor main = dimmed() ? t.text3 : t.text;

  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(8, 4, 14, 4);
  lay->setSpacing(8);
  auto changed = std::make_shared<std::function<void(bool)>>(std::move(onChanged));
  const bool on = shown();
  _box = new AppCheckbox(on, enabled ? std::function<void(bool)>([changed](bool v) {
    if (*changed) (*changed)(v);
  })
                                     : std::function<void(bool)>(),
                         this);
  _box->setEnabled(enabled);
  _box->setFocusPolicy(Qt::NoFocus);
  lay->addWidget(_box, 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  auto* title = new KitLabel(name, AppText::weight(AppText::body(), 500), main, 1, this);
  first->addWidget(title, 1);
  if (jsonTrue(_model, "updated")) {
    BadgeOptions look;
    look.compact = true;
    auto* badge = new AppBadge(QStringLiteral("Обновилась"), look, this);
    first->addWidget(badge, 0, Qt::AlignVCenter);
  }
  text->addLayout(first);
  QString second = jsonMemberText(_model, "resolved");
  if (second.isEmpty()) second = jsonMemberText(_model, "id");
  if (!second.isEmpty()) {
    auto* sub = new KitLabel(second, AppText::caption(), t.text3, 1, this);
    sub->setObjectName(QStringLiteral("model-sub"));
    text->addWidget(sub);
  }
  lay->addLayout(text, 1);
  if (!_status.isEmpty()) {
    auto* status = new KitLabel(_status, AppText::tnum(AppText::caption()), t.text3, 2, this);
    status->setObjectName(QStringLiteral("model-status"));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setMaximumWidth(kStatusMax);
    lay->addWidget(status, 0, Qt::AlignVCenter);
  }
  setMinSize(QSize(0, kRowMin));
  setMinimumHeight(kRowMin);
  QString label = QStringLiteral("Показывать ") + name + QStringLiteral(" в выборе модели");
  if (!_status.isEmpty()) label += QStringLiteral(", ") + _status;
  setSemanticLabel(label);
  setToggled(on);
  setEnabled(enabled);
  if (enabled)
    setOnTap([changed, on] {
      if (*changed) (*changed)(!on);
    });
}

bool ModelRow::shown() const { return shownByRecord(_model); }

bool ModelRow::dimmed() const {
  if (!_enabled) return true;
  const Json* sup = jsonFind(_model, "superseded_by");
  return !shown() && ((sup && !sup->is_null()) || jsonTrue(_model, "gone"));
}

// --- ProviderGroup ---

QSet<QString>& ProviderGroup::opened() {
  static QSet<QString> ids;
  return ids;
}

ProviderGroup::ProviderGroup(Inputs inputs, QWidget* parent) : QWidget(parent), _in(std::move(inputs)) {
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  _rebuild();
}

void ProviderGroup::setInputs(Inputs inputs) {
  _in = std::move(inputs);
  _rebuild();
}

QString ProviderGroup::id() const { return jsonMemberText(_in.group, "id"); }

bool ProviderGroup::isOpen() const { return _in.searching || opened().contains(id()); }

void ProviderGroup::toggle() {
  if (_in.searching) return;
  const QString key = id();
  if (!opened().remove(key)) opened().insert(key);
  _snapshot.reset();
  _rebuild();
}

QList<ModelRow*> ProviderGroup::rows() const {
  return _card ? _card->findChildren<ModelRow*>() : QList<ModelRow*>();
}

QWidget* ProviderGroup::_header(bool open, bool ready) {
  const AppTokens& t = AppTokens::of(this);
  const QString key = id();
  const QString name = providers::providerName(key);
  auto* head = new Pressable;
  head->setObjectName(QStringLiteral("group-head-") + key);
  auto* lay = new QHBoxLayout(head);
  lay->setContentsMargins(14, 8, 14, 8);
  lay->setSpacing(12);
  lay->addWidget(new ProviderTile(key, kTile, head), 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(new KitLabel(name, AppText::weight(AppText::body(), 600), t.text, 1, head));
  if (!_summary.isEmpty()) {
    auto* sum = new KitLabel(_summary, AppText::tnum(AppText::caption()), ready ? t.text3 : t.amber, 2, head);
    sum->setObjectName(QStringLiteral("group-summary"));
    text->addWidget(sum);
  }
  lay->addLayout(text, 1);
  if (!_in.searching) {
    auto* chevron = new LucideIcon(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), 18, head);
    chevron->setColor(t.text3);
    chevron->setObjectName(QStringLiteral("group-chevron"));
    lay->addWidget(chevron, 0, Qt::AlignVCenter);
    QPointer<ProviderGroup> self(this);
    head->setOnTap([self] {
      if (self) self->toggle();
    });
    head->setButton(true);
    head->setToggled(open);
  }
  head->setSemanticLabel(_summary.isEmpty() ? name : name + QStringLiteral(", ") + _summary);
  head->setMinSize(QSize(0, kHeaderMin));
  head->setMinimumHeight(kHeaderMin);
  return head;
}

void ProviderGroup::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  const QString key = id();
  const ProviderReach reach = providerReach(_in.group);
  const bool ready = reach == ProviderReach::ready;
  const bool usable = ready || reach == ProviderReach::unreachable;
  const bool added = jsonFind(_in.group, "added") != nullptr;
  const bool shared = jsonTrue(_in.group, "shared");
  const bool open = isOpen();
  const QString name = providers::providerName(key);
  _summary = groupSummary(_in.group, _in.plan);

  // Keyboard focus goes back to the same row after the rows are made anew.
  QString focused;
  if (QWidget* f = focusWidget(); f && isAncestorOf(f)) focused = f->objectName();

  QList<QWidget*> rows;
  rows << _header(open, ready);
  if (reach == ProviderReach::signedOut) {
    if (!_in.onSignIn) {
      rows << caption(added && shared
                          ? QStringLiteral("Ключ общего подключения перестал работать — сообщите администратору")
                          : QStringLiteral("Вход слетел — попросите администратора войти заново"),
                      t.amber, key + QStringLiteral("-login-admin"), nullptr);
    } else {
      AppRow::Options o;
      o.title = added ? QStringLiteral("Обновить ключ") : QStringLiteral("Авторизоваться");
      o.subtitle = added ? QStringLiteral("Ключ перестал работать")
                         : QStringLiteral("Вход в ") + name + QStringLiteral(" слетел");
      o.icon = added ? QStringLiteral("key-round") : QStringLiteral("log-in");
      o.chevron = true;
      if (!_in.busy) o.onTap = _in.onSignIn;
      rows << actionRow(std::move(o), key + QStringLiteral("-login"));
    }
  }
  if (reach == ProviderReach::refused)
    rows << caption(providers::isGeminiProvider(key)
                        ? QStringLiteral("Google не обслуживает этот вход в Antigravity CLI: проверьте, что в плане "
                                         "Google AI Pro или Ultra есть Antigravity. Другой аккаунт — Настройки → "
                                         "Модели → Google Gemini.")
                        : name + QStringLiteral(" больше не обслуживает этот вход"),
                    t.amber, key + QStringLiteral("-refused"), nullptr);
  if (open) {
    if (!_snapshot) _snapshot = shownSnapshot(_in.group);
    if (reach == ProviderReach::unreachable && _in.onRetry) {
      AppRow::Options o;
      o.title = QStringLiteral("Проверить снова");
      o.subtitle = QStringLiteral("Сервер не смог проверить ") + name +
                   QStringLiteral(" сейчас. Это не значит, что вход пропал");
      o.icon = QStringLiteral("refresh-cw");
      if (!_in.busy) o.onTap = _in.onRetry;
      rows << actionRow(std::move(o), key + QStringLiteral("-retry"));
    }
    if (const Json* autoNew = jsonFind(_in.group, "auto_new"); autoNew && autoNew->is_boolean() && !added) {
      AppRow::Options o;
      o.title = QStringLiteral("Новые версии сами");
      o.subtitle = QStringLiteral("Новая версия модели появится в выборе сама");
      o.switchValue = autoNew->get<bool>();
      if (usable && !_in.busy) o.onSwitch = _in.onAutoNew;
      rows << actionRow(std::move(o), key + QStringLiteral("-auto-new"));
    }
    if (const int superseded = models_api::supersededToHide(_in.group); superseded > 0 && ready) {
      AppRow::Options o;
      o.title = QStringLiteral("Скрыть устаревшие");
      o.subtitle = QString::number(superseded) + u' ' + modelsNoun(superseded);
      o.icon = QStringLiteral("eye-off");
      if (!_in.busy) o.onTap = _in.onHideSuperseded;
      rows << actionRow(std::move(o), key + QStringLiteral("-hide-old"));
    }
    QList<Json> shown, hidden;
    splitModels(_in.group, &*_snapshot, shown, hidden);
    auto modelRows = [&](const QList<Json>& list, const QString& label, const QString& labelKey) {
      if (list.isEmpty()) return;
      auto* l = new KitLabel(label + QStringLiteral(" · ") + QString::number(list.size()),
                             AppText::weight(AppText::caption(), 600), t.text3, 1);
      l->setObjectName(labelKey);
      l->setContentsMargins(14, 10, 14, 4);
      rows << l;
      for (const Json& m : list) {
        auto changed = _in.onModelChanged;
        rows << new ModelRow(m, [changed, m](bool v) {
          if (changed) changed(m, v);
        }, usable);
      }
    };
    modelRows(shown, QStringLiteral("Включённые"), key + QStringLiteral("-on"));
    modelRows(hidden, QStringLiteral("Выключенные"), key + QStringLiteral("-off"));
    if (shown.isEmpty() && hidden.isEmpty())
      rows << caption(added ? QStringLiteral("Моделей пока нет — найдите и добавьте нужные")
                            : QStringLiteral("Моделей пока нет"),
                      t.text3, key + QStringLiteral("-empty"), nullptr);
    if (_in.onAddModels && ready) {
      auto* holder = new QWidget;
      holder->setObjectName(key + QStringLiteral("-add"));
      auto* hl = new QHBoxLayout(holder);
      hl->setContentsMargins(14, 8, 14, 8);
      auto* b = new AppButton(QStringLiteral("Найти и добавить модель"), _in.onAddModels, AppButtonKind::secondary,
                              AppButtonSize::md, holder);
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
      o.onTap = _in.onOpenKey;
      rows << actionRow(std::move(o), key + QStringLiteral("-open-key"));
    }
    if (_in.extraRow)
      if (QWidget* extra = _in.extraRow()) rows << extra;
  } else {
    _snapshot.reset();
  }

  QWidget* old = _card;
  _card = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, this);
  _card->setObjectName(QStringLiteral("group-card"));
  if (old) {
    delete _column->replaceWidget(old, _card);
    old->hide();
    old->deleteLater();
  } else {
    _column->addWidget(_card);
  }
  if (!focused.isEmpty())
    if (auto* w = _card->findChild<QWidget*>(focused)) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace models
