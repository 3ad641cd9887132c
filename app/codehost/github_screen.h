#pragma once

// The user's GitHub overview page: own pull requests, those waiting for the
// user's review and the latest Actions runs, each row opening the item on
// GitHub outside the app. It only reads.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "codehost/github_api.h"

class AppState;
class QVBoxLayout;

namespace codehost {

class GithubScreen : public QWidget {
  Q_OBJECT

 public:
  explicit GithubScreen(AppState& state, QWidget* parent = nullptr);
  // Opens a GitHub link outside the app (replaceable).
  static inline std::function<void(const QString&)> githubOpen;
  // Leaves the page (back to the settings page).
  std::function<void()> onSettings;

  void load();
  bool loading() const { return _loading; }
  bool needsSetup() const { return _needsSetup; }
  const std::optional<QString>& error() const { return _error; }

 private:
  void _show();
  AppState& _state;
  std::optional<GhOverview> _overview;
  std::optional<QString> _error;
  bool _needsSetup = false;
  bool _loading = true;
  quint64 _generation = 0;
  QVBoxLayout* _column;
};

}  // namespace codehost
