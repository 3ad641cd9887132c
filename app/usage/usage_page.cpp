#include "usage/usage_page.h"

#include <QGuiApplication>
#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/providers.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/ru_plural.h"
#include "model_picker/limit_facts.h"
#include "platform/prefs.h"
#include "settings/settings_shell.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"
#include "usage/billing_edit.h"
#include "usage/settings_featherless.h"
#include "usage/billing_texts.h"
#include "usage/usage_cards.h"
#include "usage/usage_fed.h"

VELMORA_LOG_AREA("velmora.usage")

namespace usage {

namespace {

const QString kBilling = QStringLiteral("/v1/billing");
const QString kShare = QStringLiteral("/v1/usage/share");
const QString kUsage = QStringLiteral("/v1/usage?days=30");
const QString kFoldedKey = QStringLiteral("usage_folded_providers");
const QString kModelsFoldedKey = QStringLiteral("usage_all_models_folded");
constexpr int kPollMs = 30'000;
constexpr int kRefreshingMs = 4'000;
constexpr qint64 kExtrasSecs = 300;

struct Last {
  BillingView view;
  QDateTime at;
};

// Per sign-in, gone with it.
QHash<const void*, Last>& lasts() {
  static QHash<const void*, Last> map;
  return map;
}

void keepLast(const UsageFace& face, const BillingView& view, const QDateTime& at) {
  const void* key = face.sessionKey();
  if (!key) return;
  if (!lasts().contains(key)) face.whenGone([key] { lasts().remove(key); });
  lasts()[key] = Last{view, at};
}

Json objectCopy(const std::optional<Json>& v) { return v && v->is_object() ? *v : Json(); }

QString words(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    if (e.message.contains(QLatin1String("reset_changed"))) return QStringLiteral("Окно изменилось, обновите и повторите");
    if (e.status == 409 && e.message.contains(QLatin1String("busy")))
      return QStringLiteral("Сессия ChatGPT занята, повторите чуть позже");
    if (e.message.contains(QLatin1String("reset_failed"))) return QStringLiteral("ChatGPT не принял сброс. Попробуйте позже");
    if (e.status == 403) return QStringLiteral("Это может только администратор");
  } catch (const std::exception&) {
  }
  return humanError(error);
}

bool isVoiceModelId(const QString& id) {
  const QString last = id.section(u'/', -1);
  return last == QLatin1String("gemini-4-live") || last == QLatin1String("gemini-4-live-translate") ||
         last == QLatin1String("gpt-realtime") || last.startsWith(QLatin1String("grok-voice"));
}

double n(const Json& v) { return countOf(&v); }

// Empties a layout, its nested layouts and their widgets but those kept.
void clearLayout(QLayout* layout, const QSet<QWidget*>& keep = {}) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget(); w && !keep.contains(w)) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayout(inner, keep);
    delete item;
  }
}

}  // namespace

std::optional<BillingView> UsagePage::lastView(const UsageFace& face) {
  auto it = lasts().find(face.sessionKey());
  return it == lasts().end() ? std::nullopt : std::optional(it->view);
}

std::optional<QDateTime> UsagePage::lastAt(const UsageFace& face) {
  auto it = lasts().find(face.sessionKey());
  return it == lasts().end() ? std::nullopt : std::optional(it->at);
}

UsagePage::UsagePage(UsageFace face, QWidget* parent, core::Clock& clock)
    : QWidget(parent), _session(std::move(face)), _clock(clock) {
  setObjectName(QStringLiteral("usage"));
  confirm = [](QWidget* context, QString title, QString message) {
    return AppDialog::confirm(context, message, QStringLiteral("Сбросить"), title, QStringLiteral("Отмена"));
  };
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("usage-list"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  _content = new QWidget;
  _column = new QVBoxLayout(_content);
  _column->setContentsMargins(0, 0, 0, 24);
  _column->setSpacing(0);
  scroll->setWidget(_content);
  _content->setAutoFillBackground(false);
  lay->addWidget(scroll);

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) _tasks.start([this] { return refreshQuiet(); });
  });
  _view = lastView(_session);
  if (!_view)
    if (const Json cached = objectCopy(PageCache::peek(_session.api().get(), kBilling)); !cached.is_null()) {
      try {
        _view = parseBilling(cached);
      } catch (const FormatError&) {  // a cached answer of the wrong shape: load afresh
      }
    }
  _loadFolded();
  _shares = objectCopy(PageCache::peek(_session.api().get(), kShare));
  if (_shares.is_null()) _shares = Json::object();
  _setUsage(objectCopy(PageCache::peek(_session.api().get(), kUsage)));
  _loading = !_view;
  _rebuild();
  _tasks.start([this] { return _loadExtras(false); });
  _started = _tasks.startCompletion([this] { return _start(); });
  _clock.later(kPollMs, this, [this] { _poll(); });
}

