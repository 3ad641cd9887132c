#include "assistant/assistant_section.h"

#include <QPointer>
#include <QVBoxLayout>

#include "assistant/assistant_pages.h"
#include "platform/async.h"
#include "state/account_face.h"
#include "state/assistant_hub.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace assistant {

QWidget* makeAssistantSection(AccountFace account, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("assistant-section"));
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(10);
  const AppTokens& t = AppTokens::of(page);
  const AssistantHub* shown = account.assistant();
  const QString name = shown ? shown->name() : QString();
  col->addWidget(new KitLabel(name, AppText::weight(AppText::title(), 600), t.text, 1, page));
  QPointer<QWidget> self(page);
  const auto push = [account, self](bool doctor) {
    if (account.disposed() || !self) return;
    AssistantHub& hub = *account.assistant();
    QWidget* next = doctor ? static_cast<QWidget*>(
                                 makeDoctorPage(account.api(), hub.name(),
                                                [account] {
                                                  if (!account.disposed())
                                                    platform::quietly(account.assistant()->load());
                                                }))
                           : static_cast<QWidget*>(makeActivityPage(account.api(), hub.name()));
    settings::PageStack::over(self->window())->push(next);
  };
  auto* activity = new AppButton(QStringLiteral("Что делал ") + name, [push] { push(false); }, AppButtonKind::secondary,
                                 AppButtonSize::md, page);
  activity->setIcon(QStringLiteral("list-checks"));
  activity->setObjectName(QStringLiteral("assistant-section-activity"));
  auto* doctor = new AppButton(QStringLiteral("Проверить здоровье"), [push] { push(true); }, AppButtonKind::secondary,
                               AppButtonSize::md, page);
  doctor->setIcon(QStringLiteral("wrench"));
  doctor->setObjectName(QStringLiteral("assistant-section-doctor"));
  col->addWidget(activity, 0, Qt::AlignLeft);
  col->addWidget(doctor, 0, Qt::AlignLeft);
  col->addStretch(1);
  return page;
}

}  // namespace assistant
