#include "assistant_settings/assistant_texts.h"

#include <algorithm>

namespace assistant_settings {

int minutesToMorning(const QDateTime& now, const AssistantSettings& settings) {
  const QDateTime local = now.toLocalTime();
  int at = settings.quietOn() ? clockMinutes(settings.quietTo()).value_or(480) : 480;
  if (at < 0 || at >= 1440) at = 480;
  const QTime clock(at / 60, at % 60);
  QDateTime morning(local.date(), clock);
  if (morning <= local) morning = QDateTime(local.date().addDays(1), clock);
  const qint64 minutes = local.secsTo(morning) / 60;
  return int(std::clamp<qint64>(minutes, 1, 1440));
}

std::optional<QDateTime> pausedUntil(const AssistantSettings& settings) {
  const std::optional<QString> text = settings.pausedUntil();
  if (!text) return std::nullopt;
  QDateTime at = QDateTime::fromString(*text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(*text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return at.toLocalTime();
}

bool pauseOpenEnded(const AssistantSettings& settings, const AssistantState& state, const QDateTime& now) {
  if (!state.paused()) return false;
  const auto until = pausedUntil(settings);
  return !until || now.msecsTo(*until) > qint64(48) * 3600 * 1000;
}

QString pauseLabel(const AssistantSettings& settings, const AssistantState& state, const QDateTime& now) {
  if (!state.paused()) return QStringLiteral("Проверяет почту и календарь");
  const auto until = pausedUntil(settings);
  if (pauseOpenEnded(settings, state, now) || !until) return QStringLiteral("На паузе, пока не включите");
  const QString clock = hhmm(until->time().hour(), until->time().minute());
  if (until->date() == now.toLocalTime().date()) return QStringLiteral("На паузе до ") + clock;
  const QString day = QStringLiteral("%1.%2").arg(until->date().day(), 2, 10, QLatin1Char('0')).arg(until->date().month(), 2, 10, QLatin1Char('0'));
  return QStringLiteral("На паузе до ") + day + QLatin1Char(' ') + clock;
}

QString statusLine(const AssistantSettings& settings, const AssistantState& state, const QDateTime& now) {
  if (!settings.enabled()) return QStringLiteral("Сам проверяет почту и календарь, сообщает важное, собирает сводки");
  QString line = pauseLabel(settings, state, now);
  if (!state.counts().empty()) {
    line += QStringLiteral(". Сегодня: ") + QString::number(state.today()) + QStringLiteral(", важных: ") +
            QString::number(state.importantToday());
    if (state.waitingDigest() >= 1) line += QStringLiteral(", ждут сводки: ") + QString::number(state.waitingDigest());
  }
  return line;
}

QString machineLabel(const std::optional<QString>& executorId, const QList<AssistantMachine>& machines) {
  if (!executorId) return QStringLiteral("Сервер");
  for (const AssistantMachine& m : machines)
    if (m.id == *executorId) return m.name;
  return QStringLiteral("Недоступна");
}

QString everyLabel(qint64 minutes) {
  if (minutes < 60 || minutes % 60 != 0) return QStringLiteral("каждые ") + QString::number(minutes) + QStringLiteral(" мин");
  return QStringLiteral("каждые ") + QString::number(minutes / 60) + QStringLiteral(" ч");
}

QList<qint64> withCurrent(QList<qint64> base, qint64 current) {
  if (!base.contains(current)) base.append(current);
  std::sort(base.begin(), base.end());
  return base;
}

QString cutAtCodePoint(const QString& text, int units) {
  if (units <= 0) return {};
  if (text.size() <= units) return text;
  int end = units;
  if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate()) --end;
  return text.left(end);
}

QString whenText(const std::optional<QString>& value, const QDateTime& now) {
  if (!value || value->isEmpty()) return {};
  QDateTime moment = QDateTime::fromString(*value, Qt::ISODateWithMs);
  if (!moment.isValid()) moment = QDateTime::fromString(*value, Qt::ISODate);
  if (!moment.isValid()) return {};
  moment = moment.toLocalTime();
  const QString clock = QStringLiteral("%1:%2").arg(moment.time().hour(), 2, 10, QLatin1Char('0'))
                            .arg(moment.time().minute(), 2, 10, QLatin1Char('0'));
  const qint64 days = moment.date().daysTo(now.toLocalTime().date());
  if (days == 0) return QStringLiteral("сегодня ") + clock;
  if (days == 1) return QStringLiteral("вчера ") + clock;
  static const char* const months[] = {"янв", "фев", "мар", "апр", "мая", "июн",
                                       "июл", "авг", "сен", "окт", "ноя", "дек"};
  return QString::number(moment.date().day()) + QLatin1Char(' ') + QString::fromUtf8(months[moment.date().month() - 1]) +
         QLatin1Char(' ') + clock;
}

QString runKindWord(const QString& kind) {
  if (kind == QLatin1String("check")) return QStringLiteral("Проверка");
  if (kind == QLatin1String("digest")) return QStringLiteral("Сводка");
  if (kind == QLatin1String("notify")) return QStringLiteral("Уведомление");
  if (kind == QLatin1String("error")) return QStringLiteral("Ошибка");
  if (kind == QLatin1String("quiet")) return QStringLiteral("Тихие часы");
  return kind;
}

QString shortSender(const QString& sender) {
  if (sender.size() <= 28) return sender;
  QString head = sender.left(27);
  if (head.back().isHighSurrogate()) head.chop(1);
  return head + QStringLiteral("…");
}

}  // namespace assistant_settings
