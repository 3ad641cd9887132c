#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/js_text.h"
#include "platform/hand_out.h"
#include "settings/section_helpers.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/billing_texts.h"
#include "usage/settings_featherless.h"

namespace router {

namespace {

constexpr int kTopUpAgainMs = 6000;

const Json& member(const Json& j, const char* key) {
  static const Json none;
  const Json* v = jsonFind(j, key);
  return v ? *v : none;
}

bool isFalse(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_boolean() && !v->get<bool>();
}

KitLabel* note(const QString& text, const QColor& color, QWidget* parent) {
  return new KitLabel(text, AppText::caption(), color, 0, parent);
}

QList<Json> modelMaps(const Json& record) {
  QList<Json> out;
  if (const Json* list = jsonFind(record, "models"); list && list->is_array())
    for (const Json& m : *list)
      if (m.is_object()) out << m;
  return out;
}

AppButton* button(const QString& label, std::function<void()> tap, AppButtonKind kind, AppButtonSize size,
                  const QString& key, QWidget* parent) {
  auto* b = new AppButton(label, std::move(tap), kind, size, parent);
  b->setObjectName(key);
  return b;
}

// An icon button of the model rows, 36 px, in the secondary text colour.
AppIconButton* iconButton(const QString& icon, std::function<void()> tap, const QString& tip, QWidget* parent) {
  auto* b = new AppIconButton(icon, std::move(tap), tip, parent);
  b->setSquareSize(36);
  b->setTapSize(36, 36);
  b->setColor(AppTokens::of(parent).text2);
  return b;
}

}  // namespace

// ---- the box ----

RouterBox::RouterBox(UsageFace face, const RouterSpec& spec, std::function<void()> onChanged, QWidget* parent,
                     core::Clock& clock)
    : QWidget(parent), _session(std::move(face)), _spec(spec), _onChanged(std::move(onChanged)), _clock(clock) {
  setObjectName(_spec.id + QStringLiteral("-box"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(12);
  _column->addStretch(1);
  sure = [](QWidget* context, QString title, QString message, QString action) {
    return settings::lib::sure(context, std::move(title), std::move(message), std::move(action));
  };
  askLabel = [](QWidget* context, Json model, QString routerId) {
    return askModelLabel(context, std::move(model), std::move(routerId));
  };
  askLow = [](QWidget* context, QString id, QString title, Json current) {
    return askLowUsd(context, std::move(id), std::move(title), std::move(current));
  };
  search = [](QWidget* context, UsageFace s, RouterSpec sp, std::function<void()> added) {
    return showRouterSearch(context, s, sp, std::move(added));
  };
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) resumed();
  });
  _rebuild();
  _started = _tasks.startCompletion([this] { return load(); });
}

RouterBox::~RouterBox() = default;

RouterApi RouterBox::_api() const { return RouterApi(_session.api(), _spec.id); }

RouterBox::View RouterBox::view() const {
  if (_unsupported) return View::unsupported;
  if (!_record) return View::loading;
  if (isFalse(*_record, "available")) return View::unavailable;
  if (!jsonTrue(*_record, "connected") || _replacing) return View::keyForm;
  if (jsonTrue(*_record, "shared")) return View::shared;
  return View::own;
}

QCoro::Task<> RouterBox::load() {
  QPointer<RouterBox> self(this);
  try {
    auto call = _api().load();
    Json answer = co_await std::move(call);
    if (!self) co_return;
    if (!answer.is_object()) throw FormatError("router: record");
    _record = std::move(answer);
    _pageError.reset();
    _unsupported = false;
  } catch (const ApiError& e) {
    if (!self) co_return;
    _unsupported = e.status == 404;
    if (_unsupported)
      _pageError.reset();
    else
      _pageError = failureLine(FailureKind::loadFailed, humanError(std::current_exception()));
  } catch (const std::exception&) {
    if (!self) co_return;
    _pageError = failureLine(FailureKind::loadFailed, humanError(std::current_exception()));
  }
  _rebuild();
  auto balance = refreshBalance(false);
  co_await std::move(balance);
}

