#include "assistant/task_labels.h"

#include "ui/tokens/app_tokens.h"

namespace assistant {

QString taskStatusText(const QString& status) {
  if (status == u"queued") return QStringLiteral("ждёт предшественников");
  if (status == u"running") return QStringLiteral("идёт");
  if (status == u"waiting") return QStringLiteral("ждёт ответа");
  if (status == u"done") return QStringLiteral("готово");
  if (status == u"failed") return QStringLiteral("сбой");
  return QStringLiteral("остановлено");
}

StatusTone taskTone(const QString& status) {
  if (status == u"running") return StatusTone::blue;
  if (status == u"waiting") return StatusTone::amber;
  if (status == u"done") return StatusTone::green;
  if (status == u"failed") return StatusTone::red;
  return StatusTone::muted;
}

QColor toneColor(const AppTokens& t, StatusTone tone) {
  switch (tone) {
    case StatusTone::secondary: return t.text2;
    case StatusTone::blue: return t.blue;
    case StatusTone::amber: return t.amber;
    case StatusTone::green: return t.green;
    case StatusTone::red: return t.red;
    case StatusTone::muted: break;
  }
  return t.text3;
}

}  // namespace assistant
