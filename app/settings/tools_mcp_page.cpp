#include "settings/tools_mcp_page.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "api/api.h"
#include "api/tools_api.h"
#include "api/tools_texts.h"
#include "core/failure_kind.h"
#include "platform/async.h"
#include "settings/tools_kit.h"
#include "settings_kit/page_stack.h"
#include "settings_kit/tools_common.h"
#include "settings_kit/tools_times.h"
#include "state/page_cache.h"
#include "ui/kit/buttons.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/lucide.h"
#include "ui/kit/mac_menu.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace settings {

namespace {

const QString kServers = QStringLiteral("/v1/mcp/servers");
constexpr int kCallsShown = 8;

bool annotated(const Json& tool, const char* hint) {
  return jsonIsMap(tool, "annotations") && jsonTrue(tool["annotations"], hint);
}

QString permissionOf(const Json& tool) {
  return jsonText(tool, "permission") == QLatin1String("always") ? QStringLiteral("always") : QStringLiteral("ask");
}

KitLabel* line(const QString& text, const TextStyle& style, const QColor& color, int lines, QWidget* parent) {
  return new KitLabel(text, style, color, lines, parent);
}

}  // namespace

bool mcpToolDangerous(const Json& tool) {
  return jsonText(tool, "label") == QLatin1String("danger") || annotated(tool, "destructiveHint");
}
bool mcpToolReadOnly(const Json& tool) { return annotated(tool, "readOnlyHint"); }
bool mcpToolWrites(const Json& tool) { return !mcpToolDangerous(tool) && !mcpToolReadOnly(tool); }

McpPage::McpPage(AppState* state, Json server, QWidget* parent, core::Clock& clock)
    : QWidget(parent), _face(state), _clock(clock), _record(server.is_object() ? std::move(server) : Json::object()),
      _watch(clock) {
  setObjectName(QStringLiteral("mcp-page"));
  _id = jsonTextForm(_record.value("id", Json()));
  confirm = toolsConfirm();
  const bool shared = jsonTrue(_record, "shared");
  _body = new PageFill;
  _column = scrollColumn(_body);
  QList<QWidget*> actions;
  if (!shared) {
    auto* more = new AppIconButton(QStringLiteral("ellipsis-vertical"), {}, QStringLiteral("Ещё"));
    more->setObjectName(QStringLiteral("mcp-more"));
    QPointer<AppIconButton> anchor(more);
    more->setOnPressed([this, anchor] {
      if (!_busy && anchor) _tasks.start([this, anchor] { return _more(anchor); });
    });
    actions << more;
  }
  _screen = new SubScreen(shared ? jsonText(_record, "name") : QString(), _body, actions);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(_screen);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) _tasks.start([this] { return _watch.poke(); });
  });
  _redraw();
  _loading = _tasks.startCompletion([this] { return _load(); });
}

McpPage::~McpPage() { _watch.stop(); }

QList<Json> McpPage::tools() const {
  QList<Json> out;
  if (jsonIsList(_record, "tool_list"))
    for (const Json& t : _record["tool_list"])
      if (t.is_object()) out << t;
  return out;
}

Json* McpPage::_toolEntry(const QString& name) {
  if (!jsonIsList(_record, "tool_list")) return nullptr;
  for (Json& t : _record["tool_list"])
    if (t.is_object() && jsonText(t, "name") == name) return &t;
  return nullptr;
}

QCoro::Task<> McpPage::_load() {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api) co_return;
  std::optional<QString> failed;
  try {
    auto get = ToolsApi::mcpGet(api, _id);
    const Json fresh = co_await std::move(get);
    if (!self) co_return;
    for (auto it = fresh.begin(); it != fresh.end(); ++it) _record[it.key()] = it.value();
  } catch (const std::exception&) {
    if (!self) co_return;
    failed = failureLine(FailureKind::loadFailed, toolsError(std::current_exception()));
  }
  try {
    auto get = ToolsApi::mcpCalls(api, _id);
    const Json calls = co_await std::move(get);
    if (!self) co_return;
    QList<Json> list;
    if (calls.is_array())
      for (const Json& c : calls)
        if (c.is_object()) list << c;
    _calls = list;
  } catch (const std::exception&) {
    platform::logDropped(std::current_exception());
    if (!self) co_return;
    _calls = QList<Json>();
  }
  _error = failed;
  _loadedOnce = true;
  _redraw();
}

