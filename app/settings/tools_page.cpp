#include "settings/tools_page.h"

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/api_error.h"
#include "api/human_error.h"
#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "core/failure_kind.h"
#include "core/failures.h"
#include "core/js_text.h"
#include "platform/async.h"
#include "settings/tools_kit.h"
#include "settings_kit/tools_common.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/controls.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

const QString kSkills = QStringLiteral("/v1/skills");
const QString kServers = QStringLiteral("/v1/mcp/servers");

std::optional<QList<Json>> listOf(const std::optional<Json>& cached, const char* what) {
  if (!cached) return std::nullopt;
  try {
    const Json maps = ToolsApi::_maps(*cached, what);
    QList<Json> out;
    for (const Json& m : maps) out << m;
    return out;
  } catch (const ToolsTypeError&) {
    // An answer of another shape is no list; the caller shows it as failed.
    return std::nullopt;
  }
}

Json toJson(const QList<Json>& list) {
  Json out = Json::array();
  for (const Json& j : list) out.push_back(j);
  return out;
}

// `record` first, then the list without another record of its id.
QList<Json> withFirst(const Json& record, const std::optional<QList<Json>>& list) {
  QList<Json> out{record};
  const QString id = jsonTextForm(record.value("id", Json()));
  for (const Json& j : list.value_or(QList<Json>()))
    if (jsonTextForm(j.value("id", Json())) != id) out << j;
  return out;
}

QString idOf(const Json& record) {
  const Json* id = jsonFind(record, "id");
  return id ? jsonTextForm(*id) : QString();
}

void clearBox(QVBoxLayout* box) {
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

QWidget* mutedLine(const QString& text, QWidget* parent) {
  auto* l = new KitLabel(text, AppText::body(), AppTokens::of(parent).text3, 0, parent);
  l->setContentsMargins(4, 4, 4, 4);
  return l;
}

// The HTTP status of a server's refusal; 0 for any other failure.
int statusOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e.status;
  } catch (const std::exception&) {
    return 0;  // no answer of the server: a lost link, a broken body
  }
}

bool is404(std::exception_ptr error) { return statusOf(error) == 404; }

// What a failed load says when nothing is shown yet.
QString loadFailure(std::exception_ptr error) {
  if (is404(error)) return QStringLiteral("Эта версия сервера не знает инструментов. Обновите сервер");
  return failureLine(FailureKind::loadFailed, toolsError(error));
}

}  // namespace

QString skillSubtitle(const Json& skill) {
  if (jsonTrue(skill, "shared")) return QStringLiteral("Общий навык · настройки у владельца");
  QStringList parts;
  const QString description = jsTrim(jsonText(skill, "description"));
  if (!description.isEmpty()) {
    parts << description;
  } else {
    const QString kind = jsonText(skill, "source_kind");
    if (kind == QLatin1String("git")) {
      const QString host = hostOf(jsonText(skill, "source_url"));
      QString from = QStringLiteral("Из ") + (host.contains(QLatin1String("github")) ? QStringLiteral("GitHub")
                                                                                      : QStringLiteral("GitLab"));
      if (!host.isEmpty()) from += QStringLiteral(" · ") + host;
      parts << from;
    } else if (kind == QLatin1String("file")) {
      parts << QStringLiteral("Файл");
    } else {
      parts << QStringLiteral("Встроенный");
    }
  }
  if (jsonTrue(skill, "update_available")) parts << QStringLiteral("есть обновление");
  return parts.join(QStringLiteral(" · "));
}

