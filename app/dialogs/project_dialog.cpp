#include "dialogs/project_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

#include "api/api.h"
#include "api/human_error.h"
#include "core/js_text.h"
#include "core/url_path.h"
#include "dialogs/dialog_select.h"
#include "dialogs/project_icon.h"
#include "dialogs/project_look_picker.h"
#include "platform/async.h"
#include "state/lists_face.h"
#include "state/machines_face.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/pressable.h"
#include "ui/kit/ring_room.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

MachineDot::MachineDot(QString status, QWidget* parent) : QWidget(parent), _status(std::move(status)) {
  setFixedSize(sizeHint());
  setObjectName(QStringLiteral("dot-") + _status);
  setAccessibleName(_status == QLatin1String("online")   ? QStringLiteral("в сети")
                    : _status == QLatin1String("silent") ? QStringLiteral("не отвечает")
                                                         : QStringLiteral("не в сети"));
}

QColor MachineDot::color() const {
  const AppTokens& t = AppTokens::of(this);
  if (_status == QLatin1String("online")) return t.green;
  if (_status == QLatin1String("silent")) return t.amber;
  return t.text4;
}

void MachineDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color());
  p.drawEllipse(QRectF(0, 0, width(), height()));
}

namespace {

// The values the dialog works on while it is open.
struct Work {
  QString title, instructions, executor, notify;
  Json look;  // "id", "icon" (absent: none), "color"
  bool emoji = false;
};

std::optional<QString> iconOf(const Json& record) { return jsonNonEmpty(record, "icon"); }
QString colorOf(const Json& look) { return jsonString(look, "color").value_or(QString()); }

// A text form of an id or name: a text as it is, a whole number printed.
std::optional<QString> textForm(const Json& record, const char* key) {
  const Json* v = jsonFind(record, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  if (v->is_number_integer()) return jsonTextForm(*v);
  return std::nullopt;
}

QList<DialogSelectOption> executorOptions(const Json& machines) {
  QList<DialogSelectOption> options{
      {QStringLiteral("server"), QStringLiteral("Основной сервер"), {}}};
  QSet<QString> seen{QStringLiteral("server")};
  if (!machines.is_array()) return options;
  for (const Json& m : machines) {
    const std::optional<QString> id = textForm(m, "id");
    if (!id || id->isEmpty() || seen.contains(*id)) continue;
    seen.insert(*id);
    std::optional<QString> name = textForm(m, "name");
    if (!name || jsTrim(*name).isEmpty()) name = *id;
    const QString status = MachinesFace::statusOf(&m);
    options.append({*id, *name, [status] { return new MachineDot(status); }});
  }
  return options;
}

QList<DialogSelectOption> notifyOptions(const AppTokens& t) {
  auto icon = [](const char* name, QColor color) {
    return [name, color]() -> QWidget* {
      auto* view = new LucideIcon(QString::fromLatin1(name), 16);
      view->setColor(color);
      return view;
    };
  };
  return {{QStringLiteral("off"), QStringLiteral("Без уведомлений"), icon("bell-off", t.text3)},
          {QStringLiteral("silent"), QStringLiteral("Без звука"), icon("bell", t.text2)},
          {QStringLiteral("sound"), QStringLiteral("Со звуком"), icon("bell-ring", t.accent)}};
}

// A tap surface holding child views laid out by its own layout.
class HolderPressable : public Pressable {
 public:
  using Pressable::Pressable;
  QSize sizeHint() const override {
    QSize s = layout() ? layout()->sizeHint() : QSize();
    return s.expandedTo(Pressable::sizeHint());
  }
  QSize minimumSizeHint() const override {
    QSize s = layout() ? layout()->minimumSize() : QSize();
    return s.expandedTo(Pressable::sizeHint());
  }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return layout() ? std::max(layout()->totalHeightForWidth(width), Pressable::sizeHint().height())
                    : Pressable::heightForWidth(width);
  }
};

// The dialog's content; shows the working values and changes them in place.
class ProjectDialogBody : public QWidget {
 public:
  ProjectDialogBody(ListsFace state, Json project, bool creating, std::shared_ptr<Work> work,
                    QWidget* parent)
      : QWidget(parent),
        _state(state),
        _project(std::move(project)),
        _editing(!creating),
        _work(std::move(work)) {
    const AppTokens& t = AppTokens::of(parent);
    const int room = AppTextField::ringRoom();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    _look = new HolderPressable(row);
    _look->setObjectName(QStringLiteral("project-look"));
    _look->setRadius(10);
    _look->setMinSize(QSize(44, 44));
    _look->setSemanticLabel(QStringLiteral("Иконка и цвет"));
    _look->setToolTip(QStringLiteral("Иконка и цвет"));
    _look->setFixedSize(44, 44);
    auto* lookLayout = new QHBoxLayout(_look);
    lookLayout->setContentsMargins(0, 0, 0, 0);
    _icon = new ProjectIcon(_work->look, 22, true, false, false, _look);
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    lookLayout->addWidget(_icon, 0, Qt::AlignCenter);
    QPointer<ProjectDialogBody> self(this);
    _look->setOnTap([self] {
      if (self) platform::outliving([&] { return pickLook(self); });
    });
    line->addWidget(_look, 0, Qt::AlignBottom);
    line->addSpacing(12);
    AppTextField::Options name;
    name.label = QStringLiteral("Название");
    name.maxLines = 1;
    name.autofocus = creating;
    _title = new AppTextField(name, row);
    _title->setObjectName(QStringLiteral("project-title"));
    _title->setText(_work->title);
    line->addWidget(_title, 1, Qt::AlignBottom);
    giveRingRoom(row, room);
    column->addWidget(row);

    _emojiRow = new QWidget(this);
    auto* emojiColumn = new QVBoxLayout(_emojiRow);
    emojiColumn->setContentsMargins(0, 10, 0, 0);
    _emojiLine = new HolderPressable(_emojiRow);
    _emojiLine->setObjectName(QStringLiteral("project-emoji"));
    _emojiLine->setRadius(8);
    QSizePolicy linePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    linePolicy.setHeightForWidth(true);
    _emojiLine->setSizePolicy(linePolicy);
    auto* emojiLayout = new QHBoxLayout(_emojiLine);
    emojiLayout->setContentsMargins(0, 0, 0, 0);
    emojiLayout->setSpacing(4);
    _emojiBox = new AppCheckbox(_work->emoji, {}, _emojiLine);
    _emojiBox->setObjectName(QStringLiteral("project-emoji-box"));
    _emojiBox->setMinSize(std::nullopt);
    _emojiBox->setFixedSize(_emojiBox->sizeHint());
    emojiLayout->addWidget(_emojiBox, 0, Qt::AlignVCenter);
    _emojiText = new KitLabel(QString(), AppText::caption(), t.text2, 0, _emojiLine);
    emojiLayout->addWidget(_emojiText, 1, Qt::AlignVCenter);
    _emojiBox->setOnChanged([self](bool on) {
      if (self) self->setEmoji(on);
    });
    _emojiLine->setOnTap([self] {
      if (self) self->setEmoji(!self->_work->emoji);
    });
    emojiColumn->addWidget(_emojiLine);
    column->addWidget(_emojiRow);

    column->addSpacing(14);
    AppTextField::Options instructions;
    instructions.label = QStringLiteral("Инструкции");
    instructions.helper = QStringLiteral("Их видит модель во всех чатах проекта и его подпроектов");
    instructions.maxLines = 6;
    instructions.minHeight = 110;
    _instructions = new AppTextField(instructions, this);
    _instructions->setObjectName(QStringLiteral("project-instructions"));
    _instructions->setText(_work->instructions);
    column->addWidget(_instructions);

    if (!state.machines().empty()) {
      column->addSpacing(14);
      DialogSelect::Options o;
      o.value = _work->executor;
      o.options = executorOptions(state.machines());
      o.onChanged = [self](const QString& value) {
        if (!self) return;
        self->_work->executor = value;
        self->sync();
      };
      o.label = QStringLiteral("Машина по умолчанию");
      o.helper = QStringLiteral("Где выполняются новые чаты проекта; у чата можно сменить");
      o.placeholder = QStringLiteral("Выберите");
      _executor = new DialogSelect(std::move(o), this);
      _executor->setObjectName(QStringLiteral("project-executor"));
      column->addWidget(_executor);
    }

    column->addSpacing(14);
    DialogSelect::Options n;
    n.value = _work->notify;
    n.options = notifyOptions(t);
    n.onChanged = [self](const QString& value) {
      if (!self) return;
      self->_work->notify = value;
      self->sync();
    };
    n.label = QStringLiteral("Уведомления чатов");
    n.helper = QStringLiteral("Протягивается на чаты проекта и его подпроектов");
    n.placeholder = QStringLiteral("Выберите");
    _notify = new DialogSelect(std::move(n), this);
    _notify->setObjectName(QStringLiteral("project-notify-mode"));
    column->addWidget(_notify);

    giveRingRoom(this, room);
    // Wired after the start texts are in, so that setting them changes nothing.
    connectField(_title, &Work::title);
    connectField(_instructions, &Work::instructions);
    sync();
  }

