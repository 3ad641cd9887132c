#pragma once

// The appearance section (theme, text size, how much of the work log the chat shows) and the
// access section (the agent's two access levels, explained). Neither talks to the server.

#include <QList>
#include <functional>
#include <QWidget>

#include "state/account_face.h"
#include "state/activity.h"

class AppRow;
class QVBoxLayout;

namespace settings {

class AppearancePage : public QWidget {
  Q_OBJECT
 public:
  explicit AppearancePage(AccountFace account, QWidget* parent = nullptr);

  // The theme rows and the activity rows, in order; the current one carries a check mark.
  QList<AppRow*> themeRows() const { return _themeRows; }
  QList<AppRow*> activityRows() const { return _activityRows; }
  // How often the activity block was built (it follows only the activity view).
  int activityBuilds() const { return _activityBuilds; }

 private:
  void _buildThemes();
  void _buildActivity();

  AccountFace _account;
  QVBoxLayout* _themeBox = nullptr;
  QVBoxLayout* _activityBox = nullptr;
  QList<AppRow*> _themeRows, _activityRows;
  ActivityView _shownActivity;
  int _activityBuilds = 0;
};

class AccessPage : public QWidget {
  Q_OBJECT
 public:
  explicit AccessPage(QWidget* parent = nullptr);
};

}  // namespace settings
