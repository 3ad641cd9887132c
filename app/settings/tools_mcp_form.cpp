#include "settings/tools_mcp_form.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "core/js_text.h"
#include "settings/tools_kit.h"
#include "settings/tools_mcp_add.h"
#include "settings_kit/tools_common.h"
#include "settings_kit/tools_times.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

constexpr int kToolsShown = 6;

KitLabel* caption(const QString& text, QWidget* parent, std::optional<QColor> color = std::nullopt) {
  return new KitLabel(text, AppText::caption(), color.value_or(AppTokens::of(parent).text3), 0, parent);
}

AppTextField* field(const QString& hint, QWidget* parent, bool mono = true, int lines = 1,
                    std::function<void(const QString&)> changed = {}) {
  AppTextField::Options o;
  o.hint = hint;
  o.mono = mono;
  o.maxLines = lines;
  o.onChanged = std::move(changed);
  return new AppTextField(std::move(o), parent);
}

// A box whose children stand in one column.
QWidget* column(QWidget* parent, QVBoxLayout** out) {
  auto* box = new QWidget(parent);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  *out = col;
  return box;
}

}  // namespace

// ---- McpAddForm ----

McpAddForm::McpAddForm(std::shared_ptr<Api> api, Json machines, std::function<void(Json)> done, QWidget* parent,
                       core::Clock& clock)
    : FooterForm(parent),
      _api(std::move(api)),
      _clock(clock),
      _machines(machines.is_array() ? std::move(machines) : Json::array()),
      _done(std::move(done)),
      _watch(clock) {
  setObjectName(QStringLiteral("mcp-add-form"));
  const AppTokens& t = AppTokens::of(this);
  QVBoxLayout* col = fields();

  col->addWidget(new FieldLabel(QStringLiteral("Название")));
  _name = field(QStringLiteral("gitlab"), this, true, 1, [this](const QString&) {
    _nameError.reset();
    _sync();
  });
  _name->setObjectName(QStringLiteral("mcp-name"));
  col->addWidget(_name);
  _nameNote = caption({}, this);
  col->addWidget(_nameNote);

  col->addWidget(new FieldLabel(QStringLiteral("Как подключается")));
  _how = new AppSegmented({{false, QStringLiteral("Адрес"), {}}, {true, QStringLiteral("Команда"), {}}}, false,
                           [this](const QVariant& v) { setCommandMode(v.toBool()); }, this);
  _how->setObjectName(QStringLiteral("mcp-how"));
  col->addWidget(_how, 0, Qt::AlignLeft);

  QVBoxLayout* cc = nullptr;
  _commandBox = column(this, &cc);
  cc->addWidget(new FieldLabel(QStringLiteral("Команда")));
  _command = field(QStringLiteral("npx"), _commandBox, true, 1, [this](const QString&) { _sync(); });
  _command->setObjectName(QStringLiteral("mcp-command"));
  cc->addWidget(_command);
  cc->addWidget(new FieldLabel(QStringLiteral("Аргументы")));
  _args = field(QStringLiteral("-y @modelcontextprotocol/server-filesystem \"/Users/me/My Docs\""), _commandBox);
  _args->setObjectName(QStringLiteral("mcp-args"));
  cc->addWidget(_args);
  cc->addWidget(caption(QStringLiteral("Через пробел; в кавычках — одним аргументом"), _commandBox));
  cc->addWidget(new FieldLabel(QStringLiteral("Переменные окружения (необязательно)")));
  _env = field(QStringLiteral("API_KEY=${vault:имя_ключа}"), _commandBox, true, 3);
  _env->setObjectName(QStringLiteral("mcp-env"));
  cc->addWidget(_env);
  cc->addWidget(caption(QStringLiteral("По строке на переменную: ИМЯ=значение. Секрет — ссылкой на ключ: ${vault:имя}"),
                        _commandBox));
  cc->addWidget(new FieldLabel(QStringLiteral("Машина")));
  if (_machines.empty()) {
    cc->addWidget(caption(QStringLiteral("Нет подключённых машин: подключите компьютер в «Машинах»."), _commandBox));
  } else {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const Json& m : _machines) {
      const QString id = jsonTextForm(m.value("id", Json()));
      const QString name = jsonText(m, "name");
      auto* chip = new AppChip(name.isEmpty() ? id : name, false, [this, id] { chooseMachine(id); }, _commandBox);
      chip->setProperty("machine", id);
      chip->setObjectName(QStringLiteral("mcp-machine-") + id);
      _chips << chip;
      chips->addWidget(chip);
    }
    chips->addStretch();
    cc->addLayout(chips);
  }
  col->addWidget(_commandBox);

  QVBoxLayout* ac = nullptr;
  _addressBox = column(this, &ac);
  ac->addWidget(new FieldLabel(QStringLiteral("Адрес")));
  _url = field(QStringLiteral("https://gitlab.example.ru/api/v4/mcp"), _addressBox, true, 1, [this](const QString&) {
    _urlError.reset();
    // A check of another address says nothing of this one.
    if (!_result.is_null()) {
      _result = Json();
      _syncResult();
    }
    _sync();
  });
  _url->setObjectName(QStringLiteral("mcp-url"));
  ac->addWidget(_url);
  TokenInput::Options token;
  token.api = _api;
  token.onMode = [this](bool vault) { setVault(vault); };
  token.onKey = [this](std::optional<QString> key) { setKey(std::move(key)); };
  token.onChange = [this] {
    _tokenError.reset();
    _result = Json();
    _syncResult();
    _sync();
  };
  _token = new TokenInput(std::move(token), _addressBox);
  ac->addWidget(_token);
  col->addWidget(_addressBox);

  col->addWidget(new FieldLabel(QStringLiteral("Доступен в проектах")));
  _scopeSwitch = new AppSegmented({{QStringLiteral("all"), QStringLiteral("Везде"), {}},
                                   {QStringLiteral("projects"), QStringLiteral("Где включу"), {}}},
                                  _scope, [this](const QVariant& v) { setScope(v.toString()); }, this);
  _scopeSwitch->setObjectName(QStringLiteral("mcp-scope"));
  col->addWidget(_scopeSwitch, 0, Qt::AlignLeft);
  col->addWidget(new FieldLabel(QStringLiteral("В чатах")));
  _chatsSwitch = new AppSegmented({{QStringLiteral("ask"), QStringLiteral("По запросу"), {}},
                                   {QStringLiteral("always"), QStringLiteral("Всегда"), {}}},
                                  _inChats, [this](const QVariant& v) { setInChats(v.toString()); }, this);
  _chatsSwitch->setObjectName(QStringLiteral("mcp-chats"));
  col->addWidget(_chatsSwitch, 0, Qt::AlignLeft);
  _chatsNote = caption({}, this);
  col->addWidget(_chatsNote);

  _resultBox = column(this, &_resultColumn);
  _resultBox->setObjectName(QStringLiteral("mcp-check-result"));
  _resultColumn->setContentsMargins(12, 10, 12, 10);
  _resultBox->setAutoFillBackground(true);
  QPalette pal = _resultBox->palette();
  pal.setColor(QPalette::Window, t.card);
  _resultBox->setPalette(pal);
  col->addSpacing(12);
  col->addWidget(_resultBox);
  _errorLine = caption({}, this, t.red);
  _errorLine->setObjectName(QStringLiteral("mcp-error"));
  col->addWidget(_errorLine);

  QHBoxLayout* buttons = footer();
  _checkButton = new AppButton(QStringLiteral("Проверить"), [this] { _tasks.start([this] { return check(); }); },
                               AppButtonKind::tonal, AppButtonSize::md, this);
  _checkButton->setObjectName(QStringLiteral("mcp-check"));
  buttons->addWidget(_checkButton);
  buttons->addStretch();
  auto* cancelButton = new AppButton(QStringLiteral("Отмена"), [this] { cancel(); }, AppButtonKind::text,
                                     AppButtonSize::md, this);
  cancelButton->setObjectName(QStringLiteral("mcp-cancel"));
  buttons->addWidget(cancelButton);
  _addButton = new AppButton(QStringLiteral("Добавить"), [this] { _tasks.start([this] { return save(); }); },
                             AppButtonKind::primary, AppButtonSize::md, this);
  _addButton->setObjectName(QStringLiteral("mcp-save"));
  buttons->addWidget(_addButton);

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) _tasks.start([this] { return _watch.poke(); });
  });
  _syncResult();
  _sync();
}