QCoro::Task<> RouterBox::refreshBalance(bool fresh) {
  QPointer<RouterBox> self(this);
  if (!_record || !jsonTrue(*_record, "connected")) co_return;
  if (fresh) {
    _refreshing = true;
    _rebuild();
  }
  try {
    auto call = _api().balance(fresh);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (answer.is_object() && answer.contains("state") && _record) {
      Json next = *_record;
      next["balance"] = answer;
      _record = std::move(next);
    }
  } catch (const std::exception& e) {
    if (!self) co_return;
    if (fresh)
      _pageError = QStringLiteral("Баланс не проверился. ") + humanError(std::current_exception());
    else
      qDebug("router box: balance: %s", e.what());
  }
  _refreshing = false;
  _rebuild();
}

QCoro::Task<> RouterBox::_apply(std::function<QCoro::Task<Json>()> call, bool keyField) {
  QPointer<RouterBox> self(this);
  _busy = true;
  if (keyField) _keyError.reset();
  _rebuild();
  try {
    auto running = call();
    Json answer = co_await std::move(running);
    if (!self) co_return;
    if (!answer.is_object()) throw FormatError("router: record");
    _record = std::move(answer);
    _pageError.reset();
    if (keyField) {
      _keyText.clear();
      if (_keyField) _keyField->setText(QString());
      _replacing = false;
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    if (keyField)
      _keyError = humanError(std::current_exception());
    else
      _pageError = QStringLiteral("Не вышло. ") + humanError(std::current_exception());
  }
  _busy = false;
  _rebuild();
  if (keyField && !_keyError) {
    auto balance = refreshBalance(false);
    co_await std::move(balance);
    if (!self) co_return;
  }
  auto menu = _menu();
  co_await std::move(menu);
  if (!self) co_return;
  if (!_pageError && !_keyError && _onChanged) _onChanged();
}

QCoro::Task<> RouterBox::_menu() {
  try {
    auto loading = _session.loadModels();
    co_await std::move(loading);
  } catch (const std::exception& e) {
    // The picker keeps its list; it loads again on its own.
    qDebug("router box: models: %s", e.what());
  }
}

QCoro::Task<> RouterBox::saveKey() {
  const QString key = jsTrim(_keyField ? _keyField->text() : _keyText);
  if (key.isEmpty() || _busy) co_return;
  const RouterApi api = _api();
  auto apply = _apply([api, key] { return api.saveKey(key); }, true);
  co_await std::move(apply);
}

QCoro::Task<> RouterBox::unlink() {
  QPointer<RouterBox> self(this);
  auto asked = sure(this, QStringLiteral("Отключить ") + _spec.title + u'?',
                    QStringLiteral("Ключ удалится с сервера, модели ") + _spec.title +
                        QStringLiteral(" пропадут из выбора модели. Список моделей и расход останутся — вернутся с "
                                       "новым ключом."),
                    QStringLiteral("Отключить"));
  const bool yes = co_await std::move(asked);
  if (!self || !yes) co_return;
  const RouterApi api = _api();
  auto apply = _apply([api] { return api.unlink(); }, false);
  co_await std::move(apply);
}

QCoro::Task<> RouterBox::rename(Json model) {
  QPointer<RouterBox> self(this);
  auto asked = askLabel(this, model, _spec.id);
  const std::optional<QString> label = co_await std::move(asked);
  if (!self || !label || *label == jsonText(model, "label")) co_return;
  const RouterApi api = _api();
  const QString id = jsonMemberText(model, "id");
  auto apply = _apply([api, id, label = *label] { return api.rename(id, label); }, false);
  co_await std::move(apply);
}

QCoro::Task<> RouterBox::remove(Json model) {
  QPointer<RouterBox> self(this);
  auto asked = sure(this, QStringLiteral("Убрать «") + jsonMemberText(model, "label") + QStringLiteral("»?"),
                    QStringLiteral("Модель пропадёт из выбора модели. Её расход останется в итоге («Удалённые модели»)."),
                    QStringLiteral("Убрать"));
  const bool yes = co_await std::move(asked);
  if (!self || !yes) co_return;
  const RouterApi api = _api();
  const QString id = jsonMemberText(model, "id");
  auto apply = _apply([api, id] { return api.remove(id); }, false);
  co_await std::move(apply);
}

QCoro::Task<> RouterBox::setLow() {
  QPointer<RouterBox> self(this);
  const Json current = _record && jsonIsMap(*_record, "balance") ? member((*_record)["balance"], "low_usd") : Json();
  auto asked = askLow(this, _spec.id, _spec.title, current);
  const std::optional<double> low = co_await std::move(asked);
  if (!self || !low) co_return;
  _busy = true;
  _rebuild();
  try {
    auto call = _api().setLow(*low);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (answer.is_object() && _record) {
      Json next = *_record;
      next["balance"] = answer;
      _record = std::move(next);
    }
    _pageError.reset();
  } catch (const std::exception&) {
    if (!self) co_return;
    _pageError = QStringLiteral("Не вышло. ") + humanError(std::current_exception());
  }
  _busy = false;
  _rebuild();
}

QCoro::Task<> RouterBox::addModels() {
  QPointer<RouterBox> self(this);
  auto shown = search(this, _session, _spec, [self] {
    if (!self) return;
    self->_tasks.start([self]() -> QCoro::Task<> {
      auto loading = self->load();
      co_await std::move(loading);
      if (!self) co_return;
      auto menu = self->_menu();
      co_await std::move(menu);
      if (self && self->_onChanged) self->_onChanged();
    });
  });
  co_await std::move(shown);
}

void RouterBox::replace() {
  if (_busy) return;
  _replacing = true;
  _rebuild();
}

void RouterBox::cancelReplace() {
  _replacing = false;
  _rebuild();
}

void RouterBox::topUp(const QString& url) {
  _waitingTopUp = true;
  openUrl(url, _session.desktop());
}

void RouterBox::resumed() {
  if (!_waitingTopUp) return;
  _waitingTopUp = false;
  _tasks.start([this] { return refreshBalance(true); });
  QPointer<RouterBox> self(this);
  _clock.later(kTopUpAgainMs, this, [self] {
    if (self) self->_tasks.start([self] { return self->refreshBalance(true); });
  });
}

// ---- what the box shows ----

void RouterBox::_rebuild() {
  // Built on the next turn of the loop: a tap may rebuild the box that holds its button.
  if (_rebuildQueued) return;
  _rebuildQueued = true;
  QTimer::singleShot(0, this, [this] {
    _rebuildQueued = false;
    bool typing = false;
    if (_keyField) {
      _keyText = _keyField->text();
      typing = _keyField->focused();
      _keyField = nullptr;
    }
    if (_body) {
      _body->hide();
      _body->deleteLater();
    }
    const View now = view();
    _body = _content();
    _column->insertWidget(0, _body);
    _body->show();
    updateGeometry();
    // Typing lands in the key field when the form appears, and stays there.
    if (_keyField && _keyField->lineEdit() && !_busy && (typing || _keyError || _shownView != now))
      _keyField->lineEdit()->setFocus(Qt::OtherFocusReason);
    _shownView = now;
  });
}

QWidget* RouterBox::_content() {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("router-body"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  const View v = view();
  if ((_record && !jsonTrue(*_record, "connected") && !isFalse(*_record, "available")) || _replacing) {
    auto* about = new KitLabel(_spec.about, AppText::body(), t.text2, 0, box);
    about->setObjectName(QStringLiteral("router-about"));
    col->addWidget(about);
  }
  if (_pageError) col->addWidget(settings::lib::err(*_pageError, QStringLiteral("router-error")));
  switch (v) {
    case View::unsupported: {
      AppRow::Options o{.title = QStringLiteral("Сервер ещё не умеет ") + _spec.title,
                        .subtitle = QStringLiteral("Обновите сервер Velmora")};
      col->addWidget(settings::lib::list({new AppRow(o)}));
      break;
    }
    case View::loading:
      if (!_pageError) col->addWidget(new LinearProgress(box, 2));
      break;
    case View::unavailable: {
      AppRow::Options o{.title = QStringLiteral("Недоступно на этом сервере"),
                        .subtitle = QStringLiteral("Серверу негде надёжно хранить ключи (нет ключа хранилища) — "
                                                   "сообщите администратору")};
      col->addWidget(settings::lib::list({new AppRow(o)}));
      break;
    }
    case View::keyForm: col->addWidget(_keyForm()); break;
    case View::shared: col->addWidget(_sharedView()); break;
    case View::own: col->addWidget(_ownView()); break;
  }
  settings::lib::fitGroups(box);
  return box;
}

QWidget* RouterBox::_keyForm() {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("router-key-form"));
  auto* col = new QVBoxLayout(form);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  AppTextField::Options o;
  o.label = QStringLiteral("Ключ API ") + _spec.title;
  o.hint = _spec.keyHint;
  o.error = _keyError;
  o.obscure = true;
  o.mono = true;
  o.enabled = !_busy;
  o.onChanged = [this](const QString& text) { _keyText = text; };
  o.onSubmitted = [this](const QString&) { _tasks.start([this] { return saveKey(); }); };
  _keyField = new AppTextField(std::move(o), form);
  _keyField->setObjectName(QStringLiteral("router-key"));
  _keyField->setText(_keyText);
  col->addWidget(_keyField);
  auto* save = button(_busy ? QStringLiteral("Проверяю…") : QStringLiteral("Сохранить"),
                      _busy ? std::function<void()>() : [this] { _tasks.start([this] { return saveKey(); }); },
                      AppButtonKind::primary, AppButtonSize::lg, QStringLiteral("router-save"), form);
  save->setBusy(_busy);
  save->setExpand(true);
  col->addWidget(save);
  if (_replacing)
    col->addWidget(button(QStringLiteral("Отмена"), _busy ? std::function<void()>() : [this] { cancelReplace(); },
                          AppButtonKind::text, AppButtonSize::lg, QStringLiteral("router-cancel"), form));
  const QString url = _spec.keysUrl;
  col->addWidget(button(QStringLiteral("Где взять ключ"), [this, url] { openUrl(url, _session.desktop()); },
                        AppButtonKind::text, AppButtonSize::sm, QStringLiteral("router-keys-url"), form),
                 0, Qt::AlignLeft);
  return form;
}

QWidget* RouterBox::_hero(const Json& balance, bool shared) {
  const AppTokens& t = AppTokens::of(this);
  auto* hero = new QWidget;
  hero->setObjectName(QStringLiteral("router-balance"));
  auto* col = new QVBoxLayout(hero);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(6);
  const BalanceTexts b = balanceText(balance, _spec.title, shared);
  const QColor color = b.tone == BalanceTone::ok     ? t.text
                       : b.tone == BalanceTone::warn ? t.amber
                       : b.tone == BalanceTone::error ? t.red
                                                      : t.text2;
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  if (b.tone == BalanceTone::warn || b.tone == BalanceTone::error) {
    auto* icon = new LucideIcon(QStringLiteral("triangle-alert"), 20, hero);
    icon->setColor(color);
    top->addWidget(icon, 0, Qt::AlignVCenter);
  }
  auto* head = new KitLabel(b.headline, AppText::tnum(AppText::titleL()), color, 0, hero);
  head->setObjectName(QStringLiteral("router-headline"));
  top->addWidget(head, 1);
  col->addLayout(top);
  if (b.tone != BalanceTone::ok) col->addWidget(note(b.explanation, t.text3, hero));
  col->addWidget(note(updatedText(member(balance, "at"), _clock.now()), t.text4, hero));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  const std::optional<QString> url = usage::topupUrl(balance);
  if (!shared && url && url->startsWith(QLatin1String("https://"))) {
    const QString label = jsonText(balance, "topup_label");
    auto* top = button(label.isEmpty() ? QStringLiteral("Пополнить") : label, [this, u = *url] { topUp(u); },
                       AppButtonKind::primary, AppButtonSize::md, QStringLiteral("router-topup"), hero);
    top->setIcon(QStringLiteral("external-link"));
    top->setExpand(true);
    buttons->addWidget(top, 1);
  }
  auto* refresh = button(QStringLiteral("Обновить"),
                         _busy || _refreshing ? std::function<void()>()
                                              : [this] { _tasks.start([this] { return refreshBalance(true); }); },
                         AppButtonKind::tonal, AppButtonSize::md, QStringLiteral("router-refresh"), hero);
  refresh->setIcon(QStringLiteral("refresh-cw"));
  refresh->setBusy(_refreshing);
  refresh->setExpand(true);
  buttons->addWidget(refresh, 1);
  col->addLayout(buttons);
  return settings::lib::list({hero});
}

QWidget* RouterBox::_sharedView() {
  const AppTokens& t = AppTokens::of(this);
  const Json& r = *_record;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("router-shared"));
  auto* col = new QVBoxLayout(view);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  if (const Json* b = jsonFind(r, "balance"); b && !b->is_null()) col->addWidget(_hero(*b, true));
  col->addWidget(note(QStringLiteral("Общее подключение. Виден общий баланс аккаунта; ключ, пополнение и настройки "
                                     "доступны только администратору. Ваша история и статистика расходов отдельные. "
                                     "Личный ключ, если подключить его, будет использоваться вместо общего."),
                      t.text3, view));
  QList<QWidget*> rows;
  for (const Json& m : modelMaps(r)) {
    QString title = jsonText(m, "label");
    if (title.isEmpty()) title = jsonText(m, "name");
    if (title.isEmpty()) title = jsonMemberText(m, "id");
    rows << new AppRow({.title = title, .subtitle = jsonMemberText(m, "id"), .maxLines = 2});
  }
  if (!rows.isEmpty()) col->addWidget(settings::lib::list(rows));
  auto* own = button(QStringLiteral("Подключить личный ключ"), _busy ? std::function<void()>() : [this] { replace(); },
                     AppButtonKind::secondary, AppButtonSize::lg, QStringLiteral("router-own-key"), view);
  own->setExpand(true);
  col->addWidget(own);
  return view;
}

