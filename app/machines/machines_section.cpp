#include "machines/machines_section.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "machines/grants.h"
#include "machines/install_parts.h"
#include "machines/machine_install.h"
#include "machines/machine_words.h"
#include "machines/this_computer.h"
#include "platform/async.h"
#include "platform/outliving.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/sheet.h"
#include "ui/kit/kit_parts.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace machines {

namespace {

constexpr auto kRefresh = std::chrono::milliseconds(5000);

class Framed : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppTokens& t = AppTokens::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

QColor dotColor(const Json& record, const AppTokens& t) {
  const QString s = MachinesFace::statusOf(&record);
  if (s == QLatin1String("online")) return t.green;
  if (s == QLatin1String("busy")) return t.amber;
  return t.text4;
}

bool isShared(const Json& record) { return jsonTrue(record, "shared"); }

// Name and platform of a machine added by hand; none when cancelled.
QCoro::Task<std::optional<std::pair<QString, QString>>> askMachine(QWidget* context, QString name) {
  auto answer = std::make_shared<std::pair<QString, QString>>(jsTrim(name), QStringLiteral("macos"));
  AppModalBuilder build = [answer, name](AppModalHost* host) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    QPointer<AppModalHost> h(host);
    auto* next = new AppButton(QStringLiteral("Дальше"), {}, AppButtonKind::primary, AppButtonSize::md);
    next->setObjectName(QStringLiteral("machine-next"));
    auto go = [h, answer] {
      if (h && !answer->first.isEmpty()) h->close(true);
    };
    auto follow = [next, go, answer](const QString& v) {
      answer->first = jsTrim(v);
      next->setOnPressed(answer->first.isEmpty() ? std::function<void()>() : std::function<void()>(go));
    };
    AppTextField::Options o;
    o.label = QStringLiteral("Название");
    o.hint = QStringLiteral("Mac mini");
    o.autofocus = true;
    o.onChanged = follow;
    o.onSubmitted = [go](const QString&) { go(); };
    auto* field = new AppTextField(o, content);
    field->setObjectName(QStringLiteral("machine-name"));
    field->setText(name);
    if (field->lineEdit()) field->lineEdit()->setMaxLength(100);
    follow(name);
    col->addWidget(field);
    auto* platform = new AppSegmented({{QStringLiteral("macos"), QStringLiteral("macOS"), {}},
                                       {QStringLiteral("linux"), QStringLiteral("Linux"), {}}},
                                      QStringLiteral("macos"), {}, content);
    platform->setOnChanged([answer, platform](const QVariant& v) {
      answer->second = v.toString();
      platform->setValue(v);
    });
    platform->setObjectName(QStringLiteral("machine-platform"));
    col->addWidget(platform);
    AppDialog::Options d;
    d.title = QStringLiteral("Добавить машину");
    d.content = content;
    d.actions = {new AppButton(QStringLiteral("Отмена"), [h] { if (h) h->close(false); }, AppButtonKind::text,
                               AppButtonSize::md),
                 next};
    return new AppDialog(std::move(d), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("ask-machine"));
  const std::optional<bool> yes = co_await std::move(shown);
  if (!yes || !*yes || answer->first.isEmpty()) co_return std::nullopt;
  co_return std::make_pair(answer->first, answer->second);
}

// The new name, when one was given.
QCoro::Task<std::optional<QString>> askName(QWidget* context, QString current) {
  auto text = std::make_shared<QString>(current);
  AppModalBuilder build = [text, current](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    AppTextField::Options o;
    o.autofocus = true;
    o.onChanged = [text](const QString& v) { *text = v; };
    o.onSubmitted = [h](const QString&) {
      if (h) h->close(true);
    };
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("rename-field"));
    field->setText(current);
    if (field->lineEdit()) {
      field->lineEdit()->setMaxLength(100);
      field->lineEdit()->selectAll();
    }
    AppDialog::Options d;
    d.title = QStringLiteral("Название машины");
    d.content = field;
    auto* save = new AppButton(QStringLiteral("Сохранить"), [h] { if (h) h->close(true); }, AppButtonKind::primary,
                               AppButtonSize::md);
    save->setObjectName(QStringLiteral("rename-save"));
    d.actions = {new AppButton(QStringLiteral("Отмена"), [h] { if (h) h->close(false); }, AppButtonKind::text,
                               AppButtonSize::md),
                 save};
    return new AppDialog(std::move(d), host);
  };
  auto shown = showAppDialog<bool>(context, std::move(build), true, QStringLiteral("rename-machine"));
  const std::optional<bool> yes = co_await std::move(shown);
  if (!yes || !*yes) co_return std::nullopt;
  co_return QString(*text);
}

}  // namespace