UsagePage::~UsagePage() = default;

void UsagePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout follows the width: two columns of windows from 600, the
  // header in one row from 540.
  const int bands = (width() >= 600) + (width() >= 540);
  if (bands != _bands) {
    _bands = bands;
    _rebuild();
  }
}

void UsagePage::_poll() {
  _tasks.start([this] { return load(false, true); });
  _clock.later(kPollMs, this, [this] { _poll(); });
}

QCoro::Task<> UsagePage::_start() {
  QPointer<UsagePage> self(this);
  auto first = load(true, false);
  co_await std::move(first);
  if (!self || !_view) co_return;
  const std::optional<QDateTime> known = lastAt(_session);
  std::optional<QDateTime> t = known;
  if (!t) t = PageCache::at(_session.api().get(), kBilling);
  bool balance = false;
  for (const Json& c : _view->cards) balance = balance || jsonIsMap(c, "balance");
  if (balance || _view->stale || !t || t->secsTo(_clock.now()) > 300) {
    auto quiet = refreshQuiet();
    co_await std::move(quiet);
  }
}

QCoro::Task<> UsagePage::load(bool first, bool silent) {
  QPointer<UsagePage> self(this);
  if (_manual || _quiet) co_return;
  const quint64 g = ++_generation;
  if (!silent) {
    _error.reset();
    _rebuild();
  }
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  std::optional<BillingView> fresh;
  std::exception_ptr failure;
  Json answer;
  bool missing = false;
  try {
    try {
      if (silent) {
        auto call = BillingApi(api).cards();
        answer = co_await std::move(call);
      } else {
        std::optional<Json> cached = first ? settings::freshAnswer(api.get(), kBilling, _clock) : std::nullopt;
        if (cached) {
          answer = *cached;
        } else {
          auto get = PageCache::get(api.get(), kBilling);
          answer = co_await std::move(get);
        }
        if (!answer.is_object()) throw BillingTypeError("billing");
      }
      fresh = parseBilling(answer);
    } catch (const ApiError& e) {
      if (e.status != 404) throw;
      missing = true;
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (missing) {
    // A server without the billing endpoint: the cards come from its limits.
    answer = Json();
    try {
      auto legacy = _legacy(api);
      fresh = co_await std::move(legacy);
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
  }
  if (!self) co_return;
  if (g != _generation) {
    if (_raw.is_object()) PageCache::put(api.get(), kBilling, _raw);
    co_return;
  }
  if (answer.is_object() && fresh) {
    _raw = answer;
    PageCache::put(api.get(), kBilling, answer);
  }
  _loading = false;
  const bool got = fresh.has_value();
  if (fresh) {
    _view = std::move(fresh);
    keepLast(_session, *_view, _clock.now());
  } else if (!_view) {
    _error = humanError(failure);
  } else if (!silent) {
    _session.say(humanError(failure), failure);
  }
  _rebuild();
  if (got) {
    if (silent) _tasks.start([this] { return _loadExtras(true); });
    if (_view->refreshing && !_quiet)
      _clock.later(kRefreshingMs, this, [this] { _tasks.start([this] { return load(false, true); }); });
  }
}

QCoro::Task<BillingView> UsagePage::_legacy(std::shared_ptr<Api> api) {
  auto call = api->call(QStringLiteral("GET"), QStringLiteral("/v1/limits"));
  const Json answer = co_await std::move(call);
  if (!answer.is_object()) throw BillingTypeError("limits");
  Json cards = Json::array();
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object() || !jsonIsList(v, "windows")) continue;
    Json card = {{"provider", it.key()}, {"status", "unknown"}, {"windows", Json::array()}};
    for (const Json& w : v["windows"]) {
      if (!w.is_object()) continue;
      Json copy = w;
      copy["used_percent"] = w.value("used", Json());
      card["windows"].push_back(copy);
    }
    const QString plan = jsonText(v, "plan");
    if (!plan.isEmpty() && plan != QLatin1String("plan") && plan != QLatin1String("api")) {
      QString name = plan;
      name[0] = name[0].toUpper();
      card["plan"] = Json{{"name", name.toStdString()}};
    }
    cards.push_back(card);
  }
  co_return parseBilling(Json{{"cards", cards}});
}

QCoro::Task<> UsagePage::refresh() { return _refresh(true); }
QCoro::Task<> UsagePage::refreshQuiet() { return _refresh(false); }

QCoro::Task<> UsagePage::_refresh(bool manual) {
  QPointer<UsagePage> self(this);
  if (_manual || _quiet) co_return;
  (manual ? _manual : _quiet) = true;
  _rebuild();
  const quint64 g = ++_generation;
  std::shared_ptr<Api> api = _session.api();
  try {
    if (!api) throw BillingTypeError("billing: no client");
    auto call = BillingApi(api).refresh(manual);
    const Json answer = co_await std::move(call);
    if (self && g == _generation) _take(answer);
  } catch (const std::exception&) {
    if (self && manual) _session.say(words(std::current_exception()), failureKind(std::current_exception()));
  }
  if (!self) co_return;
  (manual ? _manual : _quiet) = false;
  _rebuild();
}

void UsagePage::take(const Json& answer) {
  _take(answer);
  _rebuild();
}

void UsagePage::_take(const Json& answer) {
  _view = parseBilling(answer);
  _raw = answer;
  if (std::shared_ptr<Api> api = _session.api()) PageCache::put(api.get(), kBilling, answer);
  keepLast(_session, *_view, _clock.now());
  _loading = false;
  _error.reset();
}

QCoro::Task<> UsagePage::_loadExtras(bool silent) {
  QPointer<UsagePage> self(this);
  const QDateTime now = _clock.now();
  if (silent && _extrasAt && _extrasAt->secsTo(now) < kExtrasSecs) co_return;
  _extrasAt = now;
  std::shared_ptr<Api> api = _session.api();
  if (!api) co_return;
  auto fetch = [api, silent](QString path) -> QCoro::Task<Json> {
    try {
      std::optional<Json> cached = silent ? std::nullopt : settings::freshAnswer(api.get(), path);
      if (cached) co_return *cached;
      auto get = PageCache::get(api.get(), path);
      Json got = co_await std::move(get);
      co_return got;
    } catch (const std::exception&) {
      logDropped(lcArea(), "loading a usage section");
      co_return PageCache::peek(api.get(), path).value_or(Json());
    }
  };
  auto shareTask = fetch(kShare);
  auto usageTask = fetch(kUsage);
  Json share = co_await std::move(shareTask);
  Json used = co_await std::move(usageTask);
  if (!self) co_return;
  takeExtras(std::move(share), std::move(used));
}

void UsagePage::takeExtras(Json share, Json used) {
  if (!share.is_object()) share = Json::object();
  if (!used.is_object()) used = Json();
  // A poll's answers equal to those shown change nothing on the page.
  if (share == _shares && used == _usage) return;
  _shares = std::move(share);
  _setUsage(std::move(used));
  _rebuild();
}

void UsagePage::_setUsage(Json used) {
  _usage = std::move(used);
  const Json* rows = _usage.is_object() ? jsonFind(_usage, "rows") : nullptr;
  _models = usageByModel(rows ? *rows : Json());
  _usageChanged = true;
}

void UsagePage::_loadFolded() {
  platform::Prefs* prefs = _session.prefs();
  if (!prefs) return;
  const std::optional<QStringList> list = prefs->getStringList(kFoldedKey);
  const std::optional<bool> models = prefs->getBool(kModelsFoldedKey);
  if (list && !_cardsTouched) _folded = QSet<QString>(list->begin(), list->end());
  if (models && !_modelsTouched) _modelsFolded = *models;
}

void UsagePage::_saveFolded() {
  platform::Prefs* prefs = _session.prefs();
  if (!prefs) return;
  QStringList list(_folded.begin(), _folded.end());
  list.sort();
  prefs->setStringList(kFoldedKey, list);
}

void UsagePage::toggleCard(const QString& provider) {
  _cardsTouched = true;
  if (!_folded.remove(provider)) _folded.insert(provider);
  _rebuild();
  _saveFolded();
}

void UsagePage::toggleAll() {
  if (!_view) return;
  QStringList ids;
  for (const Json& c : _view->cards) ids << jsonMemberText(c, "provider");
  const bool all = !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return _folded.contains(id); });
  _cardsTouched = true;
  for (const QString& id : ids) {
    if (all) _folded.remove(id);
    else _folded.insert(id);
  }
  _rebuild();
  _saveFolded();
}

