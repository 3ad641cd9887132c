#include "settings/notifications_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "platform/prefs.h"
#include "settings/page_blocks.h"
#include "settings/section_helpers.h"
#include "settings/settings_shell.h"
#include "settings_kit/tools_common.h"
#include "state/account_face.h"
#include "state/assistant_geo.h"
#include "state/assistant_hub.h"
#include "state/page_cache.h"
#include "state/session_companions.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_tokens.h"

#include <QCoroTimer>

VELMORA_LOG_AREA("velmora.settings")

namespace settings {

namespace {

const char* const kPrefs = "/v1/notices/prefs";

QString trimmedText(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && v->is_string() ? jsTrim(QString::fromStdString(v->get<std::string>())) : QString();
}

// A dialog with the 24-hour picker.
QCoro::Task<std::optional<QTime>> pickWithDialog(QWidget* context, QTime at, QString help) {
  auto picked = std::make_shared<QTime>(at);
  AppModalBuilder build = [at, help, picked](AppModalHost* host) -> QWidget* {
    auto* picker = new TimePicker24(at);
    QObject::connect(picker, &QTimeEdit::timeChanged, picker, [picked](QTime t) { *picked = t; });
    AppDialog::Options o;
    o.title = help.isEmpty() ? QStringLiteral("Время") : help;
    o.content = picker;
    o.actions << new AppButton(QStringLiteral("Отмена"), [host] { host->dismiss(); }, AppButtonKind::text)
              << new AppButton(QStringLiteral("Готово"), [host] { host->close(true); });
    o.width = 320;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("time-picker"));
  const std::optional<bool> ok = co_await std::move(shown);
  if (!ok) co_return std::nullopt;
  co_return QTime(*picked);
}

}  // namespace

NotificationsPage::TimePicker NotificationsPage::pickTime() { return &pickWithDialog; }

// ---- Texts ----

QTime NotificationsPage::parse(const QString& text, QTime fallback) {
  static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return fallback;
  return QTime(m.captured(1).toInt() % 24, m.captured(2).toInt() % 60);
}

QString NotificationsPage::hhmm(const QTime& t) { return two(t.hour()) + QLatin1Char(':') + two(t.minute()); }

std::optional<QuietHours> NotificationsPage::quietFromPrefs(const Json& prefs) {
  const Json* quiet = jsonFind(prefs, "quiet");
  if (!quiet || !quiet->is_object()) return std::nullopt;
  const QTime from = parse(jsonNonEmpty(*quiet, "from").value_or(QStringLiteral("23:00")), QTime(23, 0));
  const QTime to = parse(jsonNonEmpty(*quiet, "to").value_or(QStringLiteral("09:00")), QTime(9, 0));
  QuietHours q;
  q.on = jsonTrue(*quiet, "on");
  q.from = from.hour() * 60 + from.minute();
  q.to = to.hour() * 60 + to.minute();
  return q;
}

Json NotificationsPage::merge(const Json& base, const Json& change) {
  Json out = base.is_object() ? base : Json::object();
  for (auto it = change.begin(); it != change.end(); ++it) {
    if (it.key() == "quiet" && it->is_object()) {
      Json quiet = out.contains("quiet") && out["quiet"].is_object() ? out["quiet"] : Json::object();
      for (auto q = it->begin(); q != it->end(); ++q) quiet[q.key()] = *q;
      out["quiet"] = quiet;
    } else {
      out[it.key()] = *it;
    }
  }
  return out;
}

QString NotificationsPage::formatUtcOffset(qint64 minutes) {
  const qint64 a = std::abs(minutes);
  return QStringLiteral("UTC") + (minutes < 0 ? QLatin1Char('-') : QLatin1Char('+')) + two(a / 60) + QLatin1Char(':') +
         two(a % 60);
}

QString NotificationsPage::timezoneLabel(const Json& value) {
  if (value.is_string()) {
    const QString t = jsTrim(QString::fromStdString(value.get<std::string>()));
    if (!t.isEmpty()) return t;
  } else if (value.is_object()) {
    for (const char* key : {"label", "text", "display"}) {
      if (!value.contains(key)) continue;
      const QString t = trimmedText(value, key);
      if (!t.isEmpty()) return t;
      break;
    }
    auto firstText = [&](std::initializer_list<const char*> keys) -> QString {
      for (const char* k : keys)
        if (value.contains(k)) return value[k].is_string() ? trimmedText(value, k) : jsTrim(jsonTextForm(value[k]));
      return {};
    };
    const QString zone = firstText({"zone", "iana", "name"});
    QString offset;
    for (const char* k : {"offset", "utc", "offset_label"})
      if (value.contains(k)) {
        if (value[k].is_string()) offset = trimmedText(value, k);
        break;
      }
    if (offset.isEmpty())
      if (const Json* m = jsonFind(value, "offset_min"); m && m->is_number()) {
        const double n = m->get<double>();
        if (std::isfinite(n) && std::abs(n) < 1e6) offset = formatUtcOffset(qint64(n));
      }
    QString source = trimmedText(value, "source");
    if (source == QLatin1String("geo")) source = QStringLiteral("по геолокации");
    else if (source == QLatin1String("device")) source = QStringLiteral("по часам устройства");
    const QString main = !zone.isEmpty() && !offset.isEmpty() ? zone + QStringLiteral(" (") + offset + QLatin1Char(')')
                         : !zone.isEmpty()                    ? zone
                                                              : offset;
    const QString out = !main.isEmpty() && !source.isEmpty() ? main + QStringLiteral(" · ") + source
                        : !main.isEmpty()                    ? main
                                                             : source;
    if (!out.isEmpty()) return out;
  }
  const qint64 offset = QDateTime::currentDateTime().offsetFromUtc() / 60;
  return formatUtcOffset(offset) + QStringLiteral(" · по часам устройства");
}

// ---- Page ----

NotificationsPage::NotificationsPage(AccountFace account, QWidget* parent)
    : QWidget(parent), _account(std::move(account)), _pickTime(&pickWithDialog) {
  setObjectName(QStringLiteral("notifications-page"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(0);
  // The desktop's background switches; none: left out.
  if (const auto* blocks = core::findFace<PageBlocks>(_account.wiring().get()); blocks && blocks->backgroundSwitches)
    _switches = blocks->backgroundSwitches();
  if (const std::shared_ptr<Api> api = _account.api())
    if (auto kept = PageCache::peek(api.get(), QString::fromLatin1(kPrefs));
        kept && kept->is_object()) {
      _prefs = *kept;
      _loaded = true;
    }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) _tasks.start([this] { return _load(this, false); });
    });
  _rebuild();
  _tasks.start([this] { return _load(this, true); });
}

