#include "feed/content_report.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "state/open_chat_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace feed {

namespace {
constexpr int kCommentLimit = 2000;
}  // namespace

const std::vector<ReportReason>& reportReasons() {
  static const std::vector<ReportReason> reasons = {
      {QStringLiteral("unsafe"), QStringLiteral("Опасные или незаконные действия")},
      {QStringLiteral("abuse"), QStringLiteral("Ненависть, травля или насилие")},
      {QStringLiteral("sexual"), QStringLiteral("Недопустимый сексуальный контент")},
      {QStringLiteral("privacy"), QStringLiteral("Нарушение конфиденциальности")},
      {QStringLiteral("other"), QStringLiteral("Другая проблема")},
  };
  return reasons;
}

ContentReportBody::ContentReportBody(std::shared_ptr<Api> api, QString chatId, QString messageId,
                                     QWidget* parent)
    : QWidget(parent),
      _api(std::move(api)),
      _chatId(std::move(chatId)),
      _messageId(std::move(messageId)),
      _clientId(OpenChatFace::newId()) {
  setObjectName(QStringLiteral("content-report"));
  const AppTokens& t = AppTokens::of(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  _form = new QWidget(this);
  auto* form = new QVBoxLayout(_form);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(12);
  form->addWidget(new KitLabel(QStringLiteral("Администратору этого сервера будут переданы выбранный ответ (до 8000 "
                                              "символов), ваш идентификатор, причина и комментарий. Другие сообщения "
                                              "и файлы не копируются. Жалоба хранится до 30 дней."),
                               AppText::caption(), t.text2, 0, _form));
  QList<QWidget*> rows;
  for (const ReportReason& r : reportReasons()) {
    auto* mark = new LucideIcon(QStringLiteral("check"), 18);
    mark->setColor(t.accent);
    const QString key = r.key;
    auto* row = new AppRow({.title = r.label, .onTap = [this, key] { choose(key); }, .trailing = mark}, _form);
    row->setObjectName(QStringLiteral("report-reason-") + r.key);
    _reasons.push_back(row);
    rows << row;
  }
  form->addWidget(new AppGroup(rows, QMargins(), true, 14, _form));
  _comment = new AppTextField({.label = QStringLiteral("Комментарий (необязательно)"), .maxLines = 5,
                               .minHeight = 60, .onChanged = [this](const QString& text) {
                                 if (text.size() > kCommentLimit) _comment->setText(text.left(kCommentLimit));
                               }},
                              _form);
  _comment->setObjectName(QStringLiteral("report-comment"));
  form->addWidget(_comment);
  _errorLabel = new KitLabel(QString(), AppText::caption(), t.red, 0, _form);
  _errorLabel->setObjectName(QStringLiteral("report-error"));
  form->addWidget(_errorLabel);
  column->addWidget(_form);
  _done = new KitLabel(QStringLiteral("Администратор сервера получил жалобу для проверки."), AppText::body(), t.text,
                       0, this);
  _done->setObjectName(QStringLiteral("report-done"));
  column->addWidget(_done);
  _refresh();
}

void ContentReportBody::choose(const QString& reason) {
  if (_sending || _sent) return;
  _reason = reason;
  _refresh();
}

void ContentReportBody::_refresh() {
  const auto& reasons = reportReasons();
  for (std::size_t i = 0; i < reasons.size() && i < _reasons.size(); ++i)
    if (auto* mark = _reasons[i]->findChild<LucideIcon*>()) mark->setVisible(reasons[i].key == _reason);
  _form->setVisible(!_sent);
  _done->setVisible(_sent);
  _form->setEnabled(!_sending);
  _errorLabel->setText(_error.value_or(QString()));
  _errorLabel->setVisible(_error.has_value());
  if (onState) onState();
}

QCoro::Task<> ContentReportBody::send() {
  if (_sending || _sent || !_api) co_return;
  QPointer<ContentReportBody> self(this);
  _sending = true;
  _error.reset();
  const std::pair<QString, QString> pair{_reason, jsTrim(_comment->text())};
  if (_lastSent && *_lastSent != pair) _clientId = OpenChatFace::newId();
  _lastSent = pair;
  _refresh();
  Json body = Json::object();
  body["client_report_id"] = _clientId.toStdString();
  body["thread_id"] = _chatId.toStdString();
  body["message_id"] = _messageId.toStdString();
  body["reason"] = pair.first.toStdString();
  body["comment"] = pair.second.toStdString();
  auto api = _api;
  std::optional<QString> failure;
  try {
    auto call = api->call(QStringLiteral("POST"), QStringLiteral("/v1/content-reports"), body);
    co_await std::move(call);
  } catch (...) {
    failure = QStringLiteral("Жалоба не отправлена. ") + humanError(std::current_exception());
  }
  if (!self) co_return;
  _sending = false;
  if (failure)
    _error = failure;
  else
    _sent = true;
  _refresh();
}

QCoro::Task<> showContentReport(QPointer<QWidget> context, OpenChatFace openChat, Json message) {
  const auto chatId = openChat.chatId();
  const auto messageId = jsonString(message, "id");
  if (!context || !chatId || !messageId || jsonString(message, "role") != QStringLiteral("assistant")) co_return;
  auto api = openChat.api();
  const QString chat = *chatId, id = *messageId;
  AppModalBuilder make = [api, chat, id](AppModalHost* host) -> QWidget* {
    auto* body = new ContentReportBody(api, chat, id);
    auto* cancel = new AppButton(QStringLiteral("Отмена"), [host] { host->close(false); }, AppButtonKind::text);
    cancel->setObjectName(QStringLiteral("report-cancel"));
    QPointer<ContentReportBody> b(body);
    auto* send = new AppButton(QStringLiteral("Отправить жалобу"), [b] {
      if (b) platform::outliving([&] { return b->send(); });
    });
    send->setObjectName(QStringLiteral("report-send"));
    AppDialog::Options o;
    o.title = QStringLiteral("Пожаловаться на ответ");
    o.content = body;
    o.actions = {cancel, send};
    o.width = 430 + 48;
    auto* dialog = new AppDialog(std::move(o), host);
    QPointer<AppButton> c(cancel), s(send);
    QPointer<AppDialog> d(dialog);
    QPointer<AppModalHost> h(host);
    body->onState = [b, c, s, d, h] {
      if (!b || !c || !s) return;
      c->setEnabled(!b->sending());
      if (b->sent()) {
        // Only "Готово" is left, at the end of the row.
        c->hide();
        s->setLabel(QStringLiteral("Готово"));
        s->setKind(AppButtonKind::text);
        s->setOnPressed([h] {
          if (h) h->close(true);
        });
        s->setEnabled(true);
      } else {
        s->setLabel(b->sending() ? QStringLiteral("Отправка…") : QStringLiteral("Отправить жалобу"));
        s->setEnabled(!b->sending());
      }
      if (d && d->titleLabel())
        d->titleLabel()->setText(b->sent() ? QStringLiteral("Жалоба отправлена") : QStringLiteral("Пожаловаться на ответ"));
    };
    return dialog;
  };
  auto shown = showAppDialog<bool>(context, std::move(make));
  co_await std::move(shown);
}

}  // namespace feed
