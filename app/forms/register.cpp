#include "forms/register.h"

#include "forms/checklist_view.h"
#include "forms/choice_view.h"
#include "forms/copy_view.h"
#include "forms/form_view.h"
#include "reply/rich_blocks.h"

namespace forms {

void registerForms() {
  rich::setRichKindBuilder(QStringLiteral("velmora-choice"), &buildChoiceBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-form"), &buildFormBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-checklist"), &buildChecklistBlock);
  rich::setRichKindBuilder(QStringLiteral("velmora-copy"), &buildCopyBlock);
}

}  // namespace forms