QCoro::Task<> McpPage::setTool(QString name, std::optional<bool> enabled, std::optional<QString> permission) {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  Json* entry = _toolEntry(name);
  if (!api || !entry) co_return;
  const Json oldEnabled = entry->value("enabled", Json());
  const Json oldPermission = entry->value("permission", Json());
  if (enabled) (*entry)["enabled"] = *enabled;
  if (permission) (*entry)["permission"] = permission->toStdString();
  _redraw();
  try {
    auto patch = ToolsApi::mcpToolPatch(api, _id, name, enabled, permission);
    co_await std::move(patch);
  } catch (const std::exception&) {
    if (!self) co_return;
    if (Json* e = _toolEntry(name)) {
      (*e)["enabled"] = oldEnabled;
      if (oldPermission.is_null()) e->erase("permission");
      else (*e)["permission"] = oldPermission;
    }
    _error = toolsError(std::current_exception());
    _redraw();
  }
}

QCoro::Task<> McpPage::askWrites(bool on) {
  QPointer<McpPage> self(this);
  const QString wanted = on ? QStringLiteral("ask") : QStringLiteral("always");
  for (const Json& tool : tools()) {
    if (!mcpToolWrites(tool) || permissionOf(tool) == wanted) continue;
    auto one = setTool(jsonText(tool, "name"), std::nullopt, wanted);
    co_await std::move(one);
    if (!self) co_return;
  }
}

QCoro::Task<> McpPage::setInChats(bool on) {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api) co_return;
  const Json old = _record.value("in_chats", Json());
  const char* now = on ? "always" : "ask";
  _record["in_chats"] = now;
  _redraw();
  try {
    auto patch = ToolsApi::mcpPatch(api, _id, Json{{"in_chats", now}});
    co_await std::move(patch);
  } catch (const std::exception&) {
    if (!self) co_return;
    _record["in_chats"] = old;
    _error = toolsError(std::current_exception());
    _redraw();
  }
}

QCoro::Task<> McpPage::setServer(bool on) {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api) co_return;
  const Json old = _record.value("enabled", Json());
  _record["enabled"] = on;
  _redraw();
  try {
    auto patch = ToolsApi::mcpPatch(api, _id, Json{{"enabled", on}});
    co_await std::move(patch);
  } catch (const std::exception&) {
    if (!self) co_return;
    _record["enabled"] = old;
    _error = toolsError(std::current_exception());
    _redraw();
  }
}

QCoro::Task<> McpPage::check() {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api || _busy) co_return;
  _busy = true;
  _error.reset();
  _note.reset();
  _redraw();
  try {
    auto call = ToolsApi::mcpCheck(api, _id);
    const Json a = co_await std::move(call);
    if (!self) co_return;
    _record["status"] = a.value("status", Json());
    _record["status_detail"] = a.value("detail", Json());
    // The test just ran: "Проверено" counts from now.
    _record["checked_at"] = _clock.now().toString(Qt::ISODate).toStdString();
    if (jsonIsList(a, "tools")) {
      _record["tool_list"] = a["tools"];
      if (jsonIsMap(_record, "tools")) _record["tools"]["total"] = a["tools"].size();
    }
    const qint64 added = jsonWhole(a, "added").value_or(0);
    if (added >= 1) _note = QStringLiteral("+") + QString::number(added) + QStringLiteral(" новых");
    if (const Json* oauth = jsonFind(a, "oauth"); oauth && oauth->is_boolean()) {
      Json next = jsonIsMap(_record, "oauth") ? _record["oauth"] : Json::object();
      next["needed"] = oauth->get<bool>();
      if (oauth->get<bool>()) next["signed_in"] = false;
      _record["oauth"] = next;
    }
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
  }
  _busy = false;
  _redraw();
}

