#include "platform/notifier.h"

#include <QLoggingCategory>

#include "platform/method_channel.h"
#include "platform/prefs.h"
#include "core/failures.h"

Q_LOGGING_CATEGORY(lcNotify, "velmora.notify")

namespace {

const QString kChannel = QStringLiteral("kavri/notify");

const QString kOn = QStringLiteral("kavri.notices.on");
const QString kDone = QStringLiteral("kavri.notices.done");
const QString kCard = QStringLiteral("kavri.notices.card");
const QString kReminder = QStringLiteral("kavri.notices.reminder");

const QString kQuietOn = QStringLiteral("quiet_on");
const QString kQuietFrom = QStringLiteral("quiet_from");
const QString kQuietTo = QStringLiteral("quiet_to");

const QString kProjectPrefix = QStringLiteral("project:");
const QString kListText = QStringLiteral("list:");

int minuteOr(const platform::Prefs& prefs, const QString& key, int fallback) {
  const auto v = prefs.getInt(key);
  return v && *v >= 0 && *v <= 1439 ? int(*v) : fallback;
}

// Sends "take" for its side effect only.
QCoro::Task<> dropStartTarget() {
  try {
    auto t = platform::MethodChannels::instance().call(kChannel, QStringLiteral("take"));
    co_await std::move(t);
  } catch (...) {
    logDropped(lcNotify(), "the notification channel's take");
  }
}

}  // namespace

// ---- Notifier -------------------------------------------------------------------

NoticeFailure& Notifier::failure() {
  static NoticeFailure* f = new NoticeFailure;  // lives as long as the process
  return *f;
}

QString Notifier::_error(std::exception_ptr error) {
  if (const auto e = failureAs<platform::PlatformError>(error)) {
    if (e->code == QLatin1String("denied") || e->code == QLatin1String("unavailable"))
      return QStringLiteral(
          "Windows скрывает уведомления Velmora. Включите их в Параметрах → Система → "
          "Уведомления.");
  } else if (failureAs<platform::MissingChannel>(error)) {
    return QStringLiteral(
        "Служба уведомлений Velmora недоступна. Обновите и перезапустите приложение.");
  }
  return QStringLiteral(
      "Не удалось передать уведомление системе. Проверьте разрешение для Velmora и повторите "
      "проверку.");
}

Json Notifier::_payload(const QString& title, const QString& body,
                        const std::optional<QString>& threadId, const NoticeExtras& extras,
                        bool quiet) {
  Json p = Json::object();
  p["title"] = jsonValue(title);
  p["body"] = jsonValue(body);
  p["thread"] = threadId ? jsonValue(*threadId) : Json(nullptr);
  if (extras.projectId && !extras.projectId->isEmpty()) p["project"] = jsonValue(*extras.projectId);
  p["quiet"] = quiet;
  if (extras.urgency != QLatin1String("normal")) p["urgency"] = jsonValue(extras.urgency);
  return p;
}

QCoro::Task<bool> Notifier::show(QString title, QString body, qint64 id, bool quiet,
                                 std::optional<QString> threadId, NoticeExtras extras) {
  const bool test = extras.kind == QLatin1String("test");
  bool silent = false;
  // The store is read synchronously from memory, so the time limit on
  // loading quiet hours cannot be reached here.
  if (!test) {
    try {
      const QDateTime at = now ? now() : QDateTime::currentDateTime();
      if (const platform::Prefs* store = prefs ? prefs() : nullptr) silent = QuietHours::read(*store).contains(at.time());
    } catch (...) {
      logDropped(lcNotify(), "reading the quiet hours");
    }
  }
  if (!polls) co_return false;
  if (!test && quiet) silent = true;

  qCInfo(lcNotify).noquote() << "notice" << id << extras.kind << (silent ? "quiet" : "sound")
                             << "chat" << threadId.value_or(QStringLiteral("-")) << "|" << title
                             << "|" << body;
  Json payload = _payload(title, body, threadId, extras, silent);
  if (watcher) {
    try {
      watcher(ShownNotice{title, body, id, silent, threadId, extras});
    } catch (...) {
      logDropped(lcNotify(), "the shown-notice watcher");
    }
  }
  try {
    auto call = platform::MethodChannels::instance().call(kChannel, QStringLiteral("show"),
                                                          std::move(payload));
    co_await std::move(call);
  } catch (...) {
    failure().set(_error(std::current_exception()));
    inWindow(ShownNotice{title, body, id, silent, threadId, extras});
    co_return false;
  }
  failure().set(std::nullopt);
  co_return true;
}

QCoro::Task<> Notifier::permit() {
  try {
    auto call = platform::MethodChannels::instance().call(kChannel, QStringLiteral("permit"));
    co_await std::move(call);
  } catch (...) {
    failure().set(_error(std::current_exception()));
  }
}

QCoro::Task<> Notifier::cancelAll() {
  failure().set(std::nullopt);
  try {
    auto call = platform::MethodChannels::instance().call(kChannel, QStringLiteral("cancelAll"));
    co_await std::move(call);
  } catch (...) {
    logDropped(lcNotify(), "the notification channel's cancelAll");
  }
}

QCoro::Task<std::optional<QString>> Notifier::takeStarted() {
  try {
    auto call = platform::MethodChannels::instance().call(kChannel, QStringLiteral("take"));
    Json answer = co_await std::move(call);
    if (answer.is_string()) co_return QString::fromStdString(answer.get<std::string>());
  } catch (...) {
    logDropped(lcNotify(), "the notification channel's take");
  }
  co_return std::nullopt;
}