McpAddForm::~McpAddForm() { _watch.stop(); }

QString McpAddForm::_machineId() const {
  if (!_machine.isEmpty()) return _machine;
  return _machines.empty() ? QString() : jsonTextForm(_machines.front().value("id", Json()));
}

void McpAddForm::setCommandMode(bool on) {
  if (on == _commandMode) return;
  _commandMode = on;
  _how->setValue(on);
  _result = Json();
  _error.reset();
  _syncResult();
  _sync();
}

void McpAddForm::chooseMachine(const QString& id) {
  _machine = id;
  _sync();
}

void McpAddForm::setVault(bool on) {
  _vault = on;
  _result = Json();
  _syncResult();
  _sync();
}

void McpAddForm::setKey(std::optional<QString> key) {
  _key = std::move(key);
  _sync();
}

void McpAddForm::setScope(const QString& scope) {
  _scope = scope;
  _scopeSwitch->setValue(scope);
}

void McpAddForm::setInChats(const QString& how) {
  _inChats = how;
  _chatsSwitch->setValue(how);
  _sync();
}

Json McpAddForm::body() const {
  Json b = Json::object();
  b["name"] = jsTrim(_name->text()).toStdString();
  if (_commandMode) {
    b["transport"] = "stdio";
    b["command"] = jsTrim(_command->text()).toStdString();
    Json args = Json::array();
    for (const QString& a : splitArgs(jsTrim(_args->text()))) args.push_back(a.toStdString());
    b["args"] = args;
    b["env"] = parseEnv(jsTrim(_env->text()));
    b["run_on"] = _machineId().toStdString();
  } else {
    b["transport"] = "http";
    b["url"] = jsTrim(_url->text()).toStdString();
    b["token"] = _vault && _key ? Json(_key->toStdString()) : Json();
  }
  b["scope"] = _scope.toStdString();
  if (_inChats == QLatin1String("always")) b["in_chats"] = "always";
  return b;
}