QWidget* RouterBox::_ownView() {
  const AppTokens& t = AppTokens::of(this);
  const Json& r = *_record;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("router-own"));
  auto* col = new QVBoxLayout(view);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  const bool hasBalance = jsonFind(r, "balance") != nullptr;
  if (hasBalance) col->addWidget(_hero(r["balance"], false));
  col->addWidget(appSectionTitle(QStringLiteral("Ключ"), view));
  QList<QWidget*> keyRows;
  std::optional<QString> limitLine;
  if (const std::optional<qint64> limit = jsonInteger(r, "limit"))
    limitLine = (_spec.id == QLatin1String("daduda") ? QStringLiteral("Лимит одновременных запросов: ")
                                                      : QStringLiteral("Одновременных запросов по плану: ")) +
                QString::number(*limit);
  auto* swap = button(QStringLiteral("Заменить"), [this] { replace(); }, AppButtonKind::text, AppButtonSize::sm,
                      QStringLiteral("router-replace"), view);
  AppRow::Options key{.title = QStringLiteral("Ключ ") + jsonText(r, "key_hint") + QStringLiteral(" · подключён"),
                      .subtitle = limitLine,
                      .trailing = swap};
  keyRows << new AppRow(key);
  if (hasBalance) {
    const Json& b = r["balance"];
    const Json& low = member(b, "low_usd");
    const bool set = low.is_number() && std::isfinite(low.get<double>()) && low.get<double>() > 0;
    auto* lowRow = new AppRow(
        {.title = QStringLiteral("Порог"),
         .subtitle = set ? QStringLiteral("Предупрежу в Telegram, когда останется ") + usdText(low) +
                               QStringLiteral(" или меньше")
                         : QStringLiteral("Предупрежу в Telegram, когда деньги кончатся"),
         .onTap = _busy ? std::function<void()>() : [this] { _tasks.start([this] { return setLow(); }); },
         .chevron = true});
    lowRow->setObjectName(QStringLiteral("router-low"));
    keyRows << lowRow;
  }
  col->addWidget(settings::lib::list(keyRows));
  col->addWidget(note(agentNote(member(r, "agent_turn_usd"), _spec.title), t.text3, view));
  col->addWidget(_models());
  auto* off = new AppRow({.title = QStringLiteral("Отключить"),
                          .onTap = _busy ? std::function<void()>() : [this] { _tasks.start([this] { return unlink(); }); },
                          .danger = true,
                          .maxLines = 1});
  off->setObjectName(QStringLiteral("router-unlink"));
  col->addWidget(settings::lib::list({off}));
  return view;
}

