// The tools and machines tabs of the user profile page: built-in tool
// groups in the policy draft, MCP servers, skills and machines shared
// through grants, the MCP tool picker and the grants whose source is gone.

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "admin/admin_api.h"
#include "admin/admin_rules.h"
#include "admin/profile_parts.h"
#include "admin/user_profile_page.h"
#include "api/api.h"
#include "core/js_text.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace admin {

using settings::StatusPill;
using settings::Tone;

QList<Json> UserProfilePage::_mcpResources() const {
  QList<Json> out;
  for (const Json& r : _resources)
    if (textOf(r, "kind") == QLatin1String("mcp")) out.append(r);
  return out;
}

QWidget* UserProfilePage::_resourceRow(const Json& resource) {
  const std::optional<Json> grant = grantFor(resource, _grants);
  const QString kind = textOf(resource, "kind");
  const QString id = idOf(resource);
  const bool can = !_busy && resourceToggleable(_user, grant.has_value());
  std::function<void()> toggle;
  if (can) {
    toggle = [this, resource, grant] {
      auto t = grant ? revokeGrant(*grant) : giveResource(resource);
      Q_UNUSED(t);
    };
  }
  AppRow::Options o;
  o.title = resourceTitle(resource);
  o.subtitle = resourceSubtitle(resource, grant);
  auto* box = new AppCheckbox(grant.has_value(), can ? std::function<void(bool)>([toggle](bool) { toggle(); })
                                                     : std::function<void(bool)>());
  box->setObjectName(parts::key("resource-check-", kind + u'-' + id));
  o.leading = box;
  if (kind == QLatin1String("mcp") && grant) {
    QList<QWidget*> controls;
    const QStringList fresh = mcpNewTools(resource, grant);
    if (!fresh.isEmpty())
      controls << new StatusPill(QStringLiteral("+") + QString::number(fresh.size()) + QStringLiteral(" новых инстр."),
                                 Tone::warn);
    auto* edit = parts::button(QStringLiteral("Настроить"), _busy ? std::function<void()>() : [this, resource, grant] {
      auto t = editMcpTools(resource, *grant);
      Q_UNUSED(t);
    }, AppButtonKind::secondary, AppButtonSize::sm, parts::key("mcp-edit-", id), nullptr);
    edit->setIcon(QStringLiteral("sliders-horizontal"));
    controls << edit;
    controls << parts::button(QStringLiteral("Отозвать"), toggle, AppButtonKind::text, AppButtonSize::sm,
                              parts::key("mcp-revoke-", id), nullptr);
    o.below = parts::wrapRow(controls, nullptr, 8, 6);
  } else {
    o.trailing = parts::button(grant ? QStringLiteral("Отозвать") : QStringLiteral("Выдать"), toggle,
                               AppButtonKind::text, AppButtonSize::sm, parts::key("resource-action-", kind + u'-' + id),
                               nullptr);
  }
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("resource-") + kind + u'-' + id);
  return row;
}