std::optional<QString> McpAddForm::secret() const {
  if (_commandMode || _vault) return std::nullopt;
  const QString token = jsTrim(_token->text());
  return token.isEmpty() ? std::nullopt : std::optional(token);
}

std::optional<QString> McpAddForm::nameError() const {
  if (_nameError) return _nameError;
  const QString name = jsTrim(_name->text());
  if (auto e = mcpNameError(name)) return e;
  if (_touched && name.isEmpty()) return QStringLiteral("Введите название");
  return std::nullopt;
}

std::optional<QString> McpAddForm::urlError() const {
  if (_urlError) return _urlError;
  const QString url = jsTrim(_url->text());
  if (auto e = mcpUrlError(url)) return e;
  if (_touched && url.isEmpty()) return QStringLiteral("Введите адрес");
  return std::nullopt;
}

bool McpAddForm::_valid() {
  _touched = true;
  const QString name = jsTrim(_name->text());
  bool ok = !mcpNameError(name) && !name.isEmpty();
  if (_commandMode) {
    if (jsTrim(_command->text()).isEmpty()) {
      ok = false;
    } else if (ok && _machineId().isEmpty()) {
      _error = QStringLiteral("Нужна машина, на которой запустится команда");
      ok = false;
    }
  } else {
    const QString url = jsTrim(_url->text());
    ok = ok && !mcpUrlError(url) && !url.isEmpty();
  }
  _sync();
  return ok;
}

void McpAddForm::_clearErrors() {
  _nameError.reset();
  _urlError.reset();
  _tokenError.reset();
  _error.reset();
}

void McpAddForm::_fail(std::exception_ptr error, const QString& fallback) {
  const ToolsFailure f = toolsFailure(error, fallback);
  _saving = _checking = false;
  _clearErrors();
  if (f.field == QLatin1String("name")) _nameError = f.text;
  else if (f.field == QLatin1String("url") && !_commandMode) _urlError = f.text;
  else if (f.field == QLatin1String("token") || f.field == QLatin1String("token_value")) _tokenError = f.text;
  else _error = f.text;
  _sync();
}