void UsagePage::toggleModels() {
  _modelsTouched = true;
  _modelsFolded = !_modelsFolded;
  _modelsTurn = true;
  _rebuild();
  if (platform::Prefs* prefs = _session.prefs()) prefs->setBool(kModelsFoldedKey, _modelsFolded);
}

QString UsagePage::resetMessage(const Json& card) {
  QList<Json> items, windows;
  if (jsonIsMap(card, "resets") && jsonIsList(card["resets"], "items"))
    for (const Json& i : card["resets"]["items"])
      if (i.is_object()) items << i;
  if (jsonIsList(card, "windows"))
    for (const Json& w : card["windows"])
      if (w.is_object()) windows << w;
  if (items.isEmpty() || windows.isEmpty()) return {};
  std::stable_sort(windows.begin(), windows.end(), [](const Json& a, const Json& b) {
    return countOf(jsonFind(a, "seconds")) > countOf(jsonFind(b, "seconds"));
  });
  const Json& w = windows.front();
  const double percent = windowPercent(w);
  const std::optional<qint64> count =
      jsonIsMap(card, "resets") ? jsonWhole(card["resets"], "count") : std::nullopt;
  const qint64 left = (count ? *count : qint64(items.size())) - 1;
  const QString until = items.size() >= 2 ? epochDayText(items[1].value("expires_at", Json())) : QString();
  const QString name = jsonMemberText(w, "name");
  QString word;
  if (name == QLatin1String("week")) word = QStringLiteral("недели");
  else if (name == QLatin1String("five_hour")) word = QStringLiteral("5 часов");
  else word = u'«' + (jsonNonEmpty(w, "label").value_or(name)) + u'»';
  QString out = QStringLiteral("Окно ") + word + QStringLiteral(" ChatGPT обнулится: ") + percentText(percent) +
                QStringLiteral("\u00a0→ 0\u00a0%");
  if (left < 1) return out + QStringLiteral(". Это последний сброс.");
  out += QStringLiteral(". Останется ") +
         ruCount(left, QStringLiteral("сброс"), QStringLiteral("сброса"), QStringLiteral("сбросов"));
  if (!until.isEmpty()) out += QStringLiteral(" до ") + until;
  return out + u'.';
}

