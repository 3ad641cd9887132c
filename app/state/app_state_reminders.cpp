// The reminders check, for servers without a notices feed: the reminders
// fired since the stored cursor become desktop notifications.

#include "api/api.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "platform/notifier.h"
#include "platform/prefs.h"
#include "state/app_state.h"
#include "state/session_prefs.h"

VELMORA_LOG_AREA("velmora.state")

namespace {

// FNV-1a, 32 bits, over the UTF-8 text: one firing keeps one system id.
quint32 fnv1a(const QString& text) {
  quint32 h = 2166136261u;
  for (const char c : text.toUtf8()) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

QString textOf(const Json& j, const char* key) {
  const Json* v = jsonFind(j, key);
  return v && !v->is_null() ? jsonTextForm(*v) : QString();
}

struct BadReminders : std::runtime_error {
  using std::runtime_error::runtime_error;
};

QString firedPath(const std::optional<QString>& after, const std::optional<QString>& afterId) {
  QString path = QStringLiteral("/v1/reminders/fired");
  if (after) {
    path += QStringLiteral("?after=") + queryComponent(*after);
    if (afterId) path += QStringLiteral("&after_id=") + queryComponent(*afterId);
  }
  return path;
}

// The notice of a fired reminder: its chat in the title, its note under
// the text.
std::pair<QString, QString> reminderNotice(const Json& reminder) {
  const QString chatTitle = jsTrim(jsonString(reminder, "thread_title").value_or(QString()));
  const QString title =
      chatTitle.isEmpty() ? QStringLiteral("Напоминание") : QStringLiteral("Напоминание · ") + chatTitle;
  QString body = jsonString(reminder, "text").value_or(QString());
  const QString note = jsTrim(jsonString(reminder, "fired_note").value_or(QString()));
  if (!note.isEmpty()) body += QLatin1Char('\n') + note;
  return {title, body};
}

}  // namespace

qint64 AppState::_reminderNoticeId(const QString& id, const QString& firedAt) {
  return fnv1a(id + firedAt) & 0x7FFFFFFF;
}

QCoro::Task<int> AppState::checkReminders() {
  if (guest || !notifier->polls || remindersBusy || disposed) co_return 0;
  const auto userId = jsonString(me, "id");
  if (!userId) co_return 0;
  QPointer<AppState> self(this);
  remindersBusy = true;
  platform::Prefs& store = sessionPrefs(*this);
  const QString key = QStringLiteral("kavri.remindersSeen.") + *userId;
  const QString idKey = key + QStringLiteral(".id");
  const std::optional<QString> after = store.getString(key);
  const std::optional<QString> afterId = store.getString(idKey);

  const QString path = firedPath(after, afterId);

  Json fired;
  try {
    auto a = api;
    auto call = a->call(QStringLiteral("GET"), path);
    Json answer = co_await std::move(call);
    if (!answer.is_object()) throw BadReminders("answer is not an object");
    if (self && !disposed && !after) {
      const Json* now = jsonFind(answer, "now");
      if (!now || now->is_null()) throw BadReminders("no server time");
      store.setString(key, jsonTextForm(*now));
      store.remove(idKey);
      remindersBusy = false;
      co_return 0;
    }
    const Json* list = jsonFind(answer, "fired");
    if (list && !list->is_null() && !list->is_array()) throw BadReminders("fired is not a list");
    fired = list && list->is_array() ? *list : Json::array();
  } catch (...) {
    logDropped(lcArea(), "checking the reminders");
    if (self) remindersBusy = false;
    co_return 0;
  }
  if (!self) co_return 0;
  if (disposed) {
    remindersBusy = false;
    co_return 0;
  }

  const NoticePrefs switches = NoticePrefs::from(store);
  const bool allowed = switches.on && switches.reminder;
  std::optional<std::pair<QString, QString>> seen;  // fire time, id
  int count = 0;
  for (const auto& reminder : fired) {
    if (!reminder.is_object()) continue;
    const QString id = textOf(reminder, "id");
    const QString firedAt = textOf(reminder, "fired_at");
    seen = {firedAt, id};
    if (!allowed) continue;
    const std::optional<QString> threadId = jsonNonEmpty(reminder, "thread_id");
    if (threadNotifyModeById(threadId) == QLatin1String("off")) continue;
    if (appForeground() && threadId && currentThreadId() == threadId) continue;

    const auto [title, body] = reminderNotice(reminder);
    const bool quiet =
        _knownThreadNotifyMode(threadId).value_or(QStringLiteral("silent")) != QLatin1String("sound");

    auto showing = notifier->show(title, body, _reminderNoticeId(id, firedAt), quiet, threadId);
    co_await std::move(showing);
    if (!self) co_return count;
    ++count;
    if (disposed) break;
  }
  if (seen) {
    store.setString(key, seen->first);
    store.setString(idKey, seen->second);
  }
  remindersBusy = false;
  co_return count;
}