QWidget* RouterBox::_models() {
  const AppTokens& t = AppTokens::of(this);
  const Json& r = *_record;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("router-models"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  col->addWidget(appSectionTitle(QStringLiteral("Модели"), box));
  const Json total = jsonIsMap(r, "total") ? r["total"] : Json::object();
  const Json* calls = jsonFind(total, "calls");
  if (calls && calls->is_number() && calls->get<double>() > 0)
    col->addWidget(note(QStringLiteral("Потрачено всего: ") + moneyText(member(total, "cost_usd")) + QStringLiteral(" · ") +
                            tokensText(member(total, "input")) + QStringLiteral(" ток. на вход, ") +
                            tokensText(member(total, "output")) + QStringLiteral(" на выход"),
                        t.text3, box));
  const QList<Json> models = modelMaps(r);
  if (models.isEmpty())
    col->addWidget(note(QStringLiteral("Найдите модели в каталоге ") + _spec.title +
                            QStringLiteral(" и добавьте нужные — они появятся в выборе модели чата."),
                        t.text3, box));
  QList<QWidget*> rows;
  for (const Json& m : models) {
    QStringList second{jsonMemberText(m, "model"), QStringLiteral("контекст ") + contextText(member(m, "context_length")),
                       pricesOf(m)};
    second << modelTraits(m);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("router-model-") + jsonMemberText(m, "id"));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(14, 8, 6, 8);
    rl->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KitLabel(jsonMemberText(m, "label"), AppText::weight(AppText::body(), 500), t.text, 2, row));
    texts->addWidget(new KitLabel(second.join(QStringLiteral(" · ")), AppText::caption(), t.text3, 0, row));
    texts->addWidget(new KitLabel(spendText(member(m, "usage")), AppText::caption(), t.text2, 0, row));
    rl->addLayout(texts, 1);
    rl->addWidget(iconButton(QStringLiteral("pencil"),
                             _busy ? std::function<void()>() : [this, m] { _tasks.start([this, m] { return rename(m); }); },
                             QStringLiteral("Переименовать"), row),
                  0, Qt::AlignVCenter);
    rl->addWidget(iconButton(QStringLiteral("trash-2"), [this, m] { _tasks.start([this, m] { return remove(m); }); },
                             QStringLiteral("Убрать"), row),
                  0, Qt::AlignVCenter);
    rows << row;
  }
  auto* add = new AppRow({.title = QStringLiteral("Добавить модель"),
                          .icon = QStringLiteral("plus"),
                          .onTap = _busy ? std::function<void()>() : [this] { _tasks.start([this] { return addModels(); }); },
                          .chevron = true});
  add->setObjectName(QStringLiteral("router-add"));
  rows << add;
  col->addWidget(settings::lib::list(rows));
  const Json removed = jsonIsMap(r, "removed") ? r["removed"] : Json::object();
  const Json* gone = jsonFind(removed, "calls");
  if (gone && gone->is_number() && gone->get<double>() > 0)
    col->addWidget(note(QStringLiteral("Удалённые модели: ") + moneyText(member(removed, "cost_usd")), t.text3, box));
  col->addWidget(note(_spec.spendNote, t.text4, box));
  return box;
}

