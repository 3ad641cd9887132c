#include "settings/tools_skill_page.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "settings/tools_skill_add.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

QString skillFilesText(const Json& skill) {
  const qint64 files = jsonIsList(skill, "files") ? qint64(skill["files"].size()) : 0;
  return files > 0 ? filesWord(files) : QString::number(jsonWhole(skill, "size").value_or(0)) + QStringLiteral(" Б");
}

SkillPage::SkillPage(AppState* state, Json skill, QWidget* parent)
    : QWidget(parent), _session(state), _record(skill.is_object() ? std::move(skill) : Json::object()) {
  setObjectName(QStringLiteral("skill-page"));
  _id = jsonTextForm(_record.value("id", Json()));
  confirm = toolsConfirm();
  auto* body = new PageFill;
  _column = scrollColumn(body);
  _screen = new SubScreen(jsonText(_record, "name"), body);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(_screen);
  _redraw();
}

QCoro::Task<> SkillPage::_run(std::function<QCoro::Task<Json>(std::shared_ptr<Api>)> action,
                              std::optional<QString> note) {
  QPointer<SkillPage> self(this);
  std::shared_ptr<Api> api = _session.api();
  if (!api || _busy) co_return;
  _busy = true;
  _error.reset();
  _note.reset();
  _redraw();
  try {
    auto call = action(api);
    const Json answer = co_await std::move(call);
    if (!self) co_return;
    if (answer.is_object())
      for (auto it = answer.begin(); it != answer.end(); ++it) _record[it.key()] = it.value();
    _note = note;
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _busy = false;
  _redraw();
}

QCoro::Task<> SkillPage::setEnabled(bool on) {
  const QString id = _id;
  return _run([id, on](std::shared_ptr<Api> api) { return ToolsApi::skillSetEnabled(std::move(api), id, on); },
              std::nullopt);
}

QCoro::Task<> SkillPage::checkUpdate() {
  const QString id = _id;
  return _run([id](std::shared_ptr<Api> api) { return ToolsApi::skillCheckUpdate(std::move(api), id); }, std::nullopt);
}

QCoro::Task<> SkillPage::update() {
  const QString id = _id;
  return _run([id](std::shared_ptr<Api> api) { return ToolsApi::skillUpdate(std::move(api), id); },
              QStringLiteral("Навык обновлён"));
}

QCoro::Task<> SkillPage::remove() {
  const QString id = _id;
  return removeTool(
      this, confirm, _session.api(),
      {.title = QStringLiteral("Удалить навык «") + jsonText(_record, "name") + QStringLiteral("»?"),
       .message = QStringLiteral("Агент перестанет им пользоваться. Добавить его снова можно в любой момент."),
       .call = [id](std::shared_ptr<Api> api) { return ToolsApi::skillDelete(std::move(api), id); },
       .cacheKey = QStringLiteral("/v1/skills"),
       .deleted = [this] { onDeleted ? onDeleted() : _screen->goBack(); },
       .failed =
           [this](QString text) {
             _error = text;
             _redraw();
           }});
}

void SkillPage::_redraw() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  QWidget* parent = _column->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  const QString description = jsonText(_record, "description");
  if (jsonTrue(_record, "shared")) {
    _column->addWidget(new KitLabel(QStringLiteral("Общий навык · только чтение. Изменяет и обновляет его владелец."),
                                    AppText::caption(), t.text3, 0, parent));
    _column->addWidget(new AppGroup(
        {new AppRow({.title = jsonText(_record, "name"), .subtitle = description, .maxLines = 5})},
        QMargins(0, 0, 0, 0), false, 14, parent));
    _column->addStretch();
    return;
  }
  if (!description.isEmpty()) _column->addWidget(new KitLabel(description, AppText::body(), t.text2, 0, parent));
  const bool git = jsonText(_record, "source_kind") == QLatin1String("git");
  QList<QWidget*> rows;
  AppRow::Options sw;
  sw.title = QStringLiteral("Включён");
  sw.subtitle = QStringLiteral("Выключенный навык остаётся в списке, агент его не использует");
  sw.switchValue = jsonTrue(_record, "enabled");
  if (!_busy) sw.onSwitch = [this](bool v) { _tasks.start([this, v] { return setEnabled(v); }); };
  auto* swRow = new AppRow(std::move(sw));
  swRow->setObjectName(QStringLiteral("skill-enabled"));
  rows << swRow;
  rows << new AppRow({.title = QStringLiteral("Источник"),
                      .value = git ? hostOf(jsonText(_record, "source_url")) : QStringLiteral("Файл")});
  if (const QString folder = jsonText(_record, "source_path"); git && !folder.isEmpty())
    rows << new AppRow({.title = QStringLiteral("Папка"), .value = folder, .mono = true});
  if (const QString token = jsonText(_record, "token"); !token.isEmpty()) {
    auto* r = new AppRow({.title = QStringLiteral("Токен"), .value = token, .mono = true});
    r->setObjectName(QStringLiteral("skill-token"));
    rows << r;
  }
  auto* filesRow = new AppRow({.title = QStringLiteral("Файлы"), .value = skillFilesText(_record)});
  filesRow->setObjectName(QStringLiteral("skill-files"));
  rows << filesRow;
  _column->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, parent));

  if (const QString warning = jsonText(_record, "warning"); !warning.isEmpty()) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 4, 4, 4);
    auto* icon = new LucideIcon(QStringLiteral("triangle-alert"), 16, box);
    icon->setColor(t.amber);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(new KitLabel(warning, AppText::caption(), t.amber, 0, box), 1);
    _column->addWidget(box);
  }
  if (git) {
    _column->addWidget(appSectionTitle(QStringLiteral("Обновление"), parent));
    const bool fresh = jsonTrue(_record, "update_available");
    auto* button = new AppButton(fresh ? QStringLiteral("Обновить навык") : QStringLiteral("Проверить обновление"), {},
                                 fresh ? AppButtonKind::primary : AppButtonKind::secondary, AppButtonSize::lg, parent);
    button->setObjectName(QStringLiteral("skill-update"));
    button->setIcon(QStringLiteral("refresh-cw"));
    button->setExpand(true);
    button->setBusy(_busy);
    if (!_busy)
      button->setOnPressed(fresh ? std::function<void()>([this] { _tasks.start([this] { return update(); }); })
                                 : std::function<void()>([this] { _tasks.start([this] { return checkUpdate(); }); }));
    _column->addWidget(button);
    const Json* checked = jsonFind(_record, "checked_at");
    if (fresh)
      _column->addWidget(appGroupFooter(
          QStringLiteral("В репозитории есть новая версия. Обновление — только по вашему решению."), parent));
    else if (checked && !checked->is_null())
      _column->addWidget(appGroupFooter(QStringLiteral("Проверено: новой версии нет."), parent));
  }
  if (_note) _column->addWidget(new KitLabel(*_note, AppText::body(), t.green, 0, parent));
  if (_error) {
    auto* e = new KitLabel(*_error, AppText::body(), t.red, 0, parent);
    e->setObjectName(QStringLiteral("skill-page-error"));
    _column->addWidget(e);
  }
  AppRow::Options del;
  del.title = QStringLiteral("Удалить навык");
  del.icon = QStringLiteral("trash-2");
  del.danger = true;
  if (!_busy) del.onTap = [this] { _tasks.start([this] { return remove(); }); };
  auto* delRow = new AppRow(std::move(del));
  delRow->setObjectName(QStringLiteral("skill-delete"));
  _column->addSpacing(16);
  _column->addWidget(new AppGroup({delRow}, QMargins(0, 0, 0, 0), false, 14, parent));
  _column->addStretch();
}

}  // namespace settings