  void sync() {
    _icon->setProject(_work->look);
    const std::optional<QString> emoji = leadingEmoji(_work->title);
    _emojiRow->setVisible(emoji.has_value());
    if (emoji)
      _emojiText->setText(QStringLiteral("Сделать ") + *emoji +
                          QStringLiteral(" иконкой проекта и убрать из названия"));
    _emojiBox->setValue(_work->emoji);
    _emojiLine->setToggled(_work->emoji);
    if (_executor) _executor->setValue(_work->executor);
    _notify->setValue(_work->notify);
  }

 private:
  void connectField(AppTextField* field, QString Work::*slot) {
    auto work = _work;
    QPointer<ProjectDialogBody> self(this);
    QWidget* input = field->input();
    auto changed = [self, work, field, slot] {
      if (!self) return;
      work.get()->*slot = field->text();
      self->sync();
    };
    if (auto* line = qobject_cast<QLineEdit*>(input))
      connect(line, &QLineEdit::textChanged, this, changed);
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(input))
      connect(edit, &QPlainTextEdit::textChanged, this, changed);
  }

  void setEmoji(bool on) {
    _work->emoji = on;
    sync();
  }

  void picked(std::optional<QString> icon, const QString& color) {
    if (icon && !icon->isEmpty())
      _work->look["icon"] = icon->toStdString();
    else
      _work->look.erase("icon");
    _work->look["color"] = color.toStdString();
    if (_editing && !_state.disposed())
      platform::outliving([&] { return _state.setProjectLook(_project, iconOf(_work->look), color); });
    sync();
  }