// ---- the sheet and the dialogs ----

QCoro::Task<> showRouterSheet(QWidget* context, UsageFace face, const RouterSpec& spec,
                              std::function<void()> onChanged) {
  AppModalBuilder build = [face, spec, onChanged](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> weak(host);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* box = new RouterBox(face, spec, onChanged);
    scroll->setWidget(box);
    scroll->viewport()->setAutoFillBackground(false);
    box->setAutoFillBackground(false);
    scroll->setMinimumHeight(520);
    AppDialog::Options d;
    d.title = spec.title;
    d.content = scroll;
    d.actions = {button(QStringLiteral("Закрыть"), [weak] {
      if (weak && !weak->closing()) weak->dismiss();
    }, AppButtonKind::text, AppButtonSize::lg, QStringLiteral("router-close"), host)};
    d.width = 520;
    auto* dialog = new AppDialog(std::move(d), host);
    dialog->setObjectName(QStringLiteral("router-sheet"));
    return dialog;
  };
  auto shown = showAppModal(context, AppModalKind::dialog, true, std::move(build), AppSheetOptions(),
                            QStringLiteral("router-sheet"));
  co_await std::move(shown);
}

static QCoro::Task<> showRouterSheetOf(UsageFace face, QWidget* context, QString id,
                                       std::function<void()> onChanged) {
  const RouterSpec* spec = routerSpecOf(id);
  if (!spec || !face) co_return;
  auto shown = showRouterSheet(context, face, *spec, std::move(onChanged));
  co_await std::move(shown);
}

