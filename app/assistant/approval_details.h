#pragma once

// What an approval card unfolds: rows of label and value from the card and
// from the request the server recorded.

#include <QString>
#include <optional>
#include <vector>

#include "api/assistant_records.h"
#include "core/json.h"

namespace assistant {

// A label and its value; a command's value shows in the code font.
struct DetailRow {
  QString first, second;
  bool code = false;
  bool operator==(const DetailRow&) const = default;
};

std::vector<DetailRow> approvalDetails(const AssistantApproval& approval, const std::optional<Json>& request);

// "Поручение «…» просит разрешения" or "Нужно ваше разрешение".
QString approvalTitle(const AssistantApproval& approval);
// The action label, with ": " and the brief when there is one.
QString approvalBriefLine(const AssistantApproval& approval);
// "Разрешено", "Отклонено" or "Уже решено", with " · " and the task title.
QString approvalOutcomeLine(const AssistantApproval& approval);

}  // namespace assistant
