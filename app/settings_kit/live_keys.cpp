#include "settings_kit/live_keys.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "core/failure_kind.h"
#include "settings_kit/live_key_gemini.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/sheet.h"

namespace settings::keys {

std::shared_ptr<Api> apiOf(const ApiSource& source) {
  std::shared_ptr<Api> api = source ? source() : nullptr;
  if (!api) throw ApiError(0, QStringLiteral("Сессия завершена"));
  return api;
}

void dropBody(QWidget*& body) {
  if (!body) return;
  body->hide();
  body->deleteLater();
  body = nullptr;
}

std::pair<QVBoxLayout*, QVBoxLayout*> remakeParts(QWidget* box, QVBoxLayout* column, QWidget*& body, QWidget*& tail) {
  dropBody(body);
  dropBody(tail);
  auto part = [box](QWidget*& made) {
    made = new QWidget(box);
    auto* col = new QVBoxLayout(made);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    return col;
  };
  QVBoxLayout* above = part(body);
  column->insertWidget(0, body);
  QVBoxLayout* below = part(tail);
  column->addWidget(tail);
  return {above, below};
}

void holdFocus(AppTextField* field, QWidget* box, bool busy, bool& held) {
  if (busy && field->focused()) {
    box->setFocus(Qt::OtherFocusReason);
    held = true;
  }
  field->setEnabled(!busy);
  if (!busy && held) {
    held = false;
    if (box->hasFocus()) field->input()->setFocus(Qt::OtherFocusReason);
  }
}

AppTextField* keyField(QString label, QString hint, QString name, std::function<void()> onSubmit, QWidget* parent) {
  AppTextField::Options f;
  f.label = std::move(label);
  f.hint = std::move(hint);
  f.obscure = true;
  f.mono = true;
  f.onSubmitted = [onSubmit = std::move(onSubmit)](const QString&) { onSubmit(); };
  auto* field = new AppTextField(std::move(f), parent);
  field->setObjectName(name);
  field->hide();
  return field;
}

QWidget* pillBelow(QWidget* pill) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(pill);
  row->addStretch(1);
  return box;
}

QCoro::Task<std::optional<RowRead>> readRow(ApiSource api, QString path) {
  RowRead read;
  try {
    std::shared_ptr<Api> client = apiOf(api);
    auto call = client->call(QStringLiteral("GET"), path);
    const Json answer = co_await std::move(call);
    read.answered = true;
    if (answer.is_object()) read.state = geminiKeyState(answer);
  } catch (const ApiError& e) {
    read.absent = e.status == 404;
  } catch (const std::exception&) {
    // Other failures leave the row as it was.
    co_return std::nullopt;
  }
  co_return read;
}

void applyRowRead(const std::optional<RowRead>& read, std::optional<Json>& state, bool& absent) {
  if (!read) return;
  if (read->answered) state = read->state;
  absent = read->absent;
}

QCoro::Task<BoxRead> readBox(ApiSource api, QString path) {
  BoxRead read;
  try {
    std::shared_ptr<Api> client = apiOf(api);
    auto call = client->call(QStringLiteral("GET"), path);
    const Json answer = co_await std::move(call);
    read.state = geminiKeyState(answer);
    read.absent = false;
  } catch (const ApiError& e) {
    read.absent = e.status == 404;
    if (!*read.absent) read.error = failureLine(FailureKind::loadFailed, humanError(e));
  } catch (const std::exception& e) {
    read.error = failureLine(FailureKind::loadFailed, humanError(e));
  }
  co_return read;
}

void applyBoxRead(const BoxRead& read, std::optional<Json>& state, std::optional<QString>& error,
                  bool& absent) {
  if (read.state) state = read.state;
  error = read.error;
  if (read.absent) absent = *read.absent;
}

QCoro::Task<> showBoxDialog(QWidget* context, QString title, std::function<QWidget*()> box, QString closeKey) {
  AppModalBuilder build = [title, box, closeKey](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    // The dialog's own block scrolls what does not fit.
    QWidget* content = box();
    auto* close = new AppButton(QStringLiteral("Закрыть"), [h] { if (h) h->close(QVariant(true)); },
                                AppButtonKind::text, AppButtonSize::lg);
    close->setObjectName(closeKey);
    AppDialog::Options d;
    d.title = title;
    d.content = content;
    d.actions = {close};
    d.width = 400;
    return new AppDialog(std::move(d), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  co_await std::move(shown);
}

}  // namespace settings::keys
