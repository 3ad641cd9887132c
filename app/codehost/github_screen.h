#pragma once

// The user's GitHub overview page: own pull requests, those waiting for the
// user's review and the latest Actions runs, each row opening the item on
// GitHub outside the app. It only reads.

#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

#include "codehost/github_api.h"
#include "platform/task_set.h"
#include "state/session_face.h"
#include "settings_kit/tools_common.h"

class AppIconButton;
class QVBoxLayout;

namespace codehost {

class PullRefresh;
struct GhRow;

// One row of a code-host list: title, subtitle and pills; tappable with an action.
QWidget* codeHostRow(const GhRow& r, std::function<void()> open, QWidget* parent);
// The rows of a code-host list into column: section titles, captions and
// cards of rows; a row with a url opens it through open.
void fillCodeHostList(QVBoxLayout* column, const std::vector<GhRow>& rows, std::function<void(const QString&)> open,
                      bool noteAsHint);

class GithubScreen : public settings::SubScreen {
  Q_OBJECT

 public:
  explicit GithubScreen(SessionFace session, QWidget* parent = nullptr);
  // Leaves the page (back to the settings page); by default goes back.
  std::function<void()> onSettings;

  void load();
  bool loading() const { return _loading; }
  bool needsSetup() const { return _needsSetup; }
  const std::optional<QString>& error() const { return _error; }
  PullRefresh* list() const { return _list; }

 private:
  void _show();
  SessionFace _session;
  std::optional<GhOverview> _overview;
  std::optional<QString> _error;
  bool _needsSetup = false;
  bool _loading = true;
  quint64 _generation = 0;
  QVBoxLayout* _page;
  PullRefresh* _list = nullptr;
  AppIconButton* _refresh = nullptr;
  platform::TaskSet _tasks;  // the screen's loads; they are aborted with it
};

}  // namespace codehost
