#pragma once

// The GitHub connection: a read-only token pasted here or picked from the
// vault, the server's test of it, what it sees per repository, the switch
// for messages about failed builds, replacing the token and disconnecting.

#include <QPointer>
#include <QStringList>
#include <optional>

#include "codehost/code_host_kit.h"
#include "codehost/github_api.h"
#include "core/clock.h"
#include "platform/task_set.h"
#include "state/session_face.h"
#include "settings_kit/tools_common.h"

class QVBoxLayout;

namespace codehost {

class GithubSettingsPage : public settings::SubScreen {
  Q_OBJECT

 public:
  explicit GithubSettingsPage(SessionFace session, QWidget* parent = nullptr);
  ~GithubSettingsPage() override;

  // The clock of the expiry dot; the system's unless set.
  void setClock(core::Clock& clock) { _clock = &clock; }
  // The question before disconnecting; the app's dialog unless set.
  void setAsk(Ask ask) { _ask = std::move(ask); }

  QCoro::Task<> load();
  QCoro::Task<> check();
  QCoro::Task<> connectToken();
  QCoro::Task<> useEntry(QString name);
  QCoro::Task<> setNotify(bool on);
  QCoro::Task<> disconnectGithub();
  void setToken(const QString& text);

  const std::optional<GhSettings>& settings() const { return _settings; }
  const std::optional<GhCheck>& tokenCheck() const { return _check; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& tokenError() const { return _tokenError; }
  const QStringList& entries() const { return _entries; }
  bool busy() const { return _busy; }
  bool checking() const { return _checking; }
  bool replacing() const { return _replacing; }
  bool loaded() const { return _settings || _error; }

 private:
  static QString _why(std::exception_ptr e);
  QCoro::Task<QStringList> _tokenEntries();
  void _rebuild();
  QWidget* _connectView(QWidget* host);
  QWidget* _connectedView(QWidget* host);
  QWidget* _statusRow(QWidget* host);
  QWidget* _paste(QWidget* host, const QString& label);
  QWidget* _step(QWidget* host, int number, const QString& title, QWidget* content);
  QWidget* _rights(QWidget* host);

  SessionFace _session;
  core::Clock* _clock = &core::systemClock();
  Ask _ask = &askDanger;
  std::optional<GhSettings> _settings;
  std::optional<GhCheck> _check;
  QStringList _entries;
  std::optional<QString> _error, _tokenError;
  bool _busy = false, _checking = false, _replacing = false, _showRights = false;
  QString _token;
  QVBoxLayout* _column;
  platform::TaskSet _tasks;  // the page's loads; they are aborted with it
};

}  // namespace codehost