QCoro::Task<> McpPage::signIn() {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  if (!api) co_return;
  _error.reset();
  _note.reset();
  _redraw();
  try {
    auto open = openSignIn(api, _id, openUrl);
    co_await std::move(open);
  } catch (const BrowserNotOpened&) {
    if (self) {
      _error = QStringLiteral("Не удалось открыть браузер. Нажмите «Войти» ещё раз.");
      _redraw();
    }
    co_return;
  } catch (const std::exception&) {
    if (self) {
      _error = toolsError(std::current_exception());
      _redraw();
    }
    co_return;
  }
  if (!self) co_return;
  _waiting = true;
  _redraw();
  const QString id = _id;
  _watch.start(
      [self, api, id]() -> QCoro::Task<bool> {
        auto get = ToolsApi::mcpGet(api, id);
        const Json fetched = co_await std::move(get);
        if (!self) co_return false;
        const bool done = mcpSignedIn(fetched);
        if (done)
          for (auto it = fetched.begin(); it != fetched.end(); ++it) self->_record[it.key()] = it.value();
        co_return done;
      },
      [self] {
        if (!self) return;
        PageCache::forget(kServers);
        self->_waiting = false;
        self->_note = QStringLiteral("Вход выполнен");
        self->_redraw();
      },
      // The time ran out: the row offers the sign-in again.
      [self] {
        if (!self) return;
        self->_waiting = false;
        self->_redraw();
      });
}

QCoro::Task<> McpPage::logout() {
  QPointer<McpPage> self(this);
  std::shared_ptr<Api> api = _face.api();
  const QString name = jsonText(_record, "name");
  auto ask = confirm(this, QStringLiteral("Выйти из «") + name + QStringLiteral("»?"),
                     QStringLiteral("Velmora забудет вход на этом сервере. Войти снова можно в любой момент."),
                     QStringLiteral("Выйти"));
  const bool yes = co_await std::move(ask);
  if (!self || !yes || !api) co_return;
  _watch.stop();
  try {
    auto out = ToolsApi::mcpOauthLogout(api, _id);
    co_await std::move(out);
    PageCache::forget(kServers);
    if (!self) co_return;
    auto load = _load();
    co_await std::move(load);
    if (!self) co_return;
    _waiting = false;
    _redraw();
  } catch (const std::exception&) {
    if (!self) co_return;
    _error = toolsError(std::current_exception());
    _redraw();
  }
}

QCoro::Task<> McpPage::remove() {
  const QString id = _id;
  return removeTool(
      this, confirm, _face.api(),
      {.title = QStringLiteral("Удалить сервер «") + jsonText(_record, "name") + QStringLiteral("»?"),
       .message = QStringLiteral("Агент больше не сможет им пользоваться. Добавить его снова можно в любой момент."),
       .call = [id](std::shared_ptr<Api> api) { return ToolsApi::mcpDelete(std::move(api), id); },
       .cacheKey = kServers,
       .deleted = [this] { onDeleted ? onDeleted() : _screen->goBack(); },
       .failed =
           [this](QString text) {
             _error = text;
             _redraw();
           }});
}

void McpPage::showAllTools() {
  _all = true;
  _redraw();
}

QCoro::Task<> McpPage::_more(QWidget* anchor) {
  QPointer<McpPage> self(this);
  const bool enabled = jsonTrue(_record, "enabled");
  QList<MacMenuItem<int>> items;
  items.append({.label = QStringLiteral("Проверить"), .value = 0});
  items.append({.label = enabled ? QStringLiteral("Выключить") : QStringLiteral("Включить"), .value = 1});
  items.append({.label = QStringLiteral("Удалить сервер"), .value = 2, .destructive = true});
  const QPointF at = anchor->mapToGlobal(QPointF(0, anchor->height()));
  auto shown = showMacMenu<int>(anchor, at, items);
  const std::optional<int> picked = co_await std::move(shown);
  if (!self || !picked) co_return;
  QCoro::Task<> run = *picked == 0 ? check() : *picked == 1 ? setServer(!enabled) : remove();
  co_await std::move(run);
}

void McpPage::_redraw() {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  if (jsonTrue(_record, "shared")) _sharedView(_column);
  else _ownerView(_column);
  _column->addStretch();
}