NotificationsPage::~NotificationsPage() = default;

QCoro::Task<> NotificationsPage::load(bool useFresh) { return _load(this, useFresh); }
QCoro::Task<> NotificationsPage::put(Json change) { return _put(this, std::move(change)); }

QCoro::Task<> NotificationsPage::_load(QPointer<NotificationsPage> self, bool useFresh) {
  if (!self || !self->_account.api()) co_return;
  std::shared_ptr<Api> api = self->_account.api();
  const quint64 gen = self->_saveGen;
  std::optional<Json> answer;
  bool unsupported = false;
  std::optional<QString> error;
  QuietHours device;
  try {
    if (const platform::Prefs* store = self->_account.prefs()) device = QuietHours::read(*store);
  } catch (const std::exception&) {
    logDropped(lcArea(), "reading the device's quiet hours");
    device = QuietHours{false, 1380, 540};
  }
  try {
    std::optional<Json> got = useFresh ? freshAnswer(api.get(), QString::fromLatin1(kPrefs), *self->_clock) : std::nullopt;
    if (!got) {
      auto get = PageCache::get(api.get(), QString::fromLatin1(kPrefs));
      got = co_await std::move(get);
    }
    if (got && got->is_object()) answer = *got;
  } catch (...) {
    const std::exception_ptr failed = std::current_exception();
    if (apiStatus(failed) == 404) unsupported = true;
    else
      error = failureLine(FailureKind::loadFailed, humanError(failed));
  }
  if (!self) co_return;
  // A save began after this load did: its answer is newer than ours.
  if (self->_saveGen != gen) co_return;
  if (error && self->_prefs) error.reset();
  self->_local = device;
  if (answer)
    if (auto mirrored = quietFromPrefs(*answer)) {
      try {
        if (platform::Prefs* store = self->_account.prefs()) mirrored->save(*store);
        self->_local = *mirrored;
      } catch (const std::exception&) {
        // A store that refuses keeps the device's own hours shown.
      }
    }
  if (answer || unsupported || !self->_prefs) self->_prefs = answer;
  self->_unsupported = unsupported;
  self->_error = error;
  self->_loadFailed = error.has_value();
  self->_loaded = true;
  self->_rebuild();
}

