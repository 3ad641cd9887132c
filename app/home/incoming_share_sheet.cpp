#include "home/incoming_share_sheet.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/async.h"
#include "state/app_state.h"
#include "state/project_tree.h"
#include "state/session_companions.h"
#include "ui/kit/field.h"
#include "ui/kit/group.h"
#include "ui/kit/kit_label.h"
#include "ui/kit/sheet.h"
#include "ui/tokens/app_text.h"
#include "ui/tokens/app_tokens.h"

namespace {

// A member as text: a text as it is, another value in its JSON form, none empty.
QString textForm(const Json& row, const char* key) {
  const Json* v = jsonFind(row, key);
  if (!v || v->is_null()) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  return QString::fromStdString(v->dump());
}

std::optional<QString> idOf(const Json& row) { return jsonNonEmpty(row, "id"); }

}  // namespace

IncomingShareCandidates incomingShareCandidates(const AppState& state, const QString& search) {
  IncomingShareCandidates out;
  const AssistantHub* hub = state.assistantIfMade();
  std::vector<Json> chats;
  if (state.threads().is_array())
    for (const auto& row : state.threads())
      if (row.is_object()) chats.push_back(row);
  std::vector<Json> projects;
  if (state.projects().is_array())
    for (const auto& p : state.projects()) {
      if (!p.is_object() || jsonTrue(p, "archived") || !idOf(p)) continue;
      if (hub && hub->isTasksProject(idOf(p))) continue;
      projects.push_back(p);
    }
  projects = project_tree::sortProjectsByActivity(projects, chats);
  for (const auto& p : projects) out.projectTitles.insert(*idOf(p), textForm(p, "title"));

  const auto open = state.currentThreadId();
  const auto assistantChat = hub ? hub->threadId() : std::nullopt;
  std::vector<Json> offered;
  for (const auto& row : chats) {
    const auto id = idOf(row);
    if (!id || jsonTrue(row, "archived")) continue;
    if ((assistantChat && id == assistantChat) || (open && id == open)) continue;
    offered.push_back(row);
  }
  std::stable_sort(offered.begin(), offered.end(), [](const Json& a, const Json& b) {
    return textForm(a, "updated_at") > textForm(b, "updated_at");
  });

  const QString q = search.trimmed().toLower();
  for (const auto& p : projects)
    if (q.isEmpty() || textForm(p, "title").toLower().contains(q)) out.projects.push_back(p);
  for (const auto& row : offered) {
    if (out.chats.size() >= 12) break;
    const auto project = jsonString(row, "project_id");
    const QString projectTitle = project ? out.projectTitles.value(*project) : QString();
    if (q.isEmpty() || textForm(row, "title").toLower().contains(q) || projectTitle.toLower().contains(q))
      out.chats.push_back(row);
  }
  return out;
}

