#include "assistant/header_texts.h"

#include <QStringList>

#include "core/js_text.h"
#include "core/ru_plural.h"
#include "core/server_time.h"

namespace assistant {

QString taskChipText(int active, int waiting, const QString& step) {
  QString text;
  if (waiting == 0)
    text = QStringLiteral("В работе: %1").arg(active);
  else if (active == waiting)
    text = QStringLiteral("Ждёт ответа: %1").arg(waiting);
  else
    text = QStringLiteral("В работе: %1 · ждёт ответа: %2").arg(active).arg(waiting);
  if (waiting == 0) {
    const QString s = jsTrim(step);
    if (!s.isEmpty()) text += QStringLiteral(" · ") + s;
  }
  return text;
}

QString stopAllSummary(const Json& answer) {
  const auto count = [&](const char* key) -> qint64 {
    const Json* v = jsonFind(answer, key);
    return v && v->is_number() ? jsonWhole(*v).value_or(0) : 0;
  };
  const qint64 tasks = count("tasks"), turns = count("turns");
  QStringList pieces;
  if (tasks > 0) pieces << QStringLiteral("поручений: %1").arg(tasks);
  if (turns > 0) pieces << QStringLiteral("ходов: %1").arg(turns);
  QString text = pieces.isEmpty() ? QStringLiteral("Остановлено: ничего не шло")
                                  : QStringLiteral("Остановлено — ") + pieces.join(QStringLiteral(", "));
  const Json* until = jsonFind(answer, "paused_until");
  if (until && until->is_string()) {
    if (const auto at = parseServerTime(*until))
      text += QStringLiteral(". Дежурство и мониторы на паузе до ") + at->toLocalTime().toString(QStringLiteral("HH:mm"));
  }
  return text;
}

QString skillsCountText(qint64 n) {
  return QString::number(n) + u' ' +
         ruPlural(n, QStringLiteral("навык"), QStringLiteral("навыка"), QStringLiteral("навыков"));
}

QString skillsPendingText(const QString& name, qint64 n) {
  return name + QStringLiteral(" выучил ") + skillsCountText(n) + QStringLiteral(" — нужно ваше «да»");
}

}  // namespace assistant