void McpPage::_ownerView(QVBoxLayout* col) {
  QWidget* parent = _column->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  const QString name = jsonText(_record, "name");
  const std::optional<QString> on = mcpRunOn(_record);
  const QDateTime now = _clock.now();

  auto* head = new QWidget(parent);
  auto* hr = new QHBoxLayout(head);
  hr->setContentsMargins(0, 0, 0, 0);
  hr->setSpacing(12);
  hr->addWidget(new LucideIcon(ToolsApi::mcpIcon(name), 22, head), 0, Qt::AlignTop);
  auto* hc = new QVBoxLayout;
  auto* title = line(name, AppText::title(), t.text, 1, head);
  title->setHeading(true);
  hc->addWidget(title);
  hc->addWidget(line(mcpHow(_record, on ? _face.machine(*on) : nullptr), AppText::body(), t.text3, 1, head));
  hr->addLayout(hc, 1);
  col->addWidget(head);

  auto* status = new QWidget(parent);
  auto* sr = new QHBoxLayout(status);
  sr->setContentsMargins(0, 4, 0, 0);
  sr->setSpacing(8);
  const McpStatus state = mcpState(_record, on ? Json(_face.machineStatus(on).toStdString()) : Json());
  auto* pill = new StatusPill(mcpStatusWords(state), mcpTone(state), true, status);
  pill->setObjectName(QStringLiteral("mcp-status"));
  sr->addWidget(pill);
  // «Не проверен» already says that no test ran.
  const QString when = state == McpStatus::unchecked ? QString() : checkedText(_record.value("checked_at", Json()), now);
  auto* checked = line(when, AppText::caption(), t.text3, 1, status);
  checked->setObjectName(QStringLiteral("mcp-checked"));
  sr->addWidget(checked, 1);
  auto* test = new AppButton(QStringLiteral("Проверить"),
                             _busy ? std::function<void()>() : [this] { _tasks.start([this] { return check(); }); },
                             AppButtonKind::link, AppButtonSize::sm, status);
  test->setObjectName(QStringLiteral("mcp-check"));
  test->setBusy(_busy);
  sr->addWidget(test);
  col->addWidget(status);
  const QString detail = jsonText(_record, "status_detail");
  if (!detail.isEmpty() && jsonText(_record, "status") != QLatin1String("ok"))
    col->addWidget(line(detail, AppText::caption(), t.text3, 0, parent));

  _signInBlock(col);
  if (_note) {
    auto* n = line(*_note, AppText::body(), t.green, 0, parent);
    n->setObjectName(QStringLiteral("mcp-note"));
    col->addWidget(n);
  }
  if (_error) {
    auto* e = line(*_error, AppText::body(), t.red, 0, parent);
    e->setObjectName(QStringLiteral("mcp-error"));
    col->addWidget(e);
  }

  const QList<Json> list = tools();
  _toolsBlock(col, list);
  if (const Json* inChats = jsonFind(_record, "in_chats"); inChats && !inChats->is_null()) {
    const bool always = jsonText(_record, "in_chats") == QLatin1String("always");
    AppRow::Options o;
    o.title = QStringLiteral("Во всех чатах");
    o.subtitle = always ? QStringLiteral("Инструменты сервера в каждом чате — лишние токены в каждом ответе")
                        : QStringLiteral("Только где включите в «+» → «В этом чате» или позовёте @") + name;
    o.switchValue = always;
    if (!_busy) o.onSwitch = [this](bool v) { _tasks.start([this, v] { return setInChats(v); }); };
    auto* r = new AppRow(std::move(o));
    r->setObjectName(QStringLiteral("mcp-in-chats"));
    col->addWidget(new AppGroup({r}, QMargins(0, 8, 0, 0), false, 14, parent));
  }
  bool writers = false, anyAlways = false;
  for (const Json& tool : list)
    if (mcpToolWrites(tool)) {
      writers = true;
      anyAlways = anyAlways || permissionOf(tool) == QLatin1String("always");
    }
  if (writers) {
    AppRow::Options o;
    o.title = QStringLiteral("Спрашивать перед изменениями");
    o.subtitle = QStringLiteral("Создание и правки — только с вашего ОК");
    o.switchValue = !anyAlways;
    if (!_busy) o.onSwitch = [this](bool v) { _tasks.start([this, v] { return askWrites(v); }); };
    auto* r = new AppRow(std::move(o));
    r->setObjectName(QStringLiteral("mcp-ask-writes"));
    col->addWidget(new AppGroup({r}, QMargins(0, 8, 0, 0), false, 14, parent));
  }

  QList<QWidget*> details;
  const QString token = jsonText(_record, "token");
  if (!token.isEmpty()) {
    auto* r = new AppRow({.title = QStringLiteral("Токен"), .value = token, .mono = true});
    r->setObjectName(QStringLiteral("mcp-token"));
    details << r;
  }
  if (on) {
    const QString where = _face.machineName(on) + QStringLiteral(" · ") +
                          (_face.machineStatus(on) == QLatin1String("online") ? QStringLiteral("в сети")
                                                                              : QStringLiteral("не в сети"));
    auto* r = new AppRow({.title = QStringLiteral("На машине"), .value = where});
    r->setObjectName(QStringLiteral("mcp-machine"));
    details << r;
  }
  if (const QString d = jsonText(_record, "description"); !d.isEmpty())
    details << new AppRow({.title = QStringLiteral("Описание"), .subtitle = d, .maxLines = 3});
  if (!details.isEmpty()) col->addWidget(new AppGroup(details, QMargins(0, 8, 0, 0), false, 14, parent));

  if (_calls && !_calls->isEmpty()) {
    col->addWidget(appSectionTitle(QStringLiteral("Последние вызовы"), parent));
    QList<QWidget*> rows;
    for (int i = 0; i < std::min<int>(kCallsShown, _calls->size()); ++i) {
      const Json& call = _calls->at(i);
      const bool ok = jsonText(call, "status") == QLatin1String("ok");
      auto* icon = new LucideIcon(ok ? QStringLiteral("circle-check") : QStringLiteral("circle-alert"), 18);
      icon->setColor(ok ? t.green : t.red);
      icon->setSemanticLabel(ok ? QStringLiteral("успешно") : QStringLiteral("ошибка"));
      AppRow::Options o;
      o.leading = icon;
      o.title = jsonText(call, "tool");
      o.mono = true;
      o.subtitle = callText(call, now);
      o.maxLines = 1;
      rows << new AppRow(std::move(o));
    }
    col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 44, parent));
  }

  AppRow::Options del;
  del.title = QStringLiteral("Удалить сервер");
  del.icon = QStringLiteral("trash-2");
  del.danger = true;
  if (!_busy) del.onTap = [this] { _tasks.start([this] { return remove(); }); };
  auto* delRow = new AppRow(std::move(del));
  delRow->setObjectName(QStringLiteral("mcp-delete"));
  col->addSpacing(16);
  col->addWidget(new AppGroup({delRow}, QMargins(0, 0, 0, 0), false, 14, parent));
}

