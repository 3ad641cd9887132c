#include "machines/this_computer.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "api/human_error.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "machines/agent_host.h"
#include "machines/grants.h"
#include "machines/install_parts.h"
#include "machines/machine_words.h"
#include "platform/async.h"
#include "platform/state_error.h"
#include "ui/kit/buttons.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/kit_parts.h"
#include "ui/tokens/app_fonts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

VELMORA_LOG_AREA("velmora.machines")

namespace machines {

namespace {

constexpr int kLogHeight = 220;

}  // namespace

// ---- the install page

LocalInstall::LocalInstall(MachinesFace state, SystemAgentHost& host, std::optional<Json> status,
                           std::optional<Json> machine, QWidget* parent)
    : QWidget(parent), _state(state), _host(host), _status(std::move(status)), _machine(std::move(machine)) {
  setObjectName(QStringLiteral("local-install-page"));
  if (_machine && jsonPresent(*_machine, "id")) {
    _device = jsonMemberText(*_machine, "id");
  } else if (_status && jsonPresent(*_status, "device")) {
    _device = jsonMemberText(*_status, "device");
  }
  const QString known = _machine ? jsonMemberText(*_machine, "name") : QString();
  _nameText = known.isEmpty() ? host.defaultName() : known;
  QPointer<LocalInstall> self(this);
  CatalogLoader::Hooks hooks;
  hooks.api = [self]() -> std::shared_ptr<Api> { return self && self->_state ? self->_state.api() : nullptr; };
  hooks.platform = []() -> std::optional<QString> { return agentPlatform(); };
  hooks.loaded = [self](const GrantCatalog& catalog) {
    if (self) self->_chosen = allGrants(catalog);
  };
  _loader = new CatalogLoader(std::move(hooks), this);
  connect(_loader, &CatalogLoader::changed, this, [this] {
    if (_stage == Stage::form) _fillGrants();
  });
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  _build();
  _loader->load();
}

QString LocalInstall::_name() const { return jsTrim(_nameText); }

bool LocalInstall::ready() const { return _stage == Stage::form && _loader->catalog() && !_name().isEmpty(); }

void LocalInstall::_build() {
  retire(_page);
  _nameField = nullptr;
  _grants = nullptr;
  _install = nullptr;
  _log = nullptr;
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  QPointer<LocalInstall> self(this);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  QList<QWidget*> actions;
  auto close = [self] {
    if (self && self->onClose) self->onClose();
  };

  if (_stage == Stage::form) {
    AppTextField::Options o;
    o.label = QStringLiteral("Имя");
    o.onChanged = [self](const QString& v) {
      if (!self) return;
      self->_nameText = v;
      if (self->_install) self->_install->setOnPressed(self->ready() ? [self] {
        if (self) platform::outliving([&] { return self->_start(); });
      } : std::function<void()>());
    };
    _nameField = new AppTextField(o, content);
    _nameField->setObjectName(QStringLiteral("local-name"));
    _nameField->setText(_nameText);
    if (_nameField->lineEdit()) _nameField->lineEdit()->setMaxLength(100);
    col->addWidget(_nameField);
    _grants = addGrantBox(col, t, content, 1);
    actions << new AppButton(QStringLiteral("Отмена"), close, AppButtonKind::text, AppButtonSize::md);
    _install = new AppButton(QStringLiteral("Установить"), {}, AppButtonKind::primary, AppButtonSize::md);
    _install->setObjectName(QStringLiteral("local-install"));
    actions << _install;
  } else {
    if (_stage == Stage::run) col->addWidget(new LinearProgress(content));
    if (_stage == Stage::done) {
      col->addWidget(keyedLabel(QStringLiteral("Готово. Агент запрашивает права по очереди — подтверждайте окна на экране и "
                                          "включайте Velmora Agent в открывшихся Системных настройках."),
                           text.label, t.green, content, QStringLiteral("local-done")));
      const Json* m = _installedId && _state ? _state.machine(*_installedId) : nullptr;
      if (m) {
        auto* scroll = new QScrollArea(content);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* perms = new AgentPermissions(_state, *m);
        perms->setProperty("key", QStringLiteral("local-perms"));
        scroll->setObjectName(QStringLiteral("local-perms"));
        scroll->setWidget(perms);
        col->addWidget(scroll, 1);
      }
    }
    if (_stage == Stage::failed)
      col->addWidget(keyedLabel(_error.value_or(QStringLiteral("Не установлено.")), text.label, t.red, content,
                           QStringLiteral("local-error")));
    if (_stage == Stage::failed) {
      actions << new AppButton(QStringLiteral("Назад"),
                               [self] {
                                 if (!self) return;
                                 self->_stage = Stage::form;
                                 self->_build();
                               },
                               AppButtonKind::text, AppButtonSize::md);
      actions.last()->setObjectName(QStringLiteral("local-back"));
      actions << new AppButton(QStringLiteral("Закрыть"), close, AppButtonKind::primary, AppButtonSize::md);
    } else {
      auto* b = new AppButton(_stage == Stage::done ? QStringLiteral("Закрыть") : QStringLiteral("Готово"),
                              _stage == Stage::done ? std::function<void()>(close) : std::function<void()>(),
                              AppButtonKind::primary, AppButtonSize::md);
      b->setObjectName(QStringLiteral("local-close"));
      actions << b;
    }
  }
  // The log, whenever there are lines.
  _log = installLog(t, QStringLiteral("local-log"), kLogHeight, content);
  _log->setMaximumBlockCount(kKeptLines);
  _log->setPlainText(_lines.join(u'\n'));
  _log->setVisible(!_lines.isEmpty());
  col->addWidget(_log);

  AppDialog::Options o;
  o.title = _status ? QStringLiteral("Переустановить агента") : QStringLiteral("Установить агента на этот компьютер");
  o.content = content;
  o.actions = actions;
  o.width = 400;
  _page = new AppDialog(std::move(o), this);
  _outer->addWidget(_page);
  if (_stage == Stage::form) _fillGrants();
}

void LocalInstall::_fillGrants() {
  if (!_grants) return;
  QPointer<LocalInstall> self(this);
  fillGrantBox(_grants, *_loader, _chosen, [self](QStringList next) {
    if (self) self->_chosen = std::move(next);
  }, {QStringLiteral("local-grants")});
  if (_install) _install->setOnPressed(ready() ? [self] {
    if (self) platform::outliving([&] { return self->_start(); });
  } : std::function<void()>());
}

void LocalInstall::_line(const QString& text) {
  _lines << text;
  if (_lines.size() > kKeptLines) _lines.remove(0, _lines.size() - kKeptLines);
  if (!_log) return;
  _log->setVisible(true);
  _log->appendPlainText(text);
  scrollToEndSoon(_log);
}

QCoro::Task<> LocalInstall::_start() {
  QPointer<LocalInstall> self(this);
  if (!ready()) co_return;
  _stage = Stage::run;
  _error.reset();
  _lines.clear();
  _build();
  const QString name = _name();
  const QStringList grants = chosenGrants(*_loader->catalog(), _chosen);
  std::optional<int> code;
  std::shared_ptr<Api> api = _state ? _state.api() : nullptr;
  try {
    if (!api) throw platform::StateError(QStringLiteral("Нет связи с сервером."));
    std::function<void(const QString&)> onLine = [self](const QString& l) {
      if (self) self->_line(l);
    };
    auto installing = installLocalAgent(*api, _host, name, grants, _device, std::move(onLine));
    code = co_await std::move(installing);
  } catch (const platform::StateError& e) {
    if (self) self->_error = e.message();
  } catch (...) {
    const QString why = humanError(std::current_exception());
    if (self) self->_error = why;
  }
  if (!self) co_return;
  if (code == 0) {
    MachinesFace state = self->_state;
    if (state) co_await state.loadMachines();
    if (!self) co_return;
    std::optional<Json> status;
    try {
      auto asking = self->_host.status();
      status = co_await std::move(asking);
    } catch (...) {
      logDropped(lcArea(), "the status after an install");
    }
    if (!self) co_return;
    if (self->_device) {
      self->_installedId = self->_device;
    } else if (status && jsonPresent(*status, "device")) {
      self->_installedId = jsonMemberText(*status, "device");
    } else if (self->_state) {
      for (const Json& m : self->_state.machines()) {
        if (jsonString(m, "name") == name && jsonString(m, "platform") == agentPlatform()) {
          self->_installedId = jsonMemberText(m, "id");
          break;
        }
      }
    }
  }
  self->_stage = code == 0 ? Stage::done : Stage::failed;
  if (code && *code != 0) self->_error = QStringLiteral("Агент не установился (код %1).").arg(*code);
  self->_build();
  if (self->_state) platform::outliving([&] { return self->_state.loadMachines(); });
}

QCoro::Task<> openLocalInstall(QWidget* context, MachinesFace state, SystemAgentHost& host, std::optional<Json> status,
                               std::optional<Json> machine) {
  MachinesFace s = state;
  SystemAgentHost* h = &host;
  AppModalBuilder build = [s, h, status, machine](AppModalHost* modal) -> QWidget* {
    auto* page = new LocalInstall(s, *h, status, machine);
    QPointer<AppModalHost> m(modal);
    page->onClose = [m] {
      if (m) m->close(QVariant());
    };
    return page;
  };
  auto shown = showAppDialog<bool>(context, std::move(build), false, QStringLiteral("local-install"));
  co_await std::move(shown);
}

// ---- the card

ThisComputerCard::ThisComputerCard(MachinesFace state, SystemAgentHost* host, QWidget* parent)
    : QWidget(parent), _state(state), _host(host ? *host : agentHost()) {
  setObjectName(QStringLiteral("this-computer-card"));
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  if (_state) {
    _state.onChanged(this, [this] {
      const Json* m = _machineRecord();
      if (!m) m = _onlineHere();
      const std::string now = m ? m->dump() : std::string();
      if (now != _shown) _refresh();
    });
  }
  hide();
  _tasks.start([&] { return _load(); });
}

const Json* ThisComputerCard::_machineRecord() const {
  if (!_status || !_state || !jsonPresent(*_status, "device")) return nullptr;
  return _state.machine(jsonMemberText(*_status, "device"));
}

const Json* ThisComputerCard::_onlineHere() const {
  if (!_state || !_state.machines().is_array()) return nullptr;
  const QString here = _host.defaultName();
  for (const Json& m : _state.machines()) {
    if (!m.is_object() || jsonString(m, "platform") != agentPlatform()) continue;
    if (jsTrim(jsonMemberText(m, "name")).compare(here, Qt::CaseInsensitive) != 0) continue;
    if (MachinesFace::statusOf(&m) == u"online") return &m;
  }
  return nullptr;
}

QCoro::Task<> ThisComputerCard::_load() {
  QPointer<ThisComputerCard> self(this);
  std::optional<Json> status;
  try {
    auto asking = _host.status();
    status = co_await std::move(asking);
  } catch (...) {
    logDropped(lcArea(), "the agent's status");
  }
  if (!self) co_return;
  self->_status = status;
  self->_loaded = true;
  self->_refresh();
}

void ThisComputerCard::_refresh() {
  retire(_body);
  if (!_loaded) return;
  show();
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  const bool installed = _status && !(jsonFind(*_status, "installed") && jsonFind(*_status, "installed")->is_boolean() &&
                                      !jsonFind(*_status, "installed")->get<bool>());
  const Json* m = installed ? _machineRecord() : nullptr;
  // Online already: nothing to install.
  const Json* here = installed ? nullptr : _onlineHere();
  _shown = m ? m->dump() : here ? here->dump() : std::string();
  _body = new QWidget(this);
  _body->setObjectName(QStringLiteral("this-computer"));
  auto* col = new QVBoxLayout(_body);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(8);
  auto* title = new QHBoxLayout;
  if (const Json* shown = m ? m : here) {
    const bool online = MachinesFace::statusOf(shown) == QLatin1String("online");
    title->addWidget(new KitDot(online ? t.green : t.text4, _body));
    title->addSpacing(6);
  }
  title->addWidget(keyedLabel(QStringLiteral("Этот компьютер"), text.body, t.text, _body), 1);
  col->addLayout(title);
  QString stateLine;
  if (installed) {
    QStringList parts;
    if (m) {
      const QString name = jsonMemberText(*m, "name");
      if (!name.isEmpty()) parts << name;
      parts << machineState(*m);
    } else {
      parts << (jsonTrue(*_status, "running") ? QStringLiteral("запущен") : QStringLiteral("не запущен"));
    }
    const QString version = jsTrim(jsonMemberText(*_status, "version"));
    if (!version.isEmpty()) parts << QStringLiteral("Velmora Agent ") + version;
    stateLine = parts.join(QStringLiteral(" · "));
  } else if (here) {
    const QString name = jsonMemberText(*here, "name");
    stateLine = (name.isEmpty() ? QString() : name + QStringLiteral(" · ")) + machineState(*here);
  } else {
    stateLine = QStringLiteral("Агент даст чатам доступ к этому компьютеру: команды, файлы, сборки. Он работает, пока "
                               "компьютер включён.");
  }
  col->addWidget(keyedLabel(stateLine, text.caption, t.text3, _body, QStringLiteral("this-computer-state")));
  QPointer<ThisComputerCard> self(this);
  auto open = [self] {
    if (self) platform::outliving([&] { return self->install(); });
  };
  if (!here) {
    auto* b = installed
                  ? new AppButton(QStringLiteral("Переустановить"), open, AppButtonKind::link, AppButtonSize::sm, _body)
                  : new AppButton(QStringLiteral("Установить агента на этот компьютер"), open, AppButtonKind::primary,
                                  AppButtonSize::md, _body);
    b->setObjectName(installed ? QStringLiteral("local-reinstall-open") : QStringLiteral("local-install-open"));
    col->addWidget(b, 0, Qt::AlignLeft);
  }
  if (m) {
    auto* perms = new AgentPermissions(_state, *m, _body);
    perms->setObjectName(QStringLiteral("this-perms-") + jsonMemberText(*m, "id"));
    col->addWidget(perms);
  }
  _outer->addWidget(_body);
}

QCoro::Task<> ThisComputerCard::install() {
  QPointer<ThisComputerCard> self(this);
  const Json* m = _machineRecord();
  std::optional<Json> machine = m ? std::optional<Json>(*m) : std::nullopt;
  auto opening = openLocalInstall(this, _state, _host, _status, machine);
  co_await std::move(opening);
  if (!self) co_return;
  auto loading = self->_load();
  co_await std::move(loading);
  if (!self || !self->_state) co_return;
  MachinesFace state = self->_state;
  co_await state.loadMachines();
}

QWidget* thisComputerCard(MachinesFace state, QWidget* parent) { return new ThisComputerCard(state, nullptr, parent); }

}  // namespace machines