QCoro::Task<> UsagePage::reset(Json card) {
  QPointer<UsagePage> self(this);
  if (_resetting) co_return;
  const QString message = resetMessage(card);
  if (message.isEmpty()) co_return;
  auto ask = confirm(this, QStringLiteral("Использовать сброс лимита?"), message);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  _resetting = true;
  bool reload = false;
  _rebuild();
  std::shared_ptr<Api> api = _session.api();
  try {
    if (!api) throw BillingTypeError("billing: no client");
    QList<Json> windows;
    for (const Json& w : card["windows"])
      if (w.is_object()) windows << w;
    std::stable_sort(windows.begin(), windows.end(), [](const Json& a, const Json& b) {
      return countOf(jsonFind(a, "seconds")) > countOf(jsonFind(b, "seconds"));
    });
    QString id;
    for (const Json& i : card["resets"]["items"])
      if (i.is_object()) {
        id = jsonMemberText(i, "id");
        break;
      }
    auto call = BillingApi(api).resetChatgpt(id, windowPercent(windows.front()));
    const Json answer = co_await std::move(call);
    if (self) _view = parseBilling(answer);
  } catch (const std::exception&) {
    if (self) {
      _session.say(words(std::current_exception()), failureKind(std::current_exception()));
      try {
        std::rethrow_exception(std::current_exception());
      } catch (const ApiError& e) {
        reload = e.status == 409;
      } catch (const std::exception&) {  // said above
      }
    }
  }
  if (!self) co_return;
  _resetting = false;
  _rebuild();
  // A busy or changed session: what the server holds now, before the next try.
  if (reload) co_await load(false, true);
}

void UsagePage::_routerActions(CardInputs& in, const QString& provider) {
  const Json& card = in.card;
  const Json* balance = jsonFind(card, "balance");
  if (!jsonTrue(card, "shared") && balance && balance->is_object() && jsonFind(*balance, "usd") &&
      !(*balance)["usd"].is_null() && isRouterProvider(provider))
    in.onLowBalance = [this, provider] { _tasks.start([this, provider] { return _low(provider); }); };
  if (router::routerSpecOf(provider))
    in.onOpenRouter = [this, provider] { _tasks.start([this, provider] { return _openRouter(provider); }); };
}

QCoro::Task<> UsagePage::_low(QString provider) {
  QPointer<UsagePage> self(this);
  const std::optional<Json> card = _card(provider);
  const Json current = card && jsonIsMap(*card, "balance") ? (*card)["balance"].value("low_usd", Json()) : Json();
  try {
    auto asked = router::editRouterLow(this, _session, provider, current);
    const std::optional<Json> got = co_await std::move(asked);
    if (!self || !got) co_return;
    auto again = load(false, true);
    co_await std::move(again);
  } catch (const std::exception&) {
    if (self) _session.say(words(std::current_exception()), failureKind(std::current_exception()));
  }
}

QCoro::Task<> UsagePage::_openRouter(QString provider) {
  QPointer<UsagePage> self(this);
  const router::RouterSpec* spec = router::routerSpecOf(provider);
  if (!spec) co_return;
  const auto changed = [self] {
    if (self) self->_tasks.start([self] { return self->load(false, true); });
  };
  auto shown = router::showRouterSheet(this, _session, *spec, changed);
  co_await std::move(shown);
  if (!self) co_return;
  auto again = load(false, true);
  co_await std::move(again);
}

QCoro::Task<> UsagePage::_edit(Json card) {
  QPointer<UsagePage> self(this);
  auto editing = showBillingEditor(this, BillingApi(_session.api()), std::move(card));
  const std::optional<Json> answer = co_await std::move(editing);
  if (!self || !answer) co_return;
  try {
    _view = parseBilling(*answer);
  } catch (const FormatError&) {  // an answer of the wrong shape: the next load shows the cards
  }
  _rebuild();
}