void McpPage::_signInBlock(QVBoxLayout* col) {
  QWidget* parent = _column->parentWidget();
  const QDateTime now = _clock.now();
  if (jsonIsMap(_record, "oauth")) {
    const Json& oauth = _record["oauth"];
    const bool signedIn = jsonTrue(oauth, "signed_in");
    if (signedIn || jsonTrue(oauth, "needed")) {
      QList<QWidget*> rows;
      if (signedIn) {
        AppRow::Options o;
        o.title = QStringLiteral("Вход");
        o.value = QStringLiteral("выполнен");
        const QString until = untilText(oauth, now);
        if (!until.isEmpty()) o.subtitle = QStringLiteral("Токен действует ") + until + QStringLiteral(", обновляется сам");
        auto* r = new AppRow(std::move(o));
        r->setObjectName(QStringLiteral("mcp-oauth-state"));
        rows << r;
      }
      AppRow::Options o;
      o.icon = QStringLiteral("log-in");
      o.title = signedIn ? QStringLiteral("Войти заново")
                         : QStringLiteral("Войти через ") + mcpHost(jsonText(_record, "url"));
      if (_waiting) o.subtitle = QStringLiteral("Ждём вход в браузере…");
      if (!_busy) o.onTap = [this] { _tasks.start([this] { return signIn(); }); };
      auto* login = new AppRow(std::move(o));
      login->setObjectName(QStringLiteral("mcp-oauth-login"));
      rows << login;
      if (signedIn) {
        AppRow::Options out;
        out.icon = QStringLiteral("log-out");
        out.title = QStringLiteral("Выйти");
        if (!_busy) out.onTap = [this] { _tasks.start([this] { return logout(); }); };
        auto* r = new AppRow(std::move(out));
        r->setObjectName(QStringLiteral("mcp-oauth-logout"));
        rows << r;
      }
      col->addWidget(new AppGroup(rows, QMargins(0, 8, 0, 0), false, 14, parent));
    }
  }
}

