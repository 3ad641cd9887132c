#pragma once

// The texts of the assistant chat's header: the tasks chip, the result of
// stopping everything, and the skills waiting for approval.

#include <QString>

#include "core/json.h"

namespace assistant {

// "В работе: 3 · ждёт ответа: 1"; the running step only when nothing waits.
QString taskChipText(int active, int waiting, const QString& step = {});
// "Остановлено — поручений: 2, ходов: 1. Дежурство и мониторы на паузе до 17:05".
QString stopAllSummary(const Json& answer);
// "1 навык", "3 навыка", "11 навыков".
QString skillsCountText(qint64 n);
// name + " выучил 2 навыка — нужно ваше «да»".
QString skillsPendingText(const QString& name, qint64 n);

}  // namespace assistant