// ---- copy box and install dialog

CopyBox::CopyBox(QString copyText, QWidget* parent) : QWidget(parent), _text(std::move(copyText)) {
  const AppTokens& t = AppTokens::of(this);
  auto* frame = new Framed(this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(10, 6, 6, 6);
  // Shown as plain text: whatever the text holds, it is never markup.
  auto* shown = new KitLabel(_text, AppText::answerCode(false), t.text, 0, frame);
  shown->setObjectName(QStringLiteral("copy-text"));
  row->addWidget(shown, 1);
  QPointer<CopyBox> self(this);
  _button = new AppIconButton(QStringLiteral("copy"), [self] {
    if (!self) return;
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(self->_text);
    self->_copied = true;
    self->_button->setIcon(QStringLiteral("check"));
    self->_button->setToolTip(QStringLiteral("Скопировано"));
  }, QStringLiteral("Скопировать"), frame);
  _button->setObjectName(QStringLiteral("copy-button"));
  row->addWidget(_button, 0, Qt::AlignTop);
}

QWidget* installDialog(const QString& machineLabel, const QString& platformId, const QString& command,
                       std::optional<QString> machineToken, std::function<void()> onDone) {
  auto* content = new QWidget;
  const AppTokens& t = AppTokens::of(content);
  const auto& text = AppText::desktop();
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  col->addWidget(keyedLabel(QStringLiteral("1. Выполните в Терминале на машине:"), text.body, t.text, content));
  auto* cmd = new CopyBox(command, content);
  cmd->setObjectName(QStringLiteral("install-command"));
  col->addWidget(cmd);
  if (machineToken) {
    col->addWidget(keyedLabel(QStringLiteral("2. Скрипт спросит токен — вставьте этот. Он показывается один раз:"), text.body,
                         t.text, content));
    auto* token = new CopyBox(*machineToken, content);
    token->setObjectName(QStringLiteral("install-token"));
    col->addWidget(token);
  } else {
    col->addWidget(keyedLabel(QStringLiteral("2. Скрипт спросит токен — просто нажмите Enter: агент обновится и останется "
                                        "с прежним токеном."),
                         text.body, t.text, content));
  }
  col->addWidget(keyedLabel(QStringLiteral("3. Через несколько секунд машина появится в списке «в сети»."), text.body,
                       t.text, content));
  col->addWidget(keyedLabel(platformId == QLatin1String("linux")
                           ? QStringLiteral("На Linux агент работает от отдельного пользователя velmora, поэтому "
                                            "команда просит sudo.")
                           : QStringLiteral("На Mac агент работает службой вошедшего пользователя; Mac без экрана — "
                                            "включите автоматический вход."),
                       text.caption, t.text3, content));
  AppDialog::Options o;
  o.title = machineToken ? QStringLiteral("Машина «") + machineLabel + QStringLiteral("» добавлена")
                         : QStringLiteral("Установить «") + machineLabel + QStringLiteral("» вручную");
  o.content = content;
  auto* done = new AppButton(QStringLiteral("Готово"), std::move(onDone), AppButtonKind::primary, AppButtonSize::lg);
  done->setObjectName(QStringLiteral("install-done"));
  o.actions = {done};
  o.width = 400;
  auto* dialog = new AppDialog(std::move(o));
  dialog->setObjectName(QStringLiteral("install-dialog"));
  return dialog;
}

// ---- the section

MachinesSection::MachinesSection(MachinesFace state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("machines-section"));
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(0, 0, 0, 0);
  _outer->setSpacing(12);
  const AppTokens& t = AppTokens::of(this);
  _outer->addWidget(keyedLabel(QStringLiteral("Ваши компьютеры и серверы, на которых выполняются чаты. Выбрать машину можно в "
                                         "новом чате и в проекте."),
                          AppText::desktop().caption, t.text3, this));
  _card = new ThisComputerCard(state, nullptr, this);
  QPointer<MachinesSection> self(this);
  if (_state) {
    _seen = _state.machines().dump() + _state.serverMachine().dump() + (_state.machinesOld() ? "1" : "0");
    _state.onChanged(this, [this] { _onState(); });
    _tasks.start([&] { return [](QPointer<MachinesSection> s) -> QCoro::Task<> {
      if (!s || !s->_state) co_return;
      MachinesFace state = s->_state;
      co_await state.loadMachines();
      if (!s) co_return;
      s->_loaded = true;
      s->_rebuild();
    }(self); });
  }
  _rebuild();
  _timer = PanelTime::ticks().after(kRefresh, [self] {
    if (self) self->_tick();
  });
}