ToolsPage::ToolsPage(AppState* state, int tab, QWidget* parent)
    : QWidget(parent), _face(state), _state(state), _tab(tab), _screens(defaultToolsScreens()) {
  setObjectName(QStringLiteral("tools-page"));
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(0, 0, 0, 0);
  auto* body = new PageBody({}, this);
  frame->addWidget(body);
  body->add(new PageHead(QStringLiteral("Инструменты"),
                         QStringLiteral("Навыки учат модель приёмам работы, MCP-серверы дают ей новые действия.")));

  auto* skills = new QWidget;
  skills->setObjectName(QStringLiteral("tools-skills"));
  auto* sc = new QVBoxLayout(skills);
  sc->setContentsMargins(0, 0, 0, 0);
  sc->setSpacing(8);
  sc->addWidget(appSectionTitle(QStringLiteral("Навыки"), skills));
  _skillsBox = new QVBoxLayout;
  sc->addLayout(_skillsBox);
  _skillAdd = new AppButton(QStringLiteral("Добавить навык"), {}, AppButtonKind::secondary, AppButtonSize::md, skills);
  _skillAdd->setObjectName(QStringLiteral("skill-add"));
  _skillAdd->setIcon(QStringLiteral("plus"));
  sc->addWidget(_skillAdd, 0, Qt::AlignLeft);
  body->add(skills);

  _serversBox = new QWidget;
  _serversBox->setObjectName(QStringLiteral("tools-servers"));
  auto* mc = new QVBoxLayout(_serversBox);
  mc->setContentsMargins(0, 24, 0, 24);
  mc->setSpacing(8);
  mc->addWidget(appSectionTitle(QStringLiteral("MCP-серверы"), _serversBox));
  _serversList = new QVBoxLayout;
  mc->addLayout(_serversList);
  _mcpAdd = new AppButton(QStringLiteral("Добавить MCP-сервер"), {}, AppButtonKind::secondary, AppButtonSize::md,
                          _serversBox);
  _mcpAdd->setObjectName(QStringLiteral("mcp-add"));
  _mcpAdd->setIcon(QStringLiteral("plus"));
  mc->addWidget(_mcpAdd, 0, Qt::AlignLeft);
  body->add(_serversBox);

  if (std::shared_ptr<Api> api = _face.api()) {
    _skills = listOf(PageCache::peek(api.get(), kSkills), "skills");
    _servers = listOf(PageCache::peek(api.get(), kServers), "mcp servers");
  }
  _rebuildSkills();
  _rebuildServers();
  _syncAdds();
  // Machine statuses in the tiles follow the state.
  _face.onChanged(this, [this] { _refreshServers(); });
  reload();
  QTimer::singleShot(0, this, [this] { _scrollToTab(); });
}

ToolsPage::~ToolsPage() = default;

void ToolsPage::_start(std::function<QCoro::Task<>()> make) { _tasks.start(std::move(make)); }

std::shared_ptr<platform::Completion> ToolsPage::reload() {
  _work = _tasks.startCompletion([this]() -> QCoro::Task<> {
    QPointer<ToolsPage> self(this);
    auto skills = _loadSkills();
    auto servers = _loadServers();
    co_await std::move(skills);
    co_await std::move(servers);
    Q_UNUSED(self);
  });
  return _work;
}

QCoro::Task<> ToolsPage::_loadSkills() {
  QPointer<ToolsPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api) co_return;
  try {
    auto get = PageCache::get(api.get(), kSkills);
    Json list = co_await std::move(get);
    if (!self) co_return;
    _skills = listOf(ToolsApi::_maps(std::move(list), "skills"), "skills");
    _skillsError.reset();
    _skillsUnsupported = false;
  } catch (const std::exception&) {
    if (!self) co_return;
    _skillsUnsupported = is404(std::current_exception());
    if (!_skills) _skillsError = loadFailure(std::current_exception());
  }
  _rebuildSkills();
  _syncAdds();
}

QCoro::Task<> ToolsPage::_loadServers() {
  QPointer<ToolsPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api) co_return;
  try {
    auto get = PageCache::get(api.get(), kServers);
    Json list = co_await std::move(get);
    if (!self) co_return;
    _servers = listOf(ToolsApi::_maps(std::move(list), "mcp servers"), "mcp servers");
    _serversError.reset();
    _serversUnsupported = false;
    bool onMachine = false;
    for (const Json& s : *_servers) onMachine = onMachine || mcpRunOn(s).has_value();
    if (onMachine && (!_face.machines().is_array() || _face.machines().empty())) {
      const MachinesFace face = _face;
      _start([face]() -> QCoro::Task<> { co_await face.loadMachines(); });
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    _serversUnsupported = is404(std::current_exception());
    if (!_servers) _serversError = loadFailure(std::current_exception());
  }
  _rebuildServers();
  _syncAdds();
  QTimer::singleShot(0, this, [this] { _scrollToTab(); });
}