  static QCoro::Task<> pickLook(QPointer<ProjectDialogBody> self) {
    if (!self || self->_picking) co_return;
    self->_picking = true;
    Json look = self->_work->look;
    const QString title = jsTrim(self->_work->title);
    look["title"] = (title.isEmpty() ? QStringLiteral("Новый проект") : title).toStdString();
    std::function<void(std::optional<QString>, QString)> onPick = [self](std::optional<QString> icon,
                                                                         QString color) {
      if (self) self->picked(std::move(icon), color);
    };
    auto task = showProjectLookPicker(self->_look, std::move(onPick), std::move(look));
    co_await std::move(task);
    if (self) self->_picking = false;
  }

  ListsFace _state;
  Json _project;
  bool _editing;
  std::shared_ptr<Work> _work;
  bool _picking = false;
  HolderPressable* _look = nullptr;
  ProjectIcon* _icon = nullptr;
  AppTextField* _title = nullptr;
  QWidget* _emojiRow = nullptr;
  HolderPressable* _emojiLine = nullptr;
  AppCheckbox* _emojiBox = nullptr;
  KitLabel* _emojiText = nullptr;
  AppTextField* _instructions = nullptr;
  DialogSelect* _executor = nullptr;
  DialogSelect* _notify = nullptr;
};

void closeWith(const QPointer<AppModalHost>& host, bool answer) {
  if (host && !host->closing()) host->close(answer);
}

// The dialog: the body over the work, Cancel and Save.
AppModalBuilder projectModal(ListsFace state, Json project, bool editing, std::shared_ptr<Work> work,
                             QString heading) {
  return [state = std::move(state), project = std::move(project), editing, work = std::move(work),
          heading = std::move(heading)](AppModalHost* modal) -> QWidget* {
    if (!state) return nullptr;
    QPointer<AppModalHost> host(modal);
    auto* body = new ProjectDialogBody(state, project, !editing, work, modal);
    auto* cancel = new AppButton(
        QStringLiteral("Отмена"), [host] { closeWith(host, false); }, AppButtonKind::text,
        AppButtonSize::lg);
    cancel->setObjectName(QStringLiteral("project-cancel"));
    auto* save = new AppButton(
        QStringLiteral("Сохранить"), [host] { closeWith(host, true); }, AppButtonKind::primary,
        AppButtonSize::lg);
    save->setObjectName(QStringLiteral("project-save"));
    AppDialog::Options d;
    d.title = heading;
    d.content = body;
    d.actions = {cancel, save};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("project-dialog"));
    return dialog;
  };
}

}  // namespace

