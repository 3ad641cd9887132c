#include "codehost/code_host_kit.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/wiring.h"
#include "platform/async.h"
#include "platform/hand_out.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "state/session_face.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace codehost {

void openOutside(const SessionFace& session, const QString& url) {
  if (const auto& open = core::faceOf<CodeHostLinks>(session.wiring().get()).openOutside) open(url);
}

QCoro::Task<bool> askDanger(QWidget* context, QString title, QString message, QString action) {
  co_return co_await AppDialog::confirm(context, std::move(message), std::move(action), std::move(title),
                                        QStringLiteral("Отмена"), true);
}

void pushPage(QWidget* w, QWidget* page) { settings::PageStack::over(w->window())->push(page); }

QWidget* emptyHint(const QString& key, const QString& title, const QString& text, QWidget* button, QWidget* parent) {
  auto* box = new settings::EmptyHint(title, text, button, parent);
  box->setObjectName(key);
  return box;
}

}  // namespace codehost