IncomingShareBody::IncomingShareBody(AppState& state, Shared shared, std::function<void(IncomingSharePick)> onPick,
                                     QWidget* parent)
    : QWidget(parent), _state(&state), _shared(std::move(shared)), _onPick(std::move(onPick)) {
  setObjectName(QStringLiteral("incoming-share"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(12);
  const AppTokens& t = AppTokens::of(this);
  auto* head = new QVBoxLayout;
  head->setContentsMargins(16, 0, 16, 0);
  head->setSpacing(8);
  column->addLayout(head);
  // What is being sent, in a line or two.
  QString what = _shared.text.simplified();
  if (what.isEmpty() && !_shared.paths.isEmpty())
    what = _shared.paths.size() == 1 ? _shared.paths.first().section(u'/', -1)
                                     : QStringLiteral("Файлов: %1").arg(_shared.paths.size());
  if (!what.isEmpty()) {
    auto* preview = new KitLabel(what, AppText::caption(), t.text2, 2, this);
    preview->setObjectName(QStringLiteral("share-preview"));
    head->addWidget(preview);
  }
  _search = new AppSearchField(QStringLiteral("Поиск чатов и проектов"), [this](const QString& text) { _rebuild(text); },
                               false, this);
  _search->setObjectName(QStringLiteral("share-search"));
  head->addWidget(_search);
  _list = new QWidget(this);
  new QVBoxLayout(_list);
  _list->layout()->setContentsMargins(0, 0, 0, 0);
  _list->layout()->setSpacing(4);
  column->addWidget(_list);
  _rebuild({});
}

void IncomingShareBody::_rebuild(const QString& text) {
  if (!_state) return;
  auto* layout = static_cast<QVBoxLayout*>(_list->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto found = incomingShareCandidates(*_state, text);
  const auto pick = [this](IncomingSharePick::Kind kind, Json record) {
    return [this, kind, record] {
      if (_onPick) _onPick(IncomingSharePick{kind, record});
    };
  };
  auto* fresh = new AppRow({.title = QStringLiteral("Новый чат"),
                            .icon = QStringLiteral("message-square-plus"),
                            .onTap = pick(IncomingSharePick::Kind::newChat, Json())},
                           _list);
  fresh->setObjectName(QStringLiteral("share-new"));
  layout->addWidget(new AppGroup({fresh}, QMargins(16, 0, 16, 0), false, 14, _list));

  if (!found.projects.empty()) {
    layout->addWidget(appSectionTitle(QStringLiteral("Новый чат в проекте"), _list));
    QList<QWidget*> rows;
    for (const auto& p : found.projects) {
      auto* row = new AppRow({.title = textForm(p, "title").simplified(),
                              .icon = QStringLiteral("folder"),
                              .onTap = pick(IncomingSharePick::Kind::newChatInProject, p),
                              .maxLines = 1},
                             _list);
      row->setObjectName(QStringLiteral("share-project-") + *idOf(p));
      rows << row;
    }
    layout->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _list));
  }
  if (!found.chats.empty()) {
    layout->addWidget(appSectionTitle(QStringLiteral("Чаты"), _list));
    QList<QWidget*> rows;
    for (const auto& c : found.chats) {
      const auto project = jsonString(c, "project_id");
      std::optional<QString> under;
      if (project && found.projectTitles.contains(*project)) under = found.projectTitles.value(*project).simplified();
      QString title = textForm(c, "title").simplified();
      if (title.isEmpty()) title = QStringLiteral("Без названия");
      auto* row = new AppRow({.title = title,
                              .subtitle = under,
                              .icon = QStringLiteral("message-square"),
                              .onTap = pick(IncomingSharePick::Kind::existingChat, c),
                              .maxLines = 1},
                             _list);
      row->setObjectName(QStringLiteral("share-chat-") + *idOf(c));
      rows << row;
    }
    layout->addWidget(new AppGroup(rows, QMargins(16, 0, 16, 0), false, 14, _list));
  }
  if (found.projects.empty() && found.chats.empty() && !text.trimmed().isEmpty()) {
    auto* none = new KitLabel(QStringLiteral("Ничего не нашлось"), AppText::caption(), AppTokens::of(this).text3, 1, _list);
    none->setObjectName(QStringLiteral("share-nothing"));
    auto* pad = new QWidget(_list);
    auto* padding = new QVBoxLayout(pad);
    padding->setContentsMargins(16, 0, 16, 0);
    none->setParent(pad);
    padding->addWidget(none);
    layout->addWidget(pad);
  }
  updateGeometry();
}

QCoro::Task<std::optional<IncomingSharePick>> showIncomingShareSheet(QWidget* context, AppState& state, Shared shared) {
  QPointer<AppState> held(&state);
  AppModalBuilder build = [held, shared](AppModalHost* host) -> QWidget* {
    QPointer<AppModalHost> h(host);
    if (!held) return new QWidget;
    return new IncomingShareBody(*held, shared, [h](IncomingSharePick pick) {
      if (h) h->close(QVariant::fromValue(pick));
    });
  };
  auto sheet = showAppSheet<IncomingSharePick>(context, std::move(build),
                                               AppSheetOptions{.title = QStringLiteral("Куда отправить"),
                                                               .closable = true});
  auto pick = co_await std::move(sheet);
  co_return pick;
}

IncomingShareHandOff::IncomingShareHandOff(AppState* state, QWidget* context, Hooks hooks)
    : _state(state), _context(context), _hooks(std::move(hooks)) {}

QCoro::Task<> IncomingShareHandOff::run() {
  if (_sharing) co_return;
  _sharing = true;
  auto alive = _alive;
  std::exception_ptr failure;
  try {
    auto running = _run(alive);
    co_await std::move(running);
  } catch (...) {
    failure = std::current_exception();
  }
  if (*alive) _sharing = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> IncomingShareHandOff::_run(std::shared_ptr<bool> alive) {
  const auto mounted = [this, alive] { return *alive && _context && _state && !_state->disposed; };
  std::optional<Shared> shared = _hooks.take ? _hooks.take() : std::nullopt;
  if (!shared || !mounted()) co_return;

  std::optional<IncomingSharePick> pick;
  if (_hooks.pick) {
    auto asking = _hooks.pick(*shared);
    pick = co_await std::move(asking);
  } else {
    auto asking = showIncomingShareSheet(_context, *_state, *shared);
    pick = co_await std::move(asking);
  }
  if (!pick || !mounted()) co_return;

  AppState& state = *_state;
  switch (pick->kind) {
    case IncomingSharePick::Kind::newChat:
      state.newChat();
      break;
    case IncomingSharePick::Kind::newChatInProject: {
      const auto project = jsonNonEmpty(pick->record, "id");
      state.newChat(project ? std::optional<QString>(QStringLiteral("project:") + *project) : std::nullopt);
      if (project && _hooks.expand) _hooks.expand(*project);
      break;
    }
    case IncomingSharePick::Kind::existingChat: {
      const auto id = jsonNonEmpty(pick->record, "id");
      if (id && state.currentThreadId() != id) {
        auto opening = state.openThread(pick->record);
        co_await std::move(opening);
      }
      break;
    }
  }
  if (!mounted()) co_return;
  if (_hooks.showChat) _hooks.showChat();

  if (_hooks.deliver) {
    auto handing = _hooks.deliver(*shared);
    co_await std::move(handing);
  } else {
    if (!shared->text.isEmpty()) _state->compose(shared->text);
    if (!shared->paths.isEmpty()) {
      auto attaching = _state->attachPaths(shared->paths);
      co_await std::move(attaching);
    }
  }
}
