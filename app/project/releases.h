#pragma once

// The "Что нового" list: release records read from the server's list or from
// an offered update, their titles, and the dialog that shows them.
//
//   co_await showReleases(window, api, updater->latest, buildinfo::kBuild);

#include <QCoroTask>
#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/task_set.h"

class Api;
class KitLabel;
class QVBoxLayout;

namespace project {

struct Release {
  qint64 build = 0;
  std::optional<QString> version;
  std::optional<QDateTime> created;  // local time
  QStringList news{};
};

// The list's entries with an integer "build", newest build first; anything
// else gives an empty list.
std::vector<Release> parseReleases(const Json& answer);
// The update record as a release; none without an integer "build".
std::optional<Release> offeredRelease(const Json& record);
// "Версия 1.1.2180 · 3 мар" or "Сборка 2180"; the year only when it is not `now`'s.
QString releaseTitle(const Release& r, const QDateTime& now);
QString releaseTitle(const Release& r);

// The list of releases for this platform, falling back to the offered one.
class ReleasesDialog : public QWidget {
  Q_OBJECT
 public:
  ReleasesDialog(std::shared_ptr<Api> api, Json latest, qint64 currentBuild, bool webMode = false,
                 QWidget* parent = nullptr);

  const std::optional<std::vector<Release>>& releases() const { return _releases; }
  const std::optional<QString>& error() const { return _error; }

 private:
  QCoro::Task<> _load();
  void _show();

  std::shared_ptr<Api> _api;
  Json _latest;
  qint64 _currentBuild;
  bool _webMode;
  bool _loading = true;
  std::optional<std::vector<Release>> _releases;
  std::optional<QString> _error;
  QVBoxLayout* _col = nullptr;
  platform::TaskSet _tasks;  // the list's load; it is aborted with the dialog
};

QCoro::Task<> showReleases(QWidget* context, std::shared_ptr<Api> api, Json latest, qint64 currentBuild,
                           bool webMode = false);

}  // namespace project