QCoro::Task<> McpAddForm::check() {
  QPointer<McpAddForm> self(this);
  if (_checking || _saving || !_valid()) co_return;
  _checking = true;
  _clearErrors();
  _result = Json();
  _syncResult();
  _sync();
  try {
    auto call = ToolsApi::mcpCheckDraft(_api, body(), secret().value_or(QString()));
    Json answer = co_await std::move(call);
    if (!self) co_return;
    _result = std::move(answer);
    _checking = false;
    _syncResult();
    _sync();
  } catch (const std::exception&) {
    if (!self) co_return;
    _fail(std::current_exception(), QStringLiteral("Сервер не смог проверить подключение, попробуйте ещё раз"));
  }
  _revealResult();
}

void McpAddForm::_revealResult() {
  // Once the fields are laid out again: the result (or the error) is what
  // the user waits for, below the fields they scrolled through.
  QTimer::singleShot(0, this, [this] {
    QWidget* shown = _resultBox->isVisibleTo(this) ? _resultBox : _errorLine->isVisibleTo(this) ? _errorLine : nullptr;
    if (!shown) return;
    // The content takes its new height now (the area sizes it again), so the
    // box is where it will stay.
    QWidget* content = scroll()->widget();
    if (!content || !content->layout()) return;
    content->layout()->activate();
    scroll()->setWidgetResizable(true);
    content->layout()->activate();
    // As little as shows its end, never past its top.
    constexpr int kMargin = 12;
    QScrollBar* bar = scroll()->verticalScrollBar();
    const int top = shown->mapTo(content, QPoint()).y() - kMargin;
    const int bottom = top + shown->height() + 2 * kMargin;
    const int view = scroll()->viewport()->height();
    bar->setValue(std::min(top, std::max(bar->value(), bottom - view)));
  });
}

QCoro::Task<> McpAddForm::save() {
  QPointer<McpAddForm> self(this);
  if (_stored.is_object()) {
    _watch.stop();
    if (_done) _done(_stored);
    co_return;
  }
  if (_checking || _saving || !_valid()) co_return;
  _saving = true;
  _clearErrors();
  _sync();
  try {
    auto call = ToolsApi::mcpCreate(_api, body(), secret().value_or(QString()));
    Json answer = co_await std::move(call);
    if (!self) co_return;
    _keepCheck(answer);
    if (_done) _done(std::move(answer));
  } catch (const std::exception&) {
    if (!self) co_return;
    _fail(std::current_exception(), QStringLiteral("Сервер не смог сохранить подключение, попробуйте ещё раз"));
  }
}

void McpAddForm::_keepCheck(Json& stored) const {
  // The check just ran on what was stored: its page starts from that, not
  // from "never checked".
  if (!stored.is_object() || !_result.is_object() || jsonText(_result, "status").isEmpty()) return;
  if (isoMoment(jsonText(stored, "checked_at")).isValid()) return;
  stored["checked_at"] = _clock.now().toUTC().toString(Qt::ISODate).toStdString();
  stored["status"] = _result["status"];
  stored["status_detail"] = _result.value("detail", Json());
  if (jsonIsList(_result, "tools") && (!jsonIsList(stored, "tool_list") || stored["tool_list"].empty())) {
    // New tools start off, as the result box says.
    Json list = Json::array();
    for (Json tool : _result["tools"]) {
      if (!tool.is_object()) continue;
      tool["enabled"] = false;
      list.push_back(std::move(tool));
    }
    stored["tools"] = Json{{"total", list.size()}};
    stored["tool_list"] = std::move(list);
  }
}

std::optional<McpStatus> McpAddForm::_resultStatus() const {
  if (!_result.is_object()) return std::nullopt;
  Json record{{"status", _result.value("status", Json())},
              {"enabled", true},
              {"checked_at", _clock.now().toUTC().toString(Qt::ISODate).toStdString()}};
  if (const Json* oauth = jsonFind(_result, "oauth")) record["oauth"] = *oauth;
  const McpStatus status = mcpState(record);
  // A refused check with no token given asks for one.
  const bool noToken = !_commandMode && !secret() && !(_vault && _key);
  if (status == McpStatus::auth && noToken) return McpStatus::needsToken;
  return status;
}

void McpAddForm::cancel() {
  _watch.stop();
  if (_done) _done(_stored);
}