QCoro::Task<> UserProfilePage::giveResource(Json resource) {
  QPointer<UserProfilePage> self(this);
  if (_busy) co_return;
  const QString kind = textOf(resource, "kind");
  QStringList tools;
  if (kind == QLatin1String("mcp")) {
    if (mcpToolNames(resource).isEmpty()) {
      _error = QStringLiteral("Сначала включите инструменты у исходного MCP в «Инструментах».");
      _refresh();
      co_return;
    }
    auto pick = _pickMcpTools(resource, std::nullopt, {});
    const std::optional<QStringList> picked = co_await std::move(pick);
    if (!self || !picked || picked->isEmpty()) co_return;
    tools = *picked;
  }
  const bool risky = kind == QLatin1String("mcp") || kind == QLatin1String("device");
  auto ask = AppDialog::confirm(this, giveMessage(resource), QStringLiteral("Выдать доступ"),
                                QStringLiteral("Выдать доступ?"), QStringLiteral("Отмена"), risky);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  auto call = mutate(QStringLiteral("POST"), AdminApi::sharingPath(), grantBody(userId(), resource, tools),
                     QStringLiteral("Доступ выдан"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::revokeGrant(Json grant) {
  QPointer<UserProfilePage> self(this);
  if (_busy) co_return;
  auto ask = AppDialog::confirm(this,
                                QStringLiteral("Следующие вызовы будут запрещены; текущая выдача результатов "
                                               "остановится. Уже выполненные внешним сервисом действия отменить нельзя."),
                                QStringLiteral("Отозвать"), QStringLiteral("Отозвать доступ?"), QStringLiteral("Отмена"),
                                true);
  const bool yes = co_await std::move(ask);
  if (!self || !yes) co_return;
  auto call = mutate(QStringLiteral("DELETE"), AdminApi::grantPath(idOf(grant)), std::nullopt,
                     QStringLiteral("Доступ отозван"));
  co_await std::move(call);
}

QCoro::Task<> UserProfilePage::editMcpTools(Json resource, Json grant) {
  QPointer<UserProfilePage> self(this);
  if (_busy) co_return;
  const QStringList names = mcpToolNames(resource);
  QSet<QString> initial;
  for (const QString& t : mcpToolNames(grant))
    if (names.contains(t)) initial.insert(t);
  QSet<QString> fresh;
  if (jsonIsList(resource, "new_tools"))
    for (const QString& t : mcpToolNames(Json{{"tools", resource["new_tools"]}})) fresh.insert(t);
  auto pick = _pickMcpTools(resource, initial, fresh);
  const std::optional<QStringList> picked = co_await std::move(pick);
  if (!self || !picked || picked->isEmpty()) co_return;
  Json list = Json::array();
  for (const QString& t : *picked) list.push_back(t.toStdString());
  auto call = mutate(QStringLiteral("PATCH"), AdminApi::grantPath(idOf(grant)), Json{{"tools", list}},
                     QStringLiteral("Инструменты MCP «") + textOf(resource, "name") + QStringLiteral("» обновлены"));
  co_await std::move(call);
}

namespace {

// The state of one tool picker while it is open.
struct PickerState {
  QStringList names;
  QMap<QString, QString> descriptions;
  QSet<QString> checked, fresh;
  QString query;
  bool editing = false;
};

// The picker's redraw, owned by its list so that no closure keeps itself.
class Redraw : public QObject {
 public:
  using QObject::QObject;
  std::function<void()> f;
  void operator()() const { f(); }
};

}  // namespace

QCoro::Task<std::optional<QStringList>> UserProfilePage::_pickMcpTools(Json resource,
                                                                      std::optional<QSet<QString>> initial,
                                                                      QSet<QString> highlightNew) {
  auto st = std::make_shared<PickerState>();
  st->names = mcpToolNames(resource);
  for (const Json& d : mapsOf(resource, "tool_details"))
    if (jsonPresent(d, "name")) st->descriptions[idOf(d, "name")] = textOf(d, "description");
  if (initial)
    for (const QString& n : st->names)
      if (initial->contains(n)) st->checked.insert(n);
  st->fresh = highlightNew;
  st->editing = initial.has_value();
  const QString name = textOf(resource, "name");

  AppModalBuilder build = [st, name](AppModalHost* modal) -> QWidget* {
    QPointer<AppModalHost> host(modal);
    const AppTokens& t = AppTokens::of(modal);
    QVBoxLayout* col = nullptr;
    QWidget* content = parts::column(modal, &col, 8);
    col->addWidget(new KitLabel(st->editing ? QStringLiteral("Отметьте инструменты, доступные пользователю. Новые "
                                                             "инструменты подсвечены.")
                                            : QStringLiteral("Отметьте инструменты явно. Новые инструменты MCP не "
                                                             "откроются сами без вашего подтверждения."),
                                AppText::caption(), t.text3, 0, content));
    auto* all = parts::button(QStringLiteral("Выбрать все"), {}, AppButtonKind::secondary, AppButtonSize::sm,
                              QStringLiteral("mcp-tools-all"), nullptr);
    auto* none = parts::button(QStringLiteral("Снять все"), {}, AppButtonKind::text, AppButtonSize::sm,
                               QStringLiteral("mcp-tools-none"), nullptr);
    auto* count = new KitLabel(QString(), AppText::caption(), t.text3, 1);
    col->addWidget(parts::wrapRow({all, none, count}, content));
    AppSearchField* search = nullptr;
    if (st->names.size() >= 6) {
      search = new AppSearchField(QStringLiteral("Поиск инструмента"), {}, false, content);
      search->setObjectName(QStringLiteral("mcp-tools-search"));
      col->addWidget(search);
    }
    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(420);
    auto* list = new QWidget;
    auto* listCol = new QVBoxLayout(list);
    listCol->setContentsMargins(0, 0, 0, 0);
    listCol->setSpacing(0);
    scroll->setWidget(list);
    col->addWidget(scroll);
    auto* confirm = parts::button(st->editing ? QStringLiteral("Сохранить") : QStringLiteral("Далее"), {},
                                  AppButtonKind::primary, AppButtonSize::lg, QStringLiteral("mcp-tools-confirm"), modal);

    auto* redraw = new Redraw(list);
    redraw->f = [st, list, listCol, count, none, all, confirm, host, redraw] {
      parts::clear(listCol);
      const QString q = jsTrim(st->query).toLower();
      for (const QString& n : st->names) {
        const QString d = st->descriptions.value(n);
        if (!q.isEmpty() && !n.toLower().contains(q) && !d.toLower().contains(q)) continue;
        AppRow::Options o;
        o.title = n;
        o.mono = true;
        if (st->fresh.contains(n)) o.trailing = new StatusPill(QStringLiteral("новый"), Tone::warn);
        if (!d.isEmpty()) o.subtitle = d;
        o.maxLines = 2;
        const QString tool = n;
        const auto flip = [st, tool, redraw](bool on) {
          if (on)
            st->checked.insert(tool);
          else
            st->checked.remove(tool);
          (*redraw)();
        };
        auto* box = new AppCheckbox(st->checked.contains(n), flip);
        o.leading = box;
        o.onTap = [st, tool, flip] { flip(!st->checked.contains(tool)); };
        auto* row = new AppRow(std::move(o), list);
        row->setObjectName(QStringLiteral("mcp-tool-choice-") + n);
        listCol->addWidget(row);
      }
      listCol->addStretch(1);
      count->setText(QString::number(st->checked.size()) + QStringLiteral(" из ") + QString::number(st->names.size()));
      all->setOnPressed([st, redraw] {
        st->checked = QSet<QString>(st->names.begin(), st->names.end());
        (*redraw)();
      });
      none->setOnPressed(st->checked.isEmpty() ? std::function<void()>() : [st, redraw] {
        st->checked.clear();
        (*redraw)();
      });
      confirm->setOnPressed(st->checked.isEmpty() ? std::function<void()>() : [st, host] {
        if (host && !host->closing()) host->close(sortedList(st->checked));
      });
    };
    if (search)
      QObject::connect(search->lineEdit(), &QLineEdit::textChanged, list, [st, redraw](const QString& s) {
        st->query = s;
        (*redraw)();
      });
    (*redraw)();
    AppDialog::Options d;
    d.title = st->editing ? QStringLiteral("Инструменты MCP «") + name + QStringLiteral("»")
                          : QStringLiteral("Разрешённые инструменты MCP");
    d.content = content;
    d.actions = {parts::button(QStringLiteral("Отмена"), [host] {
                   if (host && !host->closing()) host->dismiss();
                 }, AppButtonKind::text, AppButtonSize::lg, QStringLiteral("mcp-tools-cancel"), modal),
                 confirm};
    d.width = 400;
    auto* dialog = new AppDialog(std::move(d), modal);
    dialog->setObjectName(QStringLiteral("mcp-tools-dialog"));
    return dialog;
  };
  auto shown = showAppDialog<QStringList>(this, std::move(build));
  std::optional<QStringList> picked = co_await std::move(shown);
  co_return picked;
}

// ---- Tool groups ----------------------------------------------------------

void UserProfilePage::toggleSingleTool(const Json& group, const QString& tool) {
  if (_busy) return;
  admin::toggleSingleTool(_disabledTools, group, tool);
  _notice.reset();
  _refresh();
}

void UserProfilePage::toggleToolGroup(const Json& group) {
  if (_busy) return;
  admin::toggleToolGroup(_disabledTools, group);
  _notice.reset();
  _refresh();
}

void UserProfilePage::toggleToolGroupFold(const QString& groupId) {
  if (!_expandedToolGroups.remove(groupId)) _expandedToolGroups.insert(groupId);
  _refresh();
}

QList<QWidget*> UserProfilePage::_buildToolGroupRows(const Json& group) {
  QList<QWidget*> rows;
  const QString id = idOf(group);
  const QList<Json> tools = toolsOfGroup(group);
  const int n = int(tools.size());
  const int d = disabledCountInGroup(group, _disabledTools);
  const GroupState state = groupState(group, _disabledTools);
  auto* box = new AppCheckbox(state == GroupState::on,
                              _busy ? std::function<void(bool)>() : [this, group](bool) { toggleToolGroup(group); });
  box->setMixed(state == GroupState::partial);
  box->setObjectName(QStringLiteral("policy-tool-check-") + id);
  AppRow::Options o;
  o.title = jsonPresent(group, "label") ? textOf(group, "label") : id;
  const QString subtitle = toolGroupSubtitle(group, _disabledTools);
  if (!subtitle.isEmpty()) o.subtitle = subtitle;
  o.leading = box;
  if (!_busy) o.onTap = [this, group] { toggleToolGroup(group); };
  if (state == GroupState::partial)
    o.below = new StatusPill(QStringLiteral("Частично: вкл. ") + QString::number(n - d) + QStringLiteral(" из ") +
                                 QString::number(n),
                             Tone::warn);
  const bool open = _expandedToolGroups.contains(id);
  if (n > 0) {
    auto* chevron = new AppIconButton(open ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                                      [this, id] { toggleToolGroupFold(id); },
                                      open ? QStringLiteral("Свернуть инструменты") : QStringLiteral("Показать инструменты"));
    chevron->setObjectName(QStringLiteral("expand-tool-group-") + id);
    o.trailing = chevron;
  }
  auto* row = new AppRow(std::move(o));
  row->setObjectName(QStringLiteral("policy-tool-") + id);
  rows << row;
  if (!open) return rows;
  for (const Json& tool : tools) {
    const QString name = idOf(tool, "name");
    AppRow::Options to;
    to.title = name;
    to.mono = true;
    const QString description = textOf(tool, "description");
    if (!description.isEmpty()) to.subtitle = description;
    const bool on = !isToolDisabled(_disabledTools, id, name);
    to.leading = new AppCheckbox(on, _busy ? std::function<void(bool)>() : [this, group, name](bool) {
      toggleSingleTool(group, name);
    });
    if (!_busy) to.onTap = [this, group, name] { toggleSingleTool(group, name); };
    auto* toolRow = new AppRow(std::move(to));
    toolRow->setObjectName(QStringLiteral("policy-tool-item-") + name);
    rows << parts::padded(toolRow, QMargins(24, 0, 0, 0), nullptr);
  }
  return rows;
}

void UserProfilePage::_buildToolsTop(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  top->addWidget(appSectionTitle(QStringLiteral("Встроенные инструменты Velmora"), host));
  top->addWidget(appGroupFooter(QStringLiteral("Список формируется автоматически из всех инструментов системы — новые "
                                               "встроенные инструменты попадают сюда сами. Раскройте категорию, чтобы "
                                               "управлять отдельными инструментами."),
                                host));
  if (_policySupported && !_toolGroups.isEmpty()) {
    QList<QWidget*> rows;
    for (const Json& g : _toolGroups) rows << _buildToolGroupRows(g);
    auto* group = new AppGroup(rows, QMargins(16, 8, 16, 0), false, 14, host);
    group->setObjectName(QStringLiteral("policy-tool-groups"));
    top->addWidget(group);
    if (hasUnsavedPolicy()) {
      auto* save = parts::button(QStringLiteral("Сохранить инструменты"), _busy ? std::function<void()>() : [this] {
        auto s = savePolicy(QStringLiteral("Настройки инструментов сохранены"));
        Q_UNUSED(s);
      }, AppButtonKind::primary, AppButtonSize::lg, QStringLiteral("save-policy-tools"), host);
      top->addWidget(parts::padded(save, QMargins(16, 12, 16, 0), host));
    }
  } else {
    top->addWidget(appGroupFooter(QStringLiteral("Сервер не поддерживает настройку встроенных инструментов."), host));
  }
  top->addWidget(appSectionTitle(QStringLiteral("Общие MCP-серверы"), host));
  top->addWidget(appGroupFooter(QStringLiteral("Все ваши MCP-серверы (на сервере и на машинах) попадают сюда "
                                               "автоматически. Если на уже выданном MCP появились новые инструменты, "
                                               "рядом появится пометка «+N новых»."),
                                host));
}

void UserProfilePage::_buildToolsRest(QVBoxLayout* rest) {
  QWidget* host = _tabRest;
  const AppTokens& t = AppTokens::of(this);
  const QList<Json> mcps = _mcpResources();
  const QString q = mcps.size() >= 6 ? jsTrim(_mcpSearch->lineEdit()->text()).toLower() : QString();
  QList<QWidget*> rows;
  for (const Json& r : mcps) {
    if (!q.isEmpty() && !textOf(r, "name").toLower().contains(q) && !textOf(r, "machine_name").toLower().contains(q) &&
        !textOf(r, "description").toLower().contains(q))
      continue;
    rows << _resourceRow(r);
  }
  if (mcps.isEmpty())
    rest->addWidget(appGroupFooter(QStringLiteral("У вас пока нет MCP-серверов. Добавьте их в разделе «Инструменты»."), host));
  else if (rows.isEmpty())
    rest->addWidget(parts::padded(new KitLabel(QStringLiteral("По запросу MCP не найдено."), AppText::caption(), t.text3),
                                  QMargins(20, 8, 20, 0), host));
  else
    rest->addWidget(new AppGroup(rows, QMargins(16, 8, 16, 0), false, 14, host));

  rest->addWidget(appSectionTitle(QStringLiteral("Общие навыки"), host));
  QList<QWidget*> skills;
  for (const Json& r : _resources)
    if (textOf(r, "kind") == QLatin1String("skill")) skills << _resourceRow(r);
  if (skills.isEmpty())
    rest->addWidget(appGroupFooter(QStringLiteral("У вас пока нет навыков. Новые навыки из раздела «Инструменты» "
                                                  "появятся здесь автоматически."),
                                   host));
  else
    rest->addWidget(new AppGroup(skills, QMargins(16, 0, 16, 0), false, 14, host));
}

void UserProfilePage::_buildMachinesTab(QVBoxLayout* top) {
  QWidget* host = _tabTop;
  top->addWidget(appGroupFooter(QStringLiteral("Отметьте ваши серверы и машины, к которым у пользователя будет доступ. "
                                               "Пользователь также может установить агента Velmora на свой компьютер "
                                               "под своим логином."),
                                host));
  top->addSpacing(12);
  QList<QWidget*> rows;
  for (const Json& r : _resources)
    if (textOf(r, "kind") == QLatin1String("device")) rows << _resourceRow(r);
  if (rows.isEmpty())
    top->addWidget(appGroupFooter(QStringLiteral("Подключённых машин пока нет. Добавьте их в разделе «Машины»."), host));
  else
    top->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, host));
}

QWidget* UserProfilePage::_buildOrphans() {
  const QList<Json> gone = orphanGrants(_grants, _resources);
  if (gone.isEmpty()) return nullptr;
  QVBoxLayout* col = nullptr;
  QWidget* section = parts::column(_orphans, &col);
  section->setObjectName(QStringLiteral("orphan-grants"));
  col->addWidget(appSectionTitle(QStringLiteral("Удалённые источники"), section));
  QList<QWidget*> rows;
  for (const Json& g : gone) {
    AppRow::Options o;
    o.title = kindLabel(textOf(g, "kind")) + QStringLiteral(" · источник недоступен");
    o.subtitle = idOf(g, "resource_id");
    o.trailing = parts::button(QStringLiteral("Отозвать"), _busy ? std::function<void()>() : [this, g] {
      auto t = revokeGrant(g);
      Q_UNUSED(t);
    }, AppButtonKind::text, AppButtonSize::sm, QStringLiteral("orphan-revoke-") + idOf(g), nullptr);
    auto* row = new AppRow(std::move(o));
    row->setObjectName(QStringLiteral("orphan-") + idOf(g));
    rows << row;
  }
  col->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, section));
  return section;
}

}  // namespace admin
