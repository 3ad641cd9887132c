#pragma once

// The versions block of the updates section: the app's version and update
// state with its actions and the "Что нового" list; for administrators the
// server's version and the connection to the official server. The updater
// lives above this layer: the shell hands it down as an UpdaterLink.
//
//   auto* block = new project::VersionInfo(api, link, isAdmin);

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "net/entry_route.h"
#include "platform/task_set.h"

class Api;
class QVBoxLayout;

namespace project {

// What the block shows of the updater, read afresh on each change.
struct UpdateView {
  enum class State { available, failed, latest, unknown };
  enum class Stage { idle, checking, downloading, ready, restarting };
  State state = State::unknown;
  Stage stage = Stage::idle;
  double progress = 0;
  std::optional<QString> error;
  std::optional<Json> offer;      // the offered update record
  std::optional<QString> store;   // the store carrying it: "App Store", "Google Play"
  bool play = false;              // that store is Google Play
  QString versionLabel;           // "версия 1.1.2176 · 1a2b3c4" or "собрано вручную"
  bool handBuilt = false;         // built without a version
  QString availableLabel;         // "Доступна версия 1.2.0" for the offer
  qint64 build = 0;               // this app's build number
};

// The updater as the block reaches it. Any missing call does nothing.
struct UpdaterLink {
  std::function<UpdateView()> view;
  std::function<void()> check, install, openStore;
  // Calls `changed` on every change of the updater while `context` lives.
  std::function<void(QObject* context, std::function<void()> changed)> watch;
  // The server's version label of a /v1/version answer.
  std::function<QString(const Json& answer)> serverLabel;
};

// The texts of the block, pure over their inputs.
QString versionSubtitle(const UpdateView& v);
QString shortVersion(const UpdateView& v);
QString availableLine(const UpdateView& v);
QString installLabel(const UpdateView& v);
bool installEnabled(const UpdateView& v);
// The connection row's subtitle; none when nothing applies.
std::optional<QString> connectionSubtitle(net::EntryRoute::Way way, const QString& entryMode);

class VersionInfo : public QWidget {
  Q_OBJECT
 public:
  VersionInfo(std::shared_ptr<Api> api, UpdaterLink link, bool showServer, QWidget* parent = nullptr);

  // The server's version answer as shown now; none before the server block was built.
  const std::optional<Json>& server() const { return _server; }
  int builds() const { return _builds; }
  void rebuild();

 private:
  void _askServer();
  QWidget* _serverGroup();
  void _chooseEntryMode();

  std::shared_ptr<Api> _api;
  UpdaterLink _link;
  bool _showServer;
  bool _asked = false;
  std::optional<Json> _server;
  QVBoxLayout* _box = nullptr;
  int _builds = 0;
  platform::TaskSet _tasks;  // the server's version ask; it is aborted with the block
};

}  // namespace project