QCoro::Task<> McpAddForm::signIn() {
  QPointer<McpAddForm> self(this);
  if (_signingIn || !_valid()) co_return;
  _signingIn = true;
  _clearErrors();
  _syncResult();
  _sync();
  try {
    if (!_stored.is_object()) {
      auto create = ToolsApi::mcpCreate(_api, body(), secret().value_or(QString()));
      Json stored = co_await std::move(create);
      if (!self) co_return;
      _stored = std::move(stored);
    }
    const QString id = jsonTextForm(_stored.value("id", Json()));
    auto open = openSignIn(_api, id, openUrl);
    co_await std::move(open);
    if (!self) co_return;
    std::shared_ptr<Api> api = _api;
    _watch.start(
        [self, api, id]() -> QCoro::Task<bool> {
          auto get = ToolsApi::mcpGet(api, id);
          const Json fetched = co_await std::move(get);
          if (!self) co_return false;
          if (fetched.is_object())
            for (auto it = fetched.begin(); it != fetched.end(); ++it) self->_stored[it.key()] = it.value();
          co_return mcpSignedIn(fetched);
        },
        [self] {
          if (!self) return;
          self->_signingIn = false;
          Json tools = jsonIsList(self->_stored, "tool_list") ? self->_stored["tool_list"] : Json::array();
          self->_result = Json{{"status", "ok"},
                               {"detail", ""},
                               {"server_info", self->_stored.value("server_info", Json())},
                               {"tools", tools}};
          self->_syncResult();
          self->_sync();
        },
        // The time ran out: the sign-in can be started again.
        [self] {
          if (!self) return;
          self->_signingIn = false;
          self->_syncResult();
          self->_sync();
        });
    _syncResult();
  } catch (const BrowserNotOpened&) {
    if (!self) co_return;
    _signingIn = false;
    _error = QStringLiteral("Не удалось открыть браузер. Нажмите «Войти» ещё раз.");
    _syncResult();
    _sync();
  } catch (const std::exception&) {
    if (!self) co_return;
    _fail(std::current_exception(), QStringLiteral("Не удалось начать вход, попробуйте ещё раз"));
    _signingIn = false;
    _syncResult();
    _sync();
  }
}

void McpAddForm::_sync() {
  _commandBox->setVisible(_commandMode);
  _addressBox->setVisible(!_commandMode);
  const QString name = jsTrim(_name->text());
  _nameNote->setText(QStringLiteral("Так его зовут в чате: @") +
                     (!name.isEmpty() && !mcpNameError(name) ? name : QStringLiteral("имя")));
  _name->setError(nameError());
  _url->setError(_commandMode ? std::nullopt : urlError());
  _command->setError(_touched && jsTrim(_command->text()).isEmpty() ? std::optional(QStringLiteral("Введите команду"))
                                                                    : std::nullopt);
  QString suggested = name;
  _token->set(_vault, _key, _tokenError, tokenHint(jsTrim(_url->text()), true), suggested.replace(u'-', u'_'));
  const QString chosen = _machineId();
  for (AppChip* chip : _chips) chip->setSelected(chip->property("machine").toString() == chosen);
  _chatsNote->setText(_inChats == QLatin1String("always")
                          ? QStringLiteral("Инструменты сервера — в каждом чате: это лишние токены в каждом ответе")
                          : QStringLiteral("Подключается к чату, когда включите его в «+» или позовёте @имя"));
  _errorLine->setText(_error.value_or(QString()));
  _errorLine->setVisible(_error.has_value());
  const bool idle = !_saving && !_checking;
  _checkButton->setBusy(_checking);
  _checkButton->setOnPressed(idle ? std::function<void()>([this] { _tasks.start([this] { return check(); }); })
                                  : std::function<void()>());
  _addButton->setBusy(_saving);
  _addButton->setOnPressed(idle ? std::function<void()>([this] { _tasks.start([this] { return save(); }); })
                                : std::function<void()>());
  if (_signInButton) {
    _signInButton->setBusy(_signingIn && !_watch.running());
    _signInButton->setOnPressed(idle && !_signingIn
                                    ? std::function<void()>([this] { _tasks.start([this] { return signIn(); }); })
                                    : std::function<void()>());
  }
}