QCoro::Task<> projectDialog(QWidget* context, ListsFace state, Json project, Json parent) {
  QPointer<QWidget> screen(context);
  const bool editing = project.is_object();
  if (!editing) project = Json();
  if (!parent.is_object()) parent = Json();
  const std::optional<QString> projectId = jsonNonEmpty(project, "id");

  auto work = std::make_shared<Work>();
  work->title = jsonString(project, "title").value_or(QString());
  work->instructions = jsonString(project, "instructions").value_or(QString());
  const QString startExecutor =
      (projectId ? state.projectExecutor(*projectId) : std::nullopt).value_or(QStringLiteral("server"));
  const QString startNotify = state.projectNotifyMode(editing ? &project : nullptr);
  work->executor = startExecutor;
  work->notify = startNotify;
  work->look = Json::object();
  work->look["id"] = projectId.value_or(QStringLiteral("new")).toStdString();
  if (auto icon = iconOf(project)) work->look["icon"] = icon->toStdString();
  work->look["color"] =
      (editing ? projectColorKey(project) : nextProjectColor(state.projects())).toStdString();
  work->emoji = !editing;

  QString heading = QStringLiteral("Проект");
  if (!editing)
    heading = parent.is_object() ? QStringLiteral("Новый подпроект в «") +
                                       jsonString(parent, "title").value_or(QString()) + QStringLiteral("»")
                                 : QStringLiteral("Новый проект");

  AppModalBuilder build = projectModal(state, project, editing, work, heading);
  auto shown = showAppDialog<bool>(context, std::move(build));
  const std::optional<bool> answer = co_await std::move(shown);
  if (state.disposed() || !screen) co_return;

  QString title = jsTrim(work->title);
  Json look = work->look;
  const std::optional<QString> ownIcon = iconOf(project);

  if (!answer.value_or(false) || title.isEmpty()) {
    // Puts back what the picker showed of an existing project.
    if (!editing) co_return;
    const QString ownColor = projectColorKey(project);
    if (iconOf(look) == ownIcon && colorOf(look) == ownColor) co_return;
    auto undo = state.setProjectLook(project, ownIcon, ownColor);
    co_await std::move(undo);
    co_return;
  }

  if (work->emoji)
    if (const std::optional<QString> emoji = leadingEmoji(title); emoji && title.startsWith(*emoji)) {
      const QString rest = jsTrim(title.mid(emoji->size()));
      if (!rest.isEmpty()) {
        title = rest;
        look["icon"] = emoji->toStdString();
      }
    }
  const std::optional<QString> icon = iconOf(look);
  const QString color = colorOf(look);
  const QString executor = work->executor;
  const QString notify = work->notify;

  std::exception_ptr failure;
  try {
    auto api = state.api();
    if (!editing) {
      Json body = Json::object();
      body["id"] = ListsFace::newId().toStdString();
      body["title"] = title.toStdString();
      body["instructions"] = work->instructions.toStdString();
      body["color"] = color.toStdString();
      if (icon) body["icon"] = icon->toStdString();
      if (auto parentId = jsonNonEmpty(parent, "id")) body["parent_id"] = parentId->toStdString();
      body["notify_mode"] = notify.toStdString();
      auto create = api->call(QStringLiteral("POST"), QStringLiteral("/v1/projects"), std::move(body));
      const Json made = co_await std::move(create);
      if (state.disposed()) co_return;
      const std::optional<QString> madeId = jsonNonEmpty(made, "id");
      if (!madeId) throw FormatError("the created project has no id");
      if (executor != startExecutor) {
        Json change = Json::object();
        change["executor"] = executor.toStdString();
        auto patch = api->call(QStringLiteral("PATCH"), QStringLiteral("/v1/projects/") + pathSegment(*madeId),
                               std::move(change));
        co_await std::move(patch);
        if (state.disposed()) co_return;
      }
      auto load = state.loadProjects();
      co_await std::move(load);
      if (state.disposed()) co_return;
      if (notify != QLatin1String("silent") && state.projectNotifyMode(&made) != notify) {
        auto set = state.setProjectNotifyMode(*madeId, notify);
        co_await std::move(set);
        if (state.disposed()) co_return;
      }
      // newChat takes the sidebar's filter form of a project.
      state.newChat(QStringLiteral("project:") + *madeId);
    } else {
      if (!projectId) throw FormatError("the project has no id");
      Json body = Json::object();
      body["title"] = title.toStdString();
      body["instructions"] = work->instructions.toStdString();
      if (icon.value_or(QString()) != jsonString(project, "icon").value_or(QString()))
        body["icon"] = icon.value_or(QString()).toStdString();
      if (std::optional<QString>(color) != jsonString(project, "color")) body["color"] = color.toStdString();
      if (executor != startExecutor) body["executor"] = executor.toStdString();
      if (notify != startNotify) body["notify_mode"] = notify.toStdString();
      auto patch = api->call(QStringLiteral("PATCH"), QStringLiteral("/v1/projects/") + pathSegment(*projectId),
                             std::move(body));
      co_await std::move(patch);
      if (state.disposed()) co_return;
      if (notify == startNotify) {
        auto load = state.loadProjects();
        co_await std::move(load);
      } else {
        state.applyLocalProjectNotifyMode(*projectId, notify);
        auto refresh = state.refreshLists();
        co_await std::move(refresh);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !state.disposed())
    state.say(QStringLiteral("Не сохранено. ") + humanError(failure), failure);
}