IntegrationsFace::RouterSheet routerSheets(UsageFace face) {
  return [face](QWidget* context, QString id, std::function<void()> onChanged) {
    return showRouterSheetOf(face, context, std::move(id), std::move(onChanged));
  };
}

namespace {

// The dialog of one text field with "Отмена" and "Сохранить": closes with what
// `done` makes of the text, or stays open when it gives none.
QWidget* fieldDialog(AppModalHost* host, const QString& title, AppTextField::Options field, const QString& noteText,
                     std::function<std::optional<QVariant>(AppTextField*)> done, const QString& key,
                     std::function<void(AppTextField*)> setup = {}) {
  QPointer<AppModalHost> weak(host);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  field.autofocus = true;
  auto confirm = std::make_shared<std::function<void()>>();
  field.onSubmitted = [confirm](const QString&) {
    if (*confirm) (*confirm)();
  };
  auto* f = new AppTextField(std::move(field), content);
  f->setObjectName(key + QStringLiteral("-field"));
  if (setup) setup(f);
  col->addWidget(f);
  col->addWidget(note(noteText, AppTokens::of(host).text3, content));
  QPointer<AppTextField> wf(f);
  *confirm = [weak, wf, done] {
    if (!weak || !wf || weak->closing()) return;
    if (std::optional<QVariant> v = done(wf)) weak->close(*v);
  };
  AppDialog::Options d;
  d.title = title;
  d.content = content;
  d.actions = {button(QStringLiteral("Отмена"), [weak] {
                 if (weak && !weak->closing()) weak->dismiss();
               }, AppButtonKind::text, AppButtonSize::lg, key + QStringLiteral("-cancel"), host),
               button(QStringLiteral("Сохранить"), [confirm] { (*confirm)(); }, AppButtonKind::primary,
                      AppButtonSize::lg, key + QStringLiteral("-save"), host)};
  auto* dialog = new AppDialog(std::move(d), host);
  dialog->setObjectName(key);
  return dialog;
}

}  // namespace