QString UsagePage::refreshedLine(const QDateTime& now) const {
  QDateTime t;
  if (_view) {
    const Json& at = _view->refreshedAt;
    if (at.is_number() && std::isfinite(at.get<double>()) && std::fabs(at.get<double>()) < 1e13)
      t = QDateTime::fromSecsSinceEpoch(qint64(at.get<double>())).toLocalTime();
    else if (at.is_string())
      t = QDateTime::fromString(jsonQString(at), Qt::ISODateWithMs).toLocalTime();
  }
  QString out = todayLine(now);
  if (t.isValid())
    out += QStringLiteral(". Данные обновлены в ") + t.toString(QStringLiteral("HH:mm"));
  if (_quiet || (_view && _view->refreshing)) out += QStringLiteral(" · обновляется…");
  return out;
}

bool UsagePage::_admin() const { return jsonText(_session.me(), "role") == QLatin1String("admin"); }

const Json* UsagePage::_model(const QString& id, bool canonicalFallback) const {
  const Json& list = _session.modelList();
  auto find = [&](const QString& want) -> const Json* {
    if (!list.is_array()) return nullptr;
    for (const Json& m : list) {
      const QString mid = jsonMemberText(m, "id");
      if (mid == want || mid.endsWith(u'/' + want) || want.endsWith(u'/' + mid)) return &m;
    }
    return nullptr;
  };
  if (const Json* m = find(id)) return m;
  if (!canonicalFallback) return nullptr;
  const QString c = providers::canonicalModelId(id);
  return c == id ? nullptr : find(c);
}

std::optional<QString> UsagePage::_providerId(const QString& id) const {
  if (const Json* m = _model(id, false); m && jsonFind(*m, "provider") && (*m)["provider"].is_string())
    return jsonText(*m, "provider");
  for (const auto& [prefix, provider] : std::initializer_list<std::pair<const char*, const char*>>{
           {"claude2/", "claude2"}, {"claude/", "claude"}, {"gemini2/", "gemini2"}, {"gemini/", "gemini"},
           {"gemini-", "gemini"},   {"grok/", "grok"},     {"grok-", "grok"},       {"xai/", "grok"},
           {"gpt-", "chatgpt"},     {"openai/", "chatgpt"}})
    if (id.startsWith(QLatin1String(prefix))) return QString::fromLatin1(provider);
  if (id.size() >= 2 && id[0] == u'o' && id[1].isDigit()) return QStringLiteral("chatgpt");
  const qsizetype slash = id.indexOf(u'/');
  if (slash > 0) return id.left(slash);
  return std::nullopt;
}

QString UsagePage::_name(const QString& id) const {
  const QString last = id.section(u'/', -1);
  if (last == QLatin1String("gemini-4-live")) return QStringLiteral("Gemini 4 Live");
  if (last == QLatin1String("gemini-4-live-translate")) return QStringLiteral("Gemini 4 Live Translate");
  if (last == QLatin1String("gpt-realtime")) return QStringLiteral("ChatGPT Realtime");
  if (last == QLatin1String("grok-voice-3.0") || last == QLatin1String("grok-voice")) return QStringLiteral("Grok Voice 3.0");
  if (const Json* m = _model(id, true); m && jsonFind(*m, "label") && (*m)["label"].is_string())
    return providers::bareLabel(jsonText(*m, "label"));
  static const QRegularExpression claude(QStringLiteral("^claude-([a-z]+)-(\\d+)-(\\d+)"));
  if (const auto match = claude.match(last); match.hasMatch()) {
    QString family = match.captured(1);
    family[0] = family[0].toUpper();
    return family + u' ' + match.captured(2) + u'.' + match.captured(3);
  }
  if (last.startsWith(QLatin1String("glm-")))
    return QStringLiteral("GLM-") + last.mid(4).replace(QStringLiteral("-flash"), QStringLiteral(" Flash"));
  QString out = last;
  if (out.startsWith(QLatin1String("gpt-"), Qt::CaseInsensitive)) out.replace(0, 4, QStringLiteral("GPT-"));
  return out;
}

bool UsagePage::_outsideShown() const {
  // Some window whose share line counts what went past Velmora.
  bool outside = false;
  if (!_view) return false;
  for (const Json& c : _view->cards) {
    const std::string p = jsonKey(jsonMemberText(c, "provider"));
    if (!jsonIsList(_shares, p.c_str()) || !jsonIsList(c, "windows")) continue;
    for (const Json& w : c["windows"]) {
      if (!w.is_object()) continue;
      for (const Json& s : _shares[p])
        if (s.is_object() && jsonMemberText(s, "name") == jsonMemberText(w, "name")) {
          outside = outside || shareCountsOutside(&s);
          break;
        }
    }
  }
  return outside;
}