void McpAddForm::_syncResult() {
  // A focused button that goes away would hand the focus to the first field
  // and scroll the form up to it; the fixed row takes it meanwhile.
  const bool focused = _resultBox->isAncestorOf(QApplication::focusWidget());
  if (focused) _checkButton->setFocus(Qt::OtherFocusReason);
  while (QLayoutItem* item = _resultColumn->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        if (QWidget* w = inner->widget()) {
          w->hide();
          w->setParent(nullptr);
          w->deleteLater();
        }
        delete inner;
      }
    }
    delete item;
  }
  _signInButton = nullptr;
  _resultBox->setVisible(_result.is_object());
  if (!_result.is_object()) return;
  const AppTokens& t = AppTokens::of(this);
  const Json& r = _result;
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  const McpStatus status = _resultStatus().value_or(McpStatus::unchecked);
  auto* pill = new StatusPill(mcpStatusWords(status), mcpTone(status), true, _resultBox);
  pill->setObjectName(QStringLiteral("mcp-check-status"));
  head->addWidget(pill);
  if (jsonIsMap(r, "server_info")) {
    const Json& info = r["server_info"];
    const QString about = jsTrim(jsonText(info, "name") + QStringLiteral(" ") + jsonText(info, "version"));
    if (!about.isEmpty()) head->addWidget(caption(about, _resultBox));
  }
  QList<Json> tools;
  if (jsonIsList(r, "tools"))
    for (const Json& tool : r["tools"])
      if (tool.is_object()) tools << tool;
  if (!tools.isEmpty()) head->addWidget(caption(toolsWord(tools.size()), _resultBox));
  head->addStretch();
  _resultColumn->addLayout(head);
  const QString detail = jsonText(r, "detail");
  if (!detail.isEmpty() && jsonText(r, "status") != QLatin1String("ok") &&
      detail.compare(mcpStatusWords(status), Qt::CaseInsensitive) != 0)
    _resultColumn->addWidget(new KitLabel(detail, AppText::body(), t.text2, 0, _resultBox));
  if (!_commandMode && jsonTrue(r, "oauth")) {
    _signInButton = new AppButton(QStringLiteral("Войти через ") + mcpHost(jsTrim(_url->text())), {},
                                  AppButtonKind::tonal, AppButtonSize::md, _resultBox);
    _signInButton->setObjectName(QStringLiteral("mcp-sign-in"));
    _signInButton->setIcon(QStringLiteral("log-in"));
    _resultColumn->addWidget(_signInButton, 0, Qt::AlignLeft);
    if (_signingIn && _watch.running())
      _resultColumn->addWidget(
          caption(QStringLiteral("Ждём вход в браузере. Закончите там и вернитесь в приложение."), _resultBox));
  }
  for (int i = 0; i < std::min<int>(kToolsShown, tools.size()); ++i) {
    _resultColumn->addWidget(new KitLabel(jsonText(tools[i], "name"), AppText::code(), t.text, 1, _resultBox));
    const QString about = jsTrim(jsonText(tools[i], "description"));
    if (!about.isEmpty()) _resultColumn->addWidget(new KitLabel(about, AppText::caption(), t.text3, 2, _resultBox));
  }
  if (tools.size() > kToolsShown)
    _resultColumn->addWidget(caption(QStringLiteral("и ещё ") + QString::number(tools.size() - kToolsShown), _resultBox));
  if (!tools.isEmpty())
    _resultColumn->addWidget(caption(
        QStringLiteral("Новые инструменты после сохранения выключены: включите нужные в карточке сервера."), _resultBox));
  if (focused && _signInButton) _signInButton->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<Json>> addMcpServer(QWidget* context, std::shared_ptr<Api> api, Json machines) {
  std::function<QWidget*(QWidget*, std::function<void(Json)>)> build =
      [api, machines](QWidget* host, std::function<void(Json)> done) -> QWidget* {
    return new McpAddForm(api, machines, std::move(done), host);
  };
  auto shown = showToolsForm<Json>(context, std::move(build), QStringLiteral("Новый MCP-сервер"));
  std::optional<Json> got = co_await std::move(shown);
  if (got && !got->is_object()) got.reset();
  co_return got;
}

}  // namespace settings