QCoro::Task<> NotificationsPage::_put(QPointer<NotificationsPage> self, Json change) {
  if (!self || !self->_account.api() || self->_saving) co_return;
  std::shared_ptr<Api> api = self->_account.api();
  ++self->_saveGen;
  const std::optional<Json> previous = self->_prefs;
  self->_saving = true;
  self->_error.reset();
  self->_loadFailed = false;
  if (self->_prefs) self->_prefs = merge(*self->_prefs, change);
  self->_rebuild();
  try {
    auto call = api->call(QStringLiteral("PUT"), QString::fromLatin1(kPrefs), change);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (answer.is_object()) {
      PageCache::put(api.get(), QString::fromLatin1(kPrefs), answer);
      self->_prefs = answer;
    }
    const bool quiet = change.contains("quiet") || (answer.is_object() && answer.contains("quiet") && answer["quiet"].is_object());
    if (quiet && self->_prefs) self->_syncLocalQuietFromPrefs(*self->_prefs);
  } catch (...) {
    const QString text = humanError(std::current_exception());
    if (!self) co_return;
    self->_prefs = previous;
    self->_error = failureLine(FailureKind::saveFailed, text);
  }
  if (!self) co_return;
  self->_saving = false;
  self->_rebuild();
}

void NotificationsPage::_syncLocalQuietFromPrefs(const Json& prefs) {
  auto mirrored = quietFromPrefs(prefs);
  if (!mirrored) return;
  try {
    if (platform::Prefs* store = _account.prefs()) mirrored->save(*store);
    _local = *mirrored;
  } catch (const std::exception&) {
    qCWarning(lcArea) << "the device kept its own quiet hours";
  }
}

void NotificationsPage::_setLocalQuiet(QuietHours hours) {
  _local = hours;
  _rebuild();
  try {
    if (platform::Prefs* store = _account.prefs()) hours.save(*store);
  } catch (const std::exception&) {
    qCWarning(lcArea) << "quiet hours not saved on this device";
  }
}

QCoro::Task<> NotificationsPage::_test(QPointer<NotificationsPage> self) {
  if (!self || !self->_account.api() || self->_testing) co_return;
  std::shared_ptr<Api> api = self->_account.api();
  self->_testing = true;
  self->_error.reset();
  self->_loadFailed = false;
  self->_testText.reset();
  self->_rebuild();
  try {
    auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/notices/test"));
    co_await std::move(call);
    if (self) {
      self->_testText = QStringLiteral("Отправлено: уведомление придёт в течение нескольких секунд.");
      self->_rebuild();
    }
    for (int i = 0; i < 8 && self; ++i) {
      auto pause = self->_clock->sleep(std::chrono::milliseconds(2000));
      co_await std::move(pause);
      if (!self) co_return;
      auto reload = _load(self, false);
      co_await std::move(reload);
    }
  } catch (...) {
    const QString text = humanError(std::current_exception());
    if (self) self->_error = QStringLiteral("Не отправилось. ") + text;
  }
  if (!self) co_return;
  self->_testing = false;
  self->_rebuild();
}

