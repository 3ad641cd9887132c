#include "settings/security_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "api/api.h"
#include "api/device_proof.h"
#include "api/human_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/server_time.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/platform_utils.h"
#include "settings/passkey_settings.h"
#include "settings/profile_section.h"
#include "settings/section_helpers.h"
#include "settings/settings_shell.h"
#include "settings/totp_settings.h"
#include "state/machines_face.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace security {

namespace {

const char* const kSessions = "/v1/me/sessions";
const char* const kDevices = "/v1/devices";
const char* const kEvents = "/v1/me/security-events";

// The value's text form; empty when missing.
QString form(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

QString text(const Json& j, const char* key) { return jsTrim(form(j, key)); }

Json listOf(const Json& answer, const char* key, bool otherShapesEmpty) {
  const Json* list = &answer;
  if (answer.is_object()) {
    list = jsonFind(answer, key);
    if (!list || list->is_null()) return Json::array();
  } else if (answer.is_null()) {
    return Json::array();
  } else if (!answer.is_array()) {
    if (otherShapesEmpty) return Json::array();
    throw FormatError("security list");
  }
  if (!list->is_array()) throw FormatError("security list");
  Json out = Json::array();
  for (const Json& item : *list)
    if (item.is_object()) out.push_back(item);
  return out;
}

}  // namespace

std::optional<QDateTime> parseTime(const Json& v) {
  if (v.is_number()) {
    const double n = v.get<double>();
    if (!std::isfinite(n)) return std::nullopt;
    const double ms = std::abs(n) < 1e11 ? n * 1000 : n;
    // Beyond what a date can hold: no moment.
    if (std::abs(ms) > 8.64e15) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
  }
  if (v.is_string() && !jsTrim(QString::fromStdString(v.get<std::string>())).isEmpty()) return parseServerTime(v);
  return std::nullopt;
}

QString relativeTime(const std::optional<QDateTime>& moment, const QDateTime& now) {
  if (!moment) return {};
  const qint64 secs = moment->secsTo(now);
  if (secs < 60) return QStringLiteral("только что");
  if (secs < 3600) return QString::number(secs / 60) + QStringLiteral(" мин назад");
  const QDateTime m = moment->toLocalTime(), n = now.toLocalTime();
  const qint64 hours = secs / 3600;
  // Under a day on an earlier day of the month still reads in hours.
  if (hours < 24) return QString::number(hours) + QStringLiteral(" ч назад");
  const qint64 days = secs / 86400;
  if (days < 7) return QString::number(days) + QStringLiteral(" дн назад");
  Q_UNUSED(m);
  Q_UNUSED(n);
  return dayTime(*moment, now);
}

QString formatDateTime(const std::optional<QDateTime>& moment, const QDateTime& now) {
  return moment ? dayTime(*moment, now) : QString();
}

QString platformLabel(const QString& platform) {
  const QString p = jsTrim(platform).toLower();
  if (p == QLatin1String("macos") || p == QLatin1String("darwin")) return QStringLiteral("macOS");
  if (p == QLatin1String("ios")) return QStringLiteral("iOS");
  if (p == QLatin1String("android")) return QStringLiteral("Android");
  if (p == QLatin1String("windows")) return QStringLiteral("Windows");
  if (p == QLatin1String("linux")) return QStringLiteral("Linux");
  if (p == QLatin1String("web")) return QStringLiteral("Web");
  if (p == QLatin1String("unknown") || p.isEmpty()) return {};
  return jsTrim(platform);
}

QString sessionIcon(const QString& platform) {
  const QString p = platform.toLower();
  if (p == QLatin1String("ios") || p == QLatin1String("android")) return QStringLiteral("smartphone");
  if (p == QLatin1String("macos") || p == QLatin1String("windows") || p == QLatin1String("linux"))
    return QStringLiteral("laptop");
  if (p == QLatin1String("web")) return QStringLiteral("globe");
  return QStringLiteral("monitor");
}

QString sessionTitle(const Json& session) {
  for (const char* key : {"device", "device_model", "app"}) {
    const QString t = text(session, key);
    if (!t.isEmpty()) return t;
  }
  return QStringLiteral("Устройство");
}

Json parseSessions(const Json& answer) {
  const Json all = listOf(answer, "sessions", false);
  Json out = Json::array(), rest = Json::array();
  for (const Json& s : all) (jsonTrue(s, "current") ? out : rest).push_back(s);
  for (const Json& s : rest) out.push_back(s);
  return out;
}

Json parseAgents(const Json& answer) {
  Json out = Json::array();
  for (const Json& a : listOf(answer, "devices", true))
    if (!jsonTrue(a, "shared") && !jsonTrue(a, "vm")) out.push_back(a);
  return out;
}

Json parseEvents(const Json& answer) { return listOf(answer, "events", false); }

bool isAlert(const Json& event) {
  if (jsonTrue(event, "alert")) return true;
  const QString kind = form(event, "kind").toLower();
  for (const char* w : {"failed", "locked", "reuse", "mismatch"})
    if (kind.contains(QLatin1String(w))) return true;
  return false;
}

QString grantsText(const Json& agent) {
  QStringList names;
  if (const Json* g = jsonFind(agent, "grants"); g && g->is_array())
    for (const Json& n : *g) {
      const QString t = jsTrim(jsonTextForm(n));
      if (!t.isEmpty()) names << t;
    }
  if (names.isEmpty()) return {};
  if (names.size() <= 3) return QStringLiteral("права: ") + names.join(QStringLiteral(", "));
  return QStringLiteral("прав: ") + QString::number(names.size());
}

}  // namespace security

