#include "forms/register.h"

#include "forms/checklist_view.h"
#include "forms/choice_view.h"
#include "forms/copy_view.h"
#include "forms/form_view.h"
#include "reply/reply_registry.h"
#include "reply/rich_blocks.h"

namespace forms {

void registerForms(rich::ReplyRegistry& registry) {
  registry.setKind(QStringLiteral("velmora-choice"), &buildChoiceBlock);
  registry.setKind(QStringLiteral("velmora-form"), &buildFormBlock);
  registry.setKind(QStringLiteral("velmora-checklist"), &buildChecklistBlock);
  registry.setKind(QStringLiteral("velmora-copy"), &buildCopyBlock);
}

}  // namespace forms