QCoro::Task<> NotificationsPage::_detectGeo(QPointer<NotificationsPage> self) {
  if (!self || self->_detecting || !self->_account) co_return;
  std::shared_ptr<Api> api = self->_account.api();
  self->_detecting = true;
  self->_detectText.reset();
  self->_rebuild();
  auto sync = AssistantGeo::instance().syncClockGeo(api, true);
  const std::optional<Json> answer = co_await std::move(sync);
  if (!self) co_return;
  if (!answer) {
    self->_detectText = QStringLiteral("Не удалось определить геолокацию — проверьте разрешение на доступ к месту.");
  } else {
    auto reload = _load(self, true);
    co_await std::move(reload);
    if (!self) co_return;
    self->_detectText = QStringLiteral("Часовой пояс обновлён по геолокации.");
  }
  self->_detecting = false;
  self->_rebuild();
}

QCoro::Task<> NotificationsPage::_pick(QPointer<NotificationsPage> self, bool start) {
  if (!self) co_return;
  const QString shown = self->_quietText(start ? "from" : "to", start ? "23:00" : "09:00");
  const QTime at = parse(shown, start ? QTime(23, 0) : QTime(9, 0));
  auto ask = self->_pickTime(self, at, QString());
  const std::optional<QTime> picked = co_await std::move(ask);
  if (!self || !picked) co_return;
  Json quiet{{start ? "from" : "to", hhmm(*picked).toStdString()}};
  auto saving = _put(self, Json{{"quiet", quiet}});
  co_await std::move(saving);
}

QCoro::Task<> NotificationsPage::_pickLocal(QPointer<NotificationsPage> self, bool start) {
  if (!self || !self->_local) co_return;
  const int minute = start ? self->_local->from : self->_local->to;
  auto ask = self->_pickTime(self, QTime(minute / 60, minute % 60),
                        start ? QStringLiteral("Тихие часы начинаются") : QStringLiteral("Тихие часы заканчиваются"));
  const std::optional<QTime> picked = co_await std::move(ask);
  if (!self || !picked || !self->_local) co_return;
  const int m = picked->hour() * 60 + picked->minute();
  self->_setLocalQuiet(start ? self->_local->copyWith(std::nullopt, m) : self->_local->copyWith(std::nullopt, std::nullopt, m));
}

bool NotificationsPage::_on(const char* key) const {
  if (!_prefs) return true;
  const Json* v = jsonFind(*_prefs, key);
  return !v || !v->is_boolean() || v->get<bool>();
}

QString NotificationsPage::_quietText(const char* key, const char* fallback) const {
  const Json* quiet = _prefs ? jsonFind(*_prefs, "quiet") : nullptr;
  if (quiet && quiet->is_object())
    if (auto t = jsonString(*quiet, key)) return *t;
  return QString::fromLatin1(fallback);
}