MachinesSection::~MachinesSection() { _timer.reset(); }

void MachinesSection::setOnScreen(bool on) {
  const bool was = _onScreen;
  _onScreen = on;
  if (on && !was) _tick();
}

void MachinesSection::_tick() {
  QPointer<MachinesSection> self(this);
  _timer = PanelTime::ticks().after(kRefresh, [self] {
    if (self) self->_tick();
  });
  if (_refreshing || !_onScreen || !_state) return;
  _refreshing = true;
  _tasks.start([&] { return [](QPointer<MachinesSection> s) -> QCoro::Task<> {
    MachinesFace state = s->_state;
    co_await state.loadMachines();
    if (s) s->_refreshing = false;
  }(self); });
}

void MachinesSection::_onState() {
  if (!_state) return;
  const std::string slice =
      _state.machines().dump() + _state.serverMachine().dump() + (_state.machinesOld() ? "1" : "0");
  if (slice == _seen) return;
  _seen = slice;
  _rebuild();
}

QString MachinesSection::_stateLine(const Json& record) const {
  QString line = machineState(record);
  const Json* busy = jsonFind(record, "busy");
  const QString words = busy ? busyWords(*busy) : QString();
  if (!words.isEmpty()) line += QStringLiteral(" · ") + words;
  return line;
}

QWidget* MachinesSection::_row(const Json& record, bool server) {
  const AppTokens& t = AppTokens::of(this);
  AppRow::Options o;
  const QString id = jsonMemberText(record, "id");
  o.title = server ? (_state ? _state.serverLabel() : QStringLiteral("Основной сервер")) : jsonMemberText(record, "name");
  o.subtitle = (isShared(record) ? QStringLiteral("Общая · ") : QString()) + _stateLine(record);
  o.leading = new KitDot(dotColor(record, t), nullptr);
  o.maxLines = 1;
  if (!server) {
    o.chevron = true;
    QPointer<MachinesSection> self(this);
    o.onTap = [self, id] {
      if (self) platform::outliving([&] { return self->details(id); });
    };
  }
  const QString state = *o.subtitle;
  auto* row = new AppRow(o);
  row->setObjectName(server ? QStringLiteral("machine-server") : QStringLiteral("machine-") + id);
  // Read after the name: whether the machine is there.
  row->setAccessibleDescription(state);
  return row;
}