void ToolsPage::_scrollToTab() {
  if (_tab != 1 || _scrolled || !_servers || !_serversBox->isVisible() || _serversBox->height() <= 0) return;
  QScrollArea* area = nullptr;
  for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QScrollArea*>(w);
  if (!area)
    for (QScrollArea* a : findChildren<QScrollArea*>())
      if (a->widget() && a->widget()->isAncestorOf(_serversBox)) area = a;
  if (!area) return;
  // The scroll range follows the content's layout, which may still be pending.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  _scrolled = true;
  area->verticalScrollBar()->setValue(_serversBox->mapTo(area->widget(), QPoint(0, 0)).y());
}

void ToolsPage::_syncAdds() {
  const bool off = addsDisabled();
  _skillAdd->setOnPressed(off ? std::function<void()>() : [this] { _start([this] { return addSkill(); }); });
  _mcpAdd->setOnPressed(off ? std::function<void()>() : [this] { _start([this] { return addServer(); }); });
}

void ToolsPage::_rebuildSkills() {
  clearBox(_skillsBox);
  _switches.clear();
  QWidget* parent = _skillsBox->parentWidget();
  if (!_skills) {
    if (_skillsError) _skillsBox->addWidget(new LoadError(*_skillsError, [this] { _start([this] { return _loadSkills(); }); }, parent));
    else _skillsBox->addWidget(new ListSkeleton(3, parent));
    return;
  }
  if (_skills->isEmpty()) {
    _skillsBox->addWidget(mutedLine(QStringLiteral("Навыков пока нет"), parent));
    return;
  }
  QList<QWidget*> rows;
  for (const Json& skill : *_skills) {
    const QString id = idOf(skill);
    const QString name = jsonText(skill, "name");
    AppRow::Options o;
    o.title = name;
    o.subtitle = skillSubtitle(skill);
    o.icon = ToolsApi::skillIcon(name, jsonText(skill, "source_kind") != QLatin1String("git"));
    o.maxLines = 2;
    o.switchValue = jsonTrue(skill, "enabled");
    if (!jsonTrue(skill, "shared"))
      o.onSwitch = [this, id](bool on) {
        for (const Json& s : _skills.value_or(QList<Json>()))
          if (idOf(s) == id) {
            const Json record = s;
            _start([this, record, on] { return toggleSkill(record, on); });
            return;
          }
      };
    o.onTap = [this, id] {
      for (const Json& s : _skills.value_or(QList<Json>()))
        if (idOf(s) == id) {
          const Json record = s;
          _start([this, record] { return openSkill(record); });
          return;
        }
    };
    auto* row = new AppRow(std::move(o));
    row->setObjectName(QStringLiteral("skill-") + id);
    if (row->rowSwitch()) _switches.insert(id, row->rowSwitch());
    rows << row;
  }
  auto* group = new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, parent);
  _skillsBox->addWidget(group);
}

void ToolsPage::_refreshServers() {
  QStringList ids;
  for (const Json& server : _servers.value_or(QList<Json>())) ids << idOf(server);
  bool standing = _servers && ids == _tileIds && _tiles.size() == ids.size();
  for (const QPointer<McpTile>& t : _tiles) standing = standing && t;
  if (!standing) return _rebuildServers();
  for (int i = 0; i < _tiles.size(); ++i) _tiles[i]->refresh(_servers->at(i), _face);
}

