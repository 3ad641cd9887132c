// The "+" button's menu, the gallery import and the drop target of the chat body.

#include <QFileDialog>

#include "platform/async.h"
#include "ui/chat/chat_state.h"
#include "ui/chat/composer_box.h"

void ChatState::_attachMenu() {
  AppState* state = _view.state;
  if (!state || _recording) return;
  // The attach menu comes with the attachments; until then, the file dialog.
  QPointer<ChatState> self(this);
  QPointer<AppState> session(state);
  auto pick = [self, session]() -> QCoro::Task<> {
    if (!self || !session) co_return;
    const QStringList paths = QFileDialog::getOpenFileNames(self, QStringLiteral("Приложить файлы"));
    if (paths.isEmpty() || !session) co_return;
    auto attached = session->attachPaths(paths);
    co_await std::move(attached);
    if (self && self->_mounted() && self->_input) self->_input->setFocus(Qt::OtherFocusReason);
  };
  platform::quietly(pick());
}

void ChatState::_dropTarget(QWidget*) {}

void ChatState::_prefetchPlus() {}
