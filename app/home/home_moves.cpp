// Moving chats between projects and projects in the tree, and the one way
// the menus change a project.

#include <QPointer>
#include <vector>

#include "api/api.h"
#include "api/human_error.h"
#include "core/url_path.h"
#include "home/home_menus.h"
#include "platform/async.h"
#include "state/lists_face.h"
#include "state/project_tree.h"

namespace home {

namespace {


QString titleOf(const Json& record) { return jsonString(record, "title").value_or(QString()); }

}  // namespace

QCoro::Task<> moveThread(HomeMenuHost& host, Json chat, std::optional<QString> projectId) {
  const ListsFace lists = host.lists();
  if (lists.disposed() || !chat.is_object()) co_return;
  if (jsonNonEmpty(chat, "project_id") == projectId) co_return;

  Json body = Json::object();
  body["move"] = true;
  body["project_id"] = projectId ? Json(projectId->toStdString()) : Json();
  QString notice = QStringLiteral("Чат вынесен из проекта");
  if (projectId) {
    const Json* project = jsonRowWithId(lists.projects(), *projectId);
    notice = QStringLiteral("Чат перенесён в «") + (project ? titleOf(*project) : QString()) + QStringLiteral("»");
  }
  auto patch = lists.patchThread(std::move(chat), std::move(body), notice);
  co_await std::move(patch);
  if (lists.disposed() || !host.view()) co_return;
  if (projectId) host.expand(*projectId);
}

QCoro::Task<bool> patchProject(HomeMenuHost& host, Json project, Json body, QString notice) {
  const ListsFace lists = host.lists();
  if (lists.disposed()) co_return false;
  const std::optional<QString> id = jsonString(project, "id");
  if (!id) co_return false;
  std::exception_ptr failure;
  try {
    std::shared_ptr<Api> api = lists.api();
    auto call = api->call(QStringLiteral("PATCH"), QStringLiteral("/v1/projects/") + pathSegment(*id), std::move(body));
    co_await std::move(call);
    if (lists.disposed()) co_return false;
    auto reload = lists.loadProjects();
    co_await std::move(reload);
    if (lists.disposed()) co_return false;
    lists.say(notice);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!lists.disposed())
    lists.say(QStringLiteral("Не получилось. ") + humanError(failure), failure);
  co_return false;
}

QCoro::Task<> moveProject(HomeMenuHost& host, Json project, std::optional<QString> parentId) {
  const ListsFace lists = host.lists();
  if (lists.disposed()) co_return;
  const std::optional<QString> id = jsonString(project, "id");
  if (!id || jsonString(project, "parent_id") == parentId) co_return;
  const std::vector<Json> all = allProjects(lists);
  if (!project_tree::canMoveInto(all, *id, parentId)) co_return;
  if (parentId) host.expand(*parentId);

  Json body = Json::object();
  body["parent_id"] = parentId ? Json(parentId->toStdString()) : Json();
  const QString title = titleOf(project);
  const QString notice =
      parentId ? QStringLiteral("«") + title + QStringLiteral("» перенесён в «") + project_tree::projectPath(all, *parentId) +
                     QStringLiteral("»")
               : QStringLiteral("«") + title + QStringLiteral("» теперь на верхнем уровне");
  auto patch = patchProject(host, std::move(project), std::move(body), notice);
  co_await std::move(patch);
}

std::vector<Json> allProjects(const ListsFace& lists) {
  std::vector<Json> out;
  const Json& all = lists.projects();
  if (all.is_array())
    for (const Json& p : all)
      if (p.is_object()) out.push_back(p);
  return out;
}

}  // namespace home