void UsagePage::_modelSections(const QList<ModelUsage>& models) {
  const AppTokens& t = AppTokens::of(this);
  QWidget* parent = _content;
  auto nameOf = [this](const QString& id) { return _name(id); };
  // Live voice.
  QList<ModelUsage> voice;
  for (const ModelUsage& m : models)
    if (m.kind == QStringLiteral("voice") || isVoiceModelId(m.model)) voice << m;
  auto providerOf = [this](const QString& id) -> std::optional<QString> {
    const std::optional<QString> p = _providerId(id);
    return p ? std::optional(providers::providerName(*p)) : std::nullopt;
  };
  if (!voice.isEmpty()) {
    double calls = 0, fresh = 0, cost = 0;
    for (const ModelUsage& m : voice) {
      calls += std::round(m.calls);
      fresh += m.fresh;
      cost += m.costUsd;
    }
    _column->addSpacing(8);
    auto* title = appSectionTitle(QStringLiteral("Живой голос агента (30 дней)"), parent);
    title->setObjectName(QStringLiteral("usage-voice-section"));
    _column->addWidget(title);
    QStringList parts{callsText(calls)};
    if (fresh > 0) parts << billing::tokensShort(fresh) + QStringLiteral(" токенов");
    parts << (cost > 0 ? u'$' + QString::number(cost, 'f', cost < 0.01 ? 4 : 2) : QStringLiteral("подписка"));
    auto* summary = new KitLabel(parts.join(QStringLiteral(" · ")), AppText::tnum(AppText::weight(AppText::body(), 500)),
                                 t.text, 0, parent);
    summary->setObjectName(QStringLiteral("usage-voice-summary"));
    summary->setContentsMargins(4, 0, 0, 10);
    _column->addWidget(summary);
    if (!_voiceList || _usageChanged) {
      if (!_voiceList) {
        _voiceList = new ModelTokens(parent);
        _voiceList->setObjectName(QStringLiteral("usage-voice-models"));
      }
      _voiceList->setItems(voice, nameOf, providerOf, QStringLiteral("voice-model-usage-"));
    }
    _column->addWidget(_voiceList);
    _voiceList->show();
  } else if (_voiceList) {
    _voiceList->setParent(nullptr);
    _voiceList->deleteLater();
    _voiceList = nullptr;
  }

  // Tokens by model.
  bool placed = false;
  if (_usage.is_object() && jsonIsMap(_usage, "totals")) {
    const Json& totals = _usage["totals"];
    _column->addSpacing(8);
    auto* r = new QHBoxLayout;
    r->addWidget(appSectionTitle(QStringLiteral("Токены за 30 дней по моделям"), parent), 1);
    if (!models.isEmpty()) {
      // A toggle turns from where the last one stood.
      auto* toggle = new FoldToggle(_modelsFolded ? QStringLiteral("Развернуть") : QStringLiteral("Свернуть"),
                                    _modelsTurn ? _modelsFolded : !_modelsFolded, [this] { toggleModels(); }, false,
                                    parent);
      toggle->setObjectName(QStringLiteral("all-models-toggle"));
      toggle->setSemanticLabel(_modelsFolded ? QStringLiteral("Развернуть список моделей")
                                             : QStringLiteral("Свернуть список моделей"));
      if (_modelsTurn) toggle->setOpen(!_modelsFolded, &_clock);
      _modelsTurn = false;
      r->addWidget(toggle);
    }
    _column->addLayout(r);
    QString totalsLine = billing::tokensShort(billing::freshTokens(totals)) + QStringLiteral(" токенов · ") +
                         callsText(std::trunc(n(totals.value("calls", Json()))));
    if (const double cached = n(totals.value("cached", Json())); cached > 0)
      totalsLine += QStringLiteral(" · ещё ") + billing::tokensShort(cached) + QStringLiteral(" прочитано из кэша");
    auto* tl = new KitLabel(totalsLine, AppText::tnum(AppText::weight(AppText::body(), 500)), t.text, 0, parent);
    tl->setObjectName(QStringLiteral("usage-totals"));
    tl->setContentsMargins(4, 0, 0, 10);
    _column->addWidget(tl);
    if (!models.isEmpty() && !_modelsFolded) {
      if (!_allList || _usageChanged) {
        if (!_allList) {
          _allList = new ModelTokens(parent);
          _allList->setObjectName(QStringLiteral("usage-models"));
        }
        _allList->setItems(models, nameOf, providerOf, QStringLiteral("model-usage-"));
      }
      _column->addWidget(_allList);
      _allList->show();
      placed = true;
    }
  }
  if (!placed && _allList) {
    _allList->setParent(nullptr);
    _allList->deleteLater();
    _allList = nullptr;
  }
  _usageChanged = false;
}

void UsagePage::_dropLists() {
  for (QPointer<ModelTokens>* list : {&_allList, &_voiceList})
    if (*list) {
      (*list)->setParent(nullptr);
      (*list)->deleteLater();
      *list = nullptr;
    }
}