void McpPage::_toolsBlock(QVBoxLayout* col, const QList<Json>& list) {
  QWidget* parent = _column->parentWidget();
  const Json* total = jsonIsMap(_record, "tools") ? jsonFind(_record["tools"], "total") : nullptr;
  const qint64 count = total && total->is_number_integer() ? jsonWhole(*total).value_or(0) : list.size();
  col->addWidget(appSectionTitle(QStringLiteral("Инструменты · ") + QString::number(count), parent));
  if (!_loadedOnce) {
    col->addWidget(new ListSkeleton(3, parent));
  } else if (list.isEmpty()) {
    col->addWidget(new EmptyHint(QStringLiteral("Инструментов нет"),
                                 QStringLiteral("Нажмите «Проверить»: сервер ответит, что он умеет."), nullptr, parent));
  } else {
    const bool cut = !_all && list.size() > 4;
    QList<QWidget*> rows;
    for (int i = 0; i < (cut ? 3 : int(list.size())); ++i) {
      const Json& tool = list[i];
      const QString tname = jsonText(tool, "name");
      const bool danger = mcpToolDangerous(tool);
      const QString permission = permissionOf(tool);
      AppRow::Options o;
      o.title = tname;
      o.mono = true;
      o.maxLines = 1;
      if (danger) o.subtitle = QStringLiteral("Может менять данные · всегда спрашивает");
      else if (permission != QLatin1String("always")) o.subtitle = QStringLiteral("Спрашивает перед вызовом");
      o.switchValue = jsonTrue(tool, "enabled");
      o.onSwitch = [this, tname](bool v) { _tasks.start([this, tname, v] { return setTool(tname, v, std::nullopt); }); };
      if (!danger) {
        const QString next = permission == QLatin1String("always") ? QStringLiteral("ask") : QStringLiteral("always");
        o.onTap = [this, tname, next] { _tasks.start([this, tname, next] { return setTool(tname, std::nullopt, next); }); };
      }
      auto* r = new AppRow(std::move(o));
      r->setObjectName(QStringLiteral("tool-") + tname);
      rows << r;
    }
    if (cut) {
      AppRow::Options o;
      o.title = QStringLiteral("Показать все ") + QString::number(list.size());
      o.chevron = true;
      o.onTap = [this] { showAllTools(); };
      auto* r = new AppRow(std::move(o));
      r->setObjectName(QStringLiteral("mcp-all-tools"));
      rows << r;
    }
    col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, parent));
    col->addWidget(appGroupFooter(QStringLiteral("Нажатие на строку: спрашивать ли перед вызовом. Опасные спрашивают всегда."),
                                  parent));
  }

}

void McpPage::_sharedView(QVBoxLayout* col) {
  QWidget* parent = _column->parentWidget();
  const AppTokens& t = AppTokens::of(this);
  col->addWidget(line(QStringLiteral("Общий MCP · подключение и настройки меняет владелец. Доступны только явно "
                                     "разрешённые инструменты; журнал ниже — только ваши вызовы."),
                      AppText::caption(), t.text3, 0, parent));
  if (_error) col->addWidget(line(*_error, AppText::body(), t.red, 0, parent));
  col->addWidget(appSectionTitle(QStringLiteral("Разрешённые инструменты"), parent));
  QList<QWidget*> rows;
  for (const Json& tool : tools())
    rows << new AppRow({.title = jsonText(tool, "name"), .subtitle = jsonText(tool, "description"), .maxLines = 3});
  if (!rows.isEmpty()) col->addWidget(new AppGroup(rows, QMargins(0, 0, 0, 0), false, 14, parent));
  if (_calls && !_calls->isEmpty()) {
    col->addWidget(appSectionTitle(QStringLiteral("Ваши вызовы"), parent));
    QList<QWidget*> calls;
    for (int i = 0; i < std::min<int>(kCallsShown, _calls->size()); ++i)
      calls << new AppRow({.title = jsonText(_calls->at(i), "tool"), .value = jsonText(_calls->at(i), "status"),
                           .maxLines = 2});
    col->addWidget(new AppGroup(calls, QMargins(0, 0, 0, 0), false, 14, parent));
  }
}

}  // namespace settings