QCoro::Task<std::optional<double>> askLowUsd(QWidget* context, QString id, QString title, Json current) {
  (void)id;
  AppModalBuilder build = [title, current](AppModalHost* host) -> QWidget* {
    AppTextField::Options o;
    o.hint = QStringLiteral("$ 5");
    o.mono = true;
    return fieldDialog(
        host, QStringLiteral("Критический баланс"), std::move(o),
        QStringLiteral("Когда на счёте ") + title +
            QStringLiteral(" останется столько или меньше, придёт предупреждение в Telegram; ещё одно — когда деньги "
                           "кончатся. 0 — только тогда."),
        [](AppTextField* f) -> std::optional<QVariant> {
          const std::optional<double> v = lowUsdOf(f->text());
          if (!v) {
            f->setError(QStringLiteral("Сумма в долларах от 0 до 100 000"));
            return std::nullopt;
          }
          return QVariant(*v);
        },
        QStringLiteral("router-low-dialog"),
        [current](AppTextField* f) {
          f->setText(lowUsdField(current));
          if (QLineEdit* line = f->lineEdit()) line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        });
  };
  auto shown = showAppDialog<double>(context, std::move(build));
  const std::optional<double> got = co_await std::move(shown);
  co_return got;
}

QCoro::Task<std::optional<QString>> askModelLabel(QWidget* context, Json model, QString routerId) {
  (void)routerId;
  AppModalBuilder build = [model](AppModalHost* host) -> QWidget* {
    AppTextField::Options o;
    o.hint = defaultModelLabel(jsonMemberText(model, "model"));
    return fieldDialog(
        host, QStringLiteral("Название модели"), std::move(o), jsonMemberText(model, "model"),
        [](AppTextField* f) -> std::optional<QVariant> {
          const QString text = jsTrim(f->text());
          if (text.isEmpty()) return std::nullopt;
          return QVariant(text);
        },
        QStringLiteral("router-label-dialog"),
        [model](AppTextField* f) {
          if (QLineEdit* line = f->lineEdit()) line->setMaxLength(40);
          f->setText(jsonMemberText(model, "label"));
        });
  };
  auto shown = showAppDialog<QString>(context, std::move(build));
  const std::optional<QString> got = co_await std::move(shown);
  co_return got;
}

QCoro::Task<std::optional<Json>> editRouterLow(QWidget* context, UsageFace face, QString id, Json current) {
  const RouterSpec* spec = routerSpecOf(id);
  if (!spec) spec = routerSpecOf(QStringLiteral("featherless"));
  const RouterSpec chosen = *spec;
  std::shared_ptr<Api> api = face.api();
  auto asked = askLowUsd(context, chosen.id, chosen.title, std::move(current));
  const std::optional<double> low = co_await std::move(asked);
  if (!low) co_return std::nullopt;
  auto call = RouterApi(api, chosen.id).setLow(*low);
  const Json answer = co_await std::move(call);
  co_return answer.is_object() ? answer : Json::object();
}

}  // namespace router