std::optional<Json> UsagePage::_card(const QString& provider) const {
  if (_view)
    for (const Json& c : _view->cards)
      if (jsonMemberText(c, "provider") == provider) return c;
  return std::nullopt;
}

// The placeholder while loading, else the failure with "Повторить".
void UsagePage::_noView() {
  const AppTokens& t = AppTokens::of(this);
  QWidget* parent = _content;
  if (_loading && !_error) {
    auto* sk = new QWidget(parent);
    sk->setObjectName(QStringLiteral("usage-skeleton"));
    auto* sl = new QVBoxLayout(sk);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(16);
    sl->addWidget(new SkeletonCard(4, sk));
    sl->addWidget(new SkeletonCard(3, sk));
    _column->addWidget(sk);
    _column->addStretch(1);
    _dropLists();
    return;
  }
  auto* text = new KitLabel(_error.value_or(QStringLiteral("Не получилось загрузить")),
                            AppText::weight(AppText::body(), 500), t.text, 0, parent);
  text->setObjectName(QStringLiteral("usage-error"));
  text->setAlignment(Qt::AlignHCenter);
  _column->addSpacing(32);
  _column->addWidget(text);
  _column->addSpacing(16);
  auto* retry = new AppButton(QStringLiteral("Повторить"), [this] {
    _loading = true;
    _error.reset();
    _tasks.start([this] { return load(); });
  }, AppButtonKind::secondary, AppButtonSize::lg, parent);
  retry->setObjectName(QStringLiteral("usage-retry"));
  _column->addWidget(retry, 0, Qt::AlignHCenter);
  _column->addStretch(1);
  _dropLists();
}

// The refreshed line with "Свернуть все" and "Обновить", in one row from 540.
void UsagePage::_header(const QDateTime& now) {
  const AppTokens& t = AppTokens::of(this);
  QWidget* parent = _content;
  const BillingView& view = *_view;
  auto* head = new QWidget(parent);
  auto* hl = new QVBoxLayout(head);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->setSpacing(8);
  auto* line = new KitLabel(refreshedLine(now), AppText::caption(), t.text3, 2, head);
  line->setObjectName(QStringLiteral("usage-refreshed"));
  AppButton* foldAll = nullptr;
  if (view.cards.size() >= 2) {
    bool all = true;
    for (const Json& c : view.cards) all = all && _folded.contains(jsonMemberText(c, "provider"));
    foldAll = new AppButton(all ? QStringLiteral("Развернуть все") : QStringLiteral("Свернуть все"),
                            [this] { toggleAll(); }, AppButtonKind::secondary, AppButtonSize::sm, head);
    foldAll->setObjectName(QStringLiteral("usage-fold-all"));
  }
  auto* refreshButton = new AppButton(QStringLiteral("Обновить"),
                                      _manual ? std::function<void()>() : [this] { _tasks.start([this] { return refresh(); }); },
                                      AppButtonKind::secondary, AppButtonSize::sm, head);
  refreshButton->setObjectName(QStringLiteral("usage-refresh"));
  refreshButton->setIcon(QStringLiteral("refresh-cw"));
  refreshButton->setBusy(_manual);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addWidget(line, 1);
  if (width() >= 540) {
    if (foldAll) row->addWidget(foldAll);
    row->addWidget(refreshButton);
    hl->addLayout(row);
  } else {
    row->addWidget(refreshButton);
    hl->addLayout(row);
    if (foldAll) hl->addWidget(foldAll, 0, Qt::AlignLeft);
  }
  _column->addWidget(head);
}

// What a provider's card is made of, with the actions the user may take on it.
CardInputs UsagePage::_cardInputs(const Json& card, const QDateTime& now, bool wide, QList<ModelUsage> models) {
  const QString provider = jsonMemberText(card, "provider");
  const bool admin = _admin();
  CardInputs in;
  in.card = card;
  in.admin = admin;
  in.now = now;
  in.shares = _shares;
  // The actions take the card as it stands when used.
  if (admin)
    in.onEdit = [this, provider] {
      if (std::optional<Json> c = _card(provider)) _tasks.start([this, c = *c] { return _edit(c); });
    };
  if (admin && provider == QLatin1String("chatgpt"))
    in.onReset = [this, provider] {
      if (std::optional<Json> c = _card(provider)) _tasks.start([this, c = *c] { return reset(c); });
    };
  in.resetting = _resetting;
  in.wide = wide;
  in.models = std::move(models);
  in.modelName = [this](const QString& id) { return _name(id); };
  in.folded = _folded.contains(provider);
  in.onToggleFold = [this, provider] { toggleCard(provider); };
  in.clock = &_clock;
  _routerActions(in, provider);
  return in;
}