void NotificationsPage::_rebuild() {
  const AppTokens& t = AppTokens::of(this);
  if (_switches) _column->removeWidget(_switches);
  if (_content) {
    _content->hide();
    _content->deleteLater();
  }
  _content = new QWidget;
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 0, 0, 24);
  col->setSpacing(0);
  QPointer<NotificationsPage> self(this);
  if (!_loaded) col->addWidget(new LinearProgress(this));
  if (_error) {
    if (_loadFailed) {
      col->addWidget(new LoadError(*_error, [self] {
        if (self) self->_tasks.start([self] { return _load(self, false); });
      }));
    } else {
      auto* line = new KitLabel(*_error, AppText::caption(), t.red, 0);
      line->setObjectName(QStringLiteral("notice-error"));
      col->addWidget(line);
    }
  }
  const bool busy = _saving;
  auto switchRow = [&](const QString& title, const QString& sub, const char* key) {
    AppRow::Options o;
    o.title = title;
    o.subtitle = sub;
    o.switchValue = _on(key);
    const std::string k = key;
    if (!busy)
      o.onSwitch = [self, k](bool v) {
        if (self) platform::outliving([&] { return _put(self, Json{{k, v}}); });
      };
    auto* r = new AppRow(std::move(o));
    r->setObjectName(QStringLiteral("notice-") + QString::fromStdString(k));
    return r;
  };
  if (_loaded && _prefs) {
    const AssistantHub* hub = _account.assistantIfMade();
    col->addWidget(appSectionTitle(QStringLiteral("Когда уведомлять")));
    QList<QWidget*> rows{switchRow(QStringLiteral("Задача готова"), QStringLiteral("Агент закончил — можно смотреть результат"), "done"),
                         switchRow(QStringLiteral("Нужно ваше решение"), QStringLiteral("Агент ждёт подтверждения или ответа"), "card"),
                         switchRow(QStringLiteral("Напоминания"), QStringLiteral("Только те, что вы просили поставить"), "reminder"),
                         switchRow(QStringLiteral("Следилка за страницей"), QStringLiteral("Страница изменилась"), "watch"),
                         switchRow(QStringLiteral("Ошибка задачи"), QStringLiteral("Задача остановилась"), "failed")};
    if (_prefs->contains("assistant") || (hub && hub->record()))
      rows << switchRow(QStringLiteral("Помощник"), QStringLiteral("Важные письма и встречи, сводки"), "assistant");
    col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0)));

    const QString from = _quietText("from", "23:00"), to = _quietText("to", "09:00");
    const Json* quiet = jsonFind(*_prefs, "quiet");
    const bool quietOn = quiet && quiet->is_object() && jsonTrue(*quiet, "on");
    col->addWidget(appSectionTitle(QStringLiteral("Тихие часы")));
    AppRow::Options q;
    q.title = QStringLiteral("Не беспокоить");
    q.subtitle = from + QStringLiteral("–") + to;
    q.switchValue = quietOn;
    if (!busy)
      q.onSwitch = [self](bool v) {
        if (self) platform::outliving([&] { return _put(self, Json{{"quiet", {{"on", v}}}}); });
      };
    auto* quietRow = new AppRow(std::move(q));
    quietRow->setObjectName(QStringLiteral("notice-quiet"));
    QList<QWidget*> quietRows{quietRow};
    if (quietOn) {
      for (bool start : {true, false}) {
        AppRow::Options o;
        o.title = start ? QStringLiteral("С") : QStringLiteral("До");
        o.value = start ? from : to;
        if (!busy)
          o.onTap = [self, start] {
            if (self) platform::outliving([&] { return _pick(self, start); });
          };
        auto* r = new AppRow(std::move(o));
        r->setObjectName(start ? QStringLiteral("notice-quiet-from") : QStringLiteral("notice-quiet-to"));
        quietRows << r;
      }
    }
    col->addWidget(new AppGroup(quietRows, QMargins(0, 0, 0, 0)));
    // The assistant has quiet hours of its own: say which is which.
    auto* note = new KitLabel(QStringLiteral("Здесь — когда уведомления приходят без звука. Когда молчит сам помощник, "
                                             "задаётся в его настройках."),
                              AppText::caption(), t.text3, 0);
    note->setObjectName(QStringLiteral("notice-quiet-note"));
    note->setContentsMargins(18, 6, 0, 0);
    col->addWidget(note);

    _buildTimezone(col, from, to);
  }
  if (_loaded && !_prefs && _account.pollsNotices() && _local) _buildLocalQuiet(col);
  if (_loaded && _unsupported) {
    auto* l = new KitLabel(QStringLiteral("Этот сервер ещё не умеет настраивать уведомления: они приходят как раньше."),
                           AppText::body(), t.text2, 0);
    l->setObjectName(QStringLiteral("notices-unsupported"));
    l->setContentsMargins(0, 16, 0, 0);
    col->addWidget(l);
  }
  if (_loaded && !_unsupported) {
    auto* test = new AppButton(QStringLiteral("Проверить уведомление"), _testing ? std::function<void()>() : [self] {
      if (self) platform::outliving([&] { return _test(self); });
    }, AppButtonKind::tonal, AppButtonSize::lg);
    test->setIcon(QStringLiteral("bell"));
    test->setExpand(true);
    test->setBusy(_testing);
    test->setObjectName(QStringLiteral("notice-test"));
    col->addSpacing(16);
    col->addWidget(test);
    if (_testText) {
      auto* l = new KitLabel(*_testText, AppText::caption(), t.text2, 0);
      l->setObjectName(QStringLiteral("notice-test-text"));
      col->addWidget(l);
    }
  }
  lib::fitGroups(_content);
  _column->addWidget(_content);
  _content->show();
  if (_switches) _column->insertWidget(0, _switches);
}

