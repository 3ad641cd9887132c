#include "usage/models_page.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "api/api_error.h"
#include "api/billing_api.h"
#include "api/human_error.h"
#include "api/models_api.h"
#include "api/providers.h"
#include "core/errors.h"
#include "core/js_text.h"
#include "settings/settings_shell.h"
#include "settings_kit/live_key_gemini.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/settings_scope.h"
#include "state/page_cache.h"
#include "ui/kit/badge.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/billing_texts.h"
#include "usage/models_view.h"
#include "usage/provider_login.h"
#include "usage/service_models_page.h"
#include "usage/settings_featherless.h"
#include "usage/usage_cards.h"
#include "usage/usage_page.h"

namespace models {

namespace {

const QString kManage = QStringLiteral("/v1/models/manage");

bool hasProviders(const Json& answer) { return answer.is_object() && answer.contains("providers"); }

KitLabel* centred(const QString& text, const TextStyle& style, const QColor& color, QWidget* parent) {
  auto* l = new KitLabel(text, style, color, 0, parent);
  l->setAlignment(Qt::AlignHCenter);
  return l;
}

}  // namespace

QString ModelsPage::managePath() { return kManage; }

ModelsPage::ModelsPage(UsageFace face, QWidget* parent) : QWidget(parent), _session(std::move(face)) {
  setObjectName(QStringLiteral("models-page"));
  confirm = [](QWidget* context, QString title, QString message) {
    return AppDialog::confirm(context, message, QStringLiteral("Скрыть"), title, QStringLiteral("Отмена"));
  };
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  _tabs = new AppSegmented({AppSegment{0, QStringLiteral("Модели"), {}}, AppSegment{1, QStringLiteral("Расход"), {}}},
                           0, [this](const QVariant& v) { setTab(v.toInt() == 1 ? Tab::usage : Tab::models); }, this);
  _tabs->setObjectName(QStringLiteral("models-tabs"));
  _tabs->setFixedWidth(220);
  header->addWidget(_tabs);
  _search = new AppSearchField(QStringLiteral("Найти модель"), [this](const QString& text) { setQuery(text); }, false,
                               this);
  _search->setObjectName(QStringLiteral("models-search"));
  header->addWidget(_search, 1);
  header->addStretch(0);
  _spinner = new AppMark(18, AppTokens::of(this).text3, true, this);
  _spinner->setObjectName(QStringLiteral("models-spinner"));
  header->addWidget(_spinner);
  _refresh = new AppIconButton(QStringLiteral("refresh-cw"), [this] {
    _tasks.start([this] { return load(false, true); });
  }, QStringLiteral("Обновить"), this);
  _refresh->setObjectName(QStringLiteral("models-refresh"));
  header->addWidget(_refresh);
  lay->addLayout(header);

  _stack = new QStackedWidget(this);
  _modelsTab = new QWidget;
  _modelsColumn = new QVBoxLayout(_modelsTab);
  _modelsColumn->setContentsMargins(0, 0, 0, 0);
  _stack->addWidget(_modelsTab);
  lay->addWidget(_stack, 1);

  if (std::shared_ptr<Api> api = _session.api())
    if (std::optional<Json> cached = PageCache::peek(api.get(), kManage); cached && cached->is_object()) {
      _data = *cached;
      _loading = false;
    }
  settings::SettingsActive::watch(this, [this](bool on) { _reactivated(on); });
  _rebuild();
  _started = _tasks.startCompletion([this] { return _start(); });
}

ModelsPage::~ModelsPage() = default;

QCoro::Task<> ModelsPage::_start() {
  QPointer<ModelsPage> self(this);
  _tasks.start([this] { return _loadPlans(); });
  auto first = load(_data.has_value(), false);
  co_await std::move(first);
}

void ModelsPage::_reactivated(bool active) {
  if (active && !_lastActive) {
    PageCache::forget(kManage);
    _tasks.start([this] { return load(true, false); });
  }
  _lastActive = active;
}

void ModelsPage::setTab(Tab tab) {
  if (tab == _tab) return;
  _tab = tab;
  if (tab == Tab::usage && !_usage) {
    _usage = new usage::UsagePage(_session);
    _stack->addWidget(_usage);
  }
  _stack->setCurrentWidget(tab == Tab::usage ? static_cast<QWidget*>(_usage) : _modelsTab);
  _tabs->setValue(tab == Tab::usage ? 1 : 0);
  _rebuildHeader();
}

void ModelsPage::setQuery(const QString& query) {
  if (query == _query) return;
  _query = query;
  if (_search->lineEdit()->text() != query) _search->lineEdit()->setText(query);
  _rebuildList();
}

QList<ProviderGroup*> ModelsPage::groups() const {
  QList<ProviderGroup*> out;
  for (const auto& g : _order)
    if (g) out << g;
  return out;
}

ProviderGroup* ModelsPage::group(const QString& id) const {
  auto it = _groups.find(id);
  return it == _groups.end() ? nullptr : it->second.data();
}

bool ModelsPage::_admin() const { return jsonText(_session.me(), "role") == u"admin"; }

void ModelsPage::_loadModels() {
  _tasks.start([session = _session]() -> QCoro::Task<> {
    try {
      auto loading = session.loadModels();
      co_await std::move(loading);
    } catch (const std::exception&) {  // the picker keeps its error text
    }
  });
}

QCoro::Task<> ModelsPage::load(bool background, bool refresh) {
  QPointer<ModelsPage> self(this);
  const quint64 g = ++_loadGen;
  _error.reset();
  if (refresh || background) _refreshing = true;
  _rebuildHeader();
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::exception_ptr failure;
  bool missing = false;
  Json answer;
  try {
    if (refresh) {
      auto call = ModelsApi(api).manage();
      answer = co_await std::move(call);
    } else {
      auto get = PageCache::get(api.get(), kManage);
      answer = co_await std::move(get);
      if (!answer.is_object()) throw FormatError("models/manage");
    }
  } catch (const ApiError& e) {
    missing = e.status == 404;
    failure = std::current_exception();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (g != _loadGen) {
    // A newer load decides what is shown; the cache keeps what the page holds.
    if (_data && !refresh && !failure) PageCache::put(api.get(), kManage, *_data);
    co_return;
  }
  if (!failure) {
    PageCache::put(api.get(), kManage, answer);
    _data = std::move(answer);
    _sorted.reset();
    _unavailable = false;
    _tellSeen();
    _loadModels();
  } else if (missing) {
    _unavailable = true;
  } else if (!_data) {
    _error = humanError(failure);
  } else {
    _session.say(humanError(failure), failure);
  }
  _loading = false;
  _refreshing = false;
  _rebuild();
}

void ModelsPage::take(Json answer) {
  ++_loadGen;
  _data = std::move(answer);
  _sorted.reset();
  _loading = _refreshing = _unavailable = false;
  _error.reset();
  _rebuild();
}

QCoro::Task<> ModelsPage::_loadPlans() {
  QPointer<ModelsPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  const QString path = BillingApi::path();
  try {
    Json answer;
    if (std::optional<Json> fresh = settings::freshAnswer(api.get(), path)) {
      answer = *fresh;
    } else {
      auto get = PageCache::get(api.get(), path);
      answer = co_await std::move(get);
    }
    if (!self) co_return;
    const BillingView view = parseBilling(answer);
    for (const Json& card : view.cards) {
      const QString provider = jsonMemberText(card, "provider");
      if (const Json* plan = jsonFind(card, "plan"); plan && plan->is_object())
        if (const QString name = jsonText(*plan, "name"); !name.isEmpty()) _plans[provider] = name;
      if (const Json* balance = jsonFind(card, "balance"); balance && balance->is_object())
        if (const Json* usd = jsonFind(*balance, "usd"); usd && !usd->is_null())
          if (const QString text = usage::usdText(*usd); !text.isEmpty()) _balances[provider] = text;
    }
  } catch (const std::exception& e) {
    // The groups show no plan or balance from billing.
    qDebug("models: billing for plans: %s", e.what());
    co_return;
  }
  if (self) _rebuildList();
}

void ModelsPage::_tellSeen() {
  if (_seenTold || !_data) return;
  const QStringList ids = models_api::providersWithNew(models_api::modelGroups(*_data));
  if (ids.isEmpty()) return;
  _seenTold = true;
  std::shared_ptr<Api> api = _session.api();
  if (!api) return;
  _tasks.start([api, ids]() -> QCoro::Task<> {
    try {
      auto call = ModelsApi(api).markSeen(ids);
      co_await std::move(call);
    } catch (const std::exception& e) {
      qDebug("models: seen: %s", e.what());
    }
  });
}

void ModelsPage::_syncModel(const QString& id, const Json& value) {
  if (!_data || !jsonIsList(*_data, "providers")) return;
  _sorted.reset();
  for (Json& p : (*_data)["providers"]) {
    if (!p.is_object() || !jsonIsList(p, "models")) continue;
    for (Json& m : p["models"])
      if (m.is_object() && jsonMemberText(m, "id") == id) m["visible"] = value;
  }
}

QCoro::Task<> ModelsPage::tick(Json model, QString provider, bool value) {
  QPointer<ModelsPage> self(this);
  const QString id = jsonMemberText(model, "id");
  const Json old = model.value("visible", Json());
  _syncModel(id, value);
  std::shared_ptr<Api> api = _session.api();
  if (!api || !_data) co_return;
  PageCache::put(api.get(), kManage, *_data);
  _rebuildList();
  try {
    auto call = ModelsApi(api).setVisible(id, value);
    co_await std::move(call);
    if (!self) co_return;
    _loadModels();
  } catch (const std::exception&) {
    if (!self) co_return;
    const bool oldShown = !(old.is_boolean() && !old.get<bool>());
    _syncModel(id, oldShown);
    // The row's own record gets its value back as it was.
    _sorted.reset();
    if (_data && jsonIsList(*_data, "providers"))
      for (Json& p : (*_data)["providers"])
        if (p.is_object() && jsonMemberText(p, "id") == provider && jsonIsList(p, "models"))
          for (Json& m : p["models"])
            if (m.is_object() && jsonMemberText(m, "id") == id) m["visible"] = old;
    _rebuildList();
    _session.say(humanError(std::current_exception()), std::current_exception());
  }
}

QCoro::Task<> ModelsPage::_manageCall(QString provider, std::function<QCoro::Task<Json>()> call) {
  QPointer<ModelsPage> self(this);
  if (_busy.contains(provider)) co_return;
  _busy.insert(provider);
  _rebuildList();
  std::shared_ptr<Api> api = _session.api();
  bool reload = false;
  try {
    if (!api) throw std::runtime_error("session gone");
    auto running = call();
    Json answer = co_await std::move(running);
    if (hasProviders(answer)) {
      PageCache::put(api.get(), kManage, answer);
      if (self) {
        ++_loadGen;
        _data = std::move(answer);
        _sorted.reset();
      }
    } else {
      reload = true;
    }
    if (self) _loadModels();
  } catch (const std::exception&) {
    if (self) _session.say(humanError(std::current_exception()), std::current_exception());
    reload = true;
  }
  if (self && reload) {
    auto again = load();
    co_await std::move(again);
  }
  if (!self) co_return;
  _busy.remove(provider);
  _rebuild();
}

QCoro::Task<> ModelsPage::hideOld(Json group) {
  QPointer<ModelsPage> self(this);
  const QString provider = jsonMemberText(group, "id");
  const int count = models_api::supersededToHide(group);
  auto asked = confirm(this, QStringLiteral("Скрыть ") + QString::number(count) + u' ' + modelsNoun(count) + u'?',
                       QStringLiteral("Они заменены новыми версиями. Вернуть любую можно галочкой."));
  const bool yes = co_await std::move(asked);
  if (!self || !yes) co_return;
  std::shared_ptr<Api> api = _session.api();
  auto running = _manageCall(provider, [api, provider] { return ModelsApi(api).hideSuperseded({provider}); });
  co_await std::move(running);
}

QCoro::Task<> ModelsPage::setAutoNew(QString provider, bool value) {
  std::shared_ptr<Api> api = _session.api();
  auto running = _manageCall(provider, [api, provider, value] { return ModelsApi(api).setAutoNew(provider, value); });
  co_await std::move(running);
}

QCoro::Task<> ModelsPage::_key(QString provider) {
  QPointer<ModelsPage> self(this);
  const router::RouterSpec* spec = router::routerSpecOf(provider);
  if (!spec) co_return;
  auto shown = router::showRouterSheet(this, _session, *spec, [self] {
    if (self) self->_tasks.start([self] { return self->load(false, true); });
  });
  co_await std::move(shown);
  if (self) {
    auto again = load(true, false);
    co_await std::move(again);
  }
}

QCoro::Task<> ModelsPage::_add(QString provider) {
  QPointer<ModelsPage> self(this);
  const router::RouterSpec* spec = router::routerSpecOf(provider);
  if (!spec) co_return;
  auto shown = router::showRouterSearch(this, _session, *spec, [self] {
    if (!self) return;
    self->_tasks.start([self] { return self->load(); });
    self->_loadModels();
  });
  co_await std::move(shown);
}

// Google's group carries the live-voice key row; a changed key reloads.
std::function<QWidget*()> ModelsPage::_liveVoiceKeyRow() {
  return [self = QPointer<ModelsPage>(this), session = _session] {
    return settings::makeGeminiKeyRow(
        [session] { return session.api(); },
        [self] {
          if (self) self->_tasks.start([self] { return self->load(false, true); });
        },
        true);
  };
}

std::function<void()> ModelsPage::_loginOf(const Json& group) {
  QPointer<ModelsPage> self(this);
  const QString id = jsonMemberText(group, "id");
  if (jsonFind(group, "added")) {
    if (jsonTrue(group, "shared")) return {};
    return [self, id] {
      if (self) self->_tasks.start([self, id] { return self->_key(id); });
    };
  }
  const Json* login = jsonFind(group, "login");
  if (!_admin() || !login || !login->is_string()) return {};
  const QString how = jsonQString(*login);
  return [self, id, how] {
    if (!self) return;
    self->_tasks.start([self, id, how] {
      return showProviderLogin(self, self->_session, id, how, [self] {
        if (self) self->_tasks.start([self] { return self->load(false, true); });
      });
    });
  };
}

void ModelsPage::_rebuild() {
  _rebuildHeader();
  _rebuildList();
}

void ModelsPage::_rebuildHeader() {
  const bool models = _tab == Tab::models;
  _search->setVisible(models && !_loading && !_unavailable && !_error);
  _spinner->setVisible(models && _refreshing);
  _refresh->setVisible(models && !_refreshing);
  _refresh->setEnabled(!_loading);
}

void ModelsPage::_message(const QString& title, const QString& caption, bool retry) {
  const AppTokens& t = AppTokens::of(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("models-message"));
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(16, 48, 16, 16);
  col->setSpacing(8);
  col->addWidget(centred(title, AppText::weight(AppText::body(), 500), t.text, box));
  if (!caption.isEmpty()) col->addWidget(centred(caption, AppText::caption(), t.text3, box));
  if (retry) {
    QPointer<ModelsPage> self(this);
    auto* again = new AppButton(QStringLiteral("Повторить"), [self] {
      if (self) self->_tasks.start([self] { return self->load(); });
    }, AppButtonKind::secondary, AppButtonSize::md, box);
    again->setObjectName(QStringLiteral("models-retry"));
    col->addWidget(again, 0, Qt::AlignHCenter);
  }
  col->addStretch(1);
  _modelsColumn->addWidget(box, 1);
  _content = box;
}

void ModelsPage::_rebuildList() {
  // The sorted groups are kept until the data change: a keystroke only filters them.
  if (!_sorted) _sorted = std::make_unique<Sorted>(_data ? models_api::modelGroups(*_data) : Json::array());
  const Json& all = _sorted->groups;
  const bool listed = !_loading && !_unavailable && !_error && !all.empty();
  // Anything but the list is made anew; the list keeps its groups.
  if (_content && (!listed || !_list)) {
    _content->hide();
    _content->deleteLater();
    _content = nullptr;
    _list = nullptr;
    _nothing = nullptr;
    _groups.clear();
    _order.clear();
  }
  if (_loading) return _showSkeleton();
  if (_unavailable)
    return _message(QStringLiteral("Недоступно на этом сервере"),
                    QStringLiteral("Обновите сервер, чтобы управлять моделями здесь."), false);
  if (_error) return _message(*_error, {}, true);
  if (all.empty())
    return _message(QStringLiteral("Моделей пока нет"),
                    _admin() ? QStringLiteral("Войдите в аккаунт Claude, ChatGPT, GLM или Google Gemini на сервере.")
                             : QStringLiteral("Доступ к моделям настраивает администратор. Вы также можете "
                                              "подключить личный ключ роутера в разделе «Интеграции»."),
                    false);

  if (!_list) _makeList();
  _placeGroups();
}

void ModelsPage::_showSkeleton() {
  auto* sk = new QWidget;
  sk->setObjectName(QStringLiteral("models-skeleton"));
  auto* sl = new QVBoxLayout(sk);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->setSpacing(12);
  sl->addWidget(new usage::SkeletonCard(4, sk));
  sl->addWidget(new usage::SkeletonCard(3, sk));
  sl->addStretch(1);
  _modelsColumn->addWidget(sk, 1);
  _content = sk;
}

// The list's frame: the service tasks row, the "nothing found" line, the groups' column and the
// footer.
void ModelsPage::_makeList() {
  const AppTokens& t = AppTokens::of(this);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("models-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget;
  inner->setAutoFillBackground(false);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 24);
  col->setSpacing(12);
  QPointer<ModelsPage> self(this);
  AppRow::Options o;
  o.title = QStringLiteral("Служебные задачи");
  o.subtitle = QStringLiteral("Какие модели делают сводки, названия, ревью — и кто их подменяет");
  o.maxLines = 3;
  o.icon = QStringLiteral("layers");
  o.chevron = true;
  o.onTap = [self] {
    if (self)
      settings::PageStack::over(self->window())->push(makeServiceModelsScreen(self->_session));
  };
  auto* service = new AppRow(std::move(o));
  service->setObjectName(QStringLiteral("models-service"));
  col->addWidget(new AppGroup({service}, QMargins(0, 0, 0, 0), false, 14, inner));
  _nothing = centred(QStringLiteral("Ничего не найдено"), AppText::body(), t.text3, inner);
  _nothing->setObjectName(QStringLiteral("models-nothing"));
  col->addWidget(_nothing);
  _list = new QVBoxLayout;
  _list->setSpacing(12);
  col->addLayout(_list);
  col->addWidget(appGroupFooter(QStringLiteral("Изменения применяются сразу."), inner));
  col->addStretch(1);
  scroll->setWidget(inner);
  _modelsColumn->addWidget(scroll, 1);
  _content = scroll;
}

// The groups that match the query, kept where they were shown and made for the new ones.
void ModelsPage::_placeGroups() {
  Json shown = _sorted->filter(_query);
  const bool searching = !jsTrim(_query).isEmpty();
  _nothing->setVisible(shown.empty());
  QPointer<ModelsPage> self(this);
  std::map<QString, QPointer<ProviderGroup>> kept;
  QList<QPointer<ProviderGroup>> order;
  for (Json& g : shown) {
    const QString id = jsonMemberText(g, "id");
    const bool added = jsonFind(g, "added") != nullptr;
    const bool shared = jsonTrue(g, "shared");
    ProviderGroup::Inputs in;
    in.plan = _plans.value(id);
    if (_balances.contains(id)) in.balance = _balances.value(id);
    in.onModelChanged = [self, id](const Json& model, bool value) {
      if (self) self->_tasks.start([self, model, id, value] { return self->tick(model, id, value); });
    };
    in.onAutoNew = [self, id](bool value) {
      if (self) self->_tasks.start([self, id, value] { return self->setAutoNew(id, value); });
    };
    // The group as shown: while searching, its count covers only the matches.
    in.onHideSuperseded = [self, id] {
      if (!self) return;
      ProviderGroup* w = self->group(id);
      if (!w) return;
      const Json g = w->inputs().group;
      self->_tasks.start([self, g] { return self->hideOld(g); });
    };
    if (added && !shared)
      in.onAddModels = [self, id] {
        if (self) self->_tasks.start([self, id] { return self->_add(id); });
      };
    if (added)
      in.onOpenKey = [self, id] {
        if (self) self->_tasks.start([self, id] { return self->_key(id); });
      };
    in.onSignIn = _loginOf(g);
    if (id == u"gemini") in.extraRow = _liveVoiceKeyRow();
    if (!_refreshing)
      in.onRetry = [self] {
        if (self) self->_tasks.start([self] { return self->load(false, true); });
      };
    in.busy = _busy.contains(id);
    in.searching = searching;
    in.group = std::move(g);
    ProviderGroup* w = group(id);
    if (w) {
      w->setInputs(std::move(in));
    } else {
      w = new ProviderGroup(std::move(in));
      w->setObjectName(QStringLiteral("group-") + id);
    }
    kept[id] = w;
    order << w;
  }
  for (auto& [id, w] : _groups)
    if (w && !kept.count(id)) {
      w->hide();
      w->deleteLater();
    }
  while (_list->count() > 0) delete _list->takeAt(0);
  for (const auto& w : order) {
    _list->addWidget(w);
    w->show();
  }
  _groups = std::move(kept);
  _order = std::move(order);
}

}  // namespace models