void UsagePage::_rebuild() {
  // The focused control is found again by its name after the rebuild.
  QWidget* focus = QApplication::focusWidget();
  const QString focusName = focus && _content->isAncestorOf(focus) ? focus->objectName() : QString();
  if (!focusName.isEmpty()) setFocus(Qt::OtherFocusReason);
  // Cards and model lists live on: a card of the same shape takes the new
  // answer in place.
  QHash<QString, BillingCard*> cards;
  QSet<QWidget*> keep;
  for (BillingCard* c : _content->findChildren<BillingCard*>(Qt::FindDirectChildrenOnly)) {
    const QString provider = jsonMemberText(c->inputs().card, "provider");
    if (cards.contains(provider)) {
      c->setParent(nullptr);
      c->deleteLater();
      continue;
    }
    cards.insert(provider, c);
    keep.insert(c);
  }
  for (QWidget* list : {static_cast<QWidget*>(_allList), static_cast<QWidget*>(_voiceList), static_cast<QWidget*>(_fed)})
    if (list) keep.insert(list);
  clearLayout(_column, keep);
  auto drop = [](QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  // Whatever is not placed again by the end goes.
  struct Leftovers {
    QHash<QString, BillingCard*>& cards;
    std::function<void(QWidget*)> drop;
    ~Leftovers() {
      for (BillingCard* c : cards) drop(c);
    }
  } leftovers{cards, drop};
  const AppTokens& t = AppTokens::of(this);
  QWidget* parent = _content;
  const QDateTime now = _clock.now();

  if (!_view) {
    _noView();
    return;
  }

  const BillingView& view = *_view;
  _bands = (width() >= 600) + (width() >= 540);
  const bool wide = width() >= 600;
  _header(now);
  if (const QString wait = waitText(view.retryAfter); !wait.isEmpty()) {
    _column->addSpacing(6);
    _column->addWidget(new KitLabel(wait, AppText::caption(), t.amber, 0, parent));
  }
  _column->addSpacing(16);
  if (!view.upcoming.isEmpty()) {
    _column->addWidget(new UpcomingCard(view.upcoming, now, parent));
    _column->addSpacing(16);
  }

  // Model usages by provider.
  const QList<ModelUsage>& models = _models;
  QHash<QString, QList<ModelUsage>> byProvider;
  for (const ModelUsage& m : models)
    if (const std::optional<QString> p = _providerId(m.model)) byProvider[*p] << m;
  auto cardOf = [&](const Json& card) {
    const QString provider = jsonMemberText(card, "provider");
    CardInputs in = _cardInputs(card, now, wide, byProvider.value(provider));
    int from = 0;
    std::optional<bool> wasFolded;
    if (BillingCard* old = cards.take(provider)) {
      if (old->update(in)) return old;
      if (old->isVisible()) from = old->height();
      wasFolded = old->inputs().folded;
      drop(old);
    }
    auto* made = new BillingCard(std::move(in), parent);
    if (wasFolded) made->turnFrom(*wasFolded, _clock);
    // A fold or a change of parts goes from the old height to the new.
    if (from > 0) {
      made->resize(_content->width(), made->height());
      made->animateFrom(from, _clock);
    }
    return made;
  };
  if (view.cards.isEmpty()) {
    _column->addSpacing(16);
    _column->addWidget(new KitLabel(
        QStringLiteral("Подписки сообщают лимиты вместе с ответами — появятся после первого ответа Claude или ChatGPT "
                       "(после перезапуска сервера — тоже); лимиты GLM — сразу после подключения."),
        AppText::caption(), t.text3, 0, parent));
    _column->addSpacing(16);
  } else {
    for (const bool routers : {false, true}) {
      QList<Json> cards;
      for (const Json& c : view.cards)
        if (isRouterCard(c) == routers) cards << c;
      if (cards.isEmpty()) continue;
      _column->addWidget(appSectionTitle(routers ? QStringLiteral("По API") : QStringLiteral("Подписки"), parent));
      for (const Json& c : cards) {
        BillingCard* card = cardOf(c);
        card->raise();  // the children's order follows the cards'
        _column->addWidget(card);
        _column->addSpacing(16);
      }
    }
  }
  if (_outsideShown()) {
    _column->addSpacing(4);
    _column->addWidget(new KitLabel(QStringLiteral("«Вне Velmora» — оценка: сколько окна ушло на ту же подписку мимо "
                                                   "Velmora (claude.ai, ChatGPT в браузере, Claude Code и т. п.), с "
                                                   "погрешностью в несколько процентов."),
                                    AppText::caption(), t.text3, 0, parent));
    _column->addSpacing(8);
  }

  // Made once: it loads when first shown and not again on the page's loads.
  if (!_fed) _fed = new FedSponsorUsageSection(_session, parent);
  _column->addWidget(_fed);

  _modelSections(models);
  _column->addStretch(1);
  if (!focusName.isEmpty())
    if (QWidget* again = _content->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
}

}  // namespace usage