void MachinesSection::_rebuild() {
  if (_card) _card->setParent(nullptr);
  retire(_body);
  const AppTokens& t = AppTokens::of(this);
  const auto& text = AppText::desktop();
  _body = new QWidget(this);
  auto* col = new QVBoxLayout(_body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  if (_error) col->addWidget(keyedLabel(*_error, text.caption, t.red, _body, QStringLiteral("machines-error")));
  const Json rows = _state ? _state.machines() : Json::array();
  const Json server = _state ? _state.serverMachine() : Json();
  const bool hasRows = rows.is_array() && !rows.empty();
  const bool hasServer = server.is_object();
  QPointer<MachinesSection> self(this);
  auto add = [self] {
    if (self) platform::outliving([&] { return self->install(std::nullopt); });
  };
  if (!hasRows) {
    _card->setParent(_body);
    col->addWidget(_card);
    _card->show();
  }
  if (_loaded || hasRows || hasServer) {
    if (hasRows) {
      auto* scroll = new QScrollArea(_body);
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      // The rows fit the section's width; only the list scrolls, downwards.
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      auto* inner = new QWidget;
      auto* list = new QVBoxLayout(inner);
      list->setContentsMargins(0, 0, 0, 0);
      _card->setParent(inner);
      list->addWidget(_card);
      _card->show();
      QList<QWidget*> group;
      if (hasServer) group << _row(server, true);
      for (const Json& m : rows)
        if (m.is_object()) group << _row(m, false);
      list->addWidget(new AppGroup(group));
      list->addStretch(1);
      scroll->setWidget(inner);
      col->addWidget(scroll, 1);
      auto* addButton = new AppButton(QStringLiteral("Добавить машину"), add, AppButtonKind::secondary,
                                      AppButtonSize::md, _body);
      addButton->setIcon(QStringLiteral("plus"));
      addButton->setObjectName(QStringLiteral("machine-add"));
      col->addWidget(addButton, 0, Qt::AlignLeft);
      col->addWidget(keyedLabel(QStringLiteral("Команды на машине не изолированы: на обычной каждая ждёт вашего «да», на "
                                          "доверенной — нет."),
                           text.caption, t.text3, _body));
    } else {
      if (hasServer) col->addWidget(new AppGroup({_row(server, true)}));
      auto* empty = new QWidget(_body);
      empty->setObjectName(QStringLiteral("machines-empty"));
      auto* e = new QVBoxLayout(empty);
      e->addWidget(keyedLabel(QStringLiteral("Машин пока нет"), text.title, t.text, empty));
      e->addWidget(keyedLabel(_state && _state.machinesOld()
                             ? QStringLiteral("Добавьте машину — приложение покажет одну команду для Терминала на ней; "
                                              "через несколько секунд она появится здесь.")
                             : QStringLiteral("Добавьте машину: имя и SSH-подключение — сервер сам поставит агента, и "
                                              "через минуту она появится здесь."),
                         text.caption, t.text3, empty, QStringLiteral("machines-empty-caption")));
      auto* addButton = new AppButton(QStringLiteral("Добавить машину"), add, AppButtonKind::primary,
                                      AppButtonSize::md, empty);
      addButton->setObjectName(QStringLiteral("machine-add"));
      e->addWidget(addButton, 0, Qt::AlignLeft);
      col->addWidget(empty);
    }
  } else {
    col->addWidget(new LinearProgress(_body));
  }
  _outer->addWidget(_body, 1);
}

QCoro::Task<> MachinesSection::_change(std::function<QCoro::Task<>()> action, QString failure) {
  QPointer<MachinesSection> self(this);
  try {
    auto running = action();
    co_await std::move(running);
    if (self) self->_error.reset();
  } catch (...) {
    const QString why = humanError(std::current_exception());
    if (self) self->_error = failure + QStringLiteral(". ") + why;
  }
  if (!self) co_return;
  self->_rebuild();
  if (self->_state) {
    MachinesFace state = self->_state;
    co_await state.loadMachines();
  }
}

QCoro::Task<> MachinesSection::rename(Json record) {
  QPointer<MachinesSection> self(this);
  const QString current = jsonMemberText(record, "name");
  auto asking = askName(this, current);
  const std::optional<QString> name = co_await std::move(asking);
  if (!self || !name || !self->_state) co_return;
  const QString trimmed = jsTrim(*name);
  if (trimmed.isEmpty() || trimmed == current) co_return;
  auto api = self->_state.api();
  const QString id = jsonMemberText(record, "id");
  std::function<QCoro::Task<>()> action = [api, id, trimmed]() -> QCoro::Task<> {
    const QString path = QStringLiteral("/v1/devices/") + pathSegment(id);
    Json body = Json::object();
    body["name"] = trimmed.toStdString();
    auto sending = api->call(QStringLiteral("PATCH"), path, body);
    co_await std::move(sending);
  };
  auto changing = self->_change(std::move(action), QStringLiteral("Не переименовано"));
  co_await std::move(changing);
}

QCoro::Task<> MachinesSection::trust(Json record, bool on) {
  QPointer<MachinesSection> self(this);
  const QString name = jsonMemberText(record, "name");
  if (on) {
    auto asking = AppDialog::confirm(
        this,
        QStringLiteral("Команды агента и изменения файлов на этой машине пойдут без карточек подтверждения. Песочницы "
                       "там нет: команды выполняются с правами её пользователя и могут изменить или удалить всё, к "
                       "чему у него есть доступ. Журнал действий по-прежнему ведётся."),
        QStringLiteral("Сделать доверенной"), QStringLiteral("Сделать «") + name + QStringLiteral("» доверенной?"),
        QStringLiteral("Отмена"), true);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
  }
  if (!self->_state) co_return;
  auto api = self->_state.api();
  const QString id = jsonMemberText(record, "id");
  std::function<QCoro::Task<>()> action = [api, id, on]() -> QCoro::Task<> {
    const QString path = QStringLiteral("/v1/devices/") + pathSegment(id);
    Json body = Json::object();
    body["trusted"] = on;
    auto sending = api->call(QStringLiteral("PATCH"), path, body);
    co_await std::move(sending);
  };
  auto changing = self->_change(std::move(action), QStringLiteral("Не переключено"));
  co_await std::move(changing);
}

QCoro::Task<bool> MachinesSection::revoke(Json record) {
  QPointer<MachinesSection> self(this);
  const QString name = jsonMemberText(record, "name");
  auto asking = AppDialog::confirm(
      this,
      QStringLiteral("Токен машины перестанет действовать и связь с ней оборвётся; её чаты и проекты перейдут на "
                     "основной сервер. Подключить снова — «Добавить машину». Агента на самой машине удаляет та же "
                     "команда установки с --uninstall."),
      QStringLiteral("Отключить"), QStringLiteral("Отключить «") + name + QStringLiteral("»?"), QStringLiteral("Отмена"),
      true);
  const bool yes = co_await std::move(asking);
  if (!yes || !self || !self->_state) co_return false;
  auto api = self->_state.api();
  const QString id = jsonMemberText(record, "id");
  std::function<QCoro::Task<>()> action = [api, id]() -> QCoro::Task<> {
    const QString path = QStringLiteral("/v1/devices/") + pathSegment(id);
    auto sending = api->call(QStringLiteral("DELETE"), path);
    co_await std::move(sending);
  };
  auto changing = self->_change(std::move(action), QStringLiteral("Не отключено"));
  co_await std::move(changing);
  co_return self && !self->_error;
}

QCoro::Task<> MachinesSection::addManually(QString name) {
  QPointer<MachinesSection> self(this);
  auto asking = askMachine(this, name);
  const auto answer = co_await std::move(asking);
  if (!answer || !self || !self->_state) co_return;
  MachinesFace state = self->_state;
  auto api = state.api();
  Json made;
  try {
    Json body = Json::object();
    body["name"] = answer->first.toStdString();
    body["platform"] = answer->second.toStdString();
    body["kind"] = "executor";
    auto posting = api->call(QStringLiteral("POST"), QStringLiteral("/v1/devices"), body);
    made = co_await std::move(posting);
  } catch (...) {
    const QString why = humanError(std::current_exception());
    if (!self) co_return;
    self->_error = QStringLiteral("Машина не добавлена. ") + why;
    self->_rebuild();
    co_return;
  }
  if (!self) co_return;
  platform::outliving([&] { return state.loadMachines(); });
  self->_error.reset();
  self->_rebuild();
  const QString token = jsonMemberText(made, "token");
  const QString command = installCommand(api->server, answer->second);
  const QString label = answer->first;
  const QString platform = answer->second;
  AppModalBuilder build = [label, platform, command, token](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    return installDialog(label, platform, command, token, [h] {
      if (h) h->close(true);
    });
  };
  auto shown = showAppDialog<bool>(self, std::move(build), false, QStringLiteral("install-dialog"));
  co_await std::move(shown);
  if (state) co_await state.loadMachines();
}

QCoro::Task<> MachinesSection::reinstall(Json record) {
  QPointer<MachinesSection> self(this);
  const Json* busy = jsonFind(record, "busy");
  const QString words = busy ? busyWords(*busy) : QString();
  if (!words.isEmpty()) {
    auto asking = AppDialog::confirm(
        this,
        QStringLiteral("На ней сейчас выполняется ") + words +
            QStringLiteral(": идущие там команды оборвутся, когда агент перезапустится."),
        QStringLiteral("Переустановить"),
        QStringLiteral("Переустановить «") + jsonMemberText(record, "name") + QStringLiteral("»?"), QStringLiteral("Отмена"),
        true);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
  }
  auto installing = self->install(std::move(record));
  co_await std::move(installing);
}

QCoro::Task<> MachinesSection::install(std::optional<Json> record) {
  QPointer<MachinesSection> self(this);
  if (!_state) co_return;
  auto opening = openMachineInstall(this, _state, record);
  const std::optional<QString> answer = co_await std::move(opening);
  if (!self) co_return;
  MachinesFace state = self->_state;
  if (state) co_await state.loadMachines();
  if (!self || !answer || !self->_state) co_return;
  if (!record) {
    auto adding = self->addManually(*answer);
    co_await std::move(adding);
    co_return;
  }
  const QString label = jsonMemberText(*record, "name"), platform = jsonMemberText(*record, "platform");
  const QString command = installCommand(self->_state.api()->server, platform);
  AppModalBuilder build = [label, platform, command](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    return installDialog(label, platform, command, std::nullopt, [h] {
      if (h) h->close(true);
    });
  };
  auto shown = showAppDialog<bool>(self, std::move(build), true, QStringLiteral("install-dialog"));
  co_await std::move(shown);
}

QCoro::Task<> MachinesSection::details(QString id) {
  QPointer<MachinesSection> self(this);
  const Json* found = _state ? _state.machine(id) : nullptr;
  if (!found) co_return;
  auto tapped = std::make_shared<Json>(*found);
  AppModalBuilder build = [self, id, tapped](AppModalHost* host) -> QWidget* {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("machine-details"));
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(16, 8, 16, 16);
    auto body = std::make_shared<QPointer<QWidget>>();
    auto shownFrom = std::make_shared<std::pair<Json, std::optional<QString>>>();
    QPointer<AppModalHost> h(host);
    auto fill = [self, id, tapped, page, outer, body, shownFrom, h] {
      if (!self) return;
      const Json* now = self->_state ? self->_state.machine(id) : nullptr;
      const Json m = now ? *now : *tapped;
      // A reload that changed nothing keeps the page, and the focus where it is.
      if (*body && shownFrom->first == m && shownFrom->second == self->_error) return;
      *shownFrom = {m, self->_error};
      QWidget* old = body->data();
      const QWidget* focus = QApplication::focusWidget();
      const QString focused = old && focus && old->isAncestorOf(focus) ? focus->objectName() : QString();
      retire(old);
      const AppTokens& t = AppTokens::of(page);
      const auto& text = AppText::desktop();
      // A reader names the page by its machine.
      if (h) h->setAccessibleName(jsonMemberText(m, "name"));
      auto* w = new QWidget(page);
      *body = w;
      auto* col = new QVBoxLayout(w);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(10);
      const QString name = jsonMemberText(m, "name");
      QList<QWidget*> facts;
      for (const auto& [k, v] : machineFacts(m)) {
        AppRow::Options o;
        o.title = k;
        o.value = v;
        facts << new AppRow(o);
      }
      if (isShared(m)) {
        w->setObjectName(QStringLiteral("shared-machine-") + id);
        col->addWidget(keyedLabel(name + QStringLiteral(" · общая машина"), text.title, t.text, w));
        col->addWidget(keyedLabel(machineSeen(m), text.caption, t.text3, w));
        col->addWidget(keyedLabel(QStringLiteral("Доступ выдан владельцем. Настройки, права ОС, переустановка и отключение "
                                            "доступны только ему. Рабочая папка и список заданий отдельные; native "
                                            "shell не является ОС-песочницей. Общий браузер и терминал приложения не "
                                            "открываются."),
                             text.caption, t.text3, w));
        if (!facts.isEmpty()) col->addWidget(new AppGroup(facts));
      } else {
        w->setObjectName(QStringLiteral("machine-page-") + id);
        col->addWidget(new KitLabel(name, text.title, t.text, 2, w));
        auto* stateRow = new QHBoxLayout;
        stateRow->addWidget(new KitDot(dotColor(m, t), w));
        QString seen = machineSeen(m);
        const Json* busy = jsonFind(m, "busy");
        if (busy && !busyWords(*busy).isEmpty()) seen += QStringLiteral(" · ") + busyWords(*busy);
        stateRow->addWidget(keyedLabel(seen, text.caption, t.text3, w, QStringLiteral("machine-seen")), 1);
        col->addLayout(stateRow);
        if (!facts.isEmpty()) col->addWidget(new AppGroup(facts));
        AppRow::Options trusted;
        trusted.title = QStringLiteral("Доверенная");
        trusted.subtitle = QStringLiteral("Команды и файлы — без вопросов");
        trusted.switchValue = jsonTrue(m, "trusted");
        trusted.onSwitch = [self, m](bool v) {
          if (self) platform::outliving([&] { return self->trust(m, v); });
        };
        auto* trustRow = new AppRow(trusted);
        trustRow->setObjectName(QStringLiteral("trusted-") + id);
        const QString summary = permissionsSummary(m);
        AppRow::Options access;
        access.title = summary.isEmpty() ? QStringLiteral("Права агента")
                                         : QStringLiteral("Права агента · ") +
                                               QString(summary).remove(QStringLiteral("права: "));
        access.chevron = true;
        access.onTap = [self, m, id, page] {
          if (!self) return;
          MachinesFace s = self->_state;
          AppModalBuilder sheet = [s, m, id](AppModalHost*) -> QWidget* {
            auto* p = new AgentPermissions(s, m);
            p->setObjectName(QStringLiteral("agent-access-") + id);
            p->setInSheet(true);
            return p;
          };
          AppSheetOptions so;
          so.title = QStringLiteral("Права агента");
          so.closable = true;
          platform::outlivingCall([](QWidget* c, AppModalBuilder b, AppSheetOptions o) -> QCoro::Task<> {
            auto shown = showAppSheet<bool>(c, std::move(b), o);
            co_await std::move(shown);
          }, page, std::move(sheet), so);
        };
        auto* accessRow = new AppRow(access);
        accessRow->setObjectName(QStringLiteral("access-link-") + id);
        col->addWidget(new AppGroup({trustRow, accessRow}));
        if (self->_error) col->addWidget(keyedLabel(*self->_error, text.caption, t.red, w, QStringLiteral("details-error")));
        auto* buttons = new QHBoxLayout;
        auto* renameButton = new AppButton(QStringLiteral("Переименовать"), [self, m] {
          if (self) platform::outliving([&] { return self->rename(m); });
        }, AppButtonKind::secondary, AppButtonSize::md, w);
        renameButton->setObjectName(QStringLiteral("machine-rename"));
        buttons->addWidget(renameButton);
        auto* reinstall = new AppButton(QStringLiteral("Переустановить"), [self, m] {
          if (self) platform::outliving([&] { return self->reinstall(m); });
        }, AppButtonKind::secondary, AppButtonSize::md, w);
        reinstall->setObjectName(QStringLiteral("machine-reinstall"));
        buttons->addWidget(reinstall);
        col->addLayout(buttons);
        auto* off = new AppButton(QStringLiteral("Отключить"), [self, m, h] {
          if (!self) return;
          platform::outlivingCall([](QPointer<MachinesSection> s, Json m, QPointer<AppModalHost> h) -> QCoro::Task<> {
            if (!s) co_return;
            auto asking = s->revoke(m);
            const bool gone = co_await std::move(asking);
            if (gone && h) h->close(true);
          }, self, m, h);
        }, AppButtonKind::danger, AppButtonSize::md, w);
        off->setObjectName(QStringLiteral("machine-revoke"));
        off->setExpand(true);
        col->addWidget(off);
      }
      outer->addWidget(w);
      // Made anew, the control that had the focus takes it back.
      if (!focused.isEmpty())
        if (QWidget* again = w->findChild<QWidget*>(focused)) again->setFocus(Qt::OtherFocusReason);
    };
    fill();
    if (self && self->_state) self->_state.onChanged(page, fill);
    if (self) QObject::connect(self, &QObject::destroyed, page, [h] {
      if (h) h->close(false);
    });
    return page;
  };
  AppSheetOptions so;
  so.closable = true;
  auto shown = showAppSheet<bool>(this, std::move(build), so);
  co_await std::move(shown);
}

}  // namespace machines
