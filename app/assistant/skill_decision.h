#pragma once

// The one way a proposed skill revision is decided, shared by the proposal
// card under a reply and the skills pages of the settings: approve (with
// the owner's corrected text when given) or decline, and the notice said
// after it.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "api/assistant_records.h"

class Api;

namespace assistant {

enum class SkillVerdict { approve, decline };

// Sends the decision; answers the skills view, failures reach the caller.
QCoro::Task<AssistantSkillsView> decideSkill(std::shared_ptr<Api> api, QString skillId, QString revisionId,
                                             SkillVerdict verdict, std::optional<QString> content = std::nullopt);
// "Навык «name» принят" (plain "Навык принят" without a name), or "Отклонено".
QString skillDecidedText(const QString& name, SkillVerdict verdict);

}  // namespace assistant