using namespace security;

namespace {

QString joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts)
    if (!p.isEmpty()) kept << p;
  return kept.join(QStringLiteral(" · "));
}

QWidget* plainRow(const QString& title, const QString& sub, const QString& icon) {
  AppRow::Options o;
  o.title = title;
  o.subtitle = sub;
  o.icon = icon;
  return new AppRow(std::move(o));
}

QWidget* pillBox(QList<QWidget*> views) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  for (QWidget* v : views) row->addWidget(v);
  return box;
}

}  // namespace

SecurityPage::SecurityPage(MachinesFace session, std::function<void()> signOut, QWidget* parent)
    : QWidget(parent), _session(std::move(session)), _signOut(std::move(signOut)) {
  setObjectName(QStringLiteral("security-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* body = new PageBody({}, this);
  outer->addWidget(body);
  _column = body->column();
  if (const std::shared_ptr<Api> kept = _session.api()) {
    Api* api = kept.get();
    const auto s = PageCache::peek(api, kSessions), d = PageCache::peek(api, kDevices), e = PageCache::peek(api, kEvents);
    if (s && d && e) {
      try {
        Json ps = parseSessions(*s), pd = parseAgents(*d), pe = parseEvents(*e);
        _sessions = std::move(ps);
        _agents = std::move(pd);
        _events = std::move(pe);
        _loading = false;
      } catch (const std::exception&) {
        // A kept answer of another shape: the load below decides.
      }
    }
  }
  _rebuild();
  const bool background = _allPresent();
  _tasks.start([this, background] { return _load(this, background); });
}

void SecurityPage::reload() {
  _tasks.start([this] { return _load(this, _allPresent()); });
}

QCoro::Task<> SecurityPage::_load(QPointer<SecurityPage> self, bool background) {
  if (!self || !self->_session.api()) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  self->_error.reset();
  if (background || self->_allPresent()) self->_refreshing = true;
  else self->_loading = true;
  self->_rebuild();
  try {
    auto a = api->call(QStringLiteral("GET"), QString::fromLatin1(kSessions));
    auto b = api->call(QStringLiteral("GET"), QString::fromLatin1(kDevices));
    auto c = api->call(QStringLiteral("GET"), QString::fromLatin1(kEvents));
    const Json sa = co_await std::move(a);
    const Json da = co_await std::move(b);
    const Json ea = co_await std::move(c);
    PageCache::put(api.get(), QString::fromLatin1(kSessions), sa);
    PageCache::put(api.get(), QString::fromLatin1(kDevices), da);
    PageCache::put(api.get(), QString::fromLatin1(kEvents), ea);
    Json ps = parseSessions(sa), pd = parseAgents(da), pe = parseEvents(ea);
    if (self) {
      self->_sessions = std::move(ps);
      self->_agents = std::move(pd);
      self->_events = std::move(pe);
      self->_error.reset();
    }
  } catch (...) {
    const QString message = humanError(std::current_exception());
    if (self) {
      if (!self->_allPresent()) self->_error = message;
      else
        self->_session.say(message, FailureKind::other);
    }
  }
  if (!self) co_return;
  self->_loading = false;
  self->_refreshing = false;
  self->_rebuild();
}

QCoro::Task<> SecurityPage::_revoke(QPointer<SecurityPage> self, Revoke kind, Json record) {
  if (!self || !self->_session.api()) co_return;
  const QString id = form(record, "id");
  QString title, message, label, method = QStringLiteral("POST"), path;
  QStringList forget{QString::fromLatin1(kEvents)};
  switch (kind) {
    case Revoke::session:
      if (id.isEmpty() || self->_revokingSessions.contains(id)) co_return;
      title = QStringLiteral("Завершить сессию?");
      message = QStringLiteral("Устройство «") + sessionTitle(record) +
                QStringLiteral("» выйдет из аккаунта и потребует повторного входа.");
      label = QStringLiteral("Завершить");
      method = QStringLiteral("DELETE");
      path = QStringLiteral("/v1/me/sessions/") + pathSegment(id);
      forget << QString::fromLatin1(kSessions);
      break;
    case Revoke::others:
      if (self->_revokingOthers) co_return;
      title = QStringLiteral("Завершить все остальные сессии?");
      message = QStringLiteral("Все устройства Velmora, кроме этого, выйдут из аккаунта.");
      label = QStringLiteral("Завершить все");
      path = QStringLiteral("/v1/me/sessions/revoke-others");
      forget << QString::fromLatin1(kSessions);
      break;
    case Revoke::agent: {
      if (id.isEmpty() || self->_revokingAgents.contains(id)) co_return;
      const QString name = jsonNonEmpty(record, "name").value_or(QStringLiteral("Агент"));
      title = QStringLiteral("Разлогинить «") + name + QStringLiteral("»?");
      message = QStringLiteral("Агент отключится, остановит фоновые задачи и сотрёт ключ доступа с компьютера.");
      label = QStringLiteral("Разлогинить");
      method = QStringLiteral("DELETE");
      path = QStringLiteral("/v1/devices/") + pathSegment(id);
      forget << QString::fromLatin1(kDevices);
      break;
    }
    case Revoke::allAgents:
      if (self->_revokingAllAgents) co_return;
      title = QStringLiteral("Разлогинить всех агентов?");
      message = QStringLiteral("Все ваши локальные агенты и мосты отключатся, остановят фоновые задачи и сотрут ключи "
                               "доступа с компьютеров.");
      label = QStringLiteral("Разлогинить всех");
      path = QStringLiteral("/v1/devices/revoke-all");
      forget << QString::fromLatin1(kDevices);
      break;
  }
  auto ask = AppDialog::confirm(self, message, label, title, QStringLiteral("Отмена"), true);
  const bool yes = co_await std::move(ask);
  if (!yes || !self || !self->_session) co_return;
  std::shared_ptr<Api> api = self->_session.api();
  auto mark = [&](bool on) {
    switch (kind) {
      case Revoke::session: on ? void(self->_revokingSessions.insert(id)) : void(self->_revokingSessions.remove(id)); break;
      case Revoke::others: self->_revokingOthers = on; break;
      case Revoke::agent: on ? void(self->_revokingAgents.insert(id)) : void(self->_revokingAgents.remove(id)); break;
      case Revoke::allAgents: self->_revokingAllAgents = on; break;
    }
    self->_rebuild();
  };
  mark(true);
  bool done = false;
  try {
    auto call = api->call(method, path);
    co_await std::move(call);
    done = true;
  } catch (...) {
    const QString text = humanError(std::current_exception());
    if (self) self->_session.say(text, FailureKind::other);
  }
  if (done) {
    for (const QString& p : forget) PageCache::forget(p);
    if (self && (kind == Revoke::agent || kind == Revoke::allAgents))
      platform::outliving([&] { return self->_session.loadMachines(); });
    if (self) {
      auto reload = _load(self, true);
      co_await std::move(reload);
    }
  }
  if (self) mark(false);
}

QCoro::Task<> SecurityPage::_changePassword(QPointer<SecurityPage> self) {
  if (!self || !self->_session) co_return;
  auto ask = showChangePasswordDialog(self, self->_session.api());
  const std::optional<bool> changed = co_await std::move(ask);
  if (!self || changed != true) co_return;
  std::function<void()> signOut = self->_signOut;
  closeSettingsWindow(self);
  if (signOut) signOut();
}

QWidget* SecurityPage::_sessionRow(const Json& s, bool narrow) {
  const QDateTime now = _clock->now().toUTC();
  const QString id = form(s, "id");
  QStringList system;
  for (const QString& p : {platformLabel(form(s, "platform")), jsTrim(form(s, "os_version"))})
    if (!p.isEmpty()) system << p;
  QString version = jsTrim(form(s, "app_version"));
  if (!version.isEmpty() && !version.startsWith(QLatin1Char('v'))) version.prepend(QLatin1Char('v'));
  QString ip = jsTrim(form(s, "last_ip"));
  if (ip.isEmpty()) ip = jsTrim(form(s, "created_ip"));
  const QString seen = jsonTrue(s, "online") ? QStringLiteral("В сети сейчас")
                                             : relativeTime(parseTime(s.value("last_seen_at", Json())), now);
  const QString created = formatDateTime(parseTime(s.value("created_at", Json())), now);
  const QString sub = joined({system.join(QLatin1Char(' ')), version, ip, seen,
                              created.isEmpty() ? QString() : QStringLiteral("вход: ") + midSentence(created),
                              jsonTrue(s, "hardware_bound") ? QStringLiteral("Привязана к устройству") : QString()});
  AppRow::Options o;
  o.title = sessionTitle(s);
  o.subtitle = sub.isEmpty() ? std::nullopt : std::optional<QString>(sub);
  o.icon = sessionIcon(form(s, "platform"));
  o.maxLines = 3;
  QPointer<SecurityPage> self(this);
  if (jsonTrue(s, "current")) {
    auto* pill = new StatusPill(QStringLiteral("Это устройство"), Tone::ok, true);
    if (narrow) o.below = pillBox({pill});
    else o.trailing = pill;
  } else {
    auto* end = new AppButton(QStringLiteral("Завершить"), _bulkBusy() ? std::function<void()>() : [self, s] {
      if (self) platform::outliving([&] { return _revoke(self, Revoke::session, s); });
    }, AppButtonKind::danger, AppButtonSize::sm);
    end->setObjectName(QStringLiteral("revoke-session-") + id);
    end->setBusy(_revokingSessions.contains(id));
    o.trailing = end;
  }
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("session-") + id);
  return row;
}

QWidget* SecurityPage::_agentRow(const Json& a) {
  const QDateTime now = _clock->now().toUTC();
  const QString id = form(a, "id");
  const bool executor = form(a, "kind") == QLatin1String("executor");
  QString platform = form(a, "platform");
  if (jsTrim(platform).isEmpty())
    if (const Json* info = jsonFind(a, "info"); info && info->is_object()) platform = form(*info, "os");
  const QString label = platformLabel(platform), user = jsTrim(form(a, "os_user"));
  QString where = label;
  if (!label.isEmpty() && !user.isEmpty()) where = label + QStringLiteral(" (") + user + QLatin1Char(')');
  else if (label.isEmpty()) where = user;
  const bool online = jsonTrue(a, "online");
  QString presence;
  if (online) {
    const Json& at = a.contains("connected_at") ? a["connected_at"] : a.value("last_seen_at", Json());
    const QString rel = relativeTime(parseTime(at), now);
    presence = rel.isEmpty() ? QString() : QStringLiteral("подключён ") + rel;
  } else {
    presence = relativeTime(parseTime(a.value("last_seen_at", Json())), now);
  }
  const QString sub = joined({executor ? QStringLiteral("Velmora Agent") : QStringLiteral("Мост приложения"), where,
                              jsTrim(form(a, "last_ip")), grantsText(a), presence,
                              jsonTrue(a, "hardware_bound") || jsonTrue(a, "key_bound") ? QStringLiteral("Привязан к железу")
                                                                                        : QString()});
  AppRow::Options o;
  o.title = jsonNonEmpty(a, "name").value_or(QStringLiteral("Устройство"));
  o.subtitle = sub;
  o.icon = executor ? QStringLiteral("terminal") : QStringLiteral("laptop");
  o.maxLines = 3;
  o.below = pillBox({new StatusPill(online ? QStringLiteral("В сети") : QStringLiteral("Не в сети"),
                                    online ? Tone::ok : Tone::neutral, true)});
  QPointer<SecurityPage> self(this);
  auto* out = new AppButton(QStringLiteral("Разлогинить"), _bulkBusy() ? std::function<void()>() : [self, a] {
    if (self) platform::outliving([&] { return _revoke(self, Revoke::agent, a); });
  }, AppButtonKind::danger, AppButtonSize::sm);
  out->setObjectName(QStringLiteral("revoke-agent-") + id);
  out->setBusy(_revokingAgents.contains(id));
  o.trailing = out;
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("agent-") + id);
  return row;
}

