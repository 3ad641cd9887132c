#include "api/files_api.h"

#include <QStringList>

#include "core/url_path.h"
#include "state/link_target.h"

std::optional<QString> FilesApi::route(const QString& operation, const QString& project,
                                       const QString& path, const std::optional<QString>& chatId) {
  const std::optional<ProjectFileRef> ref = splitFileRoot(path);
  if (!ref) return std::nullopt;
  QString url;
  if (operation == QLatin1String("list") || operation == QLatin1String("delete"))
    url = QStringLiteral("/v1/files");
  else if (operation == QLatin1String("view") || operation == QLatin1String("download") ||
           operation == QLatin1String("upload") || operation == QLatin1String("reset-box"))
    url = QStringLiteral("/v1/files/") + operation;
  else
    url = QStringLiteral("/v1/files/") + pathSegment(operation);
  QStringList query{QStringLiteral("project=") + queryComponent(project)};
  if (chatId && !chatId->isEmpty()) query << QStringLiteral("thread_id=") + queryComponent(*chatId);
  if (ref->root != QLatin1String("work"))
    query << QStringLiteral("root=") + queryComponent(ref->root);
  if (operation != QLatin1String("reset-box"))
    query << QStringLiteral("path=") + queryComponent(ref->path);
  return url + u'?' + query.join(u'&');
}
