#include "assistant/skill_decision.h"

#include "api/assistant_api.h"

namespace assistant {

QCoro::Task<AssistantSkillsView> decideSkill(std::shared_ptr<Api> api, QString skillId, QString revisionId,
                                             SkillVerdict verdict, std::optional<QString> content) {
  AssistantApi calls(std::move(api));
  if (verdict == SkillVerdict::decline) {
    auto sent = calls.decline(skillId, revisionId);
    AssistantSkillsView view = co_await std::move(sent);
    co_return view;
  }
  auto sent = calls.approve(skillId, revisionId, content);
  AssistantSkillsView view = co_await std::move(sent);
  co_return view;
}

QString skillDecidedText(const QString& name, SkillVerdict verdict) {
  if (verdict == SkillVerdict::decline) return QStringLiteral("Отклонено");
  return name.isEmpty() ? QStringLiteral("Навык принят") : QStringLiteral("Навык «") + name + QStringLiteral("» принят");
}

}  // namespace assistant