QWidget* SecurityPage::_eventRow(const Json& e) {
  const QDateTime now = _clock->now().toUTC();
  const AppTokens& t = AppTokens::of(this);
  const bool alert = isAlert(e);
  QString title = e.contains("detail") ? jsTrim(jsonTextForm(e["detail"]))
                                       : e.contains("kind") ? jsTrim(jsonTextForm(e["kind"])) : QString();
  if (!e.contains("detail") && !e.contains("kind")) title = QStringLiteral("Событие");
  const Json& at = e.contains("last_at") ? e["last_at"] : e.value("at", Json());
  const QString subject = jsTrim(form(e, "subject"));
  const QString sub = joined({jsTrim(form(e, "address")), formatDateTime(parseTime(at), now),
                              subject != title ? subject : QString()});
  AppRow::Options o;
  o.title = title;
  if (!sub.isEmpty()) o.subtitle = sub;
  o.icon = alert ? QStringLiteral("triangle-alert") : QStringLiteral("history");
  o.danger = alert;
  o.maxLines = 3;
  qint64 count = 1;
  if (const Json* c = jsonFind(e, "count"); c && c->is_number()) {
    const double n = c->get<double>();
    if (std::isfinite(n) && std::abs(n) < 1e15) count = qint64(n);
  }
  if (count >= 2) {
    o.trailing = new KitLabel(QStringLiteral("×") + QString::number(count), AppText::weight(AppText::caption(), 600),
                              alert ? t.red : t.text3, 1);
    o.trailing->setObjectName(QStringLiteral("security-event-count"));
  }
  auto* row = new AppRow(std::move(o));
  const QString id = form(e, "id");
  row->setObjectName(QStringLiteral("security-event-") + (id.isEmpty() ? title : id));
  return row;
}