void ToolsPage::_rebuildServers() {
  clearBox(_serversList);
  _tiles.clear();
  _tileIds.clear();
  QWidget* parent = _serversBox;
  if (!_servers) {
    if (_serversError)
      _serversList->addWidget(new LoadError(*_serversError, [this] { _start([this] { return _loadServers(); }); }, parent));
    else _serversList->addWidget(new ListSkeleton(3, parent));
    return;
  }
  if (_servers->isEmpty()) {
    _serversList->addWidget(mutedLine(QStringLiteral("MCP-серверов пока нет"), parent));
    return;
  }
  QList<QWidget*> rows;
  for (const Json& server : *_servers) {
    const QString id = idOf(server);
    auto* tile = new McpTile(server, _face, [this, server] { _start([this, server] { return openServer(server); }); });
    tile->setObjectName(QStringLiteral("mcp-") + id);
    rows << tile;
    _tiles << tile;
    _tileIds << id;
  }
  _serversList->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 54, parent));
}

QCoro::Task<> ToolsPage::toggleSkill(Json skill, bool on) {
  QPointer<ToolsPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api || !_skills) co_return;
  const QString id = idOf(skill);
  std::optional<bool> old;
  for (Json& s : *_skills)
    if (idOf(s) == id) {
      old = jsonTrue(s, "enabled");
      s["enabled"] = on;
    }
  if (!old) co_return;
  if (QPointer<AppSwitch> sw = _switches.value(id)) sw->setValue(on);
  try {
    auto set = ToolsApi::skillSetEnabled(api, id, on);
    co_await std::move(set);
    if (!self) co_return;
    if (_skills) PageCache::put(api.get(), kSkills, toJson(*_skills));
  } catch (const std::exception&) {
    if (!self) co_return;
    if (_skills)
      for (Json& s : *_skills)
        if (idOf(s) == id) s["enabled"] = *old;
    _face.say(toolsError(std::current_exception()), failureKind(std::current_exception()));
    if (QPointer<AppSwitch> sw = _switches.value(id)) sw->setValue(*old);
  }
}

QCoro::Task<> ToolsPage::addSkill() {
  QPointer<ToolsPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api || !SOFT_CHECK(_screens.addSkill)) co_return;
  auto shown = _screens.addSkill(this, api);
  const std::optional<Json> added = co_await std::move(shown);
  if (!self) co_return;
  if (added && added->is_object()) {
    _skills = withFirst(*added, _skills);
    _rebuildSkills();
    PageCache::put(api.get(), kSkills, toJson(*_skills));
  }
  // A closed form may still have stored something.
  auto load = _loadSkills();
  co_await std::move(load);
}

QCoro::Task<> ToolsPage::addServer() {
  QPointer<ToolsPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api || !SOFT_CHECK(_screens.addServer)) co_return;
  if (!_face.machines().is_array() || _face.machines().empty()) {
    auto load = _face.loadMachines();
    co_await std::move(load);
    if (!self) co_return;
  }
  Json own = Json::array();
  if (_face.machines().is_array())
    for (const Json& m : _face.machines())
      if (m.is_object() && !jsonTrue(m, "shared")) own.push_back(m);
  auto shown = _screens.addServer(this, api, own);
  const std::optional<Json> added = co_await std::move(shown);
  if (!self) co_return;
  if (added && added->is_object()) {
    _servers = withFirst(*added, _servers);
    _rebuildServers();
    PageCache::put(api.get(), kServers, toJson(*_servers));
  }
  auto load = _loadServers();
  co_await std::move(load);
  if (!self || !added || !added->is_object() || idOf(*added).isEmpty()) co_return;
  auto open = openServer(*added);
  co_await std::move(open);
}

QCoro::Task<> ToolsPage::openSkill(Json skill) {
  QPointer<ToolsPage> self(this);
  if (!SOFT_CHECK(_screens.openSkill)) co_return;
  auto shown = _screens.openSkill(this, _state, std::move(skill));
  co_await std::move(shown);
  if (!self) co_return;
  PageCache::forget(kSkills);
  auto load = _loadSkills();
  co_await std::move(load);
}

QCoro::Task<> ToolsPage::openServer(Json server) {
  QPointer<ToolsPage> self(this);
  if (!SOFT_CHECK(_screens.openServer)) co_return;
  auto shown = _screens.openServer(this, _state, std::move(server));
  co_await std::move(shown);
  if (!self) co_return;
  PageCache::forget(kServers);
  auto load = _loadServers();
  co_await std::move(load);
}

}  // namespace settings