// The time zone, its detection by location, and what the quiet hours do to sound.
void NotificationsPage::_buildTimezone(QVBoxLayout* col, const QString& from, const QString& to) {
  QPointer<NotificationsPage> self(this);
  const bool busy = _saving;
  col->addWidget(appSectionTitle(QStringLiteral("Часовой пояс и тихие часы (") + from + QStringLiteral("–") + to + QLatin1Char(')')));
  AppRow::Options tz;
  tz.title = QStringLiteral("Часовой пояс");
  tz.icon = QStringLiteral("globe");
  tz.subtitle = timezoneLabel(_prefs->value("timezone", Json()));
  auto* tzRow = new AppRow(std::move(tz));
  tzRow->setObjectName(QStringLiteral("notice-timezone"));
  auto* detect = new AppButton(_detecting ? QStringLiteral("Определяю…") : QStringLiteral("Определить"),
                               busy || _detecting ? std::function<void()>() : [self] {
                                 if (self) platform::outliving([&] { return _detectGeo(self); });
                               },
                               AppButtonKind::secondary, AppButtonSize::sm);
  detect->setBusy(_detecting);
  detect->setObjectName(QStringLiteral("detect-clock-geo-button"));
  AppRow::Options geo;
  geo.title = QStringLiteral("Определить по геолокации");
  geo.icon = QStringLiteral("compass");
  geo.subtitle = _detectText.value_or(QStringLiteral("Уточняет часовой пояс оффлайн без сохранения маршрута"));
  geo.trailing = detect;
  auto* geoRow = new AppRow(std::move(geo));
  geoRow->setObjectName(QStringLiteral("detect-clock-geo"));
  AppRow::Options sound;
  sound.title = QStringLiteral("Тихие часы ") + from + QStringLiteral("–") + to + QStringLiteral(" и звук");
  sound.icon = QStringLiteral("moon");
  sound.maxLines = 6;
  sound.subtitle = QStringLiteral("В тихие часы (") + from + QStringLiteral("–") + to +
                   QStringLiteral(") уведомления приходят на экран без звука. Вне тихих часов обычные уведомления чатов по "
                                  "умолчанию приходят без звука; со звуком — критические от помощника и чаты с режимом «Со звуком».");
  col->addWidget(new AppGroup({tzRow, geoRow, new AppRow(std::move(sound))}, QMargins(0, 0, 0, 0)));
}

// Quiet hours kept on this device, for a server without notification settings.
void NotificationsPage::_buildLocalQuiet(QVBoxLayout* col) {
  QPointer<NotificationsPage> self(this);
  const QuietHours local = *_local;
  col->addWidget(appSectionTitle(QStringLiteral("Тихие часы на этом устройстве")));
  AppRow::Options o;
  o.title = QStringLiteral("Не беспокоить в тихие часы");
  o.subtitle = QStringLiteral("В тихие часы уведомления приходят на экран без звука (") +
               QuietHours::label(local.from) + QStringLiteral("–") + QuietHours::label(local.to) +
               QLatin1Char(')');
  o.switchValue = local.on;
  o.onSwitch = [self, local](bool v) {
    if (self) self->_setLocalQuiet(local.copyWith(v));
  };
  auto* sw = new AppRow(std::move(o));
  sw->setObjectName(QStringLiteral("quiet-switch"));
  QList<QWidget*> rows{sw};
  if (local.on)
    for (bool start : {true, false}) {
      AppRow::Options r;
      r.title = start ? QStringLiteral("С") : QStringLiteral("До");
      r.value = QuietHours::label(start ? local.from : local.to);
      r.onTap = [self, start] {
        if (self) platform::outliving([&] { return _pickLocal(self, start); });
      };
      auto* row = new AppRow(std::move(r));
      row->setObjectName(start ? QStringLiteral("quiet-from") : QStringLiteral("quiet-to"));
      rows << row;
    }
  col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0)));
}

}  // namespace settings