void SecurityPage::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  const bool narrow = isNarrow(this);
  if (_content) {
    // A button of the old content may be the one calling.
    _content->hide();
    _content->deleteLater();
  }
  _content = new QWidget;
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 0, 0, 24);
  col->setSpacing(0);
  QPointer<SecurityPage> self(this);
  auto* refresh = new AppButton(QStringLiteral("Обновить"), _loading ? std::function<void()>() : [self] {
    if (self && !self->_refreshing) self->_tasks.start([self] { return _load(self, self->_allPresent()); });
  }, AppButtonKind::secondary, AppButtonSize::sm);
  refresh->setIcon(QStringLiteral("refresh-cw"));
  refresh->setObjectName(QStringLiteral("security-refresh-btn"));
  refresh->setBusy(_refreshing);
  const QString subtitle = QStringLiteral("Управление вашими активными входами, подключёнными агентами и журнал "
                                          "безопасности аккаунта.");
  col->addWidget(new PageHead(QStringLiteral("Безопасность"), subtitle, narrow ? nullptr : refresh));
  if (narrow) col->addWidget(refresh, 0, Qt::AlignLeft);

  if (_error && !_allPresent()) {
    col->addWidget(new LoadError(*_error, [self] {
      if (self) self->_tasks.start([self] { return _load(self, false); });
    }));
  } else if (_loading && !_allPresent()) {
    col->addWidget(new ListSkeleton(4));
  } else {
    const Json sessions = _sessions.value_or(Json::array()), agents = _agents.value_or(Json::array()),
               events = _events.value_or(Json::array());
    // Block 1: protection.
    _buildProtection(col, sessions, narrow);

    // Block 2: sessions.
    col->addWidget(appSectionTitle(QStringLiteral("Активные сессии Velmora (") + QString::number(sessions.size()) +
                                   QLatin1Char(')')));
    if (sessions.empty()) {
      col->addWidget(new AppGroup({plainRow(QStringLiteral("Активных сессий нет"), QStringLiteral("Список сессий пуст."),
                                            QStringLiteral("laptop"))},
                                  QMargins(0, 0, 0, 0)));
    } else {
      QList<QWidget*> rows;
      bool others = false;
      for (const Json& s : sessions) {
        rows << _sessionRow(s, narrow);
        if (!jsonTrue(s, "current")) others = true;
      }
      col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0)));
      if (others) {
        auto* b = new AppButton(QStringLiteral("Завершить все остальные сессии"),
                                _bulkBusy() ? std::function<void()>() : [self] {
                                  if (self) platform::outliving([&] { return _revoke(self, Revoke::others, Json()); });
                                },
                                AppButtonKind::secondary, AppButtonSize::md);
        b->setObjectName(QStringLiteral("revoke-other-sessions"));
        b->setBusy(_revokingOthers);
        col->addSpacing(10);
        col->addWidget(b, 0, Qt::AlignLeft);
      }
    }

    // Block 3: agents.
    col->addWidget(appSectionTitle(QStringLiteral("Сессии локальных агентов (") + QString::number(agents.size()) +
                                   QLatin1Char(')')));
    if (agents.empty()) {
      col->addWidget(new AppGroup({plainRow(QStringLiteral("Нет подключённых агентов"),
                                            QStringLiteral("Ни один локальный агент сейчас не подключён."),
                                            QStringLiteral("terminal"))},
                                  QMargins(0, 0, 0, 0)));
    } else {
      int online = 0;
      QList<QWidget*> rows;
      for (const Json& a : agents) {
        if (jsonTrue(a, "online")) ++online;
        rows << _agentRow(a);
      }
      auto* count = new KitLabel(QStringLiteral("Установлено: ") + QString::number(agents.size()) +
                                     QStringLiteral(" · В сети: ") + QString::number(online),
                                 AppText::caption(), t.text3, 1);
      count->setObjectName(QStringLiteral("security-agents-count"));
      count->setContentsMargins(4, 0, 4, 6);
      col->addWidget(count);
      col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0)));
      if (agents.size() >= 2) {
        auto* b = new AppButton(QStringLiteral("Разлогинить всех агентов"),
                                _bulkBusy() ? std::function<void()>() : [self] {
                                  if (self) platform::outliving([&] { return _revoke(self, Revoke::allAgents, Json()); });
                                },
                                AppButtonKind::secondary, AppButtonSize::md);
        b->setObjectName(QStringLiteral("revoke-all-agents"));
        b->setBusy(_revokingAllAgents);
        col->addSpacing(10);
        col->addWidget(b, 0, Qt::AlignLeft);
      }
    }

    // Block 4: history.
    col->addWidget(appSectionTitle(QStringLiteral("История входов и событий безопасности")));
    if (events.empty()) {
      col->addWidget(new AppGroup({plainRow(QStringLiteral("Событий пока нет"),
                                            QStringLiteral("Здесь будут отображаться входы в аккаунт и события безопасности."),
                                            QStringLiteral("history"))},
                                  QMargins(0, 0, 0, 0)));
    } else {
      QList<QWidget*> rows;
      const size_t shown = _showAllEvents ? events.size() : std::min<size_t>(events.size(), 10);
      for (size_t i = 0; i < shown; ++i) rows << _eventRow(events[i]);
      col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0)));
      if (events.size() > 10 && !_showAllEvents) {
        auto* more = new AppButton(QStringLiteral("Показать ещё (") + QString::number(events.size() - 10) +
                                       QLatin1Char(')'),
                                   [self] {
                                     if (!self) return;
                                     self->_showAllEvents = true;
                                     self->_rebuild();
                                   },
                                   AppButtonKind::text, AppButtonSize::sm);
        more->setObjectName(QStringLiteral("security-show-more-events"));
        col->addWidget(more, 0, Qt::AlignLeft);
      }
    }
  }
  lib::fitGroups(_content);
  _column->insertWidget(0, _content);
  _content->show();
}

