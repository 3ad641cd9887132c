#pragma once

// The user's own GitLab server: the settings page (its address and the
// vault entry holding a token the server reads itself) and the screen of
// open merge requests and main-branch pipelines per project.

#include <QPointer>
#include <optional>

#include "codehost/code_host_kit.h"
#include "codehost/gitlab_api.h"
#include "platform/task_set.h"
#include "state/session_face.h"
#include "settings_kit/tools_common.h"

class QVBoxLayout;

namespace codehost {

class PullRefresh;

class GitlabScreen : public settings::SubScreen {
  Q_OBJECT

 public:
  explicit GitlabScreen(SessionFace session, QWidget* parent = nullptr);

  QCoro::Task<> load();
  bool loading() const { return _loading; }
  const std::optional<GlSettings>& settings() const { return _settings; }
  const std::optional<Json>& overview() const { return _overview; }
  const std::optional<QString>& error() const { return _error; }
  PullRefresh* list() const { return _list; }

 private:
  void _settingsPage();
  void _rebuild();

  SessionFace _session;
  std::optional<GlSettings> _settings;
  std::optional<Json> _overview;
  std::optional<QString> _error;
  bool _loading = true;
  quint64 _generation = 0;
  QVBoxLayout* _page;
  PullRefresh* _list = nullptr;
  platform::TaskSet _tasks;  // the screen's loads; they are aborted with it
};

class GitlabSettingsPage : public settings::SubScreen {
  Q_OBJECT

 public:
  explicit GitlabSettingsPage(SessionFace session, QWidget* parent = nullptr);
  ~GitlabSettingsPage() override;

  QCoro::Task<> load();
  QCoro::Task<> save();
  QCoro::Task<> forget();
  void setAddress(const QString& text);
  void setEntry(const QString& name) { _entry = name; }
  // The question before forgetting; the app's dialog unless set.
  void setAsk(Ask ask) { _ask = std::move(ask); }

  const std::optional<GlSettings>& settings() const { return _settings; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& entry() const { return _entry; }
  const QString& address() const { return _address; }
  bool busy() const { return _busy; }
  bool loadFailed() const { return _loadFailed; }

 private:
  void _rebuild();

  SessionFace _session;
  QString _address;
  std::optional<QString> _entry, _error;
  std::optional<GlSettings> _settings;
  bool _busy = false, _loadFailed = false;
  QVBoxLayout* _column;
  Ask _ask = &askDanger;
  platform::TaskSet _tasks;  // the page's load; it is aborted with it
};

}  // namespace codehost
