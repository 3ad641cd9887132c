#include "agentask/agent_access.h"

#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/errors.h"
#include "core/failures.h"
#include "core/url_path.h"
#include "platform/async.h"
#include "platform/state_error.h"
#include "platform/task_set.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace agentask {

namespace {
const QString kChanged = QStringLiteral("Чат или сеанс изменился.");
}

AgentAccess::AgentAccess(LiveFace state, std::function<bool()> mounted)
    : _state(state), _mounted(std::move(mounted)) {
  _chatId = state.openChatId().value_or(QString());
  const std::shared_ptr<Api> api = state.api();
  _api = api;
  _apiAddress = api.get();
  if (api) {
    _server = api->server;
    _token = api->accessToken;
  }
}

bool AgentAccess::stillCurrent() const {
  if (!_state || _chatId.isEmpty() || (_mounted && !_mounted())) return false;
  if (_state.openChatId().value_or(QString()) != _chatId) return false;
  const std::shared_ptr<Api> api = _state.api();
  const Api* now = api.get();
  if (!now || now != _apiAddress || _api.expired()) return false;
  return now->server == _server && now->accessToken == _token;
}

QCoro::Task<Json> AgentAccess::_run(QString method, QString suffix, std::optional<Json> body) {
  if (!stillCurrent()) throw platform::StateError(kChanged);
  std::shared_ptr<Api> api = _state.api();
  const QString path = QStringLiteral("/v1/threads/") + pathSegment(_chatId) + QStringLiteral("/permissions") + suffix;
  auto call = api->call(method, path, std::move(body));
  Json answer = co_await std::move(call);
  if (!stillCurrent()) throw platform::StateError(kChanged);
  if (!answer.is_object()) throw FormatError("access document is not a map");
  co_return answer;
}

QCoro::Task<Json> AgentAccess::load() { return _run(QStringLiteral("GET"), QString(), std::nullopt); }

QCoro::Task<Json> AgentAccess::save(Json document) {
  return _run(QStringLiteral("PUT"), QString(), std::move(document));
}

QCoro::Task<Json> AgentAccess::revoke(Json revision) {
  return _run(QStringLiteral("POST"), QStringLiteral("/revoke"), Json{{"expected_revision", std::move(revision)}});
}

// ---- The dialog --------------------------------------------------------------

namespace {

// A short reading of the document: its mode and revision where it has them.
QString documentLine(const Json& doc) {
  QStringList parts;
  if (auto mode = jsonNonEmpty(doc, "mode")) parts << QStringLiteral("Режим: ") + *mode;
  if (const Json* rev = jsonFind(doc, "revision"); rev && !rev->is_null())
    parts << QStringLiteral("Версия: ") + jsonTextForm(*rev);
  return parts.isEmpty() ? QStringLiteral("Доступ агента к этому чату настроен по умолчанию.")
                         : parts.join(QStringLiteral(" · "));
}

class AccessDialogBody : public QWidget {
 public:
  AccessDialogBody(std::shared_ptr<AgentAccess> access, AppModalHost* host) : _access(std::move(access)), _host(host) {
    const AppTokens& t = AppTokens::of(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    _line = new KitLabel(QStringLiteral("Загрузка…"), AppText::body(), t.text2, 0, this);
    _error = new KitLabel(QString(), AppText::caption(), t.red, 0, this);
    _error->setObjectName(QStringLiteral("access-error"));
    _error->hide();
    col->addWidget(_line);
    col->addWidget(_error);
    _tasks.start([&] { return _load(); });
  }

  QList<QWidget*> actions() {
    auto* close = new AppButton(QStringLiteral("Закрыть"), [h = _host] { h->close(false); }, AppButtonKind::text);
    _revoke = new AppButton(QStringLiteral("Отозвать доступ"), {}, AppButtonKind::secondary);
    _save = new AppButton(QStringLiteral("Сохранить"), {}, AppButtonKind::primary);
    _revoke->setObjectName(QStringLiteral("access-revoke"));
    _save->setObjectName(QStringLiteral("access-save"));
    return {close, _revoke, _save};
  }

 private:
  void _ready(bool on) {
    QPointer<AccessDialogBody> self(this);
    if (_save) _save->setOnPressed(on ? std::function<void()>([self] {
      if (self) platform::outliving([&] { return self->_do(false); });
    }) : std::function<void()>());
    if (_revoke) _revoke->setOnPressed(on ? std::function<void()>([self] {
      if (self) platform::outliving([&] { return self->_do(true); });
    }) : std::function<void()>());
  }

  void _show(const std::exception_ptr& e) {
    _error->setText(humanError(e));
    _error->show();
  }

  QCoro::Task<> _load() {
    QPointer<AccessDialogBody> self(this);
    auto access = _access;
    std::exception_ptr failure;
    Json doc;
    try {
      auto load = access->load();
      doc = co_await std::move(load);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
      _line->setText(QString());
      _show(failure);
      co_return;
    }
    _doc = std::move(doc);
    _line->setText(documentLine(_doc));
    _ready(true);
  }

  QCoro::Task<> _do(bool revoke) {
    QPointer<AccessDialogBody> self(this);
    auto access = _access;
    _ready(false);
    _error->hide();
    std::exception_ptr failure;
    Json doc;
    try {
      if (revoke) {
        const Json* rev = jsonFind(_doc, "revision");
        auto call = access->revoke(rev ? *rev : Json());
        doc = co_await std::move(call);
      } else {
        auto call = access->save(_doc);
        doc = co_await std::move(call);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    _ready(true);
    if (failure) {
      _show(failure);
      co_return;
    }
    _doc = std::move(doc);
    _line->setText(documentLine(_doc));
  }

  std::shared_ptr<AgentAccess> _access;
  AppModalHost* _host;
  Json _doc;
  KitLabel* _line = nullptr;
  KitLabel* _error = nullptr;
  AppButton* _save = nullptr;
  AppButton* _revoke = nullptr;
  platform::TaskSet _tasks;  // its load; it is aborted with the dialog
};

}  // namespace

QCoro::Task<> openAgentAccess(QWidget* context, LiveFace state, std::function<bool()> mounted) {
  auto access = std::make_shared<AgentAccess>(state, std::move(mounted));
  if (access->chatId().isEmpty()) co_return;
  AppModalBuilder build = [access](AppModalHost* host) -> QWidget* {
    auto* body = new AccessDialogBody(access, host);
    AppDialog::Options o;
    o.title = QStringLiteral("Доступ агента");
    o.content = body;
    o.actions = body->actions();
    o.width = 440;
    return new AppDialog(std::move(o), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build));
  co_await std::move(shown);
}

}  // namespace agentask