QCoro::Task<> Notifier::start() {
  if (!polls) co_return;
  auto self = shared_from_this();  // the openers run after the waits
  platform::MethodChannels::instance().listen(
      kChannel, [weak = weak_from_this()](QString method, Json argument) {
        return _handleFor(weak, std::move(method), std::move(argument));
      });
  auto asking = permit();
  co_await std::move(asking);
  try {
    auto call = platform::MethodChannels::instance().call(kChannel, QStringLiteral("take"));
    Json target = co_await std::move(call);
    if (target.is_null()) co_return;
    if (isList(target)) {
      listOpener();
    } else if (auto link = linkOf(target)) {
      linkOpener(*link);
    } else if (auto project = projectOf(target)) {
      projectOpener(*project);
    } else if (auto thread = threadOf(target)) {
      chatOpener(*thread);
    }
  } catch (...) {
    logDropped(lcNotify(), "the notification channel's take");
  }
}

QCoro::Task<Json> Notifier::_handleFor(std::weak_ptr<Notifier> notifier, QString method,
                                       Json argument) {
  auto self = notifier.lock();
  if (!self) co_return Json(nullptr);  // its session is gone: a click opens nothing
  auto handling = self->_handle(std::move(method), std::move(argument));
  Json answer = co_await std::move(handling);
  co_return answer;
}

QCoro::Task<Json> Notifier::_handle(QString method, Json argument) {
  if (method != QLatin1String("open")) co_return Json(nullptr);
  bool opened = false;
  if (isList(argument) && listOpener.registered()) {
    opened = listOpener();
  } else if (auto link = linkOf(argument); link && linkOpener.registered()) {
    opened = linkOpener(*link);
  } else if (auto thread = threadOf(argument); thread && chatOpener.registered()) {
    opened = chatOpener(*thread);
  } else if (auto project = projectOf(argument); project && projectOpener.registered()) {
    opened = projectOpener(*project);
  }
  if (opened) {
    auto dropping = dropStartTarget();
    co_await std::move(dropping);
  }
  co_return Json(nullptr);
}

std::optional<QString> Notifier::threadOf(const Json& target) {
  QString id;
  if (target.is_object()) {
    id = jsonString(target, "thread").value_or(QString());
  } else if (target.is_string()) {
    id = QString::fromStdString(target.get<std::string>());
  } else {
    return std::nullopt;
  }
  if (id.isEmpty() || id.startsWith(kProjectPrefix) || id == kListText || linkOf(target)) return std::nullopt;
  return id;
}

std::optional<QString> Notifier::linkOf(const Json& target) {
  if (!target.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(target.get<std::string>());
  for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")})
    if (text.size() > scheme.size() && text.startsWith(scheme, Qt::CaseInsensitive)) return text;
  return std::nullopt;
}

std::optional<QString> Notifier::projectOf(const Json& target) {
  if (target.is_object()) return jsonNonEmpty(target, "project");
  if (!target.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(target.get<std::string>());
  if (!text.startsWith(kProjectPrefix) || text.size() == kProjectPrefix.size()) return std::nullopt;
  return text.mid(kProjectPrefix.size());
}

bool Notifier::isList(const Json& target) {
  if (target.is_object()) return jsonTrue(target, "list");
  return target.is_string() && target.get<std::string>() == "list:";
}

// ---- QuietHours -----------------------------------------------------------------

QuietHours QuietHours::read(const platform::Prefs& prefs) {
  QuietHours q;
  q.on = prefs.getBool(kQuietOn).value_or(false);
  q.from = minuteOr(prefs, kQuietFrom, 1380);
  q.to = minuteOr(prefs, kQuietTo, 540);
  return q;
}

void QuietHours::save(platform::Prefs& prefs) const {
  prefs.setBool(kQuietOn, on);
  prefs.setInt(kQuietFrom, from);
  prefs.setInt(kQuietTo, to);
}

bool QuietHours::contains(const QTime& time) const {
  if (!on || from == to || !time.isValid()) return false;
  const int m = time.hour() * 60 + time.minute();
  if (from < to) return from <= m && m < to;
  return m >= from || m < to;
}

QString QuietHours::label(int minute) {
  return QStringLiteral("%1:%2")
      .arg(minute / 60, 2, 10, QLatin1Char('0'))
      .arg(minute % 60, 2, 10, QLatin1Char('0'));
}

QuietHours QuietHours::copyWith(std::optional<bool> on_, std::optional<int> from_,
                                std::optional<int> to_) const {
  return QuietHours{on_.value_or(on), from_.value_or(from), to_.value_or(to)};
}

// ---- NoticePrefs ----------------------------------------------------------------

NoticePrefs NoticePrefs::from(const platform::Prefs& prefs) {
  NoticePrefs p;
  p.on = prefs.getBool(kOn).value_or(true);
  p.done = prefs.getBool(kDone).value_or(true);
  p.card = prefs.getBool(kCard).value_or(true);
  p.reminder = prefs.getBool(kReminder).value_or(true);
  return p;
}

void NoticePrefs::save(platform::Prefs& prefs) const {
  prefs.setBool(kOn, on);
  prefs.setBool(kDone, done);
  prefs.setBool(kCard, card);
  prefs.setBool(kReminder, reminder);
}

NoticePrefs NoticePrefs::copyWith(std::optional<bool> on_, std::optional<bool> done_,
                                  std::optional<bool> card_, std::optional<bool> reminder_) const {
  return NoticePrefs{on_.value_or(on), done_.value_or(done), card_.value_or(card),
                     reminder_.value_or(reminder)};
}