// The device key, the second factors and the password.
void SecurityPage::_buildProtection(QVBoxLayout* col, const Json& sessions, bool narrow) {
  QPointer<SecurityPage> self(this);
  col->addWidget(appSectionTitle(QStringLiteral("Защита аккаунта")));
  bool keyed = false;
  for (const Json& s : sessions)
    if (jsonTrue(s, "current")) {
      keyed = jsonTrue(s, "hardware_bound");
      break;
    }
  if (const std::shared_ptr<Api> api = _session.api(); !keyed && api && api->deviceProof)
    keyed = api->deviceProof->hasSeed();
  auto* keyPill = new StatusPill(keyed ? QStringLiteral("Ключ устройства активен") : QStringLiteral("Ожидает привязки ключа"),
                                 keyed ? Tone::ok : Tone::neutral, true);
  keyPill->setObjectName(QStringLiteral("security-key-pill"));
  AppRow::Options key;
  key.title = QStringLiteral("Привязка к устройству");
  key.subtitle = QStringLiteral("Ключ Ed25519 подписывает запросы с этого устройства");
  key.icon = QStringLiteral("shield");
  if (narrow) key.below = pillBox({keyPill});
  else key.trailing = keyPill;
  auto action = [](const QString& title, const QString& sub, const QString& icon, const QString& name,
                   std::function<void()> tap) {
    AppRow::Options o;
    o.title = title;
    o.subtitle = sub;
    o.icon = icon;
    o.chevron = true;
    o.onTap = std::move(tap);
    auto* r = new AppRow(std::move(o));
    r->setObjectName(name);
    return r;
  };
  col->addWidget(new AppGroup(
      {new AppRow(std::move(key)),
       action(QStringLiteral("Второй фактор (TOTP)"),
              QStringLiteral("Код из приложения при входе и при показе ключей"),
              QStringLiteral("lock"), QStringLiteral("security-totp"),
              [self] {
                if (self && self->_session)
                  platform::outliving([&] { return showTotpSettings(self, self->_session.api()); });
              }),
       action(QStringLiteral("Ключи входа (Passkey)"),
              QStringLiteral("Второй фактор: отпечаток или Face ID на телефоне"),
              QStringLiteral("smartphone"), QStringLiteral("security-passkeys"),
              [self] {
                if (self && self->_session)
                  platform::outliving([&] { return showPasskeySettings(self, self->_session.api()); });
              }),
       action(QStringLiteral("Сменить пароль"),
              QStringLiteral("После смены нужно будет войти снова"), QStringLiteral("key-round"),
              QStringLiteral("security-change-password"),
              [self] {
                if (self) platform::outliving([&] { return _changePassword(self); });
              })},
      QMargins(0, 0, 0, 0)));
}

}  // namespace settings
