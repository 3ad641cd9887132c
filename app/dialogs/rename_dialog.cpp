#include "dialogs/rename_dialog.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "state/lists_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"

namespace {

// Closes the dialog once; later presses find it closing.
void closeWith(const QPointer<AppModalHost>& host, bool answer) {
  if (host && !host->closing()) host->close(answer);
}

}  // namespace

QCoro::Task<> renameDialog(QWidget* context, ListsFace state) {
  QPointer<QWidget> screen(context);
  auto text = std::make_shared<QString>(jsonString(state.openChat(), "title").value_or(QString()));

  AppModalBuilder build = [text](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    AppTextField::Options o;
    o.maxLines = 1;
    o.autofocus = true;
    o.onSubmitted = [host](const QString&) { closeWith(host, true); };
    auto* field = new AppTextField(o, modal);
    field->setObjectName(QStringLiteral("rename-field"));
    field->lineEdit()->setAccessibleName(QStringLiteral("Название чата"));
    field->setText(*text);
    QObject::connect(field->lineEdit(), &QLineEdit::textChanged, field,
                     [text](const QString& typed) { *text = typed; });
    // After the host has taken focus for itself.
    QTimer::singleShot(0, field, [field] { field->focusSelected(); });

    auto* cancel = new AppButton(
        QStringLiteral("Отмена"), [host] { closeWith(host, false); }, AppButtonKind::text,
        AppButtonSize::lg);
    cancel->setObjectName(QStringLiteral("rename-cancel"));
    auto* save = new AppButton(
        QStringLiteral("Сохранить"), [host] { closeWith(host, true); }, AppButtonKind::primary,
        AppButtonSize::lg);
    save->setObjectName(QStringLiteral("rename-save"));

    AppDialog::Options d;
    d.title = QStringLiteral("Название чата");
    d.content = field;
    d.actions = {cancel, save};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("rename-dialog"));
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> answer = co_await std::move(shown);
  if (state.disposed() || !screen) co_return;
  const QString title = jsTrim(*text);
  if (!answer.value_or(false) || title.isEmpty()) co_return;

  std::exception_ptr failure;
  try {
    const std::optional<QString> id = jsonNonEmpty(state.openChat(), "id");
    if (!id) throw std::runtime_error("Чат уже закрыт.");
    Json body = Json::object();
    body["title"] = title.toStdString();
    auto api = state.api();
    auto patch = api->call(QStringLiteral("PATCH"), QStringLiteral("/v1/threads/") + pathSegment(*id),
                           std::move(body));
    Json chat = co_await std::move(patch);
    if (state.disposed()) co_return;
    // Lands only while that chat is still the open one.
    if (chat.is_object() && jsonString(chat, "id") == id && state.openChatId() == id)
      state.replaceOpenChat(std::move(chat));
    auto reload = state.loadThreads();
    co_await std::move(reload);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !state.disposed())
    state.say(QStringLiteral("Не переименовано. ") + humanError(failure), failure);
}
